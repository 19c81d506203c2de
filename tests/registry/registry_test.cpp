// The routine record and the table of the ten: the names the report prints, the traits and the
// footprint rules, and the arithmetic of a record's code bytes and footprint.

#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "the_ten.h"

namespace {

// Checks the table of routines against names, traits and sizes written out here, then the size
// arithmetic on its own. The first two tests walk the real table; the last builds small records,
// so that each form of the footprint rule is seen with known numbers.
TEST(TheTen, AreTheReportsRoutinesInItsOrder) {
    std::vector<std::string> names;
    for (const Routine& r : the_ten) {
        // Pushed first because the checks below use names.back() as this row's name, a std::string
        // that compares by content.
        names.push_back(r.name);
        EXPECT_TRUE(is_report_routine(r)) << r.name;
        EXPECT_STREQ(r.family, "report");
        EXPECT_NE(r.measure, nullptr) << r.name;
        EXPECT_EQ(r.cpu_features, 0u) << r.name;
        EXPECT_EQ(r.traits.writes_terminator, names.back() != "dw2binstr") << r.name;
        EXPECT_EQ(r.traits.leaves_mmx_state, names.back() == "QwordMmx") << r.name;
        EXPECT_EQ(r.footprint_rule.allowance, names.back() == "BIN$" ? 2 : 4) << r.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"BIN$", "pbin2", "tsDw2Bin", "tsDw2BinKR", "Tessivane",
                                               "BinTolvo", "b2aHarnuAt", "QwordMmx", "dw2binstr",
                                               "dw2bin_ex"}));
}

TEST(TheTen, CountTheirCodeTablesAndAllowanceOrAFixedFootprint) {
    // Matched to the table by position, so a row added or moved there needs the same change here.
    const std::int32_t table_bytes[] = {0, 0, 64, 64, 64, 64, 64, 16, 0, 2048};
    for (std::size_t i = 0; i < std::size(the_ten); ++i) {
        const Routine& r = the_ten[i];
        SCOPED_TRACE(r.name);
        // Stops the test when the size is unknown, since the next line dereferences it.
        ASSERT_TRUE(code_bytes(r));
        EXPECT_GT(*code_bytes(r), 0);
        EXPECT_EQ(r.table_bytes, table_bytes[i]);
        // This row's footprint is fixed, so its 2048 table bytes are not added to the 2140.
        if (std::string(r.name) == "dw2bin_ex")
            EXPECT_EQ(footprint(r), 2140);
        else
            EXPECT_EQ(footprint(r), *code_bytes(r) + r.footprint_rule.allowance + r.table_bytes);
    }
}

TEST(Footprint, FollowsTheRecordsRule) {
    const struct {
        const char* what;
        Routine record;
        // Empty means unknown. A fixed footprint needs no code size, so the last case still gives
        // 100.
        std::optional<std::int32_t> code, footprint;
    } cases[] = {
        {"compiled code", {.code = CodeSpan::of_bytes(40), .table_bytes = 64}, 40, 40 + 4 + 64},
        {"an allowance of its own", {.code = CodeSpan::of_bytes(40), .footprint_rule = {.allowance = 2}}, 40, 42},
        {"fixed", {.code = CodeSpan::of_bytes(40), .table_bytes = 2048, .footprint_rule = {.fixed = 2140}}, 40, 2140},
        {"no known code", {.code = CodeSpan::unknown(), .table_bytes = 8}, std::nullopt, std::nullopt},
        {"no known code, fixed", {.code = CodeSpan::unknown(), .footprint_rule = {.fixed = 100}}, std::nullopt, 100},
    };
    // By default the allowance is 4, so the first case gives 40 + 4 + 64 = 108. A fixed figure
    // replaces the sum: the third gives 2140, not 40 + 4 + 2048 = 2092.
    for (const auto& c : cases) {
        EXPECT_EQ(code_bytes(c.record), c.code) << c.what;
        EXPECT_EQ(footprint(c.record), c.footprint) << c.what;
    }
}

}  // namespace
