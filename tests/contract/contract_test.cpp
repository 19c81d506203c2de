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

// Whether text is the message a planted.def line expects: its * stands for any text.
bool matches(const std::string& expected, const std::string& text) {
    std::string pattern;
    for (char c : expected) {
        if (c == '*') pattern += ".*";
        else if (std::strchr("\\^$.|?+()[]{}", c)) pattern += std::string("\\") + c;
        else pattern += c;
    }
    return std::regex_match(text, std::regex(pattern));
}

// The code a call record's faults name ("mine+0x12"): real bytes (none of them a prefix), as
// the naming reads the instruction that faulted.
alignas(16) const unsigned char mine_code[256] = {};
const std::uint32_t mine = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(mine_code));

// The starting point for every case below: a call that broke nothing. The values are positional,
// so they must follow the field order of CallRecord. The four registers hold what they are known
// to hold before the call, 0x202 has the direction flag (0x400) clear, a tag word of 0xFFFF marks
// all eight x87 registers empty, and MXCSR, the x87 control word and the segment selectors are
// given as equal pairs of before and after.
CallRecord clean_record() {
    return {KNOWN_EBX, KNOWN_ESI, KNOWN_EDI, KNOWN_EBP, 0, 0, 0x202, 0xFFFF, FaultKind::none, 0, 0, false,
            0x1F80, 0x1F80, 0, 0x037F, 0x037F, {0x2B, 0x2B, 0, 0x63}, {0x2B, 0x2B, 0, 0x63}};
}

