#pragma once
// The few WebView2 interfaces the program uses, declared from their published binary
// layout. Each method sits at a fixed slot of its table (slots 0 to 2 are IUnknown's);
// a slot the program never calls keeps its place as an `unusedN` entry, so that the
// slots after it line up. Interfaces end after the last slot the program calls. The ABI
// check (tools/webview2_abi/webview2_abi.py, whose conventions open the file) holds every
// declaration here against the SDK as GCC compiles it.
#include <windows.h>
#include <unknwn.h>

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2EnvironmentOptions;  // only ever passed as null

// Defined here rather than taken from an import library, which MinGW does not ship.
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
inline constexpr IID IID_ICoreWebView2Environment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
inline constexpr IID IID_ICoreWebView2Controller = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
inline constexpr IID IID_ICoreWebView2 = {
    0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
inline constexpr IID IID_ICoreWebView2Settings = {
    0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                             ICoreWebView2Environment* result) = 0;  // 3
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                             ICoreWebView2Controller* result) = 0;  // 3
};

struct ICoreWebView2Environment : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
};

struct ICoreWebView2Settings : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE unused3() = 0;   // 3 get_IsScriptEnabled
    virtual HRESULT STDMETHODCALLTYPE unused4() = 0;   // 4 put_IsScriptEnabled
    virtual HRESULT STDMETHODCALLTYPE unused5() = 0;   // 5 get_IsWebMessageEnabled
    virtual HRESULT STDMETHODCALLTYPE unused6() = 0;   // 6 put_IsWebMessageEnabled
    virtual HRESULT STDMETHODCALLTYPE unused7() = 0;   // 7 get_AreDefaultScriptDialogsEnabled
    virtual HRESULT STDMETHODCALLTYPE unused8() = 0;   // 8 put_AreDefaultScriptDialogsEnabled
    virtual HRESULT STDMETHODCALLTYPE unused9() = 0;   // 9 get_IsStatusBarEnabled
    virtual HRESULT STDMETHODCALLTYPE unused10() = 0;  // 10 put_IsStatusBarEnabled
    virtual HRESULT STDMETHODCALLTYPE unused11() = 0;  // 11 get_AreDevToolsEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;  // 12
};

struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE unused4() = 0;              // 4 get_Source
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;  // 5
};

struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE unused3() = 0;  // 3 get_IsVisible
    virtual HRESULT STDMETHODCALLTYPE unused4() = 0;  // 4 put_IsVisible
    virtual HRESULT STDMETHODCALLTYPE unused5() = 0;  // 5 get_Bounds

    // By value, as the interface defines it; a pointer would only happen to work on x64.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;  // 6

    virtual HRESULT STDMETHODCALLTYPE unused7() = 0;   // 7 get_ZoomFactor
    virtual HRESULT STDMETHODCALLTYPE unused8() = 0;   // 8 put_ZoomFactor
    virtual HRESULT STDMETHODCALLTYPE unused9() = 0;   // 9 add_ZoomFactorChanged
    virtual HRESULT STDMETHODCALLTYPE unused10() = 0;  // 10 remove_ZoomFactorChanged
    virtual HRESULT STDMETHODCALLTYPE unused11() = 0;  // 11 SetBoundsAndZoomFactor
    virtual HRESULT STDMETHODCALLTYPE unused12() = 0;  // 12 MoveFocus
    virtual HRESULT STDMETHODCALLTYPE unused13() = 0;  // 13 add_MoveFocusRequested
    virtual HRESULT STDMETHODCALLTYPE unused14() = 0;  // 14 remove_MoveFocusRequested
    virtual HRESULT STDMETHODCALLTYPE unused15() = 0;  // 15 add_GotFocus
    virtual HRESULT STDMETHODCALLTYPE unused16() = 0;  // 16 remove_GotFocus
    virtual HRESULT STDMETHODCALLTYPE unused17() = 0;  // 17 add_LostFocus
    virtual HRESULT STDMETHODCALLTYPE unused18() = 0;  // 18 remove_LostFocus
    virtual HRESULT STDMETHODCALLTYPE unused19() = 0;  // 19 add_AcceleratorKeyPressed
    virtual HRESULT STDMETHODCALLTYPE unused20() = 0;  // 20 remove_AcceleratorKeyPressed
    virtual HRESULT STDMETHODCALLTYPE unused21() = 0;  // 21 get_ParentWindow
    virtual HRESULT STDMETHODCALLTYPE unused22() = 0;  // 22 put_ParentWindow
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;  // 23
    virtual HRESULT STDMETHODCALLTYPE unused24() = 0;  // 24 Close
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;  // 25
};

// The loader library's one export, looked up by name at run time.
using CreateCoreWebView2EnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);
