#pragma once
#include <windows.h>

struct ICoreWebView2Controller;
struct ICoreWebView2;

// Set once when the controller arrives; kept for the rest of the process.
extern ICoreWebView2Controller* g_controller;
extern ICoreWebView2* g_webview;

void StartWebView();
void SetWebViewBounds(RECT rect);
void NavigateWebView(const wchar_t* url);
