#pragma once
// Where the main window's controls go for a given client width. Plain arithmetic, so it
// is tested without a window.

enum class LayoutSlot { AddressBar, Go, About, Account, LogOut, AdBanner, AdLabel };

struct LayoutBox {
    int x, y, width, height;
};

struct LayoutEntry {
    LayoutSlot slot;
    LayoutBox box;
};

inline constexpr int kLayoutCount = 7;
inline constexpr int kToolbarHeight = 36;        // 4 + 28 + 4
inline constexpr int kToolbarAndBannerHeight = 64;

// The boxes in the order in which the window moves them. Widths under 350 are not
// guarded: the values come out negative and are passed on as computed.
void ComputeLayout(int clientWidth, LayoutEntry (&out)[kLayoutCount]);

// Top edge of the page area below the toolbar and, while it shows, the ad banner.
inline int ContentTop(bool bannerVisible) {
    return bannerVisible ? kToolbarAndBannerHeight : kToolbarHeight;
}
