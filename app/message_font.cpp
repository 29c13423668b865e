#include "app/message_font.h"

HFONT MessageFont() {
    static const HFONT font = [] {
        NONCLIENTMETRICSW metrics = {};
        metrics.cbSize = static_cast<UINT>(sizeof(metrics));
        if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
            return HFONT{};
        return CreateFontIndirectW(&metrics.lfMessageFont);
    }();
    return font;
}

void UseMessageFont(HWND control) {
    HFONT font = MessageFont();
    if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}
