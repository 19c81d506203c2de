// lamps-stats's parts: the aggregates, the filter rule, the verification's messages and the
// real shim over the ten, the calibration, CSV quoting.

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration.h"
#include "output.h"
#include "rows.h"
#include "statistics.h"
#include "verify.h"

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

TEST(BuildRows, NamesTheTenAsTheReportDoes) {
    const std::vector<StatsRow> rows = build_rows({});
    std::vector<std::string> names;
    for (const StatsRow& row : rows) {
        names.push_back(row.name);
        EXPECT_EQ(row.kind, RowKind::report);
        EXPECT_EQ(row.family, "report");
        ASSERT_TRUE(row.footprint);
        EXPECT_GT(*row.footprint, 0);
        EXPECT_EQ(row.writes_terminator, row.name != "dw2binstr") << row.name;
        EXPECT_EQ(row.leaves_mmx_state, row.name == "QwordMmx") << row.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"BIN$", "pbin2", "tsDw2Bin", "tsDw2BinKR", "Tessivane",
                                               "BinTolvo", "b2aHarnuAt", "QwordMmx", "dw2binstr",
                                               "dw2bin_ex"}));
    EXPECT_EQ(*rows[9].footprint, 2140);
}

TEST(BuildRows, TakesAContendersFootprintAndFeatures) {
    const Contender contenders[] = {
        {"mine", "hand-written", tsDw2Bin, nullptr, 40, 64, 0, false, true},
        {"library", "library", tsDw2Bin, nullptr, -1, 0, 4, false, false},
    };
    const std::vector<StatsRow> rows = build_rows(contenders);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[10].kind, RowKind::contender);
    EXPECT_EQ(*rows[10].footprint, 40 + 4 + 64);
    EXPECT_FALSE(rows[11].footprint);
    EXPECT_FALSE(rows[11].code_bytes);
    EXPECT_FALSE(rows[11].writes_terminator);

    // A CPU that lacks bit 2 alone, which the check names as the contenders' table does.
    const FeatureCheck lacks_bit_2 = [](std::uint32_t needed) {
        return std::string(needed & 4 ? "needs AVX2" : "");
    };
    EXPECT_FALSE(unsupported_reason(rows[10], lacks_bit_2));
    EXPECT_EQ(unsupported_reason(rows[11], lacks_bit_2), "not supported: needs AVX2");
    EXPECT_TRUE(unsupported_reason(rows[11], no_features));
}

