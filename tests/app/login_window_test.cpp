// The sign-in window under Wine, in this process, so that its controls' fonts can be asked
// for and measured with: what typing puts into the fields, the font and the fit of the
// intro text, and memory running out at each allocation of a Log In in turn. The request
// and the token store are stand-ins here: the request gives a scripted answer, checks that
// each body it is handed holds the expected members whole, and counts them.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include "account/login_window.h"
#include "service/orvane_api.h"
#include "tests/app/window_checks.h"
#include "tests/shared/failing_allocator.h"
#include "tests/wine/check.h"

namespace {

constexpr int kCmdLogIn = 100;
// Among the window's children, in creation order.
constexpr int kIconIndex = 1;
constexpr int kErrorLabelIndex = 6;
constexpr wchar_t kClassName[] = L"OrvaneBrowserLoginWindow";
constexpr wchar_t kSigningIn[] = L"Signing in...";
constexpr wchar_t kUnreachable[] =
    L"Couldn't reach " ORVANE_SERVICE_HOST " - check your internet connection.";
constexpr wchar_t kUnreadable[] = L"Unexpected response from the server.";
// Longer than a string keeps inline, so that each copy of it allocates.
constexpr char kEmail[] = "someone.with.a.long.address@example.com";
constexpr char kPassword[] = "a password long enough to be allocated";
constexpr char kRefusal[] = "{\"error\":\"Invalid email or password - please try again.\"}";
constexpr wchar_t kRefusalText[] = L"Invalid email or password - please try again.";

const char* g_answer = "";
// What each body must hold; found with std::string::find, which allocates nothing.
std::string g_emailMember = std::string("\"email\":\"") + kEmail + "\"";
std::string g_passwordMember = std::string("\"password\":\"") + kPassword + "\"";
int g_posts = 0;
bool g_lastBodyHeld = false;  // whether the last body held both members
int g_saves = 0;

struct Window {
    HWND window, email, password, label;
};

std::wstring Text(HWND control) {
    wchar_t text[256] = {};
    GetWindowTextW(control, text, 256);
    return text;
}

Children ChildrenOf(HWND window) {
    Children children = ChildWindows(window);
    CHECK(children.count == 13);
    return children;
}

Window OpenEmpty() {
    CHECK(CreateLoginWindow(GetModuleHandleW(nullptr)));
    Window w = {FindWindowW(kClassName, nullptr), nullptr, nullptr, nullptr};
    Children children = ChildrenOf(w.window);
    w.email = children.list[3];
    w.password = children.list[5];
    w.label = children.list[kErrorLabelIndex];
    return w;
}

Window Open() {
    Window w = OpenEmpty();
    SetWindowTextA(w.email, kEmail);
    SetWindowTextA(w.password, kPassword);
    return w;
}

void ClickLogIn(const Window& w) {
    SendMessageW(w.window, WM_COMMAND, MAKEWPARAM(kCmdLogIn, BN_CLICKED),
                 reinterpret_cast<LPARAM>(nullptr));
}

// One WM_CHAR per character, as the keyboard gives them: WM_SETTEXT would pass by the limit
// of what a field takes.
void Type(HWND field, const char* text) {
    for (const char* c = text; *c; ++c) SendMessageW(field, WM_CHAR, static_cast<WPARAM>(*c), 1);
}

// A field that does not scroll sideways refuses keys once its text reaches the right edge:
// after about 40 characters of an email in the system font, and later in the message font,
// so the longer case holds whatever font the fields have.
void TypedEmailAndPasswordReachTheRequestWhole() {
    const std::string email64 = "firstname.middlename.lastname.department@mail.examplecompany.com";
    const std::string password48 = "Xk4#pQ9!vL2@wR7$zN5%bM8^cT3&hJ6*gF1(dS0)aY-eU+iO";
    CHECK(email64.size() == 64 && password48.size() == 48);
    const struct {
        std::string email, password;
    } cases[] = {
        {email64, password48},
        {std::string(180, 'm') + "@example.com", password48 + password48 + password48},
    };
    g_answer = "{\"error\":\"no\"}";
    const std::string emailMember = g_emailMember, passwordMember = g_passwordMember;
    for (const auto& c : cases) {
        Window w = OpenEmpty();
        Type(w.email, c.email.c_str());
        Type(w.password, c.password.c_str());
        g_emailMember = "\"email\":\"" + c.email + "\"";
        g_passwordMember = "\"password\":\"" + c.password + "\"";
        g_posts = 0;
        ClickLogIn(w);
        if (g_posts != 1 || !g_lastBodyHeld) {
            std::fprintf(stderr, "a typed %zu-character email and %zu-character password did "
                         "not reach the request whole\n", c.email.size(), c.password.size());
            CHECK(false);
        }
        DestroyWindow(w.window);
    }
    g_emailMember = emailMember;
    g_passwordMember = passwordMember;
}

// The box that `text` takes in `control`'s own font, wrapped at its width as a static
// control wraps it. A word longer than the width is not broken: the box is then wider.
RECT WrappedBox(HWND control, const std::wstring& text) {
    RECT client = {};
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, FontOf(control));
    RECT box = {0, 0, client.right, 0};
    DrawTextW(dc, text.c_str(), -1, &box, DT_CALCRECT | DT_WORDBREAK);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return box;
}

