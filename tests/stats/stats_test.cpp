// lamps-stats's parts: the aggregates, the rows and the filter rule, the sizing of the loops,
// the notes of the output, CSV quoting.

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu.h"
#include "floor.h"
#include "hidden_features.h"
#include "known_cost.h"
#include "output.h"
#include "rows.h"
#include "sizing.h"
#include "statistics.h"
#include "the_ten.h"

namespace {

TEST(Summarize, GivesMinMedianMaxAndTheRobustSpread) {
    const struct {
        const char* name;
        std::vector<double> samples;
        double min, median, max;
        std::optional<double> err_pct;
    } cases[] = {
        {"one sample", {33.1}, 33.1, 33.1, 33.1, 0.0},
        {"odd count", {12, 10, 11}, 10, 11, 12, 100.0 / 11},
        {"even count: mean of the middle two", {10, 14, 11, 13}, 10, 12, 14, 1.5 / 12 * 100},
        // The median absolute deviation ignores a few slow samples that a standard deviation
        // would take in full.
        {"slow outliers", {20, 20, 20, 20, 20, 90, 95}, 20, 20, 95, 0.0},
        {"negative figures", {-2, -1, -3}, -3, -2, -1, 50.0},
        {"median 0: no spread", {-1, 0, 1}, -1, 0, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        const Summary s = summarize(c.samples);
        EXPECT_DOUBLE_EQ(s.min, c.min) << c.name;
        EXPECT_DOUBLE_EQ(s.median, c.median) << c.name;
        EXPECT_DOUBLE_EQ(s.max, c.max) << c.name;
        ASSERT_EQ(s.err_pct.has_value(), c.err_pct.has_value()) << c.name;
        if (c.err_pct) {
            EXPECT_NEAR(*s.err_pct, *c.err_pct, 1e-9) << c.name;
        }
    }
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
    return names;
}

std::vector<std::string> names_of(const std::vector<Routine>& rows) {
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
         sse2 ? std::vector<std::string>{"floorCall", "floorStore/xmm", "floorStore/dword"}
              : std::vector<std::string>{"floorCall", "floorStore/dword"}},
        {"without AVX and SSE2", cpu_avx | cpu_sse2, {"floorCall", "floorStore/dword"}},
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
    const Routine contenders[] = {
        {.name = "mine", .family = "hand-written", .entry = tsDw2Bin, .code = CodeSpan::of_bytes(40),
         .table_bytes = 64},
        {.name = "needs AVX2", .family = "hand-written", .entry = tsDw2Bin, .code = CodeSpan::of_bytes(40),
         .cpu_features = cpu_avx2 | cpu_sse2},
    };
    const std::vector<Routine> rows = build_rows(contenders);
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
    std::vector<Routine> contenders;
    for (const char* name : {"dw2binAvx2", "dw2binGfni", "nibbleLoop/g++-O2"})
        contenders.push_back({.name = name, .family = "hand-written"});
    const std::vector<Routine> rows = build_rows(contenders);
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

// A loop of about sample_ticks, rounded to two digits, within the bounds.
TEST(IterationsFor, GiveALoopOfAboutTheSampleTicks) {
    const struct {
        double ticks;
        std::int32_t iterations;
    } cases[] = {
        {6.0, 1'700'000},     // 1,666,667 rounded
        {22.4, 450'000},      // 446,429
        {1.0, 10'000'000},    // the most
        {0.3, 10'000'000},    // faster than a tick: the most
        {0.0, 10'000'000},
        {-2.0, 10'000'000},   // noise below the empty loop
        {99.0, 100'000},      // 101,010
        {400.0, 100'000},     // 25,000: the fewest
        {1e9, 100'000},
    };
    for (const auto& c : cases) EXPECT_EQ(iterations_for(c.ticks), c.iterations) << c.ticks;
}

// A pilot whose samples are scripted: each call returns the next of `per_iteration` (ticks an
// iteration) over the iterations asked, and records how many were asked.
struct ScriptedPilot {
    static inline std::vector<double> per_iteration;
    static inline std::vector<std::int32_t> asked;

    static Sample measure(std::int32_t count) {
        const double ticks = per_iteration.at(asked.size());
        asked.push_back(count);
        return {static_cast<std::int64_t>(ticks * count), count, 1'000};
    }
};

// The loop is sized by the least of three pilot samples, whichever of the three it is: a
// sample slowed by an interruption must not shrink the row's loop. 10 ticks an iteration make
// 1,000,000 iterations, 50 make 200,000.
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

// An ordering, not a timing: a routine that returns at once (its two calls cost a few ticks)
// gets many iterations, one of 200 dependent multiplies (a hundred ticks and more) the fewest.
// The first holds where the processor runs the code itself. Under an emulator (qemu-user) or
// valgrind, which translate the code, the empty routine costs tens to hundreds of ticks an
// iteration and gets fewer; the test reads the empty routine's cost over a long loop first and
// skips that part there, saying what it cost. The chain gets the fewest everywhere.
TEST(SizedIterations, GiveTheRoutinesOfKnownCostTheirLoops) {
    const Routine empty = measured<empty_routine>({.name = "empty"});
    const Routine chain = measured<multiply_chain>({.name = "chain"});
    EXPECT_EQ(sized_iterations(chain), fewest_iterations);
    // 500,000 iterations are the size of 20 ticks an iteration; natively the empty routine
    // costs a few. Its least of two loops of 1,000,000, whose serialised reads weigh nothing.
    const double native_limit = 10;
    const double cost = std::min(ticks_per_iteration(empty.measure(1'000'000)),
                                 ticks_per_iteration(empty.measure(1'000'000)));
    if (cost > native_limit)
        GTEST_SKIP() << std::fixed << std::setprecision(1) << "the empty routine costs " << cost
                     << " ticks an iteration here, over the " << native_limit
                     << " of a processor running it natively (an emulator or valgrind?)";
    EXPECT_GE(sized_iterations(empty), 500'000)
        << std::fixed << std::setprecision(1) << "the empty routine costs " << cost << " ticks an iteration";
}

// The console notes a core clock that changed during the run; JSON and CSV say it in a field.
TEST(Output, SaysWhenTheCoreClockChanged) {
    const Routine row{.name = "BIN$", .family = report_family, .code = CodeSpan::of_bytes(121),
                      .footprint_rule = {.fixed = 125}};
    const std::vector<double> samples = {17.2, 17.4};
    const RowResult results[] = {
        {&row, RowStatus::measured, samples, summarize(samples), {}, 10'000'000, std::nullopt}};
    const struct {
        std::vector<double> rounds;
        bool changed;
    } cases[] = {{{1.0, 1.02}, false}, {{1.38, 1.37, 1.38}, false}, {{1.0, 1.04}, true}, {{1.38, 1.30, 1.38}, true}};
    for (const auto& c : cases) {
        const RunContext context{"x86", "2026-12-18T17:40:00Z", 2, 10'000'000, c.rounds, summarize_clock(c.rounds), 3};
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

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(csv_field("BIN$"), "BIN$");
    EXPECT_EQ(csv_field("nibbleLoop/g++-O2"), "nibbleLoop/g++-O2");
    EXPECT_EQ(csv_field("a, b"), "\"a, b\"");
    EXPECT_EQ(csv_field("expected \"0101\""), "\"expected \"\"0101\"\"\"");
    EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
}

}  // namespace