TEST(CallProblem, NamesWhatTheCallBroke) {
    const CodeRange code{"mine", mine, 100};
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
             r.fault = FaultKind::access_violation, r.fault_write = true, r.fault_eip = mine + 0x12;
         },
         false, "access violation writing address 0x00000000 at mine+0x12"},
        {"read outside the code",
         [](CallRecord& r) {
             r.fault = FaultKind::access_violation, r.fault_address = 0x10, r.fault_eip = 0x1064;
         },
         false, "access violation reading address 0x00000010 at 0x00001064"},
        {"illegal instruction",
         [](CallRecord& r) { r.fault = FaultKind::illegal_instruction, r.fault_eip = mine; }, false,
         "illegal instruction at mine+0x0 (an instruction this CPU does not have?)"},
        {"upper halves", [](CallRecord& r) { r.upper_halves = 0x04; }, false,
         "left the upper halves of the vector registers in use (end with VZEROUPPER)"},
        {"rounding", [](CallRecord& r) { r.mxcsr_after = 0x7F80; }, false,
         "changed MXCSR: 0x1F80 before the call, 0x7F80 after (put back its control bits)"},
        // The exception flags are anyone's to raise.
        {"a precision flag raised", [](CallRecord& r) { r.mxcsr_after = 0x1FA0; }, false, ""},
        {"protection fault",
         [](CallRecord& r) { r.fault = FaultKind::protection, r.fault_eip = mine + 0x10; }, false,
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
        {"trap flag", [](CallRecord& r) { r.fault = FaultKind::single_step, r.fault_eip = mine + 0x04; }, false,
         "set the trap flag: a single-step trap at mine+0x4 (leave TF clear)"},
        {"int3", [](CallRecord& r) { r.fault = FaultKind::breakpoint, r.fault_eip = mine + 0x01; }, false,
         "hit a breakpoint (int3) at mine+0x1"},
        {"never returned", [](CallRecord& r) { r.fault = FaultKind::timeout, r.fault_eip = mine + 0x02; }, false,
         "did not return within 1 s (stopped at mine+0x2)"},
        {"x87 rounding", [](CallRecord& r) { r.x87_control_after = 0x0F7F; }, false,
         "changed the x87 control word: 0x037F before the call, 0x0F7F after (put it back as it was)"},
        {"gs", [](CallRecord& r) { r.segments_after[3] = 0; }, false,
         "changed gs: 0x0063 before the call, 0x0000 after (leave the segment registers as they were)"},
        {"an alignment check", [](CallRecord& r) { r.fault = FaultKind::bus_error, r.fault_eip = mine + 0x07; },
         false, "bus error at mine+0x7 (a misaligned access with the alignment-check flag set?)"},
        {"alignment-check flag", [](CallRecord& r) { r.eflags |= 0x40000; }, false,
         "left the alignment-check flag (AC) set: the caller's misaligned accesses fault from then on (clear "
         "it before returning)"},
        // Each call's own known values and junk: later calls give the routine others.
        {"ebx, another call's value", [](CallRecord& r) { r.known[0] = 0x12345678, r.ebx = 0; }, false,
         "changed ebx: 0x12345678 before the call, 0x00000000 after (ebx, esi, edi and ebp must be preserved)"},
        {"a push without its pop, another call's esi",
         [](CallRecord& r) {
             r.known[1] = 0x0BADCAFE, r.fault = FaultKind::access_violation, r.fault_address = r.fault_eip = 0x0BADCAFE;
         },
         false, "returned to 0x0BADCAFE, the value esi held: a push without its pop?"},
        {"returned to the junk in edx",
         [](CallRecord& r) {
             r.junk[2] = 0x00C0FFEE, r.fault = FaultKind::access_violation, r.fault_address = r.fault_eip = 0x00C0FFEE;
         },
         false, "returned to 0x00C0FFEE, the value edx held: a push without its pop?"},
        // Stray accesses that faulted in the closed pages, named by where they landed.
        {"a store far past the text",
         [](CallRecord& r) {
             r.fault = FaultKind::access_violation, r.fault_write = true, r.fault_eip = mine + 0x20;
             r.stray = StrayAccess::text, r.stray_offset = 320;
         },
         false, "wrote byte 320, 288 past the terminator (the store at mine+0x20)"},
        {"a load far before the text",
         [](CallRecord& r) {
             r.fault = FaultKind::access_violation, r.fault_eip = mine + 0x20;
             r.stray = StrayAccess::text, r.stray_offset = -5000;
         },
         false, "read byte -5000, 5000 bytes before the text (the load at mine+0x20)"},
        {"a store far above the arguments",
         [](CallRecord& r) {
             r.fault = FaultKind::access_violation, r.fault_write = true, r.fault_eip = mine;
             r.stray = StrayAccess::stack, r.stray_offset = 8192;
         },
         false,
         "wrote the caller's stack at [esp+8192] (as at entry), above its arguments at [esp+4] and [esp+8] (the "
         "store at mine+0x0)"},
        // Floating-point exceptions by their kind, where the system tells it.
        {"x87 division by zero",
         [](CallRecord& r) { r.fault = FaultKind::x87_exception, r.fault_address = fp_divide_by_zero, r.fault_eip = mine + 0x30; },
         false, "x87 floating-point exception (division by zero) at mine+0x30 (unmasked in the x87 control word)"},
        {"x87 stack underflow",
         [](CallRecord& r) { r.fault = FaultKind::x87_exception, r.fault_address = fp_invalid | fp_stack, r.fault_eip = mine + 0x30; },
         false, "x87 floating-point exception (an x87 stack overflow or underflow) at mine+0x30 (unmasked in the x87 "
                "control word)"},
        {"SSE invalid operation",
         [](CallRecord& r) { r.fault = FaultKind::sse_exception, r.fault_address = fp_invalid | fp_inexact, r.fault_eip = mine + 0x31; },
         false, "SSE floating-point exception (an invalid operation) at mine+0x31 (unmasked in MXCSR)"},
        {"SSE underflow or denormal (Linux's one code)",
         [](CallRecord& r) { r.fault = FaultKind::sse_exception, r.fault_address = fp_underflow | fp_denormal, r.fault_eip = mine + 0x31; },
         false, "SSE floating-point exception (underflow or a denormal operand) at mine+0x31 (unmasked in MXCSR)"},
        {"SSE, kind unknown",
         [](CallRecord& r) { r.fault = FaultKind::sse_exception, r.fault_address = 0, r.fault_eip = mine + 0x31; },
         false, "SSE floating-point exception at mine+0x31 (unmasked in MXCSR)"},
        {"into", [](CallRecord& r) { r.fault = FaultKind::overflow, r.fault_eip = mine + 0x09; }, false,
         "overflow trap: into with the overflow flag set at mine+0x9"},
        {"icebp", [](CallRecord& r) { r.fault = FaultKind::debug_trap, r.fault_eip = mine + 0x09; }, false,
         "hit a debug trap (icebp, int1) at mine+0x9"},
        {"trap flag set before the return",
         [](CallRecord& r) {
             r.fault = FaultKind::single_step;
             r.fault_eip = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(verify_returned));
         },
         false, "set the trap flag: a single-step trap right after its return (leave TF clear)"},
        {"trap flag set before the return, found by stepping",
         [](CallRecord& r) {
             r.fault = FaultKind::single_step, r.trap_set_at = mine + 0x32;
             r.fault_eip = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(verify_returned));
         },
         false, "set the trap flag at mine+0x32, just before its return: a single-step trap in the caller (leave TF "
                "clear)"},
        // A fault outweighs what the registers say: they were not recorded.
        {"fault first", [](CallRecord& r) { r.fault = FaultKind::arithmetic, r.ebx = 0, r.fault_eip = mine + 0x03; },
         false, "division fault (divided by zero, or the quotient overflowed) at mine+0x3"},
    };
    for (const Case& c : cases) {
        CallRecord record = clean_record();
        c.plant(record);
        const std::optional<std::string> problem = call_problem(record, code, c.leaves_mmx);
        EXPECT_EQ(problem.value_or(""), c.message) << c.name;
    }
}

