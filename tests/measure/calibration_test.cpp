// The core-clock calibration: its arithmetic, and a real calibration's ratio against a routine
// of known cost.

#include <algorithm>
#include <sstream>
#include <vector>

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
// by a third or more, or one from a chain that ran no adds, falls outside.
// The host's clock moves (by a few per cent between two estimates a millisecond apart on a
// shared Zen 5), and a slow spell can fall on either the chain or an estimate: each of five
// measurements of the chain is scaled by the mean of the estimates on either side of it, and
// the median of the five is the one tested, so that one spell moves no verdict.
TEST(Calibration, GivesTheCoreCyclesOfAChainOfKnownCost) {
    constexpr int measurements = 5;
    std::vector<double> cycles_per_multiply;
    std::ostringstream seen;
    double before = core_cycles_per_tick(3);
    for (int m = 0; m < measurements; ++m) {
        // The fewest ticks of five short loops (under a millisecond each, as a calibration's
        // chain is), so that a preemption during one does not count: loops of 20,000 iterations,
        // 8 ms each, were all three preempted at times on a loaded host, the product then 6.2.
        double ticks = ticks_per_iteration(measure_sample<multiply_chain>(2'000));
        for (int i = 0; i < 4; ++i)
            ticks = std::min(ticks, ticks_per_iteration(measure_sample<multiply_chain>(2'000)));
        const double after = core_cycles_per_tick(3);
        cycles_per_multiply.push_back(ticks * (before + after) / 2 / (2 * MULTIPLY_CHAIN_LENGTH));
        seen << " " << ticks << " ticks between " << before << " and " << after << " core cycles a tick;";
        before = after;
    }
    std::nth_element(cycles_per_multiply.begin(), cycles_per_multiply.begin() + measurements / 2,
                     cycles_per_multiply.end());
    const double median = cycles_per_multiply[measurements / 2];
    EXPECT_GE(median, 2.0) << seen.str();
    EXPECT_LT(median, 6.0) << seen.str();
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
