// The cycles division, a real measurement's effects, and the footprints of the run table.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "measure.h"
#include "routine_table.h"
#include "run_table.h"

#ifndef _WIN32
#include <cerrno>
#include <sys/resource.h>
#endif

namespace {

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

TEST(Footprints, AreTheCodeSpanPlusAllowanceAndTables) {
    compute_footprints();
    bool seen_row_3 = false;
    for (const RunEntry& row : run_table()) {
        const FootprintRule& rule = row.footprint_rule;
        if (rule.fixed == 0)
            EXPECT_EQ(row.footprint,
                      code_span(rule.routine, rule.end) + rule.allowance + rule.table_bytes);
        else
            EXPECT_EQ(row.footprint, rule.fixed);
        if (row.run == 3) {
            seen_row_3 = true;
            EXPECT_EQ(rule.routine, tsDw2Bin);
            EXPECT_EQ(row.footprint, code_span(tsDw2Bin, tsDw2Bin_end) + 4 + 64);
        }
    }
    EXPECT_TRUE(seen_row_3);
}

// Each row measures its own routine. BIN$ and pbin2 count no table bytes (theirs are built at
// run time); dw2bin_ex's footprint is the constant that its label carries, whatever its code.
TEST(Footprints, OfTheByteTableRows) {
    compute_footprints();
    const struct {
        std::int32_t run;
        std::int32_t (*measurement)();
        ConversionRoutine* routine;
        std::int32_t footprint;
    } expected[] = {
        {1, measure_cycles<BIN_dollar>, BIN_dollar, code_span(BIN_dollar, BIN_dollar_end) + 2},
        {2, measure_cycles<pbin2>, pbin2, code_span(pbin2, pbin2_end) + 4},
        {10, measure_cycles<dw2bin_ex>, dw2bin_ex, 2140},
    };
    for (const auto& e : expected) {
        const RunEntry* row = nullptr;
        for (const RunEntry& r : run_table())
            if (r.run == e.run) row = &r;
        ASSERT_NE(row, nullptr) << "no row " << e.run;
        EXPECT_EQ(row->measurement, e.measurement) << e.run;
        EXPECT_EQ(row->footprint_rule.routine, e.routine) << e.run;
        EXPECT_EQ(row->footprint, e.footprint) << e.run;
    }
}

TEST(RunTable, ListsItsRowsInReportOrder) {
    std::int32_t previous = 0;
    for (const RunEntry& row : run_table()) {
        EXPECT_GT(row.run, previous);
        EXPECT_LE(row.run, 10);
        previous = row.run;
        EXPECT_EQ(row.clears_mmx, row.run == 8);
        EXPECT_EQ(row.footprint_in_label, row.run == 10);
    }
}

}  // namespace
