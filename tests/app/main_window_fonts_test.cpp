// The main window's controls draw with the system's message font, asked of them in this
// process: another process's WM_GETFONT answers 0 under Wine.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "app/main_window.h"
#include "tests/wine/check.h"

namespace {

constexpr int kControlCount = 7;  // the toolbar's five, the banner and its label

struct Children {
    HWND list[16];
    int count;
};

BOOL CALLBACK Collect(HWND child, LPARAM param) {
    Children* children = reinterpret_cast<Children*>(param);
    if (children->count < 16) children->list[children->count++] = child;
    return TRUE;
}

// The font of the system's message boxes, asked of the system here, not of the program.
bool IsMessageFont(HFONT font) {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = static_cast<UINT>(sizeof(metrics));
    CHECK(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0));
    const LOGFONTW& want = metrics.lfMessageFont;
    LOGFONTW got = {};
    return font && GetObjectW(font, static_cast<int>(sizeof(got)), &got) == sizeof(got) &&
           got.lfHeight == want.lfHeight && got.lfWeight == want.lfWeight &&
           std::wcscmp(got.lfFaceName, want.lfFaceName) == 0;
}

}  // namespace

int wmain() {
    CHECK(CreateMainWindow(GetModuleHandleW(nullptr), SW_HIDE));
    Children children = {};
    EnumChildWindows(g_hwnd, Collect, reinterpret_cast<LPARAM>(&children));
    CHECK(children.count == kControlCount);
    for (int i = 0; i < children.count; ++i) {
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(children.list[i], WM_GETFONT, 0, 0));
        if (!IsMessageFont(font)) {
            std::fprintf(stderr, "control %d does not draw with the message font\n", i + 1);
            CHECK(false);
        }
    }
    DestroyWindow(g_hwnd);
    return CheckSummary("main_window_fonts_test");
}
