#include "browser/webview_host.h"
// Placeholder until the web view host lands: no view is ever created.
ICoreWebView2Controller* g_controller;
ICoreWebView2* g_webview;
void StartWebView() {}
void SetWebViewBounds(RECT) {}
void NavigateWebView(const wchar_t*) {}