// A protection fault or an access violation at an instruction that names fs or gs by a prefix
// is named as an access through that segment; the instruction is read only within the code.
TEST(CallProblem, NamesAnAccessThroughFsOrGs) {
    static const unsigned char code[] = {
        0x64, 0x8B, 0x0D, 0x00, 0x00, 0x01, 0x00,  // mov ecx, fs:[0x10000]
        0x66, 0x65, 0x8B, 0x08,                    // mov cx, gs:[eax]
        0x3E, 0x8B, 0x08,                          // mov ecx, ds:[eax], which is flat
    };
    const auto start = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(code));
    const struct {
        const char* name;
        FaultKind fault;
        std::uint32_t eip;
        std::int32_t bytes;
        const char* message;
    } cases[] = {
        {"fs, protection", FaultKind::protection, start, sizeof code,
         "protection fault at mine+0x0 (an access through fs, a segment override; fs holds 0x0000 here)"},
        {"gs after a size prefix, access violation", FaultKind::access_violation, start + 7, sizeof code,
         "access violation reading address 0x00000010 at mine+0x7 (an access through gs, a segment override; gs "
         "holds 0x0063 here)"},
        {"ds", FaultKind::protection, start + 11, sizeof code,
         "protection fault at mine+0xB (an aligned access such as movdqa at a misaligned address, a privileged "
         "instruction, or an access beyond a segment's limit)"},
        // Outside the code as its record gives it: not read.
        {"outside the code", FaultKind::protection, start, 0,
         "protection fault at 0x* (an aligned access such as movdqa at a misaligned address, a privileged "
         "instruction, or an access beyond a segment's limit)"},
    };
    for (const auto& c : cases) {
        CallRecord record = clean_record();
        record.fault = c.fault;
        record.fault_eip = c.eip;
        record.fault_address = 0x10;
        const std::string problem = call_problem(record, CodeRange{"mine", start, c.bytes}, false).value_or("");
        EXPECT_TRUE(matches(c.message, problem)) << c.name << ": " << problem;
    }
}

// A text area as GuardedText lays it out (guard bytes, the 33 bytes, guard bytes), filled with
// 0xA5 and then written as a right routine writes it.
struct Area {
    // Offset 0 of the text is bytes[16], and the array has 16 + 33 + 16 = 65 bytes. Planted writes
    // must stay within offsets -16 to 48; the furthest ones below are -8 and 40.
    static constexpr int guard = 16, after = 16;
    unsigned char bytes[guard + 33 + after];
    // The fill byte must be the one that problem() passes on, because a guard byte counts as
    // written when it no longer holds that value.
    explicit Area(std::uint32_t value) {
        std::memset(bytes, 0xA5, sizeof bytes);
        // Copies the 32 digits only. The terminator is stored separately on the next line, at
        // offset 32.
        std::memcpy(bytes + guard, reference_text(value).data(), 32);
        bytes[guard + 32] = 0;
    }
    // Takes offsets as the messages count them, from the start of the text, so negative ones reach
    // the guard bytes before it.
    unsigned char& at(int offset) { return bytes[guard + offset]; }
    // Judges the area as it stands now, with an empty string for no problem. The value has to be
    // the one the area was built from, or the digits themselves are reported as wrong.
    std::string problem(std::uint32_t value, bool writes_terminator = true) {
        return text_problem(bytes, guard, after, value, writes_terminator, 0xA5).value_or("");
    }
};

