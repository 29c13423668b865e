#pragma once
// What the Windows test programs ask of a window's controls in the window's own process:
// another process's WM_GETFONT answers 0 under Wine.
#include <windows.h>

#include <cwchar>

#include "tests/wine/check.h"

struct Children {
    HWND list[16];
    int count;
};

inline BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
    Children* children = reinterpret_cast<Children*>(param);
    if (children->count < 16) children->list[children->count++] = child;
    return TRUE;
}

// Every descendant of `window`, in creation order.
inline Children ChildWindows(HWND window) {
    Children children = {};
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

inline HFONT FontOf(HWND control) {
    return reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
}

// Whether `font` is the font of the system's message boxes, asked of the system here, not
// of the program.
inline bool IsMessageFont(HFONT font) {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = static_cast<UINT>(sizeof(metrics));
    CHECK(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0));
    const LOGFONTW& want = metrics.lfMessageFont;
    LOGFONTW got = {};
    return font && GetObjectW(font, static_cast<int>(sizeof(got)), &got) == sizeof(got) &&
           got.lfHeight == want.lfHeight && got.lfWeight == want.lfWeight &&
           std::wcscmp(got.lfFaceName, want.lfFaceName) == 0;
}

// Reports each control of `children` but the one at `skip` (-1: none) that does not draw
// with the message font.
inline void CheckMessageFonts(const Children& children, int skip) {
    for (int i = 0; i < children.count; ++i) {
        if (i == skip || IsMessageFont(FontOf(children.list[i]))) continue;
        std::fprintf(stderr, "control %d does not draw with the message font\n", i + 1);
        CHECK(false);
    }
}
