// The core-clock calibration: its arithmetic, and a real calibration's ratio against a routine
// of known cost.

#include <algorithm>

#include <gtest/gtest.h>

#include "calibration.h"
#include "known_cost.h"
#include "measure.h"

namespace {

// A relation, not a timing: the chain of known cost (known_cost.h), its ticks scaled by a real
// calibration's ratio, costs what the architecture says in core cycles. A 32-bit IMUL waits
// three cycles for its operand on every x86 core of the last twenty years (four on the P6
// family, five on the first Atom), whatever the core's clock, while the calibration times
// one-cycle adds; so the product falls between two and six cycles a multiply, and a ratio off
// by half or double, or one from a chain that ran no adds, falls outside.
TEST(Calibration, GivesTheCoreCyclesOfAChainOfKnownCost) {
    const double ratio = core_cycles_per_tick(3);
    // The fewest ticks of three, so that a preemption during one does not count.
    double ticks = ticks_per_iteration(measure_sample<multiply_chain>(20'000));
    for (int i = 0; i < 2; ++i) ticks = std::min(ticks, ticks_per_iteration(measure_sample<multiply_chain>(20'000)));
    const double cycles_per_multiply = ticks * ratio / (2 * MULTIPLY_CHAIN_LENGTH);
    EXPECT_GE(cycles_per_multiply, 2.0) << ratio << " core cycles a tick, " << ticks << " ticks an iteration";
    EXPECT_LT(cycles_per_multiply, 6.0) << ratio << " core cycles a tick, " << ticks << " ticks an iteration";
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