std::wstring WithHost(std::wstring text, const std::wstring& host) {
    const std::wstring built = L"" ORVANE_SERVICE_HOST;
    const size_t at = text.find(built);
    CHECK(at != std::wstring::npos);
    if (at != std::wstring::npos) text.replace(at, built.size(), host);
    return text;
}

// Every control draws with the message font, the status label draws a refusal's "&" as it
// is, and the intro text fits its 298 x 60 pixels in
// it: with this build's host, the shipped one, and a longer one of the length the docs give
// as the longest that fits.
void ControlsUseTheMessageFontAndTheIntroFits() {
    Window w = OpenEmpty();
    Children children = ChildrenOf(w.window);
    // The icon draws no text, and Wine's STATIC keeps no font for it.
    CheckMessageFonts(children, kIconIndex);
    CHECK(PaintsAsWritten(w.label, L"Wrong email & password"));
    HWND intro = children.list[0];
    RECT client = {};
    GetClientRect(intro, &client);
    CHECK(client.right == 298 && client.bottom == 60);
    const std::wstring text = Text(intro);
    const std::wstring hosts[] = {
        L"" ORVANE_SERVICE_HOST,
        L"account.orvanebrowser.com",
        L"accounts.eu-west-2.services.orvanebrowser.com",  // 46 characters
    };
    for (const std::wstring& host : hosts) {
        const RECT box = WrappedBox(intro, WithHost(text, host));
        if (box.bottom <= 0 || box.bottom > client.bottom || box.right > client.right) {
            std::fprintf(stderr, "with %ls the intro text takes %ld x %ld pixels\n",
                         host.c_str(), box.right, box.bottom);
            CHECK(false);
        }
    }
    DestroyWindow(w.window);
}

struct Outcome {
    std::wstring label;
    int posts, saves;
    bool open;
};

// The window is made afresh for each Log In, as an accepted one destroys it.
Outcome LogInFailingAt(long failAt, long* allocations) {
    Window w = Open();
    g_posts = g_saves = 0;
    g_loginWindowOpen = true;
    *allocations = AllocationsOf(failAt, [&] { ClickLogIn(w); });
    Outcome outcome = {IsWindow(w.window) ? Text(w.label) : L"", g_posts, g_saves,
                       g_loginWindowOpen};
    if (IsWindow(w.window)) DestroyWindow(w.window);
    return outcome;
}

// Wherever memory runs out, "Signing in..." never stays up: the Log In ends before that
// text is shown, or as the request's answer gives it, or as a request that reached nothing.
void OutOfMemoryNeverLeavesSigningInUp() {
    const struct {
        const char* name;
        const char* answer;
        const wchar_t* label;  // with enough memory; null: accepted, the window gone
    } cases[] = {
        {"no answer", "", kUnreachable},
        {"refused", kRefusal, kRefusalText},
        {"accepted", "{\"token\":\"a token long enough to be allocated\"}", nullptr},
    };
    for (const auto& c : cases) {
        g_answer = c.answer;
        long allocations = 0;
        const Outcome whole = LogInFailingAt(0, &allocations);
        CHECK(whole.posts == 1);
        CHECK(c.label ? whole.label == c.label : (whole.saves == 1 && !whole.open));
        CHECK(allocations > 0);
        for (long failAt = 1; failAt <= allocations; ++failAt) {
            long asked = 0;
            const Outcome o = LogInFailingAt(failAt, &asked);
            const bool beforeTheRequest = o.posts == 0 && o.label.empty();
            const bool failed = o.label == kUnreachable || o.label == kUnreadable;
            const bool asAnswered = c.label ? o.label == c.label : (o.saves == 1 && !o.open);
            if (!(beforeTheRequest || failed || asAnswered) || o.label == kSigningIn) {
                std::fprintf(stderr, "%s, allocation %ld of %ld fails: label [%ls], %d posts\n",
                             c.name, failAt, allocations, o.label.c_str(), o.posts);
                CHECK(false);
            }
            CHECK(o.open || o.saves == 1);
        }
    }
}

}  // namespace

std::string OrvaneApiPost(const wchar_t*, const std::string& body, const std::string&) noexcept {
    ++g_posts;
    g_lastBodyHeld = body.find(g_emailMember) != std::string::npos &&
                     body.find(g_passwordMember) != std::string::npos;
    CHECK(g_lastBodyHeld);
    try {
        return g_answer;
    } catch (const std::exception&) {
        return std::string();  // as the real request gives when out of memory
    }
}

void OrvaneTokenSave(const std::string&) noexcept { ++g_saves; }

int main() {
    TypedEmailAndPasswordReachTheRequestWhole();
    ControlsUseTheMessageFontAndTheIntroFits();
    OutOfMemoryNeverLeavesSigningInUp();
    return CheckSummary("login_window_test");
}
