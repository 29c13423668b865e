#pragma once
#include <windows.h>

struct ICoreWebView2Controller;
struct ICoreWebView2;

// Set once when the controller arrives; kept for the rest of the process.
extern ICoreWebView2Controller* g_controller;
extern ICoreWebView2* g_webview;

// Requests the web view; the rest happens in completion callbacks run by the message loop.
// apartment is what the thread's CoInitializeEx gave: a failure is told as the runtime's
// refusal of such a thread would be.
void StartWebView(HRESULT apartment);
// All three do nothing until the view exists.
void SetWebViewBounds(RECT rect);
void NavigateWebView(const wchar_t* url);
// Tells the view that the main window moved, so that what the page pops up (select lists,
// autofill, permission prompts) opens where the window now is.
void NotifyWebViewMoved();
