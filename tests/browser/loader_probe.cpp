// Calls a WebView2Loader.dll's environment entry point as the program does, and writes
// what came of it to a file as JSON: the HRESULT the call returned and, if the loader
// calls back, the error code it passed. The program only says which of its messages it
// shows; the end-to-end test of Microsoft's loader reads the HRESULT from here.
//   loader_probe OUT_FILE
#include <cstdio>

#include "browser/webview2.h"

namespace {

constexpr DWORD kCallbackWaitMs = 30000;

class Handler final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        bool known =
            IsEqualIID(riid, IID_IUnknown) ||
            IsEqualIID(riid, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
        *ppv = known ? this : nullptr;
        if (known) AddRef();
        return known ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override { return --count_; }
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment*) override {
        invoked = true;
        error = errorCode;
        PostQuitMessage(0);
        return S_OK;
    }
    bool invoked = false;
    HRESULT error = S_OK;

private:
    ULONG count_ = 1;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
    auto create =
        loader
            ? reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(reinterpret_cast<void*>(
                  GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")))
            : nullptr;
    if (!create) return 3;

    Handler handler;
    HRESULT returned = create(nullptr, nullptr, nullptr, &handler);
    if (SUCCEEDED(returned)) {
        SetTimer(nullptr, 0, kCallbackWaitMs, nullptr);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != WM_TIMER)
            DispatchMessageW(&msg);
    }

    FILE* out = _wfopen(argv[1], L"w");
    if (!out) return 4;
    fprintf(out, "{\"returned\": \"0x%08lx\", \"invoked\": %s, \"error\": \"0x%08lx\"}\n",
            static_cast<unsigned long>(returned), handler.invoked ? "true" : "false",
            static_cast<unsigned long>(handler.error));
    fclose(out);
    return 0;
}
