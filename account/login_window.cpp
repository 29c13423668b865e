#include "account/login_window.h"

#include <shellapi.h>

#include <exception>
#include <string>

#include "app/message_font.h"
#include "service/messages.h"
#include "service/orvane_api.h"
#include "service/orvane_config.h"
#include "service/text_conversions.h"

bool g_loginWindowOpen = true;
bool g_loginSucceeded = false;

static HWND g_loginEmailEdit;
static HWND g_loginPasswordEdit;
static HWND g_loginErrorLabel;

namespace {

constexpr wchar_t kClassName[] = L"OrvaneBrowserLoginWindow";
constexpr wchar_t kTitle[] = L"Sign in to OrvaneBrowser";
constexpr int kWindowWidth = 380;
constexpr int kWindowHeight = 395;
constexpr int kIconId = 1;
// GetWindowTextW keeps room for the terminator, so a field gives at most 255 units.
constexpr int kFieldBufferUnits = 256;

constexpr int kCmdLogIn = 100;
constexpr int kCmdQuit = 101;
constexpr int kCmdCreateAccount = 102;
constexpr int kCmdTerms = 103;
constexpr int kCmdPrivacy = 104;

constexpr wchar_t kIntroText[] =
    L"OrvaneBrowser - one " ORVANE_SERVICE_HOST
    " account works across Android, Ubuntu/Debian, Windows and iOS."
    " It keeps history, settings and ad-free Pro status in sync.";

// Wide already, so that showing one needs no memory.
constexpr wchar_t kEmptyFieldText[] = L"Enter your email and password.";
constexpr wchar_t kSigningInText[] = L"Signing in...";
constexpr wchar_t kUnreachableText[] =
    L"Couldn't reach " ORVANE_SERVICE_HOST " - check your internet connection.";
constexpr wchar_t kUnreadableText[] = L"Unexpected response from the server.";
constexpr wchar_t kUnexpectedText[] = L"Login failed - unexpected server response.";

struct LoginControl {
    const wchar_t* className;
    const wchar_t* text;
    DWORD style;
    DWORD exStyle;
    int x, y, width, height;
    int id;
    HWND* handle;  // null: not kept
};

// No WS_TABSTOP on purpose: the loop does no dialog-message processing. The fields scroll
// sideways: without ES_AUTOHSCROLL an edit control refuses keys once its text reaches the
// right edge, so a long email or a password manager's password could not be typed. The
// status label shows the service's text as it is: without SS_NOPREFIX a "&" would be drawn
// as an underline under the next letter.
const LoginControl kLoginControls[] = {
    {L"STATIC", kIntroText, WS_CHILD | WS_VISIBLE, 0, 58, 12, 298, 60, 0, nullptr},
    // MAKEINTRESOURCEW(1) as the text crashes Wine's STATIC; "#1" names the same resource.
    {L"STATIC", L"#1", WS_CHILD | WS_VISIBLE | SS_ICON, 0, 16, 12, 32, 32, 0, nullptr},
    {L"STATIC", L"Email", WS_CHILD | WS_VISIBLE, 0, 16, 80, 340, 18, 0, nullptr},
    {L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 16, 100,
     340, 24, 0, &g_loginEmailEdit},
    {L"STATIC", L"Password", WS_CHILD | WS_VISIBLE, 0, 16, 132, 340, 18, 0, nullptr},
    {L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL,
     WS_EX_CLIENTEDGE, 16, 152, 340, 24, 0, &g_loginPasswordEdit},
    {L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 0, 16, 184, 340, 20, 0,
     &g_loginErrorLabel},
    {L"BUTTON", L"Don't have an account? Create one", WS_CHILD | WS_VISIBLE, 0, 16, 208, 340, 20,
     kCmdCreateAccount, nullptr},
    {L"STATIC", kMakerNotice, WS_CHILD | WS_VISIBLE, 0, 16, 292, 340, 18, 0, nullptr},
    {L"BUTTON", L"Terms of Service", WS_CHILD | WS_VISIBLE, 0, 16, 314, 150, 24, kCmdTerms,
     nullptr},
    {L"BUTTON", L"Privacy Policy", WS_CHILD | WS_VISIBLE, 0, 176, 314, 150, 24, kCmdPrivacy,
     nullptr},
    {L"BUTTON", L"Quit", WS_CHILD | WS_VISIBLE, 0, 200, 240, 70, 28, kCmdQuit, nullptr},
    // Drawn as the default button only: nothing turns Enter into a click.
    {L"BUTTON", L"Log In", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 0, 280, 240, 76, 28,
     kCmdLogIn, nullptr},
};

void CreateLoginControls(HWND window, HINSTANCE instance) {
    for (const LoginControl& c : kLoginControls) {
        HWND child = CreateWindowExW(c.exStyle, c.className, c.text, c.style, c.x, c.y, c.width,
                                     c.height, window,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance,
                                     nullptr);
        UseMessageFont(child);
        if (c.handle) *c.handle = child;
    }
}

void SetStatus(const wchar_t* text) { SetWindowTextW(g_loginErrorLabel, text); }

// Out of memory for the service's own text ends as a request that reached nothing does.
void ShowRefusal(const std::string& text) {
    try {
        SetStatus(Utf8ToWide(text).c_str());
    } catch (const std::exception&) {
        SetStatus(kUnreachableText);
    }
}

std::wstring ReadField(HWND field) {
    wchar_t buffer[kFieldBufferUnits] = {};
    int length = GetWindowTextW(field, buffer, kFieldBufferUnits);
    return std::wstring(buffer, length > 0 ? length : 0);
}

void Cancel(HWND window) {
    g_loginSucceeded = false;
    g_loginWindowOpen = false;
    DestroyWindow(window);
}

void Accept(HWND window, const std::string& token) {
    OrvaneTokenSave(token);
    g_loginSucceeded = true;
    g_loginWindowOpen = false;
    DestroyWindow(window);
}

void ActOnAnswer(HWND window, const SignInAnswer& answer) {
    switch (answer.outcome) {
        case SignInOutcome::NoAnswer: SetStatus(kUnreachableText); return;
        case SignInOutcome::Unreadable: SetStatus(kUnreadableText); return;
        case SignInOutcome::Refused: ShowRefusal(answer.text); return;
        case SignInOutcome::Accepted: Accept(window, answer.text); return;
        case SignInOutcome::Unexpected: SetStatus(kUnexpectedText); return;
    }
}

void LogIn(HWND window) {
    std::wstring typedEmail = ReadField(g_loginEmailEdit);
    std::wstring typedPassword = ReadField(g_loginPasswordEdit);
    std::string email = WideToUtf8(typedEmail);
    std::string password = WideToUtf8(typedPassword);
    if (email.empty() || password.empty()) {
        SetStatus(kEmptyFieldText);
        return;
    }
    // The request blocks the thread, so paint the window before it starts. The label is a
    // window of its own, which UpdateWindow on its parent does not paint.
    SetStatus(kSigningInText);
    UpdateWindow(window);
    UpdateWindow(g_loginErrorLabel);
    // "Signing in..." says that a request is running, so out of memory for the body ends as
    // a request that reached nothing does: nothing is sent.
    SignInAnswer answer = {SignInOutcome::NoAnswer, {}};
    try {
        answer = ClassifySignInAnswer(
            OrvaneApiPost(L"/api/auth.php", SignInRequestBody(email, password), ""));
    } catch (const std::exception&) {
    }
    ActOnAnswer(window, answer);
}

void OpenServicePage(const wchar_t* path) {
    ShellExecuteW(nullptr, L"open", ServicePageUrl(path).c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
}

LRESULT OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case kCmdLogIn: LogIn(window); return 0;
        case kCmdQuit: Cancel(window); return 0;
        case kCmdCreateAccount: OpenServicePage(L"/register.php"); return 0;
        case kCmdTerms: OpenServicePage(L"/terms.php"); return 0;
        case kCmdPrivacy: OpenServicePage(L"/privacy.php"); return 0;
    }
    return DefWindowProcW(window, WM_COMMAND, wParam, lParam);
}

}  // namespace

// Out of memory, or any other exception, ends the handling of the message where it stood,
// as a failed platform call there would: the label keeps its text, and nothing more is
// sent, stored or opened. A sign-in catches its own once "Signing in..." is up, so an
// exception here comes before that text is shown.
LRESULT CALLBACK LoginWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        switch (message) {
            case WM_CLOSE: Cancel(hwnd); return 0;
            case WM_COMMAND: return OnCommand(hwnd, wParam, lParam);
        }
    } catch (...) {
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool CreateLoginWindow(HINSTANCE instance) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = LoginWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kClassName;
    RegisterClassW(&wc);

    HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, kTitle,
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                                  kWindowWidth, kWindowHeight, nullptr, nullptr, instance, nullptr);
    if (!window) return false;
    CreateLoginControls(window, instance);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    return true;
}
