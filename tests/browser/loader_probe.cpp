// Calls a WebView2Loader.dll's environment entry point as the program does, and writes
// what came of it to a file as JSON: the HRESULT the call returned and, if the loader
// calls back, the error code it passed, whether that happened inside the call and how long
// after it. The program only says which of its messages it shows; the end-to-end tests
// read the HRESULTs from here.
//   loader_probe OUT_FILE [sta|mta|none [URI...]]
// The thread enters the apartment named (sta by default) and creates no window before the
// call: Wine would make it a single-threaded apartment. Given addresses, the probe then
// asks for a controller in a window of its own and writes what Navigate returns for each.
#include <cstdio>
#include <string>
#include <vector>

#include <objbase.h>

#include "browser/webview2.h"

namespace {

constexpr DWORD kCallbackWaitMs = 30000;

template <typename Interface, typename Result>
class Handler final : public Interface {
public:
    explicit Handler(const IID& iid) : iid_(iid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        bool known = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_);
        *ppv = known ? this : nullptr;
        if (known) AddRef();
        return known ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override { return --count_; }
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, Result* given) override {
        invoked = true;
        invokedAt = GetTickCount64();
        error = errorCode;
        result = given;
        if (result) result->AddRef();
        return S_OK;
    }
    bool invoked = false;
    ULONGLONG invokedAt = 0;
    HRESULT error = S_OK;
    Result* result = nullptr;

private:
    const IID& iid_;
    ULONG count_ = 1;
};

using EnvironmentHandler =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>;
using ControllerHandler =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>;

// Runs the thread's message loop until the flag is set or the wait is over.
void RunUntil(const bool& done) {
    UINT_PTR timer = SetTimer(nullptr, 0, kCallbackWaitMs, nullptr);
    MSG msg;
    while (!done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && msg.wParam == timer) break;
        DispatchMessageW(&msg);
    }
    KillTimer(nullptr, timer);
}

std::string Hex(HRESULT value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(value));
    return text;
}

// What Navigate returns for each address, through a controller in a window of the probe's.
std::string Navigations(ICoreWebView2Environment* environment,
                        const std::vector<const wchar_t*>& uris) {
    HWND window = CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                  nullptr, nullptr, nullptr, nullptr);
    ControllerHandler handler(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
    std::string out = "[";
    ICoreWebView2* view = nullptr;
    if (SUCCEEDED(environment->CreateCoreWebView2Controller(window, &handler)))
        RunUntil(handler.invoked);
    if (handler.result && SUCCEEDED(handler.result->get_CoreWebView2(&view)) && view) {
        for (const wchar_t* uri : uris)
            out += (out.size() > 1 ? ", \"" : "\"") + Hex(view->Navigate(uri)) + "\"";
    }
    return out + "]";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring apartment = argc > 2 ? argv[2] : L"sta";
    if (apartment == L"sta")
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    else if (apartment == L"mta")
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    else if (apartment != L"none")
        return 2;
    std::vector<const wchar_t*> uris(argv + (argc > 3 ? 3 : argc), argv + argc);

    HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
    auto create =
        loader
            ? reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(reinterpret_cast<void*>(
                  GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")))
            : nullptr;
    if (!create) return 3;

    EnvironmentHandler handler(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
    ULONGLONG calledAt = GetTickCount64();
    HRESULT returned = create(nullptr, nullptr, nullptr, &handler);
    bool invokedInCall = handler.invoked;
    if (SUCCEEDED(returned)) RunUntil(handler.invoked);
    std::string navigations = "[]";
    if (handler.result && !uris.empty()) navigations = Navigations(handler.result, uris);

    FILE* out = _wfopen(argv[1], L"w");
    if (!out) return 4;
    fprintf(out,
            "{\"returned\": \"%s\", \"invoked\": %s, \"error\": \"%s\", "
            "\"invoked_in_call\": %s, \"after_ms\": %llu, \"navigate\": %s}\n",
            Hex(returned).c_str(), handler.invoked ? "true" : "false", Hex(handler.error).c_str(),
            invokedInCall ? "true" : "false", handler.invoked ? handler.invokedAt - calledAt : 0ULL,
            navigations.c_str());
    fclose(out);
    return 0;
}
