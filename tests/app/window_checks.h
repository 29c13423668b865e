#pragma once
// What the Windows test programs ask of a window's controls in the window's own process:
// another process's WM_GETFONT answers 0 under Wine.
#include <windows.h>

#include <cwchar>
#include <vector>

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

// What a control paints of its client area, as 32-bit pixels.
inline std::vector<DWORD> Painted(HWND control) {
    RECT client = {};
    GetClientRect(control, &client);
    HDC screen = GetDC(control);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                 PRF_CLIENT | PRF_ERASEBKGND);
    SelectObject(dc, old);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = static_cast<DWORD>(sizeof(info.bmiHeader));
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = -client.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels(static_cast<size_t>(client.right) * static_cast<size_t>(client.bottom));
    GetDIBits(dc, bitmap, 0, static_cast<UINT>(client.bottom), pixels.data(), &info,
              DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(control, screen);
    return pixels;
}

// Whether `label` paints `text` as a static control that draws every "&" as it is would:
// one beside it, of its size, font and parent, with SS_NOPREFIX. Without that style a "&"
// is drawn as a line under the next letter.
inline bool PaintsAsWritten(HWND label, const wchar_t* text) {
    SetWindowTextW(label, text);
    RECT client = {};
    GetClientRect(label, &client);
    HWND reference = CreateWindowExW(0, L"STATIC", text, WS_CHILD | SS_NOPREFIX, 0, 0,
                                     client.right, client.bottom, GetParent(label), nullptr,
                                     nullptr, nullptr);
    SendMessageW(reference, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(label)), FALSE);
    const bool same = Painted(label) == Painted(reference);
    DestroyWindow(reference);
    return same;
}
