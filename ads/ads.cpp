#include "ads/ads.h"
// Placeholder until the ads land: no feed, no banner, no timer.
void LoadAdFeed() {}
void SetCurrentAd(int32_t) {}
LRESULT AdRotationTick(HWND window, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, WM_TIMER, wParam, lParam);
}
void AdBannerClick() {}
void LogAdEvent(int32_t, const char*) {}
