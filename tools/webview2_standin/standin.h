#pragma once
// A stand-in for the WebView2 loader library and runtime, for development and tests on
// machines without the runtime. Its objects are laid out by slot number from the
// published binary layout, independently of the program's own declarations, so that a
// slot the program gets wrong shows up here instead of agreeing with itself.
#include <windows.h>

#include <atomic>
#include <string>

using Slot = void (*)();

struct Browser;

// One COM object: a pointer to its table of slots, then the stand-in's own fields.
struct Object {
    const Slot* table;
    const char* name;  // as it appears in the log: environment, controller, view, settings
    const IID* iid;
    std::atomic<ULONG> count;
    Browser* browser;  // null for the environment
};

// What one controller brings along. Never freed: a late call through a stale pointer
// then lands on memory that still says whose it was, and is logged.
struct Browser {
    Object controller;
    Object view;
    Object settings;
    HWND parent = nullptr;
    HWND page = nullptr;
    std::wstring address;
};

enum class Mode {
    Normal,
    EnvFailsNow,          // the loader's function fails and never calls back
    EnvFailsLater,        // the environment handler gets an error and null
    ControllerCallFails,  // CreateCoreWebView2Controller fails and never calls back
    ControllerFails,      // the controller handler gets an error and null
    WebviewFails,         // get_CoreWebView2 fails and gives null
    WebviewNull,          // get_CoreWebView2 succeeds and gives null
    SettingsFails,        // get_Settings fails and gives null
    SettingsNull,         // get_Settings succeeds and gives null
};

// log.cpp: one line per call, appended to the file named by ORVANE_STANDIN_LOG.
#if defined(__GNUC__)
#define STANDIN_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define STANDIN_PRINTF_FORMAT
#endif
void Log(const char* format, ...) STANDIN_PRINTF_FORMAT;
std::string Utf8(const wchar_t* text);  // "null" for a null pointer
Mode StandinMode();
const char* ModeName(Mode mode);
// The runtime takes a while too: a program that counts on a quick answer fails here.
constexpr UINT kDefaultDelayMs = 250;
UINT StandinDelayMs();  // ORVANE_STANDIN_DELAY_MS: how long each completion waits

// objects.cpp
Object* NewEnvironment();
Browser* NewBrowser(HWND parent);
void RuntimeRelease(Object* object);  // the runtime drops the reference it held

// queue.cpp: handlers are taken, probed, invoked later from the caller's message loop,
// then released, as the runtime does.
extern HMODULE g_module;
void TakeHandler(void* handler, bool controller);
void ScheduleEnvironmentCompletion(void* handler, HRESULT error);
void ScheduleControllerCompletion(void* handler, HRESULT error, HWND parent);

// page.cpp: the painted page area inside the parent window.
void CreatePage(Browser* browser);
void MovePage(Browser* browser, const RECT& bounds);
void ShowAddress(Browser* browser);
