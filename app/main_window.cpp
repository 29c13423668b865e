#include "app/main_window.h"

#include <shellapi.h>
#include <string>

#include "ads/ads.h"
#include "app/layout.h"
#include "app/message_font.h"
#include "browser/navigate.h"
#include "browser/webview_host.h"
#include "service/orvane_api.h"
#include "service/orvane_config.h"

HWND g_hwnd;
HWND g_addressBar;
HWND g_goButton;
HWND g_adBanner;
HWND g_adDescLabel;

namespace {

constexpr wchar_t kClassName[] = L"OrvaneBrowserWindow";
constexpr int kWindowWidth = 1200;
constexpr int kWindowHeight = 800;
constexpr int kIconId = 1;

enum class Parent { Main, Banner };

struct ChildControl {
    const wchar_t* className;
    const wchar_t* text;  // null: the home page address
    DWORD exStyle;
    DWORD style;
    int id;
    int x, y, width, height;
    Parent parent;
    HWND* handle;  // null: reached by its id
};

// Starting positions only: the first WM_SIZE, when the window is shown, places them
// by the layout rule. The ad label shows the service's text as it is: without SS_NOPREFIX
// a "&" would be drawn as an underline under the next letter.
const ChildControl kChildControls[] = {
    {L"EDIT", nullptr, WS_EX_CLIENTEDGE, WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 0,
     4, 4, 1000, 28, Parent::Main, &g_addressBar},
    {L"BUTTON", L"Go", 0, WS_CHILD | WS_VISIBLE, kCmdGo, 1100, 4, 60, 28, Parent::Main,
     &g_goButton},
    {L"BUTTON", L"About", 0, WS_CHILD | WS_VISIBLE, kCmdAbout, 1000, 4, 60, 28, Parent::Main,
     nullptr},
    {L"BUTTON", L"Account", 0, WS_CHILD | WS_VISIBLE, kCmdAccount, 1165, 4, 85, 28, Parent::Main,
     nullptr},
    {L"BUTTON", L"Log out", 0, WS_CHILD | WS_VISIBLE, kCmdLogOut, 1255, 4, 85, 28, Parent::Main,
     nullptr},
    {L"STATIC", L"", 0, WS_CHILD | SS_NOTIFY, kCmdAdBanner, 0, 36, 1200, 28, Parent::Main,
     &g_adBanner},
    {L"STATIC", L"", 0, WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 0, 8, 4, 1180, 20, Parent::Banner,
     &g_adDescLabel},
};

void CreateChildControls(HINSTANCE instance) {
    const std::wstring home = HomePageUrl();
    for (const ChildControl& c : kChildControls) {
        HWND parent = c.parent == Parent::Main ? g_hwnd : g_adBanner;
        HWND child = CreateWindowExW(c.exStyle, c.className, c.text ? c.text : home.c_str(),
                                     c.style, c.x, c.y, c.width, c.height, parent,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance,
                                     nullptr);
        UseMessageFont(child);
        if (c.handle) *c.handle = child;
    }
}

HWND LayoutTarget(HWND window, LayoutSlot slot) {
    switch (slot) {
        case LayoutSlot::AddressBar: return g_addressBar;
        case LayoutSlot::Go: return g_goButton;
        case LayoutSlot::About: return GetDlgItem(window, kCmdAbout);
        case LayoutSlot::Account: return GetDlgItem(window, kCmdAccount);
        case LayoutSlot::LogOut: return GetDlgItem(window, kCmdLogOut);
        case LayoutSlot::AdBanner: return g_adBanner;
        case LayoutSlot::AdLabel: return g_adDescLabel;
    }
    return nullptr;
}

void LayOut(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    LayoutEntry boxes[kLayoutCount];
    ComputeLayout(client.right, boxes);
    for (const LayoutEntry& e : boxes) {
        bool inBanner = e.slot == LayoutSlot::AdBanner || e.slot == LayoutSlot::AdLabel;
        if (inBanner && !g_adBanner) continue;
        MoveWindow(LayoutTarget(window, e.slot), e.box.x, e.box.y, e.box.width, e.box.height, TRUE);
    }
    if (g_controller) SetWebViewBounds(ContentRect());
}

void ShowAbout(HWND window) {
    std::wstring text = std::wstring(kProductName) + L" " + kProductVersion + L"\n" +
                        kMakerNotice + L"\n" + kServiceHost + L"\n\n" +
                        L"Terms: " + ServicePageUrl(L"/terms.php") + L"\n" +
                        L"Privacy: " + ServicePageUrl(L"/privacy.php");
    MessageBoxW(window, text.c_str(), L"About OrvaneBrowser", MB_OK | MB_ICONINFORMATION);
}

void OpenDashboard() {
    ShellExecuteW(nullptr, L"open", ServicePageUrl(L"/dashboard.php").c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
}

void LogOut(HWND window) {
    OrvaneTokenClear();
    DestroyWindow(window);
}

LRESULT OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case kCmdGo: NavigateToInput(); return 0;
        case kCmdAccount: OpenDashboard(); return 0;
        case kCmdLogOut: LogOut(window); return 0;
        case kCmdAdBanner: AdBannerClick(); return 0;
        case kCmdAbout: ShowAbout(window); return 0;
    }
    return DefWindowProcW(window, WM_COMMAND, wParam, lParam);
}

}  // namespace

// A window being destroyed has no client area: the view then gets none either.
RECT ContentRect() {
    RECT rect;
    if (!GetClientRect(g_hwnd, &rect)) return {};
    rect.top = ContentTop(g_adBanner && IsWindowVisible(g_adBanner));
    return rect;
}

// Out of memory, or any other exception, ends the handling of the message where it stood,
// as a failed platform call there would: no navigation, no message box, nothing handed to
// the shell. The ad rotation and the reports catch their own, so that the ad on show, its
// label and what a click reports always agree.
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        switch (message) {
            case WM_DESTROY: PostQuitMessage(0); return 0;
            case WM_SIZE: LayOut(window); return 0;
            case WM_MOVE: NotifyWebViewMoved(); return 0;
            case WM_COMMAND: return OnCommand(window, wParam, lParam);
            case WM_TIMER: return AdRotationTick(window, wParam, lParam);
        }
    } catch (...) {
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool CreateMainWindow(HINSTANCE instance, int showCommand) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The strip around and between the toolbar controls is the class background's to paint.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    RegisterClassW(&wc);

    g_hwnd = CreateWindowExW(0, kClassName, kProductName, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, kWindowWidth, kWindowHeight, nullptr, nullptr, instance,
                             nullptr);
    if (!g_hwnd) return false;
    CreateChildControls(instance);
    ShowWindow(g_hwnd, showCommand);
    return true;
}