TEST(SelectRows, MatchedRowsOrTheTenBesideMatchedContenders) {
    std::vector<StatsRow> rows = build_rows({});
    for (const char* name : {"dw2binAvx2", "dw2binGfni", "nibbleLoop/g++-O2"})
        rows.push_back({name, RowKind::contender, "hand-written", nullptr, nullptr, 0, 0, true, false, 0});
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

CallRecord clean_record() {
    return {KNOWN_EBX, KNOWN_ESI, KNOWN_EDI, KNOWN_EBP, 0, 0, 0x202, 0xFFFF, FaultKind::none, 0, 0, false};
}

TEST(CallProblem, NamesWhatTheCallBroke) {
    const CodeRange code{"mine", 0x8049000, 100};
    struct Case {
        const char* name;
        void (*plant)(CallRecord&);
        bool leaves_mmx;
        const char* message;  // empty: no problem
    };
    const Case cases[] = {
        {"clean", [](CallRecord&) {}, false, ""},
        {"ret", [](CallRecord& r) { r.esp_change = -8; }, false,
         "returned with ret, not ret 8: esp 8 bytes below where it should be"},
        {"ret 4", [](CallRecord& r) { r.esp_change = -4; }, false,
         "returned with ret 4, not ret 8: esp 4 bytes below where it should be"},
        {"a push left", [](CallRecord& r) { r.esp_change = -12; }, false,
         "returned with esp 12 bytes below where ret 8 leaves it"},
        {"ret 12", [](CallRecord& r) { r.esp_change = 4; }, false,
         "returned with esp 4 bytes above where ret 8 leaves it"},
        {"above the arguments", [](CallRecord& r) { r.stack_write = 12; }, false,
         "wrote the caller's stack at [esp+12] (as at entry), above its arguments at [esp+4] and [esp+8]"},
        {"ebx", [](CallRecord& r) { r.ebx = 0; }, false,
         "changed ebx: 0x6B0C3A51 before the call, 0x00000000 after (ebx, esi, edi and ebp must be preserved)"},
        {"esi and ebp", [](CallRecord& r) { r.esi = 1, r.ebp = 2; }, false,
         "changed esi: 0x5E1D2C97 before the call, 0x00000001 after; changed ebp: 0xB9A8C7E6 before the "
         "call, 0x00000002 after (ebx, esi, edi and ebp must be preserved)"},
        {"direction flag", [](CallRecord& r) { r.eflags |= 0x400; }, false,
         "left the direction flag set (clear it with cld before returning)"},
        {"MMX state", [](CallRecord& r) { r.tag_word = 0; }, false,
         "left the MMX state in use: x87 tag word 0x0000 after the call, not 0xFFFF (end with EMMS)"},
        {"MMX state, declared", [](CallRecord& r) { r.tag_word = 0; }, true, ""},
        // Register 7 (the top after one load into an empty stack) valid, then 6 zero as well.
        {"an x87 value", [](CallRecord& r) { r.tag_word = 0x3FFF; }, false,
         "left 1 value on the x87 stack: x87 tag word 0x3FFF after the call, not 0xFFFF (pop what it loads)"},
        {"two x87 values", [](CallRecord& r) { r.tag_word = 0x1FFF; }, false,
         "left 2 values on the x87 stack: x87 tag word 0x1FFF after the call, not 0xFFFF (pop what it loads)"},
        {"null write",
         [](CallRecord& r) {
             r.fault = FaultKind::access_violation, r.fault_write = true, r.fault_eip = 0x8049012;
         },
         false, "access violation writing address 0x00000000 at mine+0x12"},
        {"read outside the code",
         [](CallRecord& r) {
             r.fault = FaultKind::access_violation, r.fault_address = 0x10, r.fault_eip = 0x8049064;
         },
         false, "access violation reading address 0x00000010 at 0x08049064"},
        {"illegal instruction",
         [](CallRecord& r) { r.fault = FaultKind::illegal_instruction, r.fault_eip = 0x8049000; }, false,
         "illegal instruction at mine+0x0 (an instruction this CPU does not have?)"},
        // A fault outweighs what the registers say: they were not recorded.
        {"fault first", [](CallRecord& r) { r.fault = FaultKind::arithmetic, r.ebx = 0, r.fault_eip = 0x8049003; },
         false, "division fault (divided by zero, or the quotient overflowed) at mine+0x3"},
    };
    for (const Case& c : cases) {
        CallRecord record = clean_record();
        c.plant(record);
        const std::optional<std::string> problem = call_problem(record, code, c.leaves_mmx);
        EXPECT_EQ(problem.value_or(""), c.message) << c.name;
    }
}

// A text area as verify_row lays it out (guard bytes, the 33 bytes, guard bytes), filled with
// 0xA5 and then written as a right routine writes it.
struct Area {
    static constexpr int guard = 16, after = 16;
    unsigned char bytes[guard + 33 + after];
    explicit Area(std::uint32_t value) {
        std::memset(bytes, 0xA5, sizeof bytes);
        std::memcpy(bytes + guard, reference_digits(value).data(), 32);
        bytes[guard + 32] = 0;
    }
    unsigned char& at(int offset) { return bytes[guard + offset]; }
    std::string problem(std::uint32_t value, bool writes_terminator = true) {
        return text_problem(bytes, guard, after, value, writes_terminator, 0xA5).value_or("");
    }
};

TEST(TextProblem, NamesTheBytesThatAreWrongOrOutOfPlace) {
    const std::uint32_t value = 0x0000000F;
    struct Case {
        const char* name;
        void (*plant)(Area&);
        bool writes_terminator;
        const char* message;
    };
    const Case cases[] = {
        {"right", [](Area&) {}, true, ""},
        {"byte 33", [](Area& a) { a.at(33) = 0; }, true, "wrote byte 33, 1 past the terminator"},
        {"bytes 33 to 36", [](Area& a) { std::memset(&a.at(33), 0, 4); }, true,
         "wrote bytes 33 to 36, the 4 bytes past the terminator"},
        {"byte 40", [](Area& a) { a.at(40) = '0'; }, true, "wrote byte 40, 8 past the terminator"},
        {"byte -1", [](Area& a) { a.at(-1) = 0; }, true, "wrote byte -1, 1 byte before the text"},
        {"bytes -4 to -1", [](Area& a) { std::memset(&a.at(-4), '0', 4); }, true,
         "wrote bytes -4 to -1, the 4 bytes before the text"},
        {"bytes -8 to -5", [](Area& a) { std::memset(&a.at(-8), '0', 4); }, true,
         "wrote bytes -8 to -5, 8 to 5 bytes before the text"},
        {"before outweighs after", [](Area& a) { a.at(-2) = 0, a.at(33) = 0; }, true,
         "wrote byte -2, 2 bytes before the text"},
        {"no terminator", [](Area& a) { a.at(32) = 0xA5; }, true,
         "left byte 32 as 0xA5: the terminator 0 was not written"},
        {"byte 32 left alone", [](Area& a) { a.at(32) = 0xA5; }, false, ""},
        {"byte 32 written", [](Area&) {}, false,
         "wrote byte 32 (0x00 over 0xA5): a routine declared as writing no terminator must leave it as it was"},
        {"wrong digit", [](Area& a) { a.at(28) = '0'; }, true,
         "wrong text: expected \"00000000000000000000000000001111\", produced "
         "\"00000000000000000000000000000111\", first difference at byte 28"},
        {"a group not stored", [](Area& a) { std::memset(&a.at(0), 0xA5, 4); }, true,
         "wrong text: expected \"00000000000000000000000000001111\", produced "
         "\"\\xA5\\xA5\\xA5\\xA50000000000000000000000001111\", first difference at byte 0"},
    };
    for (const Case& c : cases) {
        Area area(value);
        c.plant(area);
        EXPECT_EQ(area.problem(value, c.writes_terminator), c.message) << c.name;
    }
}

TEST(VerificationValues, CoverTheReferenceTextsBitsAndNibbles) {
    const std::vector<std::uint32_t> values = verification_values();
    const auto has = [&](std::uint32_t v) { return std::find(values.begin(), values.end(), v) != values.end(); };
    for (std::uint32_t v : {0xF700FF00u, 0x08FF00FFu, 0x23FC03FCu, 0xAAAAAAAAu, 0u, 0xFFFFFFFFu,
                            0xF83E0FF0u, 0x0F83E0FFu})
        EXPECT_TRUE(has(v)) << std::hex << v;
    for (int shift = 0; shift < 32; ++shift) {
        EXPECT_TRUE(has(1u << shift) && has(~(1u << shift))) << shift;
        for (std::uint32_t n = 1; shift % 4 == 0 && n < 16; ++n)
            EXPECT_TRUE(has(n << shift) && has(~(n << shift))) << n << " << " << shift;
    }
    EXPECT_GE(values.size(), 4096u);
    EXPECT_EQ(values, verification_values());  // the same values on every run
}

TEST(VerifyRow, PassesEachOfTheTenThroughTheShim) {
    for (const StatsRow& row : build_rows({})) EXPECT_EQ(verify_row(row).value_or(""), "") << row.name;
}

TEST(VerifyRow, LeavesTheCallerAsItWas) {
    // The shim restores the direction flag, the x87 unit and esp whatever the routine did:
    // QwordMmx leaves the MMX state in use, and the x87 unit is empty afterwards.
    const std::vector<StatsRow> rows = build_rows({});
    EXPECT_FALSE(verify_row(rows[7]));
    struct {
        std::uint32_t control, status, tags, rest[4];
    } environment;
    asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(environment));
    EXPECT_EQ(environment.tags & 0xFFFF, 0xFFFFu);
    const double root = std::sqrt(2.0);  // x87 arithmetic still works
    EXPECT_NEAR(root * root, 2.0, 1e-12);
}

TEST(Calibration, GivesAPositiveRatio) {
    const double ratio = core_cycles_per_tick();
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

// The console notes a core clock that changed during the run; JSON and CSV say it in a field.
TEST(Output, SaysWhenTheCoreClockChanged) {
    const StatsRow row{"BIN$", RowKind::report, "report", nullptr, nullptr, 125, 121, true, false, 0};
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
