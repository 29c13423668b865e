// Start reading here: wWinMain runs the whole life of the program on one thread.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "account/login_window.h"
#include "ads/ads.h"
#include "app/main_window.h"
#include "browser/webview_host.h"
#include "service/orvane_api.h"

static void RunSignInLoop() {
    MSG msg;
    while (g_loginWindowOpen) {
        if (GetMessageW(&msg, nullptr, 0, 0) == 0) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

static void RunMainLoop() {
    MSG msg = {};
    while (GetMessageW(&msg, nullptr, 0, 0) != 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A loop whose window could not be created would wait for ever; the program ends instead,
// with 0 as on every other path.
static int RunProgram(HINSTANCE instance, int showCommand, HRESULT apartment) {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    if (OrvaneTokenLoad().empty()) {
        if (!CreateLoginWindow(instance)) return 0;
        RunSignInLoop();
        if (!g_loginSucceeded) return 0;
    }

    if (!CreateMainWindow(instance, showCommand)) return 0;
    LoadAdFeed();
    StartWebView(apartment);
    RunMainLoop();
    return 0;
}

// Window procedures and callbacks catch their own exceptions, so only building the main
// window's controls can throw this far (out of memory); the program then ends as when
// the window cannot be created.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // Before anything that may use COM: the shell's calls from the sign-in window do, and the
    // web view's runtime refuses a thread that is not a single-threaded apartment. Wine makes
    // a thread one once one of its windows is activated, so there a missing call shows only
    // in a start without activation. The apartment lasts as long as the process, as the view
    // does.
    HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    try {
        return RunProgram(instance, showCommand, apartment);
    } catch (...) {
        return 0;
    }
}
