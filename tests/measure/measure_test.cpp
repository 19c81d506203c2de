// The measurement's arithmetic, and a real measurement's effects, sample and figure.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "contract.h"
#include "known_cost.h"
#include "measure.h"

#ifndef _WIN32
#include <cerrno>
#include <sys/resource.h>

#include "seams.h"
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
        EXPECT_EQ(cycles_per_iteration(c.total, report_iterations), c.cycles) << c.total;
}

TEST(MeasureCycles, RunsBothLoopsAndCallsTheRoutine) {
    measurement_state::loop_count = 5;
    measurement_state::iteration_counter = 12345;
    std::memset(&shared_output, 'x', sizeof shared_output);
    measure_cycles<tsDw2Bin>();
    EXPECT_EQ(measurement_state::loop_count, report_iterations);
    EXPECT_EQ(measurement_state::iteration_counter, 0u);
    // The last call of the last iteration converted the second benchmark value.
    EXPECT_EQ(std::string(shared_output.text, 32), reference_text(benchmark_value_2));
    EXPECT_EQ(shared_output.text[32], 0);
}

// Under valgrind, which translates every block and runs each return through its dispatcher, a
// routine that returns at once costs a hundred ticks an iteration and more, where natively it
// costs a few (and under qemu-user a dozen): its preload library in the process's map tells.
bool under_valgrind() {
#ifdef _WIN32
    return false;
#else
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/vgpreload_") != std::string::npos) return true;
    return false;
#endif
}

// An ordering, not a timing: a chain of dependent multiplies costs at least a quarter of a
// tick per multiply whatever the ratio of core clock to time-stamp counter, and a routine that
// returns at once costs next to nothing once the empty loop is subtracted. The second holds
// natively and under qemu-user, not under valgrind, where the test says so and skips it.
TEST(MeasureCycles, OrdersARoutineOfKnownCostAboveAnEmptyOne) {
    constexpr std::int32_t quarter_chain = MULTIPLY_CHAIN_LENGTH / 4;
    // The smallest of three, so that a preemption during one does not count.
    std::int32_t empty = measure_cycles<empty_routine>();
    for (int i = 0; i < 2 && std::abs(empty) >= quarter_chain; ++i) {
        const std::int32_t again = measure_cycles<empty_routine>();
        if (std::abs(again) < std::abs(empty)) empty = again;
    }
    const std::int32_t slow = measure_cycles<multiply_chain>();
    EXPECT_GE(slow - empty, quarter_chain) << "empty " << empty << ", chain " << slow;
    if (under_valgrind()) GTEST_SKIP() << "under valgrind the empty routine costs " << empty << " ticks an iteration";
    EXPECT_LT(std::abs(empty), quarter_chain) << "empty " << empty << ", chain " << slow;
}

// The figure is the division of the stored timestamps' total, and the timestamps were taken
// in order.
TEST(MeasureCycles, ReturnsTheFigureOfItsFourTimestamps) {
    measurement_state::loop_timestamps = {};
    const std::int32_t figure = measure_cycles<empty_routine>();
    const LoopTimestamps t = measurement_state::loop_timestamps;
    EXPECT_LT(t.t0, t.t1);
    EXPECT_LT(t.t1, t.t2);
    EXPECT_LT(t.t2, t.t3);
    EXPECT_EQ(figure, cycles_per_iteration(measured_total(t), report_iterations));
}

// A sample is the total of the same four timestamps over the iterations asked for, in the
// report's own loops or in the counted ones, and it times the routine it names: both loops
// run to the end.
TEST(MeasureSample, IsTheTotalOfItsFourTimestampsOverTheIterationsAskedFor) {
    for (const std::int32_t count : {report_iterations, 1'000, 123'457}) {
        SCOPED_TRACE(count);
        measurement_state::loop_timestamps = {};
        measurement_state::loop_count = 5;
        measurement_state::iteration_counter = 12345;
        std::memset(&shared_output, 'x', sizeof shared_output);
        const Sample sample = measure_sample<tsDw2Bin>(count);
        const LoopTimestamps t = measurement_state::loop_timestamps;
        EXPECT_LT(t.t0, t.t1);
        EXPECT_LT(t.t1, t.t2);
        EXPECT_LT(t.t2, t.t3);
        EXPECT_EQ(sample.ticks, measured_total(t));
        EXPECT_EQ(sample.iterations, count);
        EXPECT_EQ(measurement_state::loop_count, count);
        EXPECT_EQ(measurement_state::iteration_counter, 0u);
        EXPECT_EQ(std::string(shared_output.text, 33), reference_text(benchmark_value_2) + '\0');
    }
}

// An ordering, not a timing: the counted loops keep the cost of the loop's own skeleton out
// of the figure as the report's do, so a routine that returns at once costs next to nothing
// at any count (but under valgrind, as above), and the known chain a quarter of a tick per
// multiply or more.
TEST(MeasureSample, TheCountedLoopsOrderTheRoutinesOfKnownCostToo) {
    constexpr double quarter_chain = MULTIPLY_CHAIN_LENGTH / 4.0;
    double empty = ticks_per_iteration(measure_sample<empty_routine>(100'000));
    for (int i = 0; i < 2 && std::abs(empty) >= quarter_chain; ++i)
        empty = std::min(empty, ticks_per_iteration(measure_sample<empty_routine>(100'000)), [](double a, double b) {
            return std::abs(a) < std::abs(b);
        });
    const double slow = ticks_per_iteration(measure_sample<multiply_chain>(20'000));
    EXPECT_GE(slow - empty, quarter_chain) << "empty " << empty << ", chain " << slow;
    if (under_valgrind()) GTEST_SKIP() << "under valgrind the empty routine costs " << empty << " ticks an iteration";
    EXPECT_LT(std::abs(empty), quarter_chain) << "empty " << empty << ", chain " << slow;
}

TEST(TicksPerIteration, KeepsTheDecimalsTheReportRounds) {
    const struct {
        Sample sample;
        double ticks;
    } cases[] = {
        {{15'000'000, 10'000'000}, 1.5},
        {{25'000'001, 10'000'000}, 2.5000001},
        {{-5'000'000, 10'000'000}, -0.5},
        {{0, 10'000'000}, 0.0},
        {{(std::int64_t{1} << 40) + 3, 4}, 274877906944.75},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ticks_per_iteration(c.sample), c.ticks) << c.sample.ticks;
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

}  // namespace
