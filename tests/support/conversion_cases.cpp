// The assembled (or compiled) conversion routines against the plain model and the contract,
// each through the same cases.

#include "conversion_cases.h"

#include <cstring>
#include <string>

#include "contract.h"
#include "cpu.h"

void Conversion::SetUp() {
    const std::string missing = missing_cpu_features_text(GetParam().cpu_features);
    if (!missing.empty()) GTEST_SKIP() << GetParam().name << " " << missing;
}

void Conversion::TearDown() { EXPECT_EQ(x87_tag_word(), 0xFFFF); }

namespace {

const Routine& routine() { return Conversion::GetParam(); }

bool writes_terminator() { return routine().traits.writes_terminator; }

// Converts into a text that holds `fill`, byte 32 included, between guard bands of 0xA5;
// returns the 33 bytes afterwards. Nothing outside them may change.
std::string convert(std::uint32_t value, unsigned char fill = 0xA5) {
    GuardedText area;
    area.fill_text(fill);
    call_routine(routine().entry, value, area.text());
    // The contract checker's judgement of the whole area; the callers compare the 33 bytes with
    // texts of their own as well.
    EXPECT_EQ(area.problem(value, writes_terminator()).value_or(""), "")
        << "value 0x" << std::hex << value;
    return area.bytes();
}

// What byte 32 holds afterwards if it held `before`.
char byte_32_after(char before = '\xA5') { return writes_terminator() ? '\0' : before; }

}  // namespace

TEST_P(Conversion, GivesTheReferenceTexts) {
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
        EXPECT_EQ(convert(c.value), std::string(c.text) + byte_32_after()) << std::hex << c.value;
    }
}

TEST_P(Conversion, OverwritesAnotherValuesText) {
    BinaryText out;
    call_routine(routine().entry, 0x0FFFFFFF, &out);
    call_routine(routine().entry, 0xF0000000, &out);
    EXPECT_EQ(std::string(out.text, 32), "11110000000000000000000000000000");
    if (writes_terminator()) {
        std::memset(&out, '1', sizeof out);
        call_routine(routine().entry, 0xF0000000, &out);
        EXPECT_EQ(out.text[32], 0);
    }
}

TEST_P(Conversion, LeavesAZeroByte32AsItWas) {
    // The shared output buffer starts zeroed; a routine that writes no terminator keeps it so.
    EXPECT_EQ(convert(0x12345678, 0), reference_text(0x12345678) + byte_32_after(0));
}

// Single bits, single nibbles in every position, and pseudo-random values, each converted
// into the text the previous value was converted into.
TEST_P(Conversion, AgreesWithTheModelOverASweep) {
    GuardedText area;
    int mismatches = 0;
    const auto check = [&](std::uint32_t value) {
        call_routine(routine().entry, value, area.text());
        if (const auto problem = area.problem(value, writes_terminator())) {
            if (++mismatches <= 5) ADD_FAILURE() << *problem;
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

// Through the contract checker's shim: the callee-saved registers, esp, the direction flag,
// the x87 state and the caller's stack above the arguments as the contract has them.
TEST_P(Conversion, KeepsTheCallingContract) {
    CallChecker checker;
    const CodeRange code{routine().name, reinterpret_cast<std::uintptr_t>(routine().entry),
                         code_bytes(routine())};
    GuardedText area;
    for (std::uint32_t value : {0u, 0xFFFFFFFFu, 0xF83E0FF0u}) {
        const CallRecord record = checker.call(routine().entry, value, area.text());
        EXPECT_EQ(call_problem(record, code, routine().traits.leaves_mmx_state).value_or(""), "")
            << std::hex << value;
        EXPECT_EQ(area.bytes().substr(0, 32), reference_text(value));
    }
}
