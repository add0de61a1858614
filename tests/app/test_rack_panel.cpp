#include "app/rack_panel.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace hr {
namespace {

TEST(BrushedTexels, SequenceStartsFromOneStepAfterZero) {
    const auto t = brushed_texels();
    const std::vector<std::pair<int, int>> first8 = {{0, 6}, {0, 3}, {255, 8}, {0, 4},
                                                     {0, 2}, {255, 7}, {255, 5}, {0, 4}};
    for (std::size_t i = 0; i < first8.size(); ++i) {
        EXPECT_EQ(t[i].shade, first8[i].first) << "texel " << i;
        EXPECT_EQ(t[i].alpha, first8[i].second) << "texel " << i;
    }
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](Texel x) { return x.shade == 255; }), 116);
    for (const Texel& x : t) {
        EXPECT_TRUE(x.shade == 0 || x.shade == 255);
        EXPECT_GE(x.alpha, 2);
        EXPECT_LE(x.alpha, 8);
    }
    // No seed: every call gives the same strip.
    const auto again = brushed_texels();
    EXPECT_TRUE(std::equal(t.begin(), t.end(), again.begin(), [](Texel a, Texel b) {
        return a.shade == b.shade && a.alpha == b.alpha;
    }));
}

}  // namespace
}  // namespace hr
