// The report's run table, and the lines of row 8, whose routine leaves the MMX state in use for
// the report to clear.

#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "capture.h"
#include "console.h"
#include "contract.h"
#include "measure.h"
#include "routines.h"
#include "run_table.h"

namespace {

// All 33 bytes of the shared buffer.
std::string shared_bytes() { return std::string(shared_output.text, sizeof shared_output.text); }

// The ten rows in report order, each with its label, its own routine and measurement, and
// the bytes its footprint adds to the routine's code span (or its fixed footprint).
TEST(RunTable, HoldsTheTenRowsWithTheirRoutinesLabelsAndFootprints) {
    const struct {
        std::int32_t place;
        const char* label;
        const char* name;
        ConversionRoutine* routine;
        const unsigned char* end;
        std::int32_t (*measurement)();
        std::int32_t added;  // allowance and table bytes
        std::int32_t fixed;  // or the fixed footprint
    } expected[] = {
        {1, " cycles timing BIN$     \t ", "BIN$", BIN_dollar, BIN_dollar_end, measure_cycles<BIN_dollar>, 2, 0},
        {2, " cycles timing pbin2     \t ", "pbin2", pbin2, pbin2_end, measure_cycles<pbin2>, 4, 0},
        {3, " cycles timing tsDw2Bin\t ", "tsDw2Bin", tsDw2Bin, tsDw2Bin_end, measure_cycles<tsDw2Bin>, 4 + 64, 0},
        {4, " cycles timing tsDw2BinKR\t ", "tsDw2BinKR", tsDw2BinKR, tsDw2BinKR_end, measure_cycles<tsDw2BinKR>, 4 + 64, 0},
        {5, " cycles timing Tessivane\t ", "Tessivane", Tessivane, Tessivane_end, measure_cycles<Tessivane>, 4 + 64, 0},
        {6, " cycles timing BinTolvo\t ", "BinTolvo", BinTolvo, BinTolvo_end, measure_cycles<BinTolvo>, 4 + 64, 0},
        {7, " cycles timing b2aHarnuAt\t ", "b2aHarnuAt", b2aHarnuAt, b2aHarnuAt_end, measure_cycles<b2aHarnuAt>, 4 + 64, 0},
        {8, " cycles timing QwordMmx\t ", "QwordMmx", QwordMmx, QwordMmx_end, measure_cycles<QwordMmx>, 4 + 16, 0},
        {9, " cycles timing dw2binstr\t ", "dw2binstr", dw2binstr, dw2binstr_end, measure_cycles<dw2binstr>, 4, 0},
        {10, " cycles timing dw2bin_ex\t 2140 bytes\t", "dw2bin_ex", dw2bin_ex, dw2bin_ex_end, measure_cycles<dw2bin_ex>, 0, 2140},
    };
    compute_footprints();
    const std::span<RunEntry> rows = run_table();
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RunEntry& row = rows[i];
        const auto& e = expected[i];
        SCOPED_TRACE(testing::Message() << "row " << e.place);
        EXPECT_EQ(row.place, e.place);
        EXPECT_STREQ(row.label, e.label);
        EXPECT_EQ(row.measurement, e.measurement);
        EXPECT_STREQ(row.routine->name, e.name);
        EXPECT_EQ(row.routine->entry, e.routine);
        EXPECT_EQ(row.footprint, e.fixed ? e.fixed : code_span(e.routine, e.end) + e.added);
        EXPECT_EQ(row.routine->traits.leaves_mmx_state, e.place == 8);
        EXPECT_EQ(row.footprint_in_label, e.place == 10);
    }
}


// Every test of row 8 leaves the x87 unit as it found it: all registers empty.
class Row8 : public testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(x87_tag_word(), 0xFFFF); }
};

const RunEntry& row(std::int32_t place) {
    for (const RunEntry& entry : run_table())
        if (entry.place == place) return entry;
    throw std::logic_error("no such row");
}

// As the timed loop of row 8 leaves things: every x87 register tag in use.
void leave_mmx_state_in_use() { QwordMmx(benchmark_value_1, &shared_output); }

void reset_x87() { asm volatile("emms\n\tfninit"); }