// Covers both sides of the text, the terminator and the digits, and the order in which they are
// judged: with bytes -2 and 33 both written, only the one before the text is named.
TEST(TextProblem, NamesTheBytesThatAreWrongOrOutOfPlace) {
    // 15 gives 28 zeros and then 1111, so byte 28 is the first 1. Putting '0' there leaves 111 at
    // the end and a first difference at byte 28.
    const std::uint32_t value = 0x0000000F;
    struct Case {
        const char* name;
        void (*plant)(Area&);
        bool writes_terminator;
        const char* message;
    };
    // Where a routine is declared as writing no terminator, byte 32 is treated as a guard byte: it
    // passes only while it still holds 0xA5. That is why one case puts the fill back, and another
    // plants nothing and yet is reported.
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
    // The area is built anew for each case, so every plant starts from a correct text with
    // untouched guards.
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

// The counterpart of the planted cases: these routines must give no message at all, so a checker
// that objects to correct code fails here.
TEST(CheckRoutine, PassesEachOfTheTenThroughTheShim) {
    for (const Routine& routine : the_ten)
        EXPECT_EQ(check_routine(routine).value_or(""), "") << routine.name;
}

TEST(Matches, ReadsAStarAsAnyTextAndTheRestAsItIs) {
    EXPECT_TRUE(matches("at plantedForever+0x*)", "at plantedForever+0x7)"));
    EXPECT_TRUE(matches("a (b) [c] 1.5?", "a (b) [c] 1.5?"));
    EXPECT_FALSE(matches("a (b)", "a b"));
    EXPECT_FALSE(matches("1.5", "125"));
    EXPECT_TRUE(matches("", ""));
    EXPECT_FALSE(matches("", "converting"));
}

// Each planted routine breaks one rule, and the checker names it, on the first value that
// shows it; the right ones and one whose record declares what it does pass (planted.def, the
// list the bare machine's check reads too).
TEST(CheckRoutine, NamesThePlantedMistakes) {
    const struct {
        const char* name;
        const char* problem;  // empty: none
    } cases[] = {
#define PLANTED(name, needs, message, ...) {#name, message},
#include "planted.def"
#undef PLANTED
    };
    const std::span<const TimedRoutine> planted = planted_routines();
    ASSERT_EQ(planted.size(), std::size(cases));
    for (std::size_t i = 0; i < planted.size(); ++i) {
        const TimedRoutine& record = planted[i];
        ASSERT_EQ(std::string(record.name), cases[i].name);
        if (missing_cpu_features(record.cpu_features) != 0) {
            std::printf("%s skipped: %s\n", record.name, missing_cpu_features_text(record.cpu_features).c_str());
            continue;
        }
        const std::string problem = check_routine(record).value_or("");
        EXPECT_TRUE(matches(cases[i].problem, problem)) << record.name << ": " << problem;
    }
}

extern "C" {
CONVERSION_ROUTINE(entryProbe);
CONVERSION_ROUTINE(entryProbeK7);
// What entry_probe.S saw at its last call: the flags, eax, ecx, edx, ebx, esi, edi, ebp, the
// dword 64 bytes below its return address, xmm7, mm7, k7 (low dwords).
extern std::uint32_t entry_seen[12];
}

// The first call gives contract_values.h's values; each later one new known values and new junk,
// in every register a routine may not count on, in each of the six status flags, below the
// stack and in the vector registers, so that neither a value kept from the call before nor
// the checker's own values can carry a routine.
TEST(CallChecker, GivesEachCallNewJunkAndNewKnownValues) {
    const bool avx512 = missing_cpu_features(cpu_avx512f) == 0;
    ConversionRoutine* probe = avx512 ? entryProbeK7 : entryProbe;
    CallChecker checker;
    GuardedText area;
    constexpr int calls = 32;
    std::vector<std::vector<std::uint32_t>> seen;
    for (int i = 0; i < calls; ++i) {
        const CallRecord record = checker.call(probe, 0, area.text());
        ASSERT_EQ(call_problem(record, {"entryProbe", 0, std::nullopt}, false).value_or(""), "");
        seen.emplace_back(entry_seen, entry_seen + 12);
        EXPECT_EQ(std::vector<std::uint32_t>(record.known, record.known + 4),
                  std::vector<std::uint32_t>(entry_seen + 4, entry_seen + 8)) << "call " << i;
        EXPECT_EQ(std::vector<std::uint32_t>(record.junk, record.junk + 3),
                  std::vector<std::uint32_t>(entry_seen + 1, entry_seen + 4)) << "call " << i;
    }
    const std::uint32_t first[] = {JUNK_EAX, JUNK_ECX, JUNK_EDX, KNOWN_EBX, KNOWN_ESI, KNOWN_EDI, KNOWN_EBP};
    EXPECT_EQ(std::vector<std::uint32_t>(seen[0].begin() + 1, seen[0].begin() + 8),
              std::vector<std::uint32_t>(std::begin(first), std::end(first)));
    // Every register, the stack below and the vector registers: a value of its own on each call.
    const char* const names[] = {"flags", "eax", "ecx", "edx", "ebx", "esi", "edi", "ebp",
                                 "[esp-64]", "xmm7", "mm7", "k7"};
    for (int n = 1; n < (avx512 ? 12 : 11); ++n) {
        std::vector<std::uint32_t> values;
        for (const auto& call : seen) values.push_back(n == 11 ? call[n] & 0xFFFF : call[n]);
        std::sort(values.begin(), values.end());
        EXPECT_GE(std::unique(values.begin(), values.end()) - values.begin(), calls - 1) << names[n];
    }
    // Each status flag both clear and set; the direction, trap and alignment-check flags never.
    const struct {
        const char* name;
        std::uint32_t bit;
    } flags[] = {{"CF", 0x1}, {"PF", 0x4}, {"AF", 0x10}, {"ZF", 0x40}, {"SF", 0x80}, {"OF", 0x800}};
    for (const auto& flag : flags) {
        int set = 0;
        for (const auto& call : seen) set += (call[0] & flag.bit) != 0;
        EXPECT_GT(set, 0) << flag.name;
        EXPECT_LT(set, calls) << flag.name;
    }
    for (const auto& call : seen) EXPECT_EQ(call[0] & (0x400 | 0x100 | 0x40000), 0u);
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

// Looks at the state of the test program itself after a check, since anything left behind would
// disturb the floating-point code that runs next. It relies on the place of QwordMmx in the_ten:
// index 7 must remain a routine that leaves the MMX state in use.
TEST(CheckRoutine, LeavesTheCallerAsItWas) {
    // The shim restores the direction flag, the x87 unit and esp whatever the routine did:
    // QwordMmx leaves the MMX state in use, and the x87 unit is empty afterwards.
    EXPECT_FALSE(check_routine(the_ten[7]));
    // The 28-byte x87 environment of 32-bit protected mode: seven doublewords, of which only the
    // tags are read here.
    struct {
        std::uint32_t control, status, tags, rest[4];
    } environment;
    // fnstenv masks all x87 exceptions once it has stored the environment, so fldenv loads the
    // same image back and the reading changes nothing.
    asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(environment));
    // The tag word is the low half of its doubleword; the upper half carries no tags and is masked
    // off.
    EXPECT_EQ(environment.tags & 0xFFFF, 0xFFFFu);
    // An x87 load into a register still marked as in use yields a NaN, which EXPECT_NEAR would
    // reject. The tolerance is needed because the rounded root squared is not exactly 2; in double
    // it is about 4.4e-16 too large.
    const double root = std::sqrt(2.0);  // x87 arithmetic still works
    EXPECT_NEAR(root * root, 2.0, 1e-12);
}

}  // namespace
