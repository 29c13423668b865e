#include "browser/webview_host.h"

#include <atomic>
#include <new>

#include "app/main_window.h"
#include "browser/webview2.h"
#include "service/orvane_config.h"

ICoreWebView2Controller* g_controller;
ICoreWebView2* g_webview;

namespace {

constexpr wchar_t kLoaderLibrary[] = L"WebView2Loader.dll";
constexpr char kLoaderEntry[] = "CreateCoreWebView2EnvironmentWithOptions";

constexpr wchar_t kLoaderMessage[] =
    L"WebView2Loader.dll could not be loaded \u2014 make sure it's in the same folder as this "
    L".exe.";
constexpr wchar_t kStartMessage[] =
    L"Could not start WebView2 \u2014 is the WebView2 Runtime installed?";
constexpr wchar_t kEnvironmentMessage[] =
    L"Could not create the WebView2 environment. Is the WebView2 Runtime installed?";
constexpr wchar_t kControllerMessage[] =
    L"Could not create the WebView2 controller. Is the WebView2 Runtime installed?";

void ShowFailure(const wchar_t* text) {
    MessageBoxW(g_hwnd, text, L"OrvaneBrowser", MB_OK | MB_ICONERROR);
}

// Both handlers answer for IUnknown and their own interface, nothing else.
template <typename Interface>
HRESULT QueryHandler(Interface* handler, REFIID riid, REFIID ownIid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, ownIid)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    *ppv = handler;
    handler->AddRef();
    return S_OK;
}

// Counts start at 1, the creator's reference; the object deletes itself at 0.
class EnvironmentCompletedHandler final
    : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return QueryHandler(this, riid,
                            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG count = --count_;
        if (count == 0) delete this;
        return count;
    }
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                     ICoreWebView2Environment* environment) override;

private:
    std::atomic<ULONG> count_{1};
};

class ControllerCompletedHandler final
    : public ICoreWebView2CreateCoreWebView2ControllerCompletedHandler {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return QueryHandler(this, riid,
                            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG count = --count_;
        if (count == 0) delete this;
        return count;
    }
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                     ICoreWebView2Controller* controller) override;

private:
    std::atomic<ULONG> count_{1};
};

HRESULT EnvironmentCompletedHandler::Invoke(HRESULT errorCode,
                                            ICoreWebView2Environment* environment) {
    if (FAILED(errorCode) || !environment) {
        ShowFailure(kEnvironmentMessage);
        return S_OK;
    }
    // Out of memory for the handler is told as the runtime refusing the request would be.
    auto* handler = new (std::nothrow) ControllerCompletedHandler;
    HRESULT result = E_OUTOFMEMORY;
    if (handler) {
        result = environment->CreateCoreWebView2Controller(g_hwnd, handler);
        handler->Release();
    }
    // A runtime that refuses at once never calls the handler back, so this is the only
    // chance to tell the user.
    if (FAILED(result)) ShowFailure(kControllerMessage);
    return S_OK;
}

void ConfigureSettings() {
    ICoreWebView2Settings* settings = nullptr;
    if (FAILED(g_webview->get_Settings(&settings)) || !settings) return;
    settings->put_AreDevToolsEnabled(TRUE);
    settings->Release();
}

HRESULT ControllerCompletedHandler::Invoke(HRESULT errorCode, ICoreWebView2Controller* controller) {
    if (FAILED(errorCode) || !controller) {
        ShowFailure(kControllerMessage);
        return S_OK;
    }
    g_controller = controller;
    g_controller->AddRef();
    if (FAILED(g_controller->get_CoreWebView2(&g_webview)) || !g_webview) {
        // A controller without a view is no web view: go back to having none before the
        // message box's loop can deliver a resize or a Go.
        g_webview = nullptr;
        g_controller = nullptr;
        controller->Release();
        ShowFailure(kControllerMessage);
        return S_OK;
    }
    ConfigureSettings();
    SetWebViewBounds(ContentRect());
    try {
        NavigateWebView(HomePageUrl().c_str());
    } catch (...) {
        // Out of memory for the address: the view stays empty, as after a failed navigation.
    }
    return S_OK;
}

}  // namespace

void StartWebView(HRESULT apartment) {
    if (FAILED(apartment)) {
        ShowFailure(kStartMessage);
        return;
    }
    // Beside the exe or in the system folder only: the usual search goes on to the working
    // folder and PATH, where anyone who can write a file would have it run in the program.
    HMODULE loader =
        LoadLibraryExW(kLoaderLibrary, nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!loader) {
        ShowFailure(kLoaderMessage);
        return;
    }
    auto create = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(
        reinterpret_cast<void*>(GetProcAddress(loader, kLoaderEntry)));
    if (!create) {
        ShowFailure(kStartMessage);
        return;
    }
    // Out of memory for the handler is told as a start that failed.
    auto* handler = new (std::nothrow) EnvironmentCompletedHandler;
    HRESULT result = E_OUTOFMEMORY;
    if (handler) {
        result = create(nullptr, nullptr, nullptr, handler);
        handler->Release();
    }
    if (FAILED(result)) ShowFailure(kStartMessage);
}

void SetWebViewBounds(RECT rect) {
    if (g_controller) g_controller->put_Bounds(rect);
}

void NavigateWebView(const wchar_t* url) {
    if (g_webview) g_webview->Navigate(url);
}

void NotifyWebViewMoved() {
    if (g_controller) g_controller->NotifyParentWindowPositionChanged();
}
