// QwordMmx and dw2binstr beyond the cases every routine runs through: QwordMmx's lane order and
// its independence from what the MMX registers held; the bytes dw2binstr leaves alone; and the
// figures of row 8, whose routine leaves the MMX state in use for the driver to clear.

#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "capture.h"
#include "console.h"
#include "measure.h"
#include "routine_table.h"
#include "run_table.h"

// Loads mm0 to mm7 from fill[0] to fill[7], calls routine(value, out), then EMMS.
extern "C" void call_with_mmx_filled(ConversionRoutine* routine, std::uint32_t value,
                                     BinaryText* out, const std::uint64_t fill[8]);

namespace {

// Every test here leaves the x87 unit as it found it: all registers empty.
class Clean : public testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(x87_tag_word(), 0xFFFF); }
};

using QwordMmxRoutine = Clean;
using Dw2binstrRoutine = Clean;
using Row8 = Clean;
using Row9 = Clean;

// All 33 bytes of the shared buffer.
std::string shared_bytes() { return std::string(shared_output.text, sizeof shared_output.text); }

std::string converted_by_qword_mmx(std::uint32_t value) {
    BinaryText out;
    std::memset(&out, '\xA5', sizeof out);
    call_routine(QwordMmx, value, &out);
    return std::string(out.text, sizeof out.text);
}

// Lane 0 of each register tests the highest bit of its byte and lands first in memory.
TEST_F(QwordMmxRoutine, PutsTheHighestBitOfEachByteFirst) {
    for (int byte = 0; byte < 4; ++byte) {
        const int group = 8 * (3 - byte);  // where the byte's digits go
        for (const auto& [bits, digits] : {std::pair{0x80u, "10000000"}, {0x01u, "00000001"}}) {
            std::string expected(32, '0');
            expected.replace(group, 8, digits);
            EXPECT_EQ(converted_by_qword_mmx(bits << 8 * byte), expected + '\0')
                << "byte " << byte << " = 0x" << std::hex << bits;
        }
    }
    EXPECT_EQ(converted_by_qword_mmx(0x80018001),
              std::string("10000000000000011000000000000001") + '\0');
}

TEST_F(QwordMmxRoutine, GivesTheSameTextWhateverTheMmxRegistersHeld) {
    const std::uint64_t ones = ~std::uint64_t{0};
    const std::uint64_t fills[][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {ones, ones, ones, ones, ones, ones, ones, ones},
        // The digit and mask vectors themselves, and their complements, in every register.
        {0x3131313131313131, 0x0102040810204080, 0x3030303030303030, 0xCECECECECECECECE,
         0xFEFDFBF7EFDFBF7F, 0x3131313131313131, 0x0102040810204080, 0x3030303030303030},
        {0xFFFFFFFF00000000, 0x00000000FFFFFFFF, 0xFFFF0000FFFF0000, 0x0000FFFF0000FFFF,
         0xFF00FF00FF00FF00, 0x00FF00FF00FF00FF, 0xF0F0F0F0F0F0F0F0, 0x0F0F0F0F0F0F0F0F},
        {0x9E3779B97F4A7C15, 0xBF58476D1CE4E5B9, 0x94D049BB133111EB, 0x2545F4914F6CDD1D,
         0xD6E8FEB86659FD93, 0xA0761D6478BD642F, 0xE7037ED1A0B428DB, 0x8EBC6AF09C88C6E3},
    };
    for (const std::uint32_t value :
         {benchmark_value_1, benchmark_value_2, 0u, 0xFFFFFFFFu, 0x12345678u, 0x80000001u}) {
        for (const auto& fill : fills) {
            BinaryText out;
            std::memset(&out, '\xA5', sizeof out);
            call_with_mmx_filled(QwordMmx, value, &out, fill);
            EXPECT_EQ(std::string(out.text, sizeof out.text), reference_text(value) + '\0')
                << std::hex << value << " after mm0 = " << fill[0];
        }
    }
}

