/*
 * Checks the toolbar and ad banner geometry against fixed tables of boxes. Each row's width goes
 * through ComputeLayout, and the entries it fills are compared first by slot, then box by box.
 * ContentTop is tested apart, with the banner shown and hidden.
 */
#include "app/layout.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    int width;
    LayoutBox address, go, about, account, logOut, banner, label;
};

// The toolbar reads, from the left: address bar, Go, About, Account, Log out, with gaps of
// 6, 5, 10 and 10 and a right margin of 10. Narrow widths are passed on unguarded.
const Case kCases[] = {
    {1000, {4, 4, 650, 28}, {660, 4, 60, 28}, {725, 4, 60, 28}, {795, 4, 100, 28},
     {905, 4, 85, 28}, {0, 36, 1000, 28}, {8, 4, 984, 20}},
    {1184, {4, 4, 834, 28}, {844, 4, 60, 28}, {909, 4, 60, 28}, {979, 4, 100, 28},
     {1089, 4, 85, 28}, {0, 36, 1184, 28}, {8, 4, 1168, 20}},
    {300, {4, 4, -50, 28}, {-40, 4, 60, 28}, {25, 4, 60, 28}, {95, 4, 100, 28},
     {205, 4, 85, 28}, {0, 36, 300, 28}, {8, 4, 284, 20}},
    {0, {4, 4, -350, 28}, {-340, 4, 60, 28}, {-275, 4, 60, 28}, {-205, 4, 100, 28},
     {-95, 4, 85, 28}, {0, 36, 0, 28}, {8, 4, -16, 20}},
};

// EXPECT rather than ASSERT lets one run report every wrong coordinate; the name and width tell
// which call failed, as all calls share these lines.
void ExpectBox(const LayoutBox& got, const LayoutBox& want, const char* what, int width) {
    EXPECT_EQ(got.x, want.x) << what << " at width " << width;
    EXPECT_EQ(got.y, want.y) << what << " at width " << width;
    EXPECT_EQ(got.width, want.width) << what << " at width " << width;
    EXPECT_EQ(got.height, want.height) << what << " at width " << width;
}

TEST(Layout, ControlsFollowTheClientWidth) {
    for (const Case& c : kCases) {
        LayoutEntry e[kLayoutCount];
        ComputeLayout(c.width, e);
        const LayoutSlot order[] = {LayoutSlot::AddressBar, LayoutSlot::Go,     LayoutSlot::About,
                                    LayoutSlot::Account,    LayoutSlot::LogOut, LayoutSlot::AdBanner,
                                    LayoutSlot::AdLabel};
        // The boxes below are picked by index, so they mean something only if this order holds.
        for (int i = 0; i < kLayoutCount; ++i) EXPECT_EQ(e[i].slot, order[i]);
        // The address bar takes the width less 350: 1000 gives 650, and 300 gives -50, which puts
        // Go at 4 - 50 + 6 = -40.
        ExpectBox(e[0].box, c.address, "address bar", c.width);
        ExpectBox(e[1].box, c.go, "Go", c.width);
        ExpectBox(e[2].box, c.about, "About", c.width);
        ExpectBox(e[3].box, c.account, "Account", c.width);
        ExpectBox(e[4].box, c.logOut, "Log out", c.width);
        ExpectBox(e[5].box, c.banner, "ad banner", c.width);
        ExpectBox(e[6].box, c.label, "ad label", c.width);
    }
}

TEST(Layout, PageAreaStartsBelowTheBannerOnlyWhileItShows) {
    EXPECT_EQ(ContentTop(false), 36);
    // The banner's top at 36 plus its height of 28.
    EXPECT_EQ(ContentTop(true), 64);
}

}  // namespace
