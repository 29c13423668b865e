#include "ads/ads.h"

#include <shellapi.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "ads/ad_entry.h"
#include "ads/ad_link.h"
#include "app/main_window.h"
#include "service/messages.h"
#include "service/orvane_api.h"
#include "service/text_conversions.h"

static constexpr UINT_PTR kAdTimerId = 2001;
static constexpr char kAdTextPrefix[] = "Ad - ";
static constexpr char kImpression[] = "impression";
static constexpr char kClick[] = "click";
static constexpr wchar_t kFeedPath[] = L"/api/ads_feed.php";
static constexpr wchar_t kEventPath[] = L"/api/ad_event.php";

static std::vector<AdEntry> g_ads;
static int32_t g_adIndex;
static int32_t g_currentAdId;
static std::string g_currentAdLink;
static UINT_PTR g_adTimerId;

// The label's text and the link are made before anything changes: out of memory leaves
// the ad on show, its label and its link as they were, and nothing is reported.
bool SetCurrentAd(int32_t index) {
    const AdEntry& ad = g_ads[static_cast<size_t>(index)];
    std::wstring text;
    std::string link;
    try {
        text = Utf8ToWide(kAdTextPrefix + ad.description);
        link = ad.link_url;
    } catch (const std::exception&) {
        return false;
    }
    g_adIndex = index;
    g_currentAdLink = std::move(link);
    g_currentAdId = ad.id;
    if (g_adDescLabel) SetWindowTextW(g_adDescLabel, text.c_str());
    return true;
}

static void ArmRotationTimer(int32_t seconds) {
    if (!g_hwnd) return;
    if (g_adTimerId != 0) KillTimer(g_hwnd, g_adTimerId);
    g_adTimerId = SetTimer(g_hwnd, kAdTimerId, RotationPeriodMs(seconds), nullptr);
}

static void ApplyFeedWithoutAds() {
    if (g_adBanner) ShowWindow(g_adBanner, SW_HIDE);
    if (g_adTimerId != 0) {
        KillTimer(g_hwnd, g_adTimerId);
        g_adTimerId = 0;
    }
}

void LoadAdFeed() {
    std::string token = OrvaneTokenLoad();
    AdFeed feed = ReadAdFeed(OrvaneApiGet(kFeedPath, token));
    // An empty or blank body leaves everything as it was, the hidden banner included.
    if (feed.outcome == FeedOutcome::NoFeed) return;
    g_ads.clear();
    if (feed.outcome == FeedOutcome::NoAds) {
        ApplyFeedWithoutAds();
        return;
    }
    g_ads = std::move(feed.ads);
    if (!SetCurrentAd(0)) {
        g_ads.clear();  // as if the feed had never come: the banner stays hidden
        return;
    }
    if (g_adBanner) ShowWindow(g_adBanner, SW_SHOW);
    LogAdEvent(g_currentAdId, kImpression);
    ArmRotationTimer(feed.frequencySeconds);
}

// Without ads g_adTimerId stays 0: a tick of identifier 0 then finds the list empty.
LRESULT AdRotationTick(HWND window, WPARAM wParam, LPARAM lParam) {
    if (wParam != g_adTimerId) return DefWindowProcW(window, WM_TIMER, wParam, lParam);
    if (g_ads.empty()) return 0;
    size_t next = (static_cast<size_t>(g_adIndex) + 1) % g_ads.size();
    if (!SetCurrentAd(static_cast<int32_t>(next))) return 0;
    LogAdEvent(g_currentAdId, kImpression);
    return 0;
}

// Any non-empty link is reported; only a web address goes on to the shell.
void AdBannerClick() {
    if (g_currentAdLink.empty()) return;
    LogAdEvent(g_currentAdId, kClick);
    std::wstring link = Utf8ToWide(g_currentAdLink);
    if (!IsWebLink(link)) return;
    ShellExecuteW(nullptr, L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void LogAdEvent(int32_t adId, const char* eventType) {
    if (adId <= 0) return;
    std::string body;
    try {
        body = AdEventBody(adId, eventType);
    } catch (const std::exception&) {
        return;  // out of memory: not reported, as when the service cannot be reached
    }
    std::string token = OrvaneTokenLoad();
    OrvaneApiPost(kEventPath, body, token);
}
