#pragma once
// Where the stand-in's functions sit in the runtime's tables and in the program's handlers,
// with their types, from the published binary layout. objects.cpp fills its tables and
// queue.cpp calls the handlers only through these entries, and
// tools/webview2_abi/webview2_abi.py holds every entry against Microsoft's SDK header.
#include <windows.h>

struct Object;

namespace layout {

// The stand-in reads `slot` and `type`, the ABI check the arguments: nothing in between.
template <int Slot, typename Function>
struct Method {
    static constexpr int slot = Slot;
    using type = Function;
};

// A method of one of the runtime's objects, as the stand-in implements it.
template <typename... Parameters>
using Call = HRESULT(STDMETHODCALLTYPE*)(Object*, Parameters...);

constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using QueryInterface = Method<0, Call<REFIID, void**>>;
using AddRef = Method<1, ULONG(STDMETHODCALLTYPE*)(Object*)>;
using Release = Method<2, ULONG(STDMETHODCALLTYPE*)(Object*)>;

// Interface pointers are void* here: the stand-in never sees the program's declarations.
namespace environment {
constexpr IID kIid = {0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
constexpr int kHighestSlot = 7;
using CreateCoreWebView2Controller = Method<3, Call<HWND, void*>>;
}  // namespace environment

namespace controller {
constexpr IID kIid = {0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
constexpr int kHighestSlot = 25;
using put_Bounds = Method<6, Call<RECT>>;
using NotifyParentWindowPositionChanged = Method<23, Call<>>;
using get_CoreWebView2 = Method<25, Call<void**>>;
}  // namespace controller

namespace view {
constexpr IID kIid = {0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
constexpr int kHighestSlot = 60;
using get_Settings = Method<3, Call<void**>>;
using Navigate = Method<5, Call<const wchar_t*>>;
}  // namespace view

namespace settings {
constexpr IID kIid = {0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
constexpr int kHighestSlot = 20;
using put_AreDevToolsEnabled = Method<12, Call<BOOL>>;
}  // namespace settings

// The program's two completion handlers, as the stand-in calls them.
namespace handler {
constexpr IID kEnvironmentIid = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
constexpr IID kControllerIid = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
using QueryInterface = Method<0, HRESULT(STDMETHODCALLTYPE*)(void*, REFIID, void**)>;
using AddRef = Method<1, ULONG(STDMETHODCALLTYPE*)(void*)>;
using Release = Method<2, ULONG(STDMETHODCALLTYPE*)(void*)>;
using Invoke = Method<3, HRESULT(STDMETHODCALLTYPE*)(void*, HRESULT, void*)>;
}  // namespace handler

// The loader library's export, CreateCoreWebView2EnvironmentWithOptions.
using LoaderEntry = HRESULT(STDAPICALLTYPE*)(const wchar_t*, const wchar_t*, void*, void*);

}  // namespace layout
