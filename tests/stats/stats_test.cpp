// lamps-stats's parts: the aggregates, the rows and the filter rule, the notes of the output,
// CSV quoting.

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu.h"
#include "hidden_features.h"
#include "output.h"
#include "rows.h"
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

TEST(LampsWithDecimals, IsCyclesTimesTheRootOfTheFootprint) {
    EXPECT_DOUBLE_EQ(*lamps_with_decimals(40, 101), 40 * std::sqrt(101.0));
    EXPECT_DOUBLE_EQ(*lamps_with_decimals(17.5, 2140), 17.5 * std::sqrt(2140.0));
    EXPECT_DOUBLE_EQ(*lamps_with_decimals(3, 0), 3 * std::sqrt(200.0));  // as the report counts 0
    EXPECT_DOUBLE_EQ(*lamps_with_decimals(-2, 100), -20);
    EXPECT_FALSE(lamps_with_decimals(3, std::nullopt));                 // a library call
}

TEST(ClockChanged, WhenTheCalibrationsAreMoreThanThreePercentApart) {
    EXPECT_FALSE(clock_changed(1.0, 1.0));
    EXPECT_FALSE(clock_changed(1.0, 1.029));
    EXPECT_FALSE(clock_changed(1.0, 0.971));
    EXPECT_TRUE(clock_changed(1.0, 1.031));
    EXPECT_TRUE(clock_changed(1.0, 0.969));
    EXPECT_TRUE(clock_changed(2.0, 2.1));
}

// The ten first, then the contenders as given; a row that needs what the CPU lacks says what.
TEST(BuildRows, PutsTheTenFirstAndTellsWhatARowLacks) {
    const Routine contenders[] = {
        {.name = "mine", .family = "hand-written", .entry = tsDw2Bin, .code = CodeSpan::of_bytes(40),
         .table_bytes = 64},
        {.name = "needs AVX2", .family = "hand-written", .entry = tsDw2Bin, .code = CodeSpan::of_bytes(40),
         .cpu_features = cpu_avx2 | cpu_sse2},
    };
    const std::vector<Routine> rows = build_rows(contenders);
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_STREQ(rows[i].name, the_ten[i].name);
    EXPECT_STREQ(rows[10].name, "mine");
    EXPECT_FALSE(is_report_routine(rows[10]));
    EXPECT_STREQ(rows[11].name, "needs AVX2");

    // As on a CPU without AVX2: the row names what is missing, not all it needs.
    HidingFeatures hiding(cpu_avx2);
    EXPECT_FALSE(unsupported_reason(rows[10]));
    EXPECT_EQ(unsupported_reason(rows[11]), "not supported: needs AVX2");
    for (std::size_t i = 0; i < 10; ++i) EXPECT_FALSE(unsupported_reason(rows[i])) << rows[i].name;
}

TEST(SelectRows, MatchedRowsOrTheTenBesideMatchedContenders) {
    std::vector<Routine> rows = build_rows({});
    for (const char* name : {"dw2binAvx2", "dw2binGfni", "nibbleLoop/g++-O2"})
        rows.push_back({.name = name, .family = "hand-written"});
    const std::vector<std::string> ten = {"BIN$", "pbin2", "tsDw2Bin", "tsDw2BinKR", "Tessivane",
                                          "BinTolvo", "b2aHarnuAt", "QwordMmx", "dw2binstr", "dw2bin_ex"};
    const auto with_ten = [&](std::vector<std::string> contenders) {
        std::vector<std::string> names = ten;
        names.insert(names.end(), contenders.begin(), contenders.end());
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
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (std::size_t i : select_rows(rows, std::regex(c.filter, std::regex::ECMAScript)))
            names.push_back(rows[i].name);
        EXPECT_EQ(names, c.selected) << c.filter;
    }
}

// The console notes a core clock that changed during the run; JSON and CSV say it in a field.
TEST(Output, SaysWhenTheCoreClockChanged) {
    const Routine row{.name = "BIN$", .family = report_family, .code = CodeSpan::of_bytes(121),
                      .footprint_rule = {.fixed = 125}};
    const std::vector<double> samples = {17.2, 17.4};
    const RowResult results[] = {{&row, RowStatus::measured, samples, summarize(samples), {}}};
    const struct {
        double start, end;
        bool changed;
    } cases[] = {{1.0, 1.02, false}, {1.38, 1.37, false}, {1.0, 1.04, true}, {1.38, 1.30, true}};
    for (const auto& c : cases) {
        const RunContext context{"x86", "2026-12-18T17:40:00Z", 2, 10'000'000, c.start, c.end, 3};
        const std::string console = format_console(context, results);
        EXPECT_EQ(console.find("note: the core clock changed during the run") != std::string::npos, c.changed)
            << c.start << " to " << c.end << ":\n" << console;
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
