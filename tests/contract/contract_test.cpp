// The contract checker: its judgement of a call record and of a text area (the messages, as
// literal texts), the values it converts, the watchdog's limit, and the real shim over the ten
// and over planted routines that each break one rule (planted.S).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract.h"
#include "cpu.h"
#include "planted.h"
#include "the_ten.h"

namespace {

CallRecord clean_record() {
    return {KNOWN_EBX, KNOWN_ESI, KNOWN_EDI, KNOWN_EBP, 0, 0, 0x202, 0xFFFF, FaultKind::none, 0, 0, false,
            0x1F80, 0x1F80, 0, 0x037F, 0x037F, {0x2B, 0x2B, 0, 0x63}, {0x2B, 0x2B, 0, 0x63}};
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
        {"upper halves", [](CallRecord& r) { r.upper_halves = 0x04; }, false,
         "left the upper halves of the vector registers in use (end with VZEROUPPER)"},
        {"rounding", [](CallRecord& r) { r.mxcsr_after = 0x7F80; }, false,
         "changed MXCSR: 0x1F80 before the call, 0x7F80 after (put back its control bits)"},
        // The exception flags are anyone's to raise.
        {"a precision flag raised", [](CallRecord& r) { r.mxcsr_after = 0x1FA0; }, false, ""},
        {"protection fault",
         [](CallRecord& r) { r.fault = FaultKind::protection, r.fault_eip = 0x8049010; }, false,
         "protection fault at mine+0x10 (an aligned access such as movdqa at a misaligned address, a "
         "privileged instruction, or an access beyond a segment's limit)"},
        // ret 8 with ebx still pushed: the fetch at the value ebx held faults.
        {"a push without its pop",
         [](CallRecord& r) {
             r.fault = FaultKind::access_violation, r.fault_address = r.fault_eip = KNOWN_EBX;
         },
         false, "returned to 0x6B0C3A51, the value ebx held: a push without its pop?"},
        {"an address no register held",
         [](CallRecord& r) { r.fault = FaultKind::access_violation, r.fault_address = r.fault_eip = 0x1234; },
         false, "access violation reading address 0x00001234 at 0x00001234"},
        {"trap flag", [](CallRecord& r) { r.fault = FaultKind::single_step, r.fault_eip = 0x8049004; }, false,
         "set the trap flag: a single-step trap at mine+0x4 (leave TF clear)"},
        {"int3", [](CallRecord& r) { r.fault = FaultKind::breakpoint, r.fault_eip = 0x8049001; }, false,
         "hit a breakpoint (int3) at mine+0x1"},
        {"never returned", [](CallRecord& r) { r.fault = FaultKind::timeout, r.fault_eip = 0x8049002; }, false,
         "did not return within 1 s (stopped at mine+0x2)"},
        {"x87 rounding", [](CallRecord& r) { r.x87_control_after = 0x0F7F; }, false,
         "changed the x87 control word: 0x037F before the call, 0x0F7F after (put it back as it was)"},
        {"gs", [](CallRecord& r) { r.segments_after[3] = 0; }, false,
         "changed gs: 0x0063 before the call, 0x0000 after (leave the segment registers as they were)"},
        {"an alignment check", [](CallRecord& r) { r.fault = FaultKind::bus_error, r.fault_eip = 0x8049007; },
         false, "bus error at mine+0x7 (a misaligned access with the alignment-check flag set?)"},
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

// A text area as GuardedText lays it out (guard bytes, the 33 bytes, guard bytes), filled with
// 0xA5 and then written as a right routine writes it.
struct Area {
    static constexpr int guard = 16, after = 16;
    unsigned char bytes[guard + 33 + after];
    explicit Area(std::uint32_t value) {
        std::memset(bytes, 0xA5, sizeof bytes);
        std::memcpy(bytes + guard, reference_text(value).data(), 32);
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
}

// The list itself, so that a change to it shows: the reference texts first, then each single
// bit and its complement, each single nibble and its complement, then 4096 values of xorshift32
// from 0x2545F491 (its first three and its last here). The sum of all, modulo 2^32, catches a
// change anywhere else.
TEST(VerificationValues, AreTheListAsWritten) {
    const std::vector<std::uint32_t> values = verification_values();
    ASSERT_EQ(values.size(), 8u + 32 * 2 + 8 * 15 * 2 + 4096);
    const std::uint32_t first_eight[] = {0xF700FF00, 0x08FF00FF, 0x23FC03FC, 0xAAAAAAAA,
                                         0x00000000, 0xFFFFFFFF, 0xF83E0FF0, 0x0F83E0FF};
    EXPECT_TRUE(std::equal(std::begin(first_eight), std::end(first_eight), values.begin()));
    const struct {
        std::size_t at;
        std::uint32_t value;
    } cases[] = {
        {8, 0x00000001},    {9, 0xFFFFFFFE},    // bit 0
        {70, 0x80000000},   {71, 0x7FFFFFFF},   // bit 31
        {72, 0x00000001},   {73, 0xFFFFFFFE},   // nibble 0, 1
        {310, 0xF0000000},  {311, 0x0FFFFFFF},  // nibble 7, 15
        {312, 0xE124B63A},  {313, 0x8B9A74AB},  {314, 0x64E1B3AC},
        {4407, 0x7F9006EB},
    };
    for (const auto& c : cases) EXPECT_EQ(values[c.at], c.value) << "at " << c.at;
    std::uint32_t sum = 0;
    for (std::uint32_t v : values) sum += v;
    EXPECT_EQ(sum, 0x60BBD76Du);
}

TEST(CheckRoutine, PassesEachOfTheTenThroughTheShim) {
    for (const Routine& routine : the_ten)
        EXPECT_EQ(check_routine(routine).value_or(""), "") << routine.name;
}

// Each planted routine breaks one rule, and the checker names it, on the first value that
// shows it; the right ones and one whose record declares what it does pass.
TEST(CheckRoutine, NamesThePlantedMistakes) {
    const struct {
        const char* name;
        const char* problem;  // empty: none
    } cases[] = {
        {"plantedRight", ""},
        {"plantedWrongDigit",
         "converting 0x00000005: wrong text: expected \"00000000000000000000000000000101\", produced "
         "\"00000000000000000000000000000100\", first difference at byte 31"},
        {"plantedByteAfter", "converting 0xF700FF00: wrote byte 33, 1 past the terminator"},
        {"plantedBytesBefore", "converting 0xF700FF00: wrote bytes -4 to -1, the 4 bytes before the text"},
        {"plantedEbx",
         "converting 0xF700FF00: changed ebx: 0x6B0C3A51 before the call, 0x31313131 after (ebx, esi, edi "
         "and ebp must be preserved)"},
        {"plantedRet",
         "converting 0xF700FF00: returned with ret, not ret 8: esp 8 bytes below where it should be"},
        {"plantedDf", "converting 0xF700FF00: left the direction flag set (clear it with cld before returning)"},
        // The tag word an MMX instruction leaves differs from one processor to the next.
        {"plantedMmx", "converting 0xF700FF00: left the MMX state in use: x87 tag word 0x[0-9A-F]{4} after "
                       "the call, not 0xFFFF \\(end with EMMS\\)"},
        {"plantedMmxDeclared", ""},
        {"plantedX87",
         "converting 0xF700FF00: left 1 value on the x87 stack: x87 tag word 0x3FFF after the call, not "
         "0xFFFF (pop what it loads)"},
        {"plantedNullWrite", "converting 0xF700FF00: access violation writing address 0x00000000 at plantedNullWrite+0x8"},
        {"plantedIllegal",
         "converting 0xF700FF00: illegal instruction at plantedIllegal+0x0 (an instruction this CPU does not "
         "have?)"},
        {"plantedTerminator",
         "converting 0xF700FF00: wrote byte 32 (0x00 over 0xA5): a routine declared as writing no terminator "
         "must leave it as it was"},
        {"plantedValueInEcx",
         "converting 0xF700FF00: wrong text: expected \"11110111000000001111111100000000\", produced "
         "\"11111110111011011111101011001110\", first difference at byte 4"},
        {"plantedAboveArguments",
         "converting 0xF700FF00: wrote the caller's stack at [esp+16] (as at entry), above its arguments at "
         "[esp+4] and [esp+8]"},
        // Far above: where the shim's own saved registers would lie on a shared stack.
        {"plantedFarAbove",
         "converting 0xF700FF00: wrote the caller's stack at [esp+300] (as at entry), above its arguments at "
         "[esp+4] and [esp+8]"},
        {"plantedMxcsr",
         "converting 0xF700FF00: changed MXCSR: 0x1F80 before the call, 0x7F80 after (put back its control bits)"},
        {"plantedTrapFlag",
         "converting 0xF700FF00: set the trap flag: a single-step trap at plantedTrapFlag+0xA (leave TF clear)"},
        {"plantedPushWithoutPop",
         "converting 0xF700FF00: returned to 0x6B0C3A51, the value ebx held: a push without its pop?"},
        {"plantedUpperHalves",
         "converting 0xF700FF00: left the upper halves of the vector registers in use (end with VZEROUPPER)"},
        // The first value whose text lies off the boundary: the third.
        {"plantedAlignedStore",
         "converting 0x23FC03FC into a text 1 byte past a 64-byte boundary: protection fault at "
         "plantedAlignedStore\\+0x[0-9A-F]+ \\(an aligned access such as movdqa at a misaligned address, a "
         "privileged instruction, or an access beyond a segment's limit\\)"},
        {"plantedForever",
         "did not return within 1 s converting 0xF700FF00 \\(stopped at plantedForever\\+0x[47]\\)"},
        {"plantedX87Control",
         "converting 0xF700FF00: changed the x87 control word: 0x037F before the call, 0x0F7F after (put it "
         "back as it was)"},
        // The selector differs from one system to the next.
        {"plantedNullDs",
         "converting 0xF700FF00: changed ds: 0x00[0-9A-F]{2} before the call, 0x0000 after \\(leave the "
         "segment registers as they were\\)"},
        {"plantedStrayRecovery",
         "converting 0xF700FF00: jumped into the checker's recovery instead of returning"},
        {"plantedRecursion",
         "converting 0xF700FF00: stack overflow at plantedRecursion+0x0 (it used up the 1024 KB of stack it "
         "is given)"},
        {"plantedBigFrame", ""},
    };
    // Messages with a part that differs from one processor or build to the next are patterns.
    const std::vector<std::string> patterns = {"plantedMmx", "plantedAlignedStore", "plantedForever",
                                               "plantedNullDs"};
    const std::span<const TimedRoutine> planted = planted_routines();
    for (const auto& c : cases) {
        const auto record = std::find_if(planted.begin(), planted.end(),
                                         [&](const Routine& r) { return std::string(r.name) == c.name; });
        ASSERT_NE(record, planted.end()) << c.name;
        if (missing_cpu_features(record->cpu_features) != 0) {
            std::printf("%s skipped: %s\n", c.name, missing_cpu_features_text(record->cpu_features).c_str());
            continue;
        }
        const std::string problem = check_routine(*record).value_or("");
        if (std::find(patterns.begin(), patterns.end(), c.name) != patterns.end())
            EXPECT_TRUE(std::regex_match(problem, std::regex(c.problem))) << problem;
        else
            EXPECT_EQ(problem, c.problem) << c.name;
    }
}

// The watchdog stops a call that never returns once it has run the whole of its limit, which
// the message names ("did not return within 1 s"), not sooner. A bound on wall time that is
// the verdict's own, not a figure: the call must have lasted 0.9 of the limit at least. The
// upper bound is loose, for a loaded machine or an emulator that is slow to deliver the tick.
TEST(CallChecker, StopsACallThatNeverReturnsAfterTheWholeLimit) {
    CallChecker checker;
    GuardedText area;
    const auto start = std::chrono::steady_clock::now();
    const CallRecord record = checker.call(plantedForever, 0xF700FF00, area.text());
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(record.fault, FaultKind::timeout);
    EXPECT_GE(elapsed.count(), 0.9 * FaultTrap::watchdog_seconds);
    EXPECT_LT(elapsed.count(), 10.0 * FaultTrap::watchdog_seconds);
    // The next call is watched afresh: a routine that returns is not stopped.
    EXPECT_EQ(checker.call(plantedRight, 0xF700FF00, area.text()).fault, FaultKind::none);
}

TEST(CheckRoutine, LeavesTheCallerAsItWas) {
    // The shim restores the direction flag, the x87 unit and esp whatever the routine did:
    // QwordMmx leaves the MMX state in use, and the x87 unit is empty afterwards.
    EXPECT_FALSE(check_routine(the_ten[7]));
    struct {
        std::uint32_t control, status, tags, rest[4];
    } environment;
    asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(environment));
    EXPECT_EQ(environment.tags & 0xFFFF, 0xFFFFu);
    const double root = std::sqrt(2.0);  // x87 arithmetic still works
    EXPECT_NEAR(root * root, 2.0, 1e-12);
}

}  // namespace
