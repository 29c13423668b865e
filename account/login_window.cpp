#include "account/login_window.h"

bool g_loginWindowOpen = true;
bool g_loginSucceeded = false;

namespace {
constexpr wchar_t kClassName[] = L"OrvaneBrowserLoginWindow";

void Cancel(HWND hwnd) {
    g_loginSucceeded = false;
    g_loginWindowOpen = false;
    DestroyWindow(hwnd);
}
}  // namespace

LRESULT CALLBACK LoginWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: Cancel(hwnd); return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CreateLoginWindow(HINSTANCE instance) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = LoginWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kClassName;
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, L"Sign in to OrvaneBrowser",
                                WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                                380, 395, nullptr, nullptr, instance, nullptr);
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
}
