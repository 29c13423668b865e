// The sign-in window under Wine with memory running out at each allocation of a Log In in
// turn. The request and the token store are stand-ins here: the request gives a scripted
// answer and counts the bodies it was handed.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include "account/login_window.h"
#include "service/orvane_api.h"
#include "tests/shared/failing_allocator.h"
#include "tests/wine/check.h"

namespace {

constexpr int kCmdLogIn = 100;
constexpr int kErrorLabelIndex = 6;  // among the window's children, in creation order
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
int g_posts = 0;
int g_saves = 0;

struct Children {
    HWND list[16];
    int count;
};

BOOL CALLBACK Collect(HWND child, LPARAM param) {
    Children* children = reinterpret_cast<Children*>(param);
    if (children->count < 16) children->list[children->count++] = child;
    return TRUE;
}

struct Window {
    HWND window, email, password, label;
};

Window Open() {
    CHECK(CreateLoginWindow(GetModuleHandleW(nullptr)));
    Window w = {FindWindowW(kClassName, nullptr), nullptr, nullptr, nullptr};
    Children children = {};
    EnumChildWindows(w.window, Collect, reinterpret_cast<LPARAM>(&children));
    CHECK(children.count == 13);
    w.email = children.list[3];
    w.password = children.list[5];
    w.label = children.list[kErrorLabelIndex];
    SetWindowTextA(w.email, kEmail);
    SetWindowTextA(w.password, kPassword);
    return w;
}

std::wstring Text(HWND control) {
    wchar_t text[256] = {};
    GetWindowTextW(control, text, 256);
    return text;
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
    *allocations = AllocationsOf(failAt, [&] {
        SendMessageW(w.window, WM_COMMAND, MAKEWPARAM(kCmdLogIn, BN_CLICKED),
                     reinterpret_cast<LPARAM>(nullptr));
    });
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
    CHECK(body.find(kEmail) != std::string::npos && body.find(kPassword) != std::string::npos);
    try {
        return g_answer;
    } catch (const std::exception&) {
        return std::string();  // as the real request gives when out of memory
    }
}

void OrvaneTokenSave(const std::string&) noexcept { ++g_saves; }

int main() {
    OutOfMemoryNeverLeavesSigningInUp();
    return CheckSummary("login_window_test");
}
