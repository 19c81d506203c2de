// The measurement's arithmetic, a real measurement's effects and figures, and the run table.

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "known_cost.h"
#include "measure.h"
#include "routine_table.h"
#include "run_table.h"

#ifndef _WIN32
#include <cerrno>
#include <sys/resource.h>
#endif

namespace {

TEST(MeasuredTotal, IsTheTimedLoopLessTheEmptyOne) {
    constexpr std::uint64_t two_32 = std::uint64_t{1} << 32;
    const struct {
        const char* what;
        LoopTimestamps stamps;
        std::int64_t total;
    } cases[] = {
        {"plain", {1'000, 1'600, 2'000, 9'000}, 7'000 - 600},
        {"no overhead", {5, 5, 10, 20}, 10},
        {"the empty loop costlier", {0, 900, 1'000, 1'500}, 500 - 900},
        {"a negative overhead", {1'000, 400, 2'000, 2'300}, 300 + 600},
        {"a total above 2^32", {10, 110, 200, 200 + 3 * two_32 + 7}, 3 * std::int64_t{two_32} + 7 - 100},
        {"an overhead above 2^32", {0, two_32 + 1, two_32 + 2, 3 * two_32}, std::int64_t{two_32} - 3},
        {"the counter wraps in the timed loop", {100, 200, ~std::uint64_t{0} - 49, 50}, 100 - 100},
        {"the counter wraps in the empty loop", {~std::uint64_t{0} - 9, 10, 20, 1'020}, 1'000 - 20},
        {"high words only", {two_32, 2 * two_32, 5 * two_32, 9 * two_32}, 3 * std::int64_t{two_32}},
    };
    for (const auto& c : cases) EXPECT_EQ(measured_total(c.stamps), c.total) << c.what;
}

TEST(CyclesPerIteration, RoundsTheQuotientToNearestEven) {
    const struct {
        std::int64_t total;
        std::int32_t cycles;
    } cases[] = {
        {15'000'000, 2},           // 1.5 goes to the even neighbour
        {25'000'000, 2},           // 2.5 likewise
        {25'000'001, 3},
        {14'999'999, 1},
        {0, 0},
        {-1, 0},                   // totals from -5,000,000 to -1 give 0
        {-4'999'999, 0},
        {-5'000'000, 0},           // -0.5 goes to the even 0
        {-5'000'001, -1},          // lower totals give a negative figure
        {-15'000'000, -2},
        {-25'000'001, -3},
        {540'000'000, 54},
        {(std::int64_t{1} << 31) * 10'000'000, -2147483647 - 1},  // a quotient of 2^31
        {(std::int64_t{1} << 32) * 10'000'000 + 70'000'000, 7},   // low 32 bits of 2^32 + 7
    };
    for (const auto& c : cases)
        EXPECT_EQ(cycles_per_iteration(c.total, iterations), c.cycles) << c.total;
}

TEST(MeasureCycles, RunsBothLoopsAndCallsTheRoutine) {
    loop_count = 5;
    iteration_counter = 12345;
    std::memset(&shared_output, 'x', sizeof shared_output);
    measure_cycles<tsDw2Bin>();
    EXPECT_EQ(loop_count, iterations);
    EXPECT_EQ(iteration_counter, 0u);
    // The last call of the last iteration converted the second benchmark value.
    EXPECT_EQ(std::string(shared_output.text, 32), reference_text(benchmark_value_2));
    EXPECT_EQ(shared_output.text[32], 0);
}

// An ordering, not a timing: a chain of dependent multiplies costs at least a quarter of a
// tick per multiply whatever the ratio of core clock to time-stamp counter, and a routine that
// returns at once costs next to nothing once the empty loop is subtracted.
TEST(MeasureCycles, OrdersARoutineOfKnownCostAboveAnEmptyOne) {
    constexpr std::int32_t quarter_chain = MULTIPLY_CHAIN_LENGTH / 4;
    // The smallest of three, so that a preemption during one does not count.
    std::int32_t empty = measure_cycles<empty_routine>();
    for (int i = 0; i < 2 && std::abs(empty) >= quarter_chain; ++i) {
        const std::int32_t again = measure_cycles<empty_routine>();
        if (std::abs(again) < std::abs(empty)) empty = again;
    }
    const std::int32_t slow = measure_cycles<multiply_chain>();
    EXPECT_LT(std::abs(empty), quarter_chain) << "empty " << empty << ", chain " << slow;
    EXPECT_GE(slow - empty, quarter_chain) << "empty " << empty << ", chain " << slow;
}

// The figure is the division of the stored timestamps' total, and the timestamps were taken
// in order.
TEST(MeasureCycles, ReturnsTheFigureOfItsFourTimestamps) {
    loop_timestamps = {};
    const std::int32_t figure = measure_cycles<empty_routine>();
    const LoopTimestamps t = loop_timestamps;
    EXPECT_LT(t.t0, t.t1);
    EXPECT_LT(t.t1, t.t2);
    EXPECT_LT(t.t2, t.t3);
    EXPECT_EQ(figure, cycles_per_iteration(measured_total(t), iterations));
}

#ifndef _WIN32
TEST(MeasureCycles, RaisesThePriorityOnlyWhileItMeasures) {
    const PriorityRecord before = priority_record();
    measure_cycles<tsDw2Bin>();
    const PriorityRecord after = priority_record();
    EXPECT_EQ(after.calls, before.calls + 2);
    EXPECT_EQ(after.last_class, NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(after.nice_after_normal, after.start_nice);
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), after.start_nice);
    // Where the system allows it, the high class really ran at a lower nice value.
    if (setpriority(PRIO_PROCESS, 0, after.start_nice - 1) == 0) {
        setpriority(PRIO_PROCESS, 0, after.start_nice);
        EXPECT_LT(after.nice_after_high, after.start_nice);
    } else {
        EXPECT_EQ(after.nice_after_high, after.start_nice);
    }
}
#endif

// The ten rows in report order, each with its label, its own routine and measurement, and
// the bytes its footprint adds to the routine's code span (or its fixed footprint).
TEST(RunTable, HoldsTheTenRowsWithTheirRoutinesLabelsAndFootprints) {
    const struct {
        std::int32_t run;
        const char* label;
        ConversionRoutine* routine;
        const unsigned char* end;
        std::int32_t (*measurement)();
        std::int32_t added;  // allowance and table bytes
        std::int32_t fixed;  // or the fixed footprint
    } expected[] = {
        {1, " cycles timing BIN$     \t ", BIN_dollar, BIN_dollar_end, measure_cycles<BIN_dollar>, 2, 0},
        {2, " cycles timing pbin2     \t ", pbin2, pbin2_end, measure_cycles<pbin2>, 4, 0},
        {3, " cycles timing tsDw2Bin\t ", tsDw2Bin, tsDw2Bin_end, measure_cycles<tsDw2Bin>, 4 + 64, 0},
        {4, " cycles timing tsDw2BinKR\t ", tsDw2BinKR, tsDw2BinKR_end, measure_cycles<tsDw2BinKR>, 4 + 64, 0},
        {5, " cycles timing Tessivane\t ", Tessivane, Tessivane_end, measure_cycles<Tessivane>, 4 + 64, 0},
        {6, " cycles timing BinTolvo\t ", BinTolvo, BinTolvo_end, measure_cycles<BinTolvo>, 4 + 64, 0},
        {7, " cycles timing b2aHarnuAt\t ", b2aHarnuAt, b2aHarnuAt_end, measure_cycles<b2aHarnuAt>, 4 + 64, 0},
        {8, " cycles timing QwordMmx\t ", QwordMmx, QwordMmx_end, measure_cycles<QwordMmx>, 4 + 16, 0},
        {9, " cycles timing dw2binstr\t ", dw2binstr, dw2binstr_end, measure_cycles<dw2binstr>, 4, 0},
        {10, " cycles timing dw2bin_ex\t 2140 bytes\t", dw2bin_ex, dw2bin_ex_end, measure_cycles<dw2bin_ex>, 0, 2140},
    };
    compute_footprints();
    const std::span<RunEntry> rows = run_table();
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RunEntry& row = rows[i];
        const auto& e = expected[i];
        SCOPED_TRACE(testing::Message() << "row " << e.run);
        EXPECT_EQ(row.run, e.run);
        EXPECT_STREQ(row.label, e.label);
        EXPECT_EQ(row.measurement, e.measurement);
        EXPECT_EQ(row.footprint_rule.routine, e.routine);
        EXPECT_EQ(row.footprint, e.fixed ? e.fixed : code_span(e.routine, e.end) + e.added);
        EXPECT_EQ(row.clears_mmx, e.run == 8);
        EXPECT_EQ(row.footprint_in_label, e.run == 10);
    }
}

}  // namespace
