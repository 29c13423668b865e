#pragma once
#include <windows.h>
#include <cstdint>

// Fetches the feed once at start-up; with ads, shows the banner and arms the rotation.
// Out of memory: as a feed that did not come, the banner stays hidden.
void LoadAdFeed();
// Puts g_ads[index] on show; false, with nothing changed, when memory runs out.
bool SetCurrentAd(int32_t index);
// The main window's WM_TIMER; ticks of other timers go to DefWindowProcW. Out of memory:
// the ad on show stays, unreported.
LRESULT AdRotationTick(HWND window, WPARAM wParam, LPARAM lParam);
// Command 12, a click (or double-click) on the ad banner. Out of memory for the link throws
// std::bad_alloc, after the click is reported and before anything is opened.
void AdBannerClick();
// Reports an impression or a click; ids of 0 or less are never reported. Out of memory:
// not reported.
void LogAdEvent(int32_t adId, const char* eventType);
