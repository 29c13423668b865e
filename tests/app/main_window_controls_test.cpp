// The main window's controls draw with the system's message font, and the ad label an ad's
// "&" as it is.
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
    CHECK(PaintsAsWritten(g_adDescLabel, L"Ad - Smith & Sons: R&D"));
    DestroyWindow(g_hwnd);
    return CheckSummary("main_window_controls_test");
}