// The text inside a larger buffer: the bytes before it and from its byte 32 on keep what they
// held, whatever that is.
TEST_F(Dw2binstrRoutine, WritesTheDigitsAndNothingElse) {
    constexpr int before = 16, after = 16;
    for (const char fill : {'\0', '1', '0', '\xFF', '\xA5'}) {
        for (const std::uint32_t value : {benchmark_value_1, 0u, 0xFFFFFFFFu, 0x80000001u}) {
            char buffer[before + 32 + after];
            std::memset(buffer, fill, sizeof buffer);
            call_routine(dw2binstr, value, reinterpret_cast<BinaryText*>(buffer + before));
            EXPECT_EQ(std::string(buffer, before), std::string(before, fill));
            EXPECT_EQ(std::string(buffer + before, 32), reference_text(value));
            EXPECT_EQ(std::string(buffer + before + 32, after), std::string(after, fill))
                << "fill " << int(fill) << ", value " << std::hex << value;
        }
    }
}

// The shared buffer starts zeroed and every other routine writes its terminator, so the text
// dw2binstr leaves there is always terminated.
TEST_F(Dw2binstrRoutine, LeavesTheSharedBufferTerminated) {
    std::memset(&shared_output, 0, sizeof shared_output);
    call_routine(dw2binstr, benchmark_value_1, &shared_output);
    EXPECT_EQ(shared_bytes(), reference_text(benchmark_value_1) + '\0');
    for (ConversionRoutine* other : {tsDw2Bin, QwordMmx}) {
        call_routine(other, 0xFFFFFFFF, &shared_output);
        call_routine(dw2binstr, benchmark_value_2, &shared_output);
        EXPECT_EQ(shared_bytes(), reference_text(benchmark_value_2) + '\0');
    }
}

TEST_F(Row9, KeepsTheSharedBufferTerminatedThroughItsMeasurement) {
    std::memset(&shared_output, 0, sizeof shared_output);
    measure_cycles<dw2binstr>();
    EXPECT_EQ(shared_bytes(), reference_text(benchmark_value_2) + '\0');
}

const RunEntry& row(std::int32_t run) {
    for (const RunEntry& entry : run_table())
        if (entry.run == run) return entry;
    throw std::logic_error("no such row");
}

// As the timed loop of row 8 leaves things: every x87 register tag in use.
void leave_mmx_state_in_use() { QwordMmx(benchmark_value_1, &shared_output); }

void reset_x87() { asm volatile("emms\n\tfninit"); }

std::string result_line(const RunEntry& entry, std::int32_t cycles, bool clears_mmx) {
    return captured_output([&] {
        print_result_line(cycles, entry.label, entry.footprint, entry.footprint_in_label,
                          clears_mmx);
    });
}

// The same line, printed straight after the routine has run.
std::string result_line_after_qword_mmx(const RunEntry& entry, std::int32_t cycles,
                                        bool clears_mmx) {
    return captured_output([&] {
        leave_mmx_state_in_use();
        print_result_line(cycles, entry.label, entry.footprint, entry.footprint_in_label,
                          clears_mmx);
        reset_x87();
    });
}

TEST_F(Row8, FiguresAreThoseOfAnUntouchedX87Unit) {
    compute_footprints();
    const RunEntry& entry = row(8);
    ASSERT_EQ(entry.footprint_rule.routine, QwordMmx);
    ASSERT_TRUE(entry.clears_mmx);
    // The cycles division resets the unit; the result line runs EMMS before the score.
    for (const std::int64_t total : {std::int64_t{270'000'000}, std::int64_t{15'000'000},
                                     std::int64_t{25'000'001}, std::int64_t{-5'000'001},
                                     std::int64_t{123'456'789'012}}) {
        reset_x87();
        const std::int32_t clean_cycles = cycles_per_iteration(total, iterations);
        const std::string clean_line = result_line(entry, clean_cycles, entry.clears_mmx);
        leave_mmx_state_in_use();
        const std::int32_t cycles = cycles_per_iteration(total, iterations);
        EXPECT_EQ(cycles, clean_cycles) << total;
        EXPECT_EQ(result_line_after_qword_mmx(entry, cycles, entry.clears_mmx), clean_line)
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