std::string result_line(const RunEntry& entry, std::int32_t cycles, bool leaves_mmx_state) {
    return captured_output([&] {
        print_result_line(cycles, entry.label, entry.footprint, entry.footprint_in_label,
                          leaves_mmx_state);
    });
}

// The same line, printed straight after the routine has run.
std::string result_line_after_qword_mmx(const RunEntry& entry, std::int32_t cycles,
                                        bool leaves_mmx_state) {
    return captured_output([&] {
        leave_mmx_state_in_use();
        print_result_line(cycles, entry.label, entry.footprint, entry.footprint_in_label,
                          leaves_mmx_state);
        reset_x87();
    });
}

TEST_F(Row8, FiguresAreThoseOfAnUntouchedX87Unit) {
    compute_footprints();
    const RunEntry& entry = row(8);
    ASSERT_EQ(entry.routine->entry, QwordMmx);
    ASSERT_TRUE(entry.routine->traits.leaves_mmx_state);
    // The cycles division resets the unit; the result line runs EMMS before the score.
    for (const std::int64_t total : {std::int64_t{270'000'000}, std::int64_t{15'000'000},
                                     std::int64_t{25'000'001}, std::int64_t{-5'000'001},
                                     std::int64_t{123'456'789'012}}) {
        reset_x87();
        const std::int32_t clean_cycles = cycles_per_iteration(total, report_iterations);
        const std::string clean_line = result_line(entry, clean_cycles, entry.routine->traits.leaves_mmx_state);
        leave_mmx_state_in_use();
        const std::int32_t cycles = cycles_per_iteration(total, report_iterations);
        EXPECT_EQ(cycles, clean_cycles) << total;
        EXPECT_EQ(result_line_after_qword_mmx(entry, cycles, entry.routine->traits.leaves_mmx_state), clean_line)
            << total;
    }
    // And the clean line is the one expected.
    const std::string footprint = std::to_string(entry.footprint);
    const auto score = static_cast<long>(std::nearbyint(27 * std::sqrt(double(entry.footprint))));
    EXPECT_EQ(result_line_after_qword_mmx(entry, 27, true),
              "27 cycles timing QwordMmx\t " + footprint + " bytes\t" + std::to_string(score) +
                  " LAMPs\r\n");
}

// The same arithmetic straight after the routine, with no EMMS, overflows the x87 stack the
// routine left full: the checks above would catch a driver that left the EMMS out.
TEST_F(Row8, WithoutTheEmmsItsScoreWouldBeWrong) {
    compute_footprints();
    const RunEntry& entry = row(8);
    reset_x87();
    const std::int32_t clean = lamps_score(27, entry.footprint);
    leave_mmx_state_in_use();
    const std::int32_t stale = lamps_score(27, entry.footprint);
    reset_x87();
    EXPECT_NE(stale, clean);
    EXPECT_EQ(stale, INT_MIN);  // the x87 unit's integer indefinite

    const std::string line = result_line_after_qword_mmx(entry, 27, false);
    EXPECT_NE(line, result_line(entry, 27, true));
    EXPECT_TRUE(line.ends_with("\t-2147483648 LAMPs\r\n")) << line;
}

// The timed loops alone, before any division: they end with the MMX state QwordMmx left in use
// cleared, since the calls that follow (the priority's) expect the x87 registers empty.
TEST_F(Row8, ItsTimedLoopsLeaveTheX87RegistersEmpty) {
    run_timed_loops<QwordMmx>();
    const std::uint16_t tags = x87_tag_word();
    reset_x87();
    EXPECT_EQ(tags, 0xFFFF);
}

// The real measurement of row 8: its division resets the unit, so the arithmetic after it is
// sound without any EMMS.
TEST_F(Row8, ItsMeasurementLeavesTheX87UnitUsable) {
    std::memset(&shared_output, 'x', sizeof shared_output);
    measure_cycles<QwordMmx>();
    EXPECT_EQ(x87_tag_word(), 0xFFFF);
    EXPECT_EQ(lamps_score(40, 101), 402);
    EXPECT_EQ(shared_bytes(), reference_text(benchmark_value_2) + '\0');
}

}  // namespace
