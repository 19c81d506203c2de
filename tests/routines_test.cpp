// The assembled conversion routines against the plain model, each through the same cases.

#include <cctype>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "hand_written.h"
#include "renditions.h"
#include "routine_table.h"

void PrintTo(const RoutineUnderTest& routine, std::ostream* out) { *out << routine.name; }

namespace {

// A BinaryText between two guard bands: a routine writes nothing outside its 33 bytes.
class GuardedText {
public:
    explicit GuardedText(char fill) {
        std::memset(bytes_, fill, sizeof bytes_);
        std::memset(bytes_, guard_byte, guard);
        std::memset(bytes_ + guard + sizeof(BinaryText), guard_byte, guard);
    }
    BinaryText* text() { return reinterpret_cast<BinaryText*>(bytes_ + guard); }
    std::string contents() { return std::string(text()->text, sizeof(BinaryText)); }
    bool guards_intact() const {
        for (int i = 0; i < guard; ++i)
            if (bytes_[i] != guard_byte || bytes_[guard + sizeof(BinaryText) + i] != guard_byte)
                return false;
        return true;
    }

private:
    static constexpr int guard = 16;
    static constexpr char guard_byte = '\x5C';
    alignas(16) char bytes_[guard + sizeof(BinaryText) + guard];
};

class Routine : public testing::TestWithParam<RoutineUnderTest> {
protected:
    // A routine this processor cannot run is not called: its cases are skipped, saying why.
    void SetUp() override {
        const std::string missing = missing_cpu_features_text(GetParam().cpu_features);
        if (!missing.empty()) GTEST_SKIP() << GetParam().name << " " << missing;
    }
    // Converts into a buffer that already holds `fill`; returns the 33 bytes afterwards.
    static std::string convert(std::uint32_t value, char fill = '\xA5') {
        GuardedText out(fill);
        call_routine(GetParam().routine, value, out.text());
        EXPECT_TRUE(out.guards_intact()) << "wrote outside the text, value 0x" << std::hex << value;
        return out.contents();
    }
    // What byte 32 holds afterwards if it held `before`.
    static char byte_32_after(char before = '\xA5') {
        return GetParam().writes_terminator ? '\0' : before;
    }
    // No test leaves the MMX state in use behind it.
    void TearDown() override { EXPECT_EQ(x87_tag_word(), 0xFFFF); }
};

TEST_P(Routine, GivesTheReferenceTexts) {
    const struct {
        std::uint32_t value;
        const char* text;
    } cases[] = {
        {0xF700FF00, "11110111000000001111111100000000"},
        {0x08FF00FF, "00001000111111110000000011111111"},
        {0x23FC03FC, "00100011111111000000001111111100"},
        {0xAAAAAAAA, "10101010101010101010101010101010"},
        {0x00000000, "00000000000000000000000000000000"},
        {0xFFFFFFFF, "11111111111111111111111111111111"},
        {0xF83E0FF0, "11111000001111100000111111110000"},
        {0x0F83E0FF, "00001111100000111110000011111111"},
        {0x00000001, "00000000000000000000000000000001"},
        {0x10000002, "00010000000000000000000000000010"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert(c.value), std::string(c.text) + byte_32_after())
            << std::hex << c.value;
    }
}

TEST_P(Routine, OverwritesAnotherValuesText) {
    BinaryText out;
    call_routine(GetParam().routine, 0x0FFFFFFF, &out);
    call_routine(GetParam().routine, 0xF0000000, &out);
    EXPECT_EQ(std::string(out.text, 32), "11110000000000000000000000000000");
    if (GetParam().writes_terminator) {
        std::memset(&out, '1', sizeof out);
        call_routine(GetParam().routine, 0xF0000000, &out);
        EXPECT_EQ(out.text[32], 0);
    }
}

TEST_P(Routine, LeavesAZeroByte32AsItWas) {
    // The shared output buffer starts zeroed; a routine that writes no terminator keeps it so.
    EXPECT_EQ(convert(0x12345678, 0), reference_text(0x12345678) + byte_32_after(0));
}

// Single bits, single nibbles in every position, and pseudo-random values, each converted
// into the buffer the previous value was converted into.
TEST_P(Routine, AgreesWithTheModelOverASweep) {
    GuardedText guarded('\xA5');
    BinaryText& out = *guarded.text();
    int mismatches = 0;
    const auto check = [&](std::uint32_t value) {
        call_routine(GetParam().routine, value, &out);
        if (std::memcmp(out.text, reference_text(value).data(), 32) != 0 ||
            out.text[32] != byte_32_after() || !guarded.guards_intact()) {
            if (++mismatches <= 5) ADD_FAILURE() << "value 0x" << std::hex << value;
        }
    };
    for (int bit = 0; bit < 32; ++bit) {
        check(1u << bit);
        check(~(1u << bit));
    }
    for (int shift = 0; shift < 32; shift += 4) {
        for (std::uint32_t nibble = 0; nibble < 16; ++nibble) {
            check(nibble << shift);
            check(~(nibble << shift));
        }
    }
    std::uint32_t state = 0x2545F491;  // xorshift32
    for (int i = 0; i < 4'000'000; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        check(state);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_P(Routine, PreservesTheRegistersOfTheContract) {
    BinaryText out{};
    for (std::uint32_t value : {0u, 0xFFFFFFFFu, 0xF83E0FF0u}) {
        EXPECT_EQ(call_preserving(GetParam().routine, value, &out), 0u) << std::hex << value;
        EXPECT_EQ(std::string(out.text, 32), reference_text(value));
    }
}

std::string case_name(const testing::TestParamInfo<RoutineUnderTest>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(All, Routine, testing::ValuesIn(routines_under_test), case_name);

// The hand-written contenders through the same cases.
INSTANTIATE_TEST_SUITE_P(HandWritten, Routine,
                         testing::ValuesIn(contenders_under_test({hand_written_contenders()})),
                         case_name);

// The compiler renditions and the library calls, through the same cases.
INSTANTIATE_TEST_SUITE_P(Renditions, Routine,
                         testing::ValuesIn(contenders_under_test({rendition_contenders(),
                                                                  library_contenders()})),
                         case_name);

}  // namespace
