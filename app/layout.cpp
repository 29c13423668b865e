/*
 * Turns a table of rules, one per control, into pixel boxes for a given client width. An x or
 * width is either fixed or measured back from the client width, so the address bar stretches while
 * the buttons keep to the right edge.
 */
#include "app/layout.h"

namespace {

// A coordinate or size measured from the client's left edge, or back from its width.
struct Span {
    int value;
    bool fromWidth;
    int At(int width) const { return fromWidth ? width - value : value; }
};

struct Rule {
    LayoutSlot slot;
    Span x;
    int y;
    Span width;
    int height;
};

// At width 1184 the address bar spans 4 to 838 and Go starts at 844.
constexpr Rule kRules[kLayoutCount] = {
    {LayoutSlot::AddressBar, {4, false}, 4, {350, true}, 28},
    {LayoutSlot::Go, {340, true}, 4, {60, false}, 28},
    {LayoutSlot::About, {275, true}, 4, {60, false}, 28},
    {LayoutSlot::Account, {205, true}, 4, {100, false}, 28},
    {LayoutSlot::LogOut, {95, true}, 4, {85, false}, 28},
    {LayoutSlot::AdBanner, {0, false}, 36, {0, true}, 28},
    {LayoutSlot::AdLabel, {8, false}, 4, {16, true}, 20},  // inside the banner
};

}  // namespace

void ComputeLayout(int clientWidth, LayoutEntry (&out)[kLayoutCount]) {
    for (int i = 0; i < kLayoutCount; ++i) {
        const Rule& r = kRules[i];
        out[i] = {r.slot, {r.x.At(clientWidth), r.y, r.width.At(clientWidth), r.height}};
    }
}
