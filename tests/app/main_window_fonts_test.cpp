// The main window's controls draw with the system's message font.
#include <windows.h>

#include "app/main_window.h"
#include "tests/app/window_checks.h"
#include "tests/wine/check.h"

namespace {

constexpr int kControlCount = 7;  // the toolbar's five, the banner and its label

}  // namespace

int wmain() {
    CHECK(CreateMainWindow(GetModuleHandleW(nullptr), SW_HIDE));
    const Children children = ChildWindows(g_hwnd);
    CHECK(children.count == kControlCount);
    CheckMessageFonts(children, -1);
    DestroyWindow(g_hwnd);
    return CheckSummary("main_window_fonts_test");
}
