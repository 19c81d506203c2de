// lamps-stats's parts: the aggregates, the rows and the filter rule, the sizing of the loops,
// the notes of the output, CSV quoting; a child's verdict and what its ending means, and the
// text the shared buffer must hold after a sample.

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "contract.h"
#include "cpu.h"
#include "floor.h"
#include "hidden_features.h"
#include "known_cost.h"
#include "options.h"
#include "output.h"
#include "rows.h"
#include "sizing.h"
#include "statistics.h"
#include "the_ten.h"
#include "timing_guard.h"
#include "verification.h"

namespace {

TEST(Summarize, GivesMinP10MedianMaxAndTheRobustSpread) {
    const struct {
        const char* name;
        std::vector<double> samples;
        double min, p10, median, max;
        std::optional<double> err_pct;
    } cases[] = {
        {"one sample", {33.1}, 33.1, 33.1, 33.1, 33.1, 0.0},
        {"odd count", {12, 10, 11}, 10, 10.2, 11, 12, 100.0 / 11},
        {"even count: mean of the middle two", {10, 14, 11, 13}, 10, 10.3, 12, 14, 1.5 / 12 * 100},
        // The median absolute deviation ignores a few slow samples that a standard deviation
        // would take in full.
        {"slow outliers", {20, 20, 20, 20, 20, 90, 95}, 20, 20, 20, 95, 0.0},
        {"negative figures", {-2, -1, -3}, -3, -2.8, -2, -1, 50.0},
        {"median 0: no spread", {-1, 0, 1}, -1, -0.8, 0, 1, std::nullopt},
        // Eleven rounds: the 10th percentile is the second least.
        {"eleven", {7, 1, 9, 2, 10, 3, 8, 4, 11, 5, 6}, 1, 2, 6, 11, 3.0 / 6 * 100},
    };
    for (const auto& c : cases) {
        const Summary s = summarize(c.samples);
        EXPECT_DOUBLE_EQ(s.min, c.min) << c.name;
        EXPECT_NEAR(s.p10, c.p10, 1e-12) << c.name;
        EXPECT_DOUBLE_EQ(s.median, c.median) << c.name;
        EXPECT_DOUBLE_EQ(s.max, c.max) << c.name;
        ASSERT_EQ(s.err_pct.has_value(), c.err_pct.has_value()) << c.name;
        if (c.err_pct) {
            EXPECT_NEAR(*s.err_pct, *c.err_pct, 1e-9) << c.name;
        }
    }
}

// Loops of 4, 8 and 16 copies whose trips cost 6 ticks an iteration and 5,000 ticks besides
// (the reads, the set-up): each pair of them gives 6.
constexpr LoopTicks additive(std::int32_t trips, double per_iteration, std::int64_t fixed) {
    return {{fixed + static_cast<std::int64_t>(4 * trips * per_iteration),
             fixed + static_cast<std::int64_t>(8 * trips * per_iteration),
             fixed + static_cast<std::int64_t>(16 * trips * per_iteration)},
            trips};
}

TEST(DifferenceOf, IsTheTicksBetweenTwoLoopsOverTheIterationsBetween) {
    static_assert(DIFFERENCE_UNROLL_0 == 4 && DIFFERENCE_UNROLL_1 == 8 && DIFFERENCE_UNROLL_2 == 16,
                  "the cases are worked out for loops of 4, 8 and 16 copies");
    const LoopTicks plain = {{29'000, 53'000, 101'000}, 1'000};  // 6 an iteration, 5,000 besides
    EXPECT_DOUBLE_EQ(difference_of(plain, 0, 2), 72'000.0 / 12'000);
    EXPECT_DOUBLE_EQ(difference_of(plain, 0, 1), 24'000.0 / 4'000);
    EXPECT_DOUBLE_EQ(difference_of(plain, 1, 2), 48'000.0 / 8'000);
    // The larger loops cost more a copy than the smaller: the pairs disagree.
    const LoopTicks growing = {{29'000, 53'000, 117'000}, 1'000};
    EXPECT_DOUBLE_EQ(difference_of(growing, 0, 1), 6.0);
    EXPECT_DOUBLE_EQ(difference_of(growing, 1, 2), 8.0);
    EXPECT_DOUBLE_EQ(difference_of(growing, 0, 2), 88'000.0 / 12'000);
    // Noise can put the larger loop below the smaller: a negative figure, not a wrapped one.
    const LoopTicks below = {{50'000, 40'000, 20'000}, 100};
    EXPECT_DOUBLE_EQ(difference_of(below, 0, 2), -30'000.0 / 1'200);
}

// Each loop's least over the runs of a round, loop by loop: a preemption in one run's loop does
// not count, whichever run it fell in.
TEST(LeastOf, TakesEachLoopsLeastTicksOverTheRuns) {
    const LoopTicks runs[] = {{{29'000, 953'000, 101'000}, 1'000}, {{829'000, 53'000, 101'500}, 1'000}};
    const LoopTicks least = least_of(runs);
    EXPECT_EQ(least.ticks[0], 29'000);
    EXPECT_EQ(least.ticks[1], 53'000);
    EXPECT_EQ(least.ticks[2], 101'000);
    EXPECT_EQ(least.trips, 1'000);
}

// A row's figure from its rounds: each round's own difference, the medians of its pairs, and
// whether they agree.
TEST(DifferenceFigure, IsEachRoundsDifferenceAndChecksThePairs) {
    // Three rounds at three speeds of the machine, 6, 6.6 and 6.3 ticks an iteration.
    const LoopTicks rounds[] = {additive(1'000, 6.0, 5'000), additive(1'000, 6.6, 5'000), additive(1'000, 6.3, 7'000)};
    const DifferenceFigure figure = difference_figure(rounds);
    ASSERT_EQ(figure.samples.size(), 3u);
    EXPECT_NEAR(figure.samples[0], 6.0, 1e-9);
    EXPECT_NEAR(figure.samples[1], 6.6, 1e-9);
    EXPECT_NEAR(figure.samples[2], 6.3, 1e-9);
    EXPECT_NEAR(figure.summary.median, 6.3, 1e-9);
    EXPECT_NEAR(figure.smaller_pair, 6.3, 1e-9);
    EXPECT_NEAR(figure.larger_pair, 6.3, 1e-9);
    EXPECT_TRUE(figure.adds_up);

    // The copies of the larger loops cost 8 where those of the smaller cost 6: 7.33 from the
    // outer pair, 6 and 8 from the inner ones, which differ by far more than 5 %.
    const LoopTicks growing[] = {{{29'000, 53'000, 117'000}, 1'000}, {{29'100, 53'000, 117'000}, 1'000}};
    const DifferenceFigure uneven = difference_figure(growing);
    EXPECT_NEAR(uneven.smaller_pair, (23'900.0 / 4'000 + 6.0) / 2, 1e-9);
    EXPECT_NEAR(uneven.larger_pair, 8.0, 1e-9);
    EXPECT_FALSE(uneven.adds_up);
}

// Within 5 % of the median figure, or a tenth of a tick where that is more.
TEST(PairsAgree, WithinFivePerCentOrATenthOfATick) {
    const struct {
        double smaller, larger, figure;
        bool agree;
    } cases[] = {
        {10.0, 10.5, 10.0, true},    // 5 % exactly
        {10.0, 10.6, 10.0, false},
        {10.6, 10.0, 10.0, false},   // either way round
        {100.0, 95.0, 100.0, true},
        {100.0, 94.0, 100.0, false},
        {1.0, 1.09, 1.0, true},      // within a tenth of a tick: more than 5 % of 1
        {1.0, 1.11, 1.0, false},
        {0.0, 0.1, 0.05, true},      // a figure of no ticks
        {-0.05, 0.05, 0.0, true},
        {-0.05, 0.06, 0.0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pairs_agree(c.smaller, c.larger, c.figure), c.agree)
            << c.smaller << " and " << c.larger << " for " << c.figure;
}

// The digit of the spread's first significant one, none to three; one decimal where too few
// rounds tell a spread.
TEST(DecimalsFor, GiveTheDigitsTheSpreadSupports) {
    const struct {
        double spread;
        std::size_t samples;
        int decimals;
    } cases[] = {
        {0.02, 41, 2},  {0.09, 41, 2},   {0.11, 41, 1}, {0.2, 41, 1},  {0.99, 41, 1}, {1.5, 41, 0},
        {3.0, 41, 0},   {40.0, 41, 0},   {0.004, 41, 3}, {0.0004, 41, 3}, {0.0, 41, 3}, {0.02, 5, 2},
        {0.02, 4, 1},   {0.0, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decimals_for(c.spread, c.samples), c.decimals) << c.spread << " over " << c.samples;
}

// The 25th percentile less the 10th.
TEST(SpreadOfP10, IsTheLowerQuartileLessTheTenthPercentile) {
    const std::vector<double> eleven = {7, 1, 9, 2, 10, 3, 8, 4, 11, 5, 6};  // p10 2, p25 3.5
    EXPECT_DOUBLE_EQ(spread_of_p10(eleven), 1.5);
    EXPECT_DOUBLE_EQ(spread_of_p10(std::vector<double>(41, 6.25)), 0.0);
}

// Each timed loop less the least empty loop of the row: a slow empty loop takes nothing off its
// own sample's figure.
TEST(FiguresOf, TakeTheLeastEmptyLoopOfTheRowFromEachTimedLoop) {
    // {timed less its own empty loop, iterations, empty loop}: the timed loops cost 2,200,000,
    // 2,300,000 and 2,200,000 ticks; the second empty loop was preempted.
    const Sample samples[] = {
        {2'200'000 - 100'000, 100'000, 100'000},
        {2'300'000 - 1'900'000, 100'000, 1'900'000},
        {2'200'000 - 100'100, 100'000, 100'100},
    };
    EXPECT_EQ(figures_of(samples), (std::vector<double>{21.0, 22.0, 21.0}));
    EXPECT_EQ(figures_of(std::span<const Sample>{}), std::vector<double>{});
    // One sample: its own empty loop, as the report takes it.
    const Sample one[] = {{15'000'000, 10'000'000, 123}};
    EXPECT_EQ(figures_of(one), std::vector<double>{1.5});
}

TEST(LampsWithDecimals, IsCyclesTimesTheRootOfTheFootprint) {
    EXPECT_DOUBLE_EQ(*lamps_with_decimals(40, 101), 40 * std::sqrt(101.0));
    EXPECT_DOUBLE_EQ(*lamps_with_decimals(17.5, 2140), 17.5 * std::sqrt(2140.0));
    EXPECT_DOUBLE_EQ(*lamps_with_decimals(3, 0), 3 * std::sqrt(200.0));  // as the report counts 0
    EXPECT_DOUBLE_EQ(*lamps_with_decimals(-2, 100), -20);
    EXPECT_FALSE(lamps_with_decimals(3, std::nullopt));                 // a library call
}

// The run's clock is the median of its rounds' estimates; its spread the range of their middle
// 80 %, which one stray round does not widen; the clock changed where that is over 3 %.
TEST(SummarizeClock, IsTheMedianAndTheSpreadOfTheMiddleEightyPercent) {
    const std::vector<double> steady(21, 1.38);
    std::vector<double> one_stray = steady;
    one_stray[7] = 1.10;  // a round whose chain was preempted
    std::vector<double> drifting;
    for (int i = 0; i < 21; ++i) drifting.push_back(1.30 + 0.005 * i);  // 1.30 to 1.40
    const struct {
        const char* what;
        std::vector<double> rounds;
        double median, spread_pct;
        bool changed;
    } cases[] = {
        {"steady", steady, 1.38, 0.0, false},
        {"one stray round", one_stray, 1.38, 0.0, false},
        {"drifting", drifting, 1.35, (1.39 - 1.31) / 1.35 * 100, true},
        {"two rounds", {1.0, 1.02}, 1.01, (1.018 - 1.002) / 1.01 * 100, false},
        {"one round", {1.5}, 1.5, 0.0, false},
    };
    for (const auto& c : cases) {
        const ClockEstimate clock = summarize_clock(c.rounds);
        EXPECT_DOUBLE_EQ(clock.median, c.median) << c.what;
        EXPECT_NEAR(clock.spread_pct, c.spread_pct, 1e-9) << c.what;
        EXPECT_EQ(clock_changed(clock), c.changed) << c.what;
    }
}

TEST(Percentile, InterpolatesBetweenNeighbours) {
    const std::vector<double> values = {4, 1, 3, 2, 5};  // 1 2 3 4 5
    EXPECT_DOUBLE_EQ(percentile(values, 0), 1);
    EXPECT_DOUBLE_EQ(percentile(values, 1), 5);
    EXPECT_DOUBLE_EQ(percentile(values, 0.5), 3);
    EXPECT_DOUBLE_EQ(percentile(values, 0.1), 1.4);
    EXPECT_DOUBLE_EQ(percentile(values, 0.9), 4.6);
    EXPECT_DOUBLE_EQ(percentile(std::vector<double>{7}, 0.9), 7);
}

// The floor's rows by name as this processor has them: the call, then the store of each width
// it runs, the widest first.
std::vector<std::string> floor_names() {
    std::vector<std::string> names = {"floorCall"};
    if (missing_cpu_features(cpu_avx) == 0) names.push_back("floorStore/ymm");
    if (missing_cpu_features(cpu_sse2) == 0) names.push_back("floorStore/xmm");
    names.push_back("floorStore/dword");
    names.push_back("floorChain");
    return names;
}

std::vector<std::string> names_of(const std::vector<TimedRoutine>& rows) {
    std::vector<std::string> names;
    for (const Routine& row : rows) names.push_back(row.name);
    return names;
}

// The floor on this processor and as on ones without AVX, or SSE2 as well: the stores this
// processor lacks are left out, the call and the dword store are always there.
TEST(FloorRoutines, AreTheCallAndTheStoresThisProcessorRuns) {
    const bool sse2 = missing_cpu_features(cpu_sse2) == 0;
    const struct {
        const char* as;
        std::uint32_t hidden;
        std::vector<std::string> names;
    } cases[] = {
        {"without AVX", cpu_avx,
         sse2 ? std::vector<std::string>{"floorCall", "floorStore/xmm", "floorStore/dword", "floorChain"}
              : std::vector<std::string>{"floorCall", "floorStore/dword", "floorChain"}},
        {"without AVX and SSE2", cpu_avx | cpu_sse2, {"floorCall", "floorStore/dword", "floorChain"}},
    };
    EXPECT_EQ(names_of(floor_routines()), floor_names());
    for (const Routine& row : floor_routines()) EXPECT_TRUE(is_floor_routine(row)) << row.name;
    for (const auto& c : cases) {
        HidingFeatures hiding(c.hidden);
        EXPECT_EQ(names_of(floor_routines()), c.names) << c.as;
    }
}

// The ten first, then the contenders as given, then the floor; a row that needs what the CPU
// lacks says what.
TEST(BuildRows, PutsTheTenFirstAndTellsWhatARowLacks) {
    const TimedRoutine contenders[] = {
        {{.name = "mine", .family = "hand-written", .entry = tsDw2Bin, .code = CodeSpan::of_bytes(40),
          .table_bytes = 64}},
        {{.name = "needs AVX2", .family = "hand-written", .entry = tsDw2Bin, .code = CodeSpan::of_bytes(40),
          .cpu_features = cpu_avx2 | cpu_sse2}},
    };
    const std::vector<TimedRoutine> rows = build_rows(contenders);
    const std::vector<std::string> floor = floor_names();
    ASSERT_EQ(rows.size(), 12 + floor.size());
    for (std::size_t i = 0; i < 10; ++i) EXPECT_STREQ(rows[i].name, the_ten[i].name);
    EXPECT_STREQ(rows[10].name, "mine");
    EXPECT_FALSE(is_report_routine(rows[10]));
    EXPECT_STREQ(rows[11].name, "needs AVX2");
    for (std::size_t i = 0; i < floor.size(); ++i) {
        EXPECT_EQ(rows[12 + i].name, floor[i]);
        EXPECT_TRUE(is_floor_routine(rows[12 + i]));
    }

    // As on a CPU without AVX2: the row names what is missing, not all it needs.
    HidingFeatures hiding(cpu_avx2);
    EXPECT_FALSE(unsupported_reason(rows[10]));
    EXPECT_EQ(unsupported_reason(rows[11]), "not supported: needs AVX2");
    for (std::size_t i = 0; i < 10; ++i) EXPECT_FALSE(unsupported_reason(rows[i])) << rows[i].name;
}

TEST(SelectRows, MatchedRowsOrTheTenAndTheFloorBesideMatchedContenders) {
    std::vector<TimedRoutine> contenders;
    for (const char* name : {"dw2binAvx2", "dw2binGfni", "nibbleLoop/g++-O2"})
        contenders.push_back({{.name = name, .family = "hand-written"}});
    const std::vector<TimedRoutine> rows = build_rows(contenders);
    const std::vector<std::string> ten = {"BIN$", "pbin2", "tsDw2Bin", "tsDw2BinKR", "Tessivane",
                                          "BinTolvo", "b2aHarnuAt", "QwordMmx", "dw2binstr", "dw2bin_ex"};
    const std::vector<std::string> floor = floor_names();
    const auto with_ten = [&](std::vector<std::string> contenders) {
        std::vector<std::string> names = ten;
        names.insert(names.end(), contenders.begin(), contenders.end());
        names.insert(names.end(), floor.begin(), floor.end());
        return names;
    };
    const struct {
        const char* filter;
        std::vector<std::string> selected;
    } cases[] = {
        {R"(BIN\$)", {"BIN$"}},  // the dollar is a regex character
        {"BIN$", {}},            // unescaped it anchors: no name ends in BIN
        {"tsDw2Bin", {"tsDw2Bin", "tsDw2BinKR"}},
        {"^tsDw2Bin$", {"tsDw2Bin"}},
        {"Avx2", with_ten({"dw2binAvx2"})},
        {"^dw2bin[A-Z]", with_ten({"dw2binAvx2", "dw2binGfni"})},
        {"g\\+\\+", with_ten({"nibbleLoop/g++-O2"})},
        {"dw2bin", {"dw2binstr", "dw2bin_ex", "dw2binAvx2", "dw2binGfni"}},  // one of the ten matched
        {"Mmx|Gfni", {"QwordMmx", "dw2binGfni"}},
        {".", with_ten({"dw2binAvx2", "dw2binGfni", "nibbleLoop/g++-O2"})},
        {"^floorCall$", with_ten({})},  // the floor alone: with the ten, as a contender would be
        {"^floorCall$|^tsDw2Bin$", {"tsDw2Bin", "floorCall"}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (std::size_t i : select_rows(rows, std::regex(c.filter, std::regex::ECMAScript)))
            names.push_back(rows[i].name);
        EXPECT_EQ(names, c.selected) << c.filter;
    }
}

// The report's two loops together last about sample_ticks, rounded to two digits, within the
// bounds.
TEST(IterationsFor, GiveLoopsOfAboutTheSampleTicks) {
    const struct {
        double ticks;
        std::int32_t iterations;
    } cases[] = {
        {6.0, 1'700'000},     // 1,666,667 rounded
        {22.4, 450'000},      // 446,429
        {1.0, 10'000'000},    // the most
        {0.3, 10'000'000},    // faster than a tick: the most
        {0.0, 10'000'000},
        {99.0, 100'000},      // 101,010
        {400.0, 100'000},     // 25,000: the fewest
        {1e9, 100'000},
    };
    for (const auto& c : cases) EXPECT_EQ(iterations_for(c.ticks), c.iterations) << c.ticks;
}

// A pilot whose samples are scripted: each call returns the next of `per_iteration` (ticks an
// iteration of both loops together: the empty loop 3, the timed one the rest) over the
// iterations asked, and records how many were asked.
struct ScriptedPilot {
    static inline std::vector<double> per_iteration;
    static inline std::vector<std::int32_t> asked;

    static Sample measure(std::int32_t count) {
        const double ticks = per_iteration.at(asked.size());
        asked.push_back(count);
        constexpr double empty = 3;
        return {static_cast<std::int64_t>((ticks - 2 * empty) * count), count,
                static_cast<std::int64_t>(empty * count)};
    }
};

// The loops are sized by the least of three pilot samples, whichever of the three it is: a
// sample slowed by an interruption must not shrink the row's loops. Both loops' ticks count,
// not the figure: 10 ticks an iteration of the two make 1,000,000 iterations, 50 make 200,000.
TEST(SizedIterations, SizeByTheLeastOfThreePilotSamples) {
    const struct {
        std::vector<double> per_iteration;
        std::int32_t iterations;
    } cases[] = {
        {{10, 50, 10}, 1'000'000},
        {{50, 10, 50}, 1'000'000},
        {{50, 50, 10}, 1'000'000},
        {{10, 50, 50}, 1'000'000},
        {{50, 50, 50}, 200'000},
        {{400, 22.4, 99}, 450'000},
    };
    const Routine pilot{.name = "scripted", .measure = ScriptedPilot::measure};
    for (const auto& c : cases) {
        ScriptedPilot::per_iteration = c.per_iteration;
        ScriptedPilot::asked.clear();
        EXPECT_EQ(sized_iterations(pilot), c.iterations)
            << c.per_iteration[0] << ", " << c.per_iteration[1] << ", " << c.per_iteration[2];
        EXPECT_EQ(ScriptedPilot::asked, std::vector<std::int32_t>(3, pilot_iterations));
    }
}

// An ordering, not a timing: a routine that returns at once (its two loops cost a few ticks an
// iteration each) gets many iterations, one of 200 dependent multiplies (hundreds of ticks)
// the fewest. The first holds where the processor runs the code itself. Under an emulator
// (qemu-user) or valgrind, which translate the code, the empty routine's loops cost hundreds
// of ticks an iteration and get fewer; the test reads their cost over long loops first and
// skips that part there, saying what they cost. The chain gets the fewest everywhere.
TEST(SizedIterations, GiveTheRoutinesOfKnownCostTheirLoops) {
    const Routine empty = measured<empty_routine>({.name = "empty"});
    const Routine chain = measured<multiply_chain>({.name = "chain"});
    EXPECT_EQ(sized_iterations(chain), fewest_iterations);
    // 250,000 iterations are the size of 40 ticks an iteration of both loops; natively the
    // empty routine's cost a dozen or two (each a chain through memory of a few cycles, a
    // tick being a cycle or two). The least of two loops of 1,000,000, whose serialised reads
    // weigh nothing.
    const double native_limit = 40;
    const auto loops_cost = [&] {
        const Sample s = empty.measure(1'000'000);
        return static_cast<double>(s.ticks + 2 * s.empty_ticks) / s.iterations;
    };
    const double cost = std::min(loops_cost(), loops_cost());
    if (cost > native_limit)
        GTEST_SKIP() << std::fixed << std::setprecision(1) << "the empty routine's loops cost " << cost
                     << " ticks an iteration here, over the " << native_limit
                     << " of a processor running them natively (an emulator or valgrind?)";
    EXPECT_GE(sized_iterations(empty), 250'000)
        << std::fixed << std::setprecision(1) << "the empty routine's loops cost " << cost << " ticks an iteration";
}

// One run of the three loops lasts about run_ticks: their fixed cost left out, the trips of
// the rest, to two digits, within the bounds.
TEST(TripsFor, GiveRunsOfAboutTheRunTicks) {
    const struct {
        double per_trip, fixed;
        std::int32_t trips;
    } cases[] = {
        {168, 20'000, 24'000},    // 23,690
        {1'000, 0, 4'000},
        {5'600, 30'000, 710},     // 708
        {1e6, 0, 100},            // 4: the fewest
        {1, 0, 1'000'000},        // 4,000,000: the most
        {0, 0, 1'000'000},        // a trip of no ticks
        {168, 5e6, 100},          // the reads alone outlast a run
        {168, -5'000, 24'000},    // noise below nothing: no fixed cost
    };
    for (const auto& c : cases) EXPECT_EQ(trips_for(c.per_trip, c.fixed), c.trips) << c.per_trip << " " << c.fixed;
}

// Loops whose runs are scripted: each call returns the next of `totals` (all three loops'
// ticks, told apart by nothing else), and records the trips asked.
struct ScriptedLoops {
    static inline std::vector<std::int64_t> totals;
    static inline std::vector<std::int32_t> asked;

    static LoopTicks run(std::int32_t trips) {
        const std::int64_t total = totals.at(asked.size());
        asked.push_back(trips);
        return {{total / 4, total / 4, total - 2 * (total / 4)}, trips};
    }
};

// The pilot runs the loops three times at each of two lengths, takes the least of each, and
// sizes by their difference; a slow run at either length does not count.
TEST(SizedTrips, SizeByTheDifferenceOfTheLeastRunsOfTwoLengths) {
    static_assert(pilot_trips[0] == 40 && pilot_trips[1] == 200, "the cases are worked out for 40 and 200");
    // 168 ticks a trip and 20,000 besides: 26,720 for 40 trips, 53,600 for 200.
    const struct {
        const char* what;
        std::vector<std::int64_t> totals;  // short, long, short, long, short, long
        std::int32_t trips;
    } cases[] = {
        {"steady", {26'720, 53'600, 26'720, 53'600, 26'720, 53'600}, 24'000},
        {"a slow short and a slow long run", {90'000, 53'600, 26'720, 99'000, 26'720, 53'600}, 24'000},
        {"the last of each the least", {27'000, 54'000, 26'900, 53'800, 26'720, 53'600}, 24'000},
        // Every short run slower than the long ones: the long runs' ticks over their trips,
        // 268 a trip, which sizes the loops shorter rather than longer.
        {"no difference", {60'000, 53'600, 60'000, 53'600, 60'000, 53'600}, 15'000},
    };
    for (const auto& c : cases) {
        ScriptedLoops::totals = c.totals;
        ScriptedLoops::asked.clear();
        EXPECT_EQ(sized_trips(ScriptedLoops::run), c.trips) << c.what;
        EXPECT_EQ(ScriptedLoops::asked, (std::vector<std::int32_t>{40, 200, 40, 200, 40, 200})) << c.what;
    }
}

// An ordering, not a timing: loops of calls that return at once get more trips than loops of
// chains of 200 multiplies.
TEST(SizedTrips, GiveTheRoutinesOfKnownCostTheirLoops) {
    const TimedRoutine empty = timed<empty_routine>({.name = "empty"});
    const TimedRoutine chain = timed<multiply_chain>({.name = "chain"});
    EXPECT_GT(sized_trips(empty.throughput), sized_trips(chain.throughput));
    EXPECT_GT(sized_trips(empty.latency), sized_trips(chain.latency));
}

// The console notes a core clock that changed during the run; JSON and CSV say it in a field.
TEST(Output, SaysWhenTheCoreClockChanged) {
    const TimedRoutine row{{.name = "BIN$", .family = report_family, .code = CodeSpan::of_bytes(121),
                            .footprint_rule = {.fixed = 125}}};
    const std::vector<double> samples = {17.2, 17.4};
    const RowResult results[] = {
        {&row, RowStatus::measured, {{Figure::throughput, samples, summarize(samples), 1'000, 17.3, 17.3}}, {}, {}, {}}};
    const struct {
        std::vector<double> rounds;
        bool changed;
    } cases[] = {{{1.0, 1.02}, false}, {{1.38, 1.37, 1.38}, false}, {{1.0, 1.04}, true}, {{1.38, 1.30, 1.38}, true}};
    for (const auto& c : cases) {
        RunContext context{"x86", "2026-12-18T17:40:00Z", 2, std::nullopt, c.rounds, summarize_clock(c.rounds), 3};
        context.figures = {Figure::throughput};
        const std::string console = format_console(context, results);
        EXPECT_EQ(console.find("note: the core clock changed during the run") != std::string::npos, c.changed)
            << c.rounds.front() << ":\n" << console;
        const std::string json = format_json(context, results);
        EXPECT_NE(json.find(c.changed ? "\"clock_changed\": true" : "\"clock_changed\": false"), std::string::npos)
            << json;
        const std::string csv = format_csv(context, results);
        EXPECT_NE(csv.find(c.changed ? ",true,\n" : ",false,\n"), std::string::npos) << csv;
    }
}

// A run of eleven rounds of two figures: a row whose throughput's rounds agree to hundredths
// and whose latency's spread over ticks and does not add up, and a wrong row.
struct TwoFigureRun {
    TimedRoutine mine{{.name = "mine", .family = "hand-written", .code = CodeSpan::of_bytes(96)}};  // 100 bytes
    TimedRoutine broken{{.name = "broken", .family = "hand-written", .code = CodeSpan::of_bytes(40)}};
    // Sorted 6.00 to 6.20 by 0.02: p10 6.02, p25 6.05, median 6.10, MAD 0.06.
    std::vector<double> throughput = {6.10, 6.02, 6.04, 6.06, 6.08, 6.00, 6.12, 6.14, 6.16, 6.18, 6.20};
    // Sorted 30 to 40: p10 31, p25 32.5, median 35, MAD 3.
    std::vector<double> latency = {35, 30, 31, 32, 33, 34, 36, 37, 38, 39, 40};
    std::vector<RowResult> results = {
        {&mine,
         RowStatus::measured,
         {{Figure::throughput, throughput, summarize(throughput), 24'000, 6.1, 6.1, true},
          {Figure::latency, latency, summarize(latency), 3'900, 28, 42, false}},
         {},
         "0123abcd",
         {}},
        {&broken, RowStatus::wrong, {}, "converting 0xF700FF00: wrong digit", std::nullopt, std::nullopt},
    };
    RunContext context{"x86", "2026-12-18T17:40:00Z", 11, std::nullopt, {1.5}, summarize_clock(std::vector<double>{1.5}), 3};
};

std::vector<std::string> words_of_line(const std::string& text, const std::string& first_word) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> found;
        for (std::string word; words >> word;) found.push_back(word);
        if (!found.empty() && found.front() == first_word) return found;
    }
    return {};
}

// Each figure's p10, median and err%, then the first figure's core cycles and LAMPs; digits as
// the rounds' spread supports them (hundredths where the p10 and the lower quartile are three
// apart, whole ticks where they are one and a half); a * and a note where a figure does not add
// up.
TEST(Output, ShowsEachFigureWithItsDigitsAndMarksWhatDoesNotAddUp) {
    const TwoFigureRun run;
    const std::string console = format_console(run.context, run.results);
    EXPECT_EQ(words_of_line(console, "contender"),
              (std::vector<std::string>{"contender", "family", "bytes", "throughput", "median", "err%", "latency",
                                        "median", "err%", "core", "LAMPs", "LAMPs", "median"}));
    // core 6.02 x 1.5, LAMPs 6.02 and 6.10 x sqrt(100).
    EXPECT_EQ(words_of_line(console, "mine"),
              (std::vector<std::string>{"mine", "hand-written", "100", "6.02", "6.10", "1.0", "31*", "35", "8.6",
                                        "9.03", "60.2", "61.0"}));
    EXPECT_NE(console.find("\nbroken     hand-written     44  wrong: converting 0xF700FF00: wrong digit\n"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("*: does not add up: the figure from the two smaller loops and from the two larger "
                           "differ by\nmore than 5 % (or 0.1 tick):\n  mine latency: 28 from loops of 4 and 8, 42 "
                           "from 8 and 16\n"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("11 rounds; by difference: loops of 4, 8 and 16 iterations, 2 runs of each a round, "
                           "3900 to 24000 trips; core cycles per TSC tick: 1.500"),
              std::string::npos)
        << console;
}

// JSON holds every figure of a row under its name, null where the row was not measured, and
// says which figures the run holds and which it scores by; CSV gives each figure its columns.
TEST(Output, FilesHoldEveryFigureUnderItsName) {
    const TwoFigureRun run;
    const auto document = nlohmann::json::parse(format_json(run.context, run.results));
    EXPECT_EQ(document["context"]["figures"], (nlohmann::json{"throughput", "latency"}));
    EXPECT_EQ(document["context"]["scored_by"], "throughput");
    EXPECT_EQ(document["context"]["difference"]["unrolls"], (nlohmann::json{4, 8, 16}));
    EXPECT_TRUE(document["context"]["iterations"].is_null());
    const auto& mine = document["rows"][0]["figures"];
    EXPECT_DOUBLE_EQ(mine["throughput"]["p10"], 6.02);
    EXPECT_DOUBLE_EQ(mine["throughput"]["min"], 6.00);
    EXPECT_DOUBLE_EQ(mine["throughput"]["median"], 6.10);
    EXPECT_DOUBLE_EQ(mine["throughput"]["lamps_p10"], 60.2);
    EXPECT_NEAR(mine["throughput"]["spread"].get<double>(), 0.03, 1e-12);
    EXPECT_EQ(mine["throughput"]["trips"], 24'000);
    EXPECT_EQ(mine["throughput"]["adds_up"], true);
    EXPECT_EQ(mine["latency"]["adds_up"], false);
    EXPECT_EQ(mine["latency"]["smaller_pair"], 28.0);
    EXPECT_EQ(mine["latency"]["larger_pair"], 42.0);
    EXPECT_EQ(mine["latency"]["samples"].size(), 11u);
    EXPECT_EQ(document["rows"][1]["figures"], (nlohmann::json{{"throughput", nullptr}, {"latency", nullptr}}));

    const std::string csv = format_csv(run.context, run.results);
    std::string header = "name,kind,family,status,footprint";
    for (const std::string figure : {"throughput", "latency"}) {
        header += "," + figure + "_p10";
        for (const char* name : {"min", "median", "max", "err_pct", "core_cycles_p10", "lamps_p10", "lamps_median",
                                 "trips", "smaller_pair", "larger_pair", "adds_up"})
            header += "," + figure + "_" + name;
    }
    header += ",digest,clock_changed,problem";
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, header);
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, line.find(",6.02,6,6.1,6.2,")), "mine,contender,hand-written,measured,100");
    EXPECT_NE(line.find(",24000,6.1,6.1,true,31,30,35,40,"), std::string::npos) << line;
    EXPECT_NE(line.find(",3900,28,42,false,0123abcd,false,"), std::string::npos) << line;
    std::getline(lines, line);
    // Eight aggregates and four more fields a figure, all empty.
    EXPECT_EQ(line, "broken,contender,hand-written,wrong,44" + std::string(2 * 12, ',') +
                        ",,false,converting 0xF700FF00: wrong digit");
}

// The report's figure, asked for alone, is shown and scored like the others, with the count of
// its loops' iterations.
TEST(Output, GivesTheReportsFigureWhereAskedFor) {
    TwoFigureRun run;
    run.results[0].figures = {{Figure::report, run.throughput, summarize(run.throughput), 480'000, {}, {}}};
    run.context.figures = {Figure::report};
    const std::string console = format_console(run.context, run.results);
    EXPECT_EQ(words_of_line(console, "contender")[3], "report");
    EXPECT_EQ(words_of_line(console, "mine")[3], "6.02");
    EXPECT_NE(console.find("; report: loops sized per row (480000 to 480000 iterations);"), std::string::npos) << console;
    EXPECT_NE(console.find("report: the report's figure, a loop of two calls less an empty loop;"), std::string::npos);
    EXPECT_EQ(console.find("by difference"), std::string::npos) << console;
    const auto document = nlohmann::json::parse(format_json(run.context, run.results));
    EXPECT_EQ(document["context"]["iterations"], "auto");
    EXPECT_EQ(document["rows"][0]["figures"]["report"]["iterations"], 480'000);
    EXPECT_FALSE(document["rows"][0]["figures"]["report"].contains("adds_up"));
    const std::string csv = format_csv(run.context, run.results);
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "name,kind,family,status,footprint,report_p10,report_min,report_median,report_max,report_err_pct,"
              "report_core_cycles_p10,report_lamps_p10,report_lamps_median,report_iterations,digest,clock_changed,"
              "problem");
}

TEST(VerdictAnswer, ReadsBackWhatItWrote) {
    const Verdict cases[] = {
        {"dw2binMine", std::nullopt},
        {"dw2binMine", std::string("converting 0xF700FF00: wrote byte 33, 1 past the terminator")},
        {"BIN$", std::string("")},
        // What a marker or a header inside a problem cannot confuse: the lengths frame it.
        {"odd name\nwith lines", std::string("a problem\nend of verdict\nlamps-stats verdict 1 -1\n")},
    };
    for (const Verdict& verdict : cases) {
        const auto read = read_verdict(verdict_answer(verdict));
        ASSERT_TRUE(read) << verdict.row;
        EXPECT_EQ(read->row, verdict.row);
        EXPECT_EQ(read->problem, verdict.problem) << verdict.row;
    }
}

TEST(ReadVerdict, TakesOnlyOneWholeAnswer) {
    const std::string whole = verdict_answer({"dw2binMine", std::nullopt});
    const std::string wrong = verdict_answer({"dw2binMine", std::string("wrong text")});
    const struct {
        const char* what;
        std::string output;
    } cases[] = {
        {"nothing", ""},
        {"the header alone", "lamps-stats verdict 10 -1\n"},
        {"cut short by a byte", whole.substr(0, whole.size() - 1)},
        {"a byte more", whole + "x"},
        {"two answers", whole + whole},
        {"something before it", "x" + whole},
        {"no end marker", "lamps-stats verdict 10 -1\ndw2binMine"},
        {"a problem longer than the output", "lamps-stats verdict 10 99\ndw2binMine\nend of verdict\n"},
        {"a problem shorter than given", "lamps-stats verdict 10 3\ndw2binMinewrong text\nend of verdict\n"},
        {"a negative length", "lamps-stats verdict -10 -1\ndw2binMine\nend of verdict\n"},
        {"a length that is no number", "lamps-stats verdict x -1\ndw2binMine\nend of verdict\n"},
        {"a length too large", "lamps-stats verdict 99999999999999999999 -1\ndw2binMine\nend of verdict\n"},
        {"a wrong answer cut in its problem", wrong.substr(0, wrong.size() - 20)},
    };
    for (const auto& c : cases) EXPECT_FALSE(read_verdict(c.output)) << c.what;
}

TEST(VerificationProblem, NamesWhatBecameOfTheChild) {
    using Way = ChildEnding::Way;
    const std::string verified = verdict_answer({"dw2binMine", std::nullopt});
    const std::string wrong = verdict_answer({"dw2binMine", std::string("converting 0xF700FF00: wrong text")});
    const struct {
        const char* what;
        ChildEnding ending;
        std::optional<std::string> problem;
    } cases[] = {
        {"verified", {Way::exited, 0, verified, ""}, std::nullopt},
        {"wrong", {Way::exited, 0, wrong, ""}, "converting 0xF700FF00: wrong text"},
        {"status 0 and no answer: no pass", {Way::exited, 0, "", ""}, "exited with status 0 from inside the routine"},
        {"status 0, the answer cut short", {Way::exited, 0, verified.substr(0, 20), ""},
         "exited with status 0 from inside the routine"},
        {"a whole answer, then status 1", {Way::exited, 1, verified, ""}, "exited with status 1 from inside the routine"},
        {"answered for another row", {Way::exited, 0, verdict_answer({"BIN$", std::nullopt}), ""},
         "the verification answered for another row (BIN$)"},
        {"an answer, then killed at the deadline", {Way::deadline, 0, verified, ""},
         "killed after 3 s without an answer"},
        {"never started", {Way::not_started, 0, "", "fork: Resource temporarily unavailable"},
         "not verified: no process to verify it in (fork: Resource temporarily unavailable)"},
    };
    for (const auto& c : cases) EXPECT_EQ(verification_problem(c.ending, "dw2binMine"), c.problem) << c.what;
    // A death by a signal or an exception (per system) counts as no answer, whatever was written.
    for (const Way way : {Way::signal, Way::exception}) {
        const auto problem = verification_problem({way, 11, verified, ""}, "dw2binMine");
        ASSERT_TRUE(problem);
        EXPECT_TRUE(problem->starts_with(way == Way::signal ? "killed by " : "ended by ")) << *problem;
        EXPECT_TRUE(problem->ends_with(" with no answer")) << *problem;
    }
}

#ifndef _WIN32
// Right, but leaves SIGALRM blocked, with one raised and pending: a tick of the watchdog that
// came while it was blocked.
void __attribute__((stdcall)) blocksAlarmWithOnePending(std::uint32_t value, BinaryText* out) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, nullptr);
    raise(SIGALRM);
    for (int i = 0; i < 32; ++i) out->text[i] = static_cast<char>('0' + (value >> (31 - i) & 1));
    out->text[32] = 0;
}

// The child's check names the mask and answers, rather than let the pending tick end it by its
// default action (in a child of this test, as lamps-stats runs it).
TEST(CheckInChild, NamesASignalLeftBlockedAndAnswers) {
    static const TimedRoutine row = timed<blocksAlarmWithOnePending>({.name = "blocksAlarm", .family = "hand-written"});
    const ChildTask task{[] { return check_in_child(row).value_or("verified"); }, {}};
    const std::vector<ChildEnding> endings = run_children({&task, 1}, 10'000);
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].way, ChildEnding::Way::exited);
    EXPECT_EQ(endings[0].output, "changed the signal mask: blocked SIGALRM (leave it as it was)");
}
#endif

TEST(IsChildCommand, IsTheOptionAndAnIndexAlone) {
    const struct {
        std::vector<std::string> words;
        bool child;
    } cases[] = {
        {{"lamps-stats", "--verify-row", "3"}, true},
        {{"lamps-stats", "--verify-row"}, false},
        {{"lamps-stats", "--verify-row", "3", "--verify-only"}, false},
        {{"lamps-stats", "--verify-only", "--verify-row"}, false},
        {{"lamps-stats"}, false},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const std::string& word : c.words) argv.push_back(const_cast<char*>(word.c_str()));
        EXPECT_EQ(is_child_command(static_cast<int>(argv.size()), argv.data()), c.child) << c.words.size();
    }
}

// 0x0F83E0FF, the second benchmark value, which the throughput and report loops convert last.
constexpr const char* second_value_text = "00001111100000111110000011111111";

// The buffer before a throughput or report sample: no digit in it, and byte 32 no terminator
// where the routine writes one, as it was where it writes none.
TEST(FillBeforeTiming, IsNoTextAndNoTerminator) {
    for (const bool writes_terminator : {true, false}) {
        BinaryText text{};
        std::memcpy(text.text, second_value_text, 32);
        text.text[32] = 'z';
        fill_before_timing(text, writes_terminator);
        for (int i = 0; i < 32; ++i) EXPECT_TRUE(text.text[i] != '0' && text.text[i] != '1') << i;
        EXPECT_EQ(static_cast<unsigned char>(text.text[32]), writes_terminator ? byte_32_before_timing : 'z');
    }
}

TEST(TextAfterTiming, IsTheReferenceTextOfTheLastValueWithTheTerminatorAsDeclared) {
    const std::string reference = second_value_text;
    const auto text_of = [](const std::string& digits, char byte_32) {
        BinaryText text{};
        std::memcpy(text.text, digits.data(), 32);
        text.text[32] = byte_32;
        return text;
    };
    BinaryText filled{}, filled_no_terminator{};
    fill_before_timing(filled, true);
    filled_no_terminator.text[32] = '\xA5';
    fill_before_timing(filled_no_terminator, false);
    std::string one_off = reference;
    one_off[31] = '0';
    const std::string ones_then_zeros = std::string(16, '1') + std::string(16, '0');  // 0xFFFF0000
    const BinaryText chain_start = text_of(reference, 0);
    const TimingStage throughput{Figure::throughput, 2}, report{Figure::report, 0}, latency{Figure::latency, 3};
    const struct {
        const char* what;
        BinaryText after, before;
        std::uint32_t last;
        TimingStage stage;
        bool writes_terminator;
        std::optional<std::string> problem;
    } cases[] = {
        {"the reference's", text_of(reference, 0), filled, benchmark_value_2, throughput, true, std::nullopt},
        {"the report's loops end on the same value", text_of(reference, 0), filled, benchmark_value_2, report, true,
         std::nullopt},
        {"the fill, as a routine that wrote nothing leaves it", filled, filled, benchmark_value_2, throughput, true,
         "the text after timing is not the reference's (throughput, round 2): expected \"" + reference +
             "\" (0x0F83E0FF), held \"" + std::string(32, '?') + "\""},
        {"a digit off", text_of(one_off, 0), filled, benchmark_value_2, report, true,
         "the text after timing is not the reference's (report, sizing its loops): expected \"" + reference +
             "\" (0x0F83E0FF), held \"" + one_off + "\""},
        {"no terminator", text_of(reference, '\xA5'), filled, benchmark_value_2, throughput, true,
         "the text after timing has byte 32 as 0xA5, not the terminator 0 (throughput, round 2)"},
        {"no terminator, as declared", text_of(reference, '\xA5'), filled_no_terminator, benchmark_value_2, throughput,
         false, std::nullopt},
        {"a terminator written where none is declared", text_of(reference, 0), filled_no_terminator,
         benchmark_value_2, throughput, false,
         "the text after timing has byte 32 written (0x00 over 0xA5), which this routine must leave as it was "
         "(throughput, round 2)"},
        {"latency: the chain's last value", text_of(ones_then_zeros, 0), chain_start, 0xFFFF0000, latency, true,
         std::nullopt},
        {"latency: the text the chain started from", chain_start, chain_start, 0xFFFF0000, latency, true,
         "the text after timing is not the reference's (latency, round 3): expected \"" + ones_then_zeros +
             "\" (0xFFFF0000), held \"" + reference + "\""},
        {"latency: no terminator", text_of(ones_then_zeros, '\x01'), chain_start, 0xFFFF0000, latency, true,
         "the text after timing has byte 32 as 0x01, not the terminator 0 (latency, round 3)"},
        {"latency: byte 32 as it was, as declared", text_of(ones_then_zeros, 'z'), text_of(reference, 'z'),
         0xFFFF0000, latency, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_after_timing_problem(c.after, c.before, c.last, c.stage, c.writes_terminator), c.problem)
            << c.what;
}

// The latency chain worked out call by call as its loops make it: each text written out digit
// by digit, its eight 4-byte groups XORed as the loops load them.
std::uint32_t latency_chain_by_hand(BinaryText text, std::int32_t trips) {
    std::uint32_t value = 0;
    for (const int copies : {4, 8, 16}) {
        std::uint32_t key = 0;
        for (std::int64_t call = 0; call < 2 * copies * std::int64_t{trips}; ++call) {
            value = text_groups_xor(text) ^ key;
            key += 0x9E3779B9u;
            for (int i = 0; i < 32; ++i) text.text[i] = static_cast<char>('0' + (value >> (31 - i) & 1));
        }
    }
    return value;
}

TEST(LatencyLastValue, IsTheChainsAsWorkedOutByHand) {
    BinaryText second_value{}, ones{}, no_text{};
    std::memcpy(second_value.text, second_value_text, 32);
    std::memset(ones.text, '1', 32);
    std::memset(no_text.text, '?', 32);
    for (const BinaryText& start : {second_value, ones, no_text})
        for (const std::int32_t trips : {1, 2, 7, 100})
            EXPECT_EQ(latency_last_value(text_groups_xor(start), trips), latency_chain_by_hand(start, trips))
                << std::string(start.text, 32) << ", " << trips << " trips";
}

// The real loops of a row of the ten leave the reference text of the value worked out, from
// whatever text they start.
TEST(LatencyLastValue, IsWhatTheLoopsLeave) {
    const std::vector<TimedRoutine> rows = build_rows({});
    const TimedRoutine& tessivane = rows[4];
    ASSERT_STREQ(tessivane.name, "Tessivane");
    for (const char* start : {second_value_text, "11111111111111111111111111111111", "01"}) {
        for (const std::int32_t trips : {1, 3, 40}) {
            std::memset(difference_output.text, 0, sizeof difference_output.text);
            std::memcpy(difference_output.text, start, std::strlen(start));
            const std::uint32_t expected = latency_last_value(text_groups_xor(difference_output), trips);
            tessivane.latency(trips);
            EXPECT_EQ(std::string(difference_output.text, 32), reference_text(expected)) << start << ", " << trips;
        }
    }
}

TEST(StageText, NamesTheFigureAndTheRoundOrThePilot) {
    const struct {
        TimingStage stage;
        const char* text;
    } cases[] = {
        {{Figure::throughput, 2}, "throughput, round 2"},
        {{Figure::latency, 0}, "latency, sizing its loops"},
        {{Figure::report, 41}, "report, round 41"},
        {{Figure::throughput, -1}, "its first call, before timing"},
    };
    for (const auto& c : cases) EXPECT_EQ(stage_text(c.stage), c.text);
}

TEST(SampleDeadline, IsTwoSecondsAndAMicrosecondACall) {
    const struct {
        std::int64_t calls;
        std::uint32_t seconds;
    } cases[] = {
        {1, 3}, {56 * 200, 3}, {1'000'000, 3}, {1'000'001, 4}, {2 * std::int64_t{max_given_iterations}, 202},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_deadline_seconds(c.calls), c.seconds) << c.calls;
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(csv_field("BIN$"), "BIN$");
    EXPECT_EQ(csv_field("nibbleLoop/g++-O2"), "nibbleLoop/g++-O2");
    EXPECT_EQ(csv_field("a, b"), "\"a, b\"");
    EXPECT_EQ(csv_field("expected \"0101\""), "\"expected \"\"0101\"\"\"");
    EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
}

}  // namespace
