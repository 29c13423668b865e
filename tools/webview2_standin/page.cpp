// What a person watching a run sees of the web view: a light page in the page area with
// the address the view was asked to open.
#include "standin.h"

namespace {

constexpr wchar_t kPageClass[] = L"OrvaneStandinPage";
constexpr wchar_t kTitle[] = L"Stand-in web view";
constexpr COLORREF kPageColor = RGB(250, 250, 246);
constexpr COLORREF kTitleColor = RGB(120, 120, 120);
constexpr COLORREF kAddressColor = RGB(20, 60, 140);
constexpr int kMargin = 24;
constexpr int kTitleHeight = 20;
constexpr int kAddressHeight = 36;

// The negative height asks CreateFontW for character height rather than cell height. The caller
// owns the font and must delete it.
HFONT MakeFont(int height, int weight) {
    return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Arial");
}

// Draws text at the top of area, then moves area.top below it, so successive calls stack
// downwards.
void DrawLine(HDC dc, HFONT font, COLORREF color, const std::wstring& text, RECT& area,
              UINT flags) {
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, color);
    // DT_CALCRECT rewrites the rectangle it is given, so it gets a copy; area keeps its full width
    // for the next line.
    RECT measured = area;
    DrawTextW(dc, text.c_str(), -1, &measured, flags | DT_CALCRECT);
    DrawTextW(dc, text.c_str(), -1, &area, flags);
    area.top = measured.bottom + kMargin / 2;
    // The font must leave the DC before Paint deletes it.
    SelectObject(dc, old);
}

void Paint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    HBRUSH background = CreateSolidBrush(kPageColor);
    FillRect(dc, &area, background);
    DeleteObject(background);

    // Null until CreatePage stores the pointer; a paint before that shows the title alone.
    auto* browser = reinterpret_cast<Browser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    InflateRect(&area, -kMargin, -kMargin);
    SetBkMode(dc, TRANSPARENT);
    HFONT title = MakeFont(kTitleHeight, FW_NORMAL);
    HFONT address = MakeFont(kAddressHeight, FW_BOLD);
    DrawLine(dc, title, kTitleColor, kTitle, area, DT_LEFT | DT_SINGLELINE);
    // DT_EDITCONTROL lets a long address without spaces break across lines, and DT_NOPREFIX keeps
    // each "&" from turning into an underline.
    if (browser)
        DrawLine(dc, address, kAddressColor, browser->address, area,
                 DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    DeleteObject(address);
    DeleteObject(title);
    EndPaint(window, &paint);
}

LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            Paint(window);
            return 0;
        case WM_ERASEBKGND:
            // Nonzero tells Windows the erasing is done; Paint fills the whole client area itself,
            // which avoids flicker.
            return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void CreatePage(Browser* browser) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = PageProc;
    wc.hInstance = g_module;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kPageClass;
    // For a second browser this fails because the class already exists, and the window is created
    // from the earlier registration.
    RegisterClassW(&wc);
    // Empty until the first bounds arrive, as the runtime shows nothing before them.
    browser->page = CreateWindowExW(0, kPageClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0,
                                    0, 0, 0, browser->parent, nullptr, g_module, nullptr);
    SetWindowLongPtrW(browser->page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(browser));
}

void MovePage(Browser* browser, const RECT& bounds) {
    // MoveWindow takes a size, not edges: left 10 and right 810 give a width of 800.
    MoveWindow(browser->page, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, TRUE);
}

void ShowAddress(Browser* browser) {
    // Only marks the page as stale; Paint reads browser->address when WM_PAINT arrives, so set the
    // address before calling this.
    InvalidateRect(browser->page, nullptr, FALSE);
}
