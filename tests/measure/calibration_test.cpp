// The core-clock calibration: its arithmetic, and a real calibration's ratio.

#include <cmath>

#include <gtest/gtest.h>

#include "calibration.h"

namespace {

TEST(Calibration, GivesAPositiveRatio) {
    const double ratio = core_cycles_per_tick(3);
    EXPECT_TRUE(std::isfinite(ratio));
    EXPECT_GT(ratio, 0);
}

TEST(Calibration, IsTheChainsAddsOverItsTicksLessTheZeroLengthOnes) {
    constexpr double adds = double{calibration_rounds} * ADD_CHAIN_BODY;
    const struct {
        std::uint64_t chain, empty;
        double ratio;
    } cases[] = {
        {2'000'000 + 700, 700, adds / 2'000'000},
        {1'000'000 + 300, 300, adds / 1'000'000},
        {1'450'000, 0, adds / 1'450'000},
        {700, 700, adds},  // no tick left: guarded, not a division by zero
        {600, 700, adds},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(core_cycles_per_tick_of(c.chain, c.empty), c.ratio) << c.chain << " " << c.empty;
}

}  // namespace
