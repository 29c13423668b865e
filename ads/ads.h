#pragma once
#include <windows.h>
#include <cstdint>

// Fetches the feed once at start-up; with ads, shows the banner and arms the rotation.
void LoadAdFeed();
void SetCurrentAd(int32_t index);
// The main window's WM_TIMER; ticks of other timers go to DefWindowProcW.
LRESULT AdRotationTick(HWND window, WPARAM wParam, LPARAM lParam);
// Command 12, a click (or double-click) on the ad banner.
void AdBannerClick();
// Reports an impression or a click; ids of 0 or less are never reported.
void LogAdEvent(int32_t adId, const char* eventType);
