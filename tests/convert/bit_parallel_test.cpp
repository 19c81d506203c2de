// QwordMmx and dw2binstr beyond the cases every routine runs through: QwordMmx's lane order and
// its independence from what the MMX registers held; the bytes dw2binstr leaves alone, also
// through its measurement.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "contract.h"
#include "measure.h"
#include "routines.h"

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

TEST_F(Dw2binstrRoutine, KeepsTheSharedBufferTerminatedThroughItsMeasurement) {
    std::memset(&shared_output, 0, sizeof shared_output);
    measure_cycles<dw2binstr>();
    EXPECT_EQ(shared_bytes(), reference_text(benchmark_value_2) + '\0');
}

}  // namespace
