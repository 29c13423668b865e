#include "browser/navigate.h"
#include "browser/webview_host.h"
// Placeholder until address navigation lands.
void NavigateToInput() {
    if (!g_webview) return;
}
