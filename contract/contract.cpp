/*
 * Runs a conversion routine through the assembly shim and puts the first broken rule it finds into
 * one message, with no value where nothing was wrong. check_routine goes through the test values;
 * for each it fills a guarded text, makes the call, and judges first the state the processor was
 * left in, then the bytes written. The shim, the fault trap and this code share the one global
 * verify_state, so CallChecker::call copies it into a CallRecord before another call can overwrite
 * it. Checks therefore have to run one at a time.
 */
#include "contract.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cpu.h"

// The shim reaches verify_state through the VS_ numbers, which the compiler does not connect with
// the struct. A field that moves without its define must stop the build here, or the shim would
// store into the wrong field.
static_assert(offsetof(VerifyState, in_call) == VS_IN_CALL);
static_assert(offsetof(VerifyState, routine) == VS_ROUTINE);
// esi and edi are held in place by their neighbours: ebx at 12 and ebp at 24 leave eight bytes
// between them for the two.
static_assert(offsetof(VerifyState, ebx) == VS_EBX && offsetof(VerifyState, ebp) == VS_EBP);
static_assert(offsetof(VerifyState, esp_after) == VS_ESP_AFTER);
static_assert(offsetof(VerifyState, eflags) == VS_EFLAGS);
static_assert(offsetof(VerifyState, fpu_env) == VS_FPU_ENV);
static_assert(offsetof(VerifyState, control) == VS_CONTROL);
// The fault is a struct inside the state, so its offsets are sums: the fault starts at 68, and a
// member four bytes into it is at 72.
static_assert(offsetof(VerifyState, fault) + offsetof(Fault, kind) == VS_FAULT);
static_assert(offsetof(VerifyState, fault) + offsetof(Fault, address) == VS_FAULT_ADDRESS);
static_assert(offsetof(VerifyState, fault) + offsetof(Fault, eip) == VS_FAULT_EIP);
static_assert(offsetof(VerifyState, fault) + offsetof(Fault, write) == VS_FAULT_WRITE);
static_assert(offsetof(VerifyState, stack_write) == VS_STACK_WRITE);
static_assert(offsetof(VerifyState, caller_esp) == VS_CALLER_ESP);
static_assert(offsetof(VerifyState, caller_eflags) == VS_CALLER_EFLAGS);
static_assert(offsetof(VerifyState, mxcsr_before) == VS_MXCSR_BEFORE);
static_assert(offsetof(VerifyState, mxcsr_after) == VS_MXCSR_AFTER);
static_assert(offsetof(VerifyState, xinuse) == VS_XINUSE);
static_assert(offsetof(VerifyState, can) == VS_CAN);
static_assert(offsetof(VerifyState, calls) == VS_CALLS);
static_assert(offsetof(VerifyState, segments) == VS_SEGMENTS);
// The mask exists twice, as a define for the shim's header and as a C++ constant; call and
// call_problem use the define.
static_assert(UPPER_HALVES == xinuse_upper_halves);
static_assert(offsetof(VerifyState, segments_after) == VS_SEGMENTS_AFTER);
static_assert(static_cast<std::uint32_t>(FaultKind::stray_recovery) == FAULT_STRAY_RECOVERY);
// The size catches a field added at the end, which would shift none of the offsets above.
static_assert(sizeof(VerifyState) == VS_SIZE);

namespace {

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// Gives a place inside the routine as name+offset and anything else as a bare address, also when
// the routine's size is not known. For a routine of 0x40 bytes at 0x1000, eip 0x1010 reads as
// name+0x10, while 0x1040, one past its end, reads as 0x00001040. The test against the start is
// needed because the unsigned subtraction wraps for an address below it.
std::string where(const CodeRange& code, std::uint32_t eip) {
    const std::uintptr_t offset = eip - code.start;
    if (eip >= code.start && code.bytes && offset < static_cast<std::uintptr_t>(*code.bytes)) {
        char text[80];
        std::snprintf(text, sizeof text, "%s+0x%X", code.name.c_str(), static_cast<unsigned>(offset));
        return text;
    }
    return hex32(eip);
}

// The register whose value the shim loaded before the call is `value`, or none.
const char* register_holding(std::uint32_t value) {
    // These are the values loaded before the call, not what the registers hold later: a routine
    // that changes ebx and then pushes it finds no match here. The list must follow the KNOWN_ and
    // JUNK_ defines.
    const struct {
        const char* name;
        std::uint32_t value;
    } loaded[] = {
        {"ebx", KNOWN_EBX}, {"esi", KNOWN_ESI}, {"edi", KNOWN_EDI}, {"ebp", KNOWN_EBP},
        {"eax", JUNK_EAX},  {"ecx", JUNK_ECX},  {"edx", JUNK_EDX},
    };
    for (const auto& reg : loaded)
        if (reg.value == value) return reg.name;
    return nullptr;
}

// Each kind with a text of its own returns from the switch; none, or a kind without a case, drops
// out to the general "crashed" at the end.
std::string fault_text(const CallRecord& r, const CodeRange& code) {
    const std::string at = " at " + where(code, r.fault_eip);
    switch (r.fault) {
    case FaultKind::access_violation:
        // ret 8 with a pushed register still on the stack returns to the register's value,
        // which is no code: the fetch faults there.
        if (r.fault_eip == r.fault_address)
            if (const char* name = register_holding(r.fault_eip))
                return "returned to " + hex32(r.fault_eip) + ", the value " + name +
                       " held: a push without its pop?";
        // A fetch from an address that matches no loaded register also ends here, with the same
        // number as address and as place.
        return std::string("access violation ") + (r.fault_write ? "writing" : "reading") +
               " address " + hex32(r.fault_address) + at;
    case FaultKind::illegal_instruction:
        return "illegal instruction" + at + " (an instruction this CPU does not have?)";
    case FaultKind::bus_error:
        // The system names no address for an alignment-check fault.
        if (r.fault_address == 0)
            return "bus error" + at + " (a misaligned access with the alignment-check flag set?)";
        return "bus error at address " + hex32(r.fault_address) + at;
    case FaultKind::arithmetic:
        return "division fault (divided by zero, or the quotient overflowed)" + at;
    case FaultKind::protection:
        return "protection fault" + at +
               " (an aligned access such as movdqa at a misaligned address, a privileged "
               "instruction, or an access beyond a segment's limit)";
    case FaultKind::stack_overflow:
        return "stack overflow" + at + " (it used up the " + std::to_string(ROUTINE_STACK_BYTES / 1024) +
               " KB of stack it is given)";
    case FaultKind::single_step:
        return "set the trap flag: a single-step trap" + at + " (leave TF clear)";
    case FaultKind::breakpoint:
        return "hit a breakpoint (int3)" + at;
    case FaultKind::stray_recovery:
        return "jumped into the checker's recovery instead of returning";
    case FaultKind::timeout:
        // check_routine splits this text at its first " (" to insert the value, so the parenthesis
        // has to stay, with none before it.
        return "did not return within " + std::to_string(FaultTrap::watchdog_seconds) +
               " s (stopped" + at + ")";
    case FaultKind::none:
        break;
    }
    return "crashed" + at;
}

// The change is esp after the call minus esp before the arguments were pushed, and call_problem
// asks for a text only when it is not 0.
std::string esp_text(std::int32_t change) {
    // ret 8 leaves esp where it was before the arguments were pushed; ret n leaves 8 - n
    // bytes of them on the stack.
    char text[120];
    // Plain ret needs its own text, since the general form below would call it "ret 0". With ret 4
    // the change is -4, and 8 - 4 gives back the 4 that the message names.
    if (change == -8)
        return "returned with ret, not ret 8: esp 8 bytes below where it should be";
    if (change < 0 && change > -8)
        std::snprintf(text, sizeof text, "returned with ret %d, not ret 8: esp %d bytes below where it should be",
                      8 + change, -change);
    else if (change < 0)
        std::snprintf(text, sizeof text, "returned with esp %d bytes below where ret 8 leaves it", -change);
    else
        std::snprintf(text, sizeof text, "returned with esp %d bytes above where ret 8 leaves it", change);
    return text;
}

// A character of a produced text as it reads in a message: digits as they are, anything else
// as \xHH.
std::string shown(const unsigned char* text, int length) {
    std::string result;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        // The quote and the backslash are escaped too, because the result is printed between
        // quotes. A zero byte shows as \x00 and does not end the text, as the loop goes by length.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            result += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            result += escaped;
        }
    }
    return result;
}

// Offsets count from the text's first byte, so those before it are negative: -3 to -1 reads as
// "the 3 bytes before the text", -8 to -5 as "8 to 5 bytes before the text".
std::string outside_text(int low, int high, bool before) {
    char text[120];
    if (before) {
        if (low == high)
            std::snprintf(text, sizeof text, "wrote byte %d, %d %s before the text", low, -low,
                          low == -1 ? "byte" : "bytes");
        else if (high == -1)
            std::snprintf(text, sizeof text, "wrote bytes %d to %d, the %d bytes before the text", low,
                          high, -low);
        else
            std::snprintf(text, sizeof text, "wrote bytes %d to %d, %d to %d bytes before the text", low,
                          high, -low, -high);
    } else {
        // The terminator is byte 32, so byte 33 is 1 past it, and 33 to 36 are the 4 bytes past
        // it.
        if (low == high)
            std::snprintf(text, sizeof text, "wrote byte %d, %d past the terminator", low, low - 32);
        else if (low == 33)
            std::snprintf(text, sizeof text, "wrote bytes %d to %d, the %d bytes past the terminator", low,
                          high, high - 32);
        else
            std::snprintf(text, sizeof text, "wrote bytes %d to %d, %d to %d past the terminator", low, high,
                          low - 32, high - 32);
    }
    return text;
}

// The first and the last offset in [from, to) from text whose byte is no longer the fill, or
// none.
std::optional<std::pair<int, int>> changed_bytes(const unsigned char* text, int from, int to,
                                                 unsigned char fill) {
    // The pair spans the changes without saying that all between changed: bytes 33 and 40 alone
    // give 33 and 40. A store of the fill value itself goes unseen.
    std::optional<std::pair<int, int>> changed;
    for (int offset = from; offset < to; ++offset) {
        if (text[offset] == fill) continue;
        if (!changed) changed.emplace(offset, offset);
        changed->second = offset;
    }
    return changed;
}

// The state must not start at 0, from which the shifts and exclusive ors would yield 0 for ever.
// The new state is also the result.
std::uint32_t next_random(std::uint32_t& state) {
    // xorshift32: a fixed sequence, so a failure names the same value on every run.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // namespace

// Reports the first broken rule in a fixed order, from a call that did not return properly down to
// control bits. leaves_mmx_state excuses the tag word alone; every other rule still holds for such
// a routine.
std::optional<std::string> call_problem(const CallRecord& r, const CodeRange& code,
                                        bool leaves_mmx_state) {
    // A fault comes first: the routine did not return in the normal way, so the registers and
    // flags of the record say nothing about how it keeps the contract.
    if (r.fault != FaultKind::none) return fault_text(r, code);
    if (r.esp_change != 0) return esp_text(r.esp_change);
    // At entry the return address is at offset 0 and the arguments at 4 and 8, so a stray write
    // starts at 12 and 0 is free to mean none.
    if (r.stack_write) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "wrote the caller's stack at [esp+%u] (as at entry), above its arguments at "
                      "[esp+4] and [esp+8]",
                      static_cast<unsigned>(r.stack_write));
        return text;
    }
    const struct {
        const char* name;
        std::uint32_t before, after;
    } registers[] = {
        {"ebx", KNOWN_EBX, r.ebx},
        {"esi", KNOWN_ESI, r.esi},
        {"edi", KNOWN_EDI, r.edi},
        {"ebp", KNOWN_EBP, r.ebp},
    };
    std::string changed;
    // All changed registers go into one message, unlike the other checks, which return at the
    // first finding.
    for (const auto& reg : registers) {
        if (reg.before == reg.after) continue;
        changed += changed.empty() ? "changed " : "; changed ";
        changed += std::string(reg.name) + ": " + hex32(reg.before) + " before the call, " +
                   hex32(reg.after) + " after";
    }
    if (!changed.empty()) return changed + " (ebx, esi, edi and ebp must be preserved)";
    // 0x400 is the direction flag. Left set, it would make the caller's next string instruction
    // run backwards through memory.
    if (r.eflags & 0x400) return std::string("left the direction flag set (clear it with cld before returning)");
    if (r.tag_word != 0xFFFF && !leaves_mmx_state) {
        // Two tag bits per register, 3 for empty. An MMX instruction marks all eight in use;
        // fewer are values a routine loaded onto the x87 stack and did not pop.
        int in_use = 0;
        // The shift binds tighter than the &, so this takes the two bits of register i. Tag word
        // 0x3FFF has 0 in its top pair and 3 in the others, which counts as one value in use.
        for (int i = 0; i < 8; ++i) in_use += (r.tag_word >> 2 * i & 3) != 3;
        char text[160];
        if (in_use == 8)
            std::snprintf(text, sizeof text,
                          "left the MMX state in use: x87 tag word 0x%04X after the call, not 0xFFFF "
                          "(end with EMMS)",
                          r.tag_word);
        else
            std::snprintf(text, sizeof text,
                          "left %d %s on the x87 stack: x87 tag word 0x%04X after the call, not "
                          "0xFFFF (pop what it loads)",
                          in_use, in_use == 1 ? "value" : "values", r.tag_word);
        return text;
    }
    // Rounding, precision and the exception masks (the reserved bits aside) are the caller's.
    constexpr std::uint16_t x87_control = 0x1F3F;
    // The exclusive or keeps the bits that differ. From 0x027F to 0x0E7F the rounding bits 0x0C00
    // differ and are reported; from 0x027F to 0x023F only the reserved bit 0x40 does, and that
    // passes.
    if ((r.x87_control_before ^ r.x87_control_after) & x87_control) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "changed the x87 control word: 0x%04X before the call, 0x%04X after (put it back as "
                      "it was)",
                      r.x87_control_before, r.x87_control_after);
        return text;
    }
    // The names must stay in the order in which the shim stores the selectors: ds, es, fs, gs.
    static const char* const segment_names[] = {"ds", "es", "fs", "gs"};
    for (int i = 0; i < 4; ++i) {
        if (r.segments_before[i] == r.segments_after[i]) continue;
        char text[120];
        std::snprintf(text, sizeof text,
                      "changed %s: 0x%04X before the call, 0x%04X after (leave the segment registers as "
                      "they were)",
                      segment_names[i], r.segments_before[i], r.segments_after[i]);
        return text;
    }
    // Where the processor cannot report the state in use, the record holds 0 and this check
    // passes.
    if (r.upper_halves & UPPER_HALVES)
        return std::string("left the upper halves of the vector registers in use (end with VZEROUPPER)");
    // The control bits (masks, rounding, flush to zero, denormals are zero) are the caller's; the
    // exception flags below them are anyone's to raise.
    constexpr std::uint32_t mxcsr_control = 0xFFC0;
    // Going from 0x1F80 to 0x1FA0 raises one exception flag and passes; going to 0x9F80 turns on
    // flush to zero and is reported. Without SSE both values are 0 and compare equal.
    if ((r.mxcsr_before ^ r.mxcsr_after) & mxcsr_control) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "changed MXCSR: 0x%04X before the call, 0x%04X after (put back its control bits)",
                      static_cast<unsigned>(r.mxcsr_before), static_cast<unsigned>(r.mxcsr_after));
        return text;
    }
    return std::nullopt;
}

// area points guard bytes before the text, and after is the number of bytes to check past byte 32.
// Stray writes outside the text are reported ahead of a wrong terminator or wrong digits.
std::optional<std::string> text_problem(const unsigned char* area, int guard, int after,
                                        std::uint32_t value, bool writes_terminator,
                                        unsigned char fill, unsigned char byte_32_before) {
    const unsigned char* text = area + guard;
    if (const auto changed = changed_bytes(text, -guard, 0, fill))
        return outside_text(changed->first, changed->second, true);
    if (const auto changed = changed_bytes(text, 33, 33 + after, fill))
        return outside_text(changed->first, changed->second, false);

    char message[200];
    // This depends on byte 32 having held something other than 0 before the call; over a zero fill
    // a missing terminator would look written.
    if (writes_terminator && text[32] != 0) {
        std::snprintf(message, sizeof message, "left byte 32 as 0x%02X: the terminator 0 was not written",
                      text[32]);
        return message;
    }
    if (!writes_terminator && text[32] != byte_32_before) {
        std::snprintf(message, sizeof message,
                      "wrote byte 32 (0x%02X over 0x%02X): a routine declared as writing no "
                      "terminator must leave it as it was",
                      text[32], byte_32_before);
        return message;
    }
    const std::string expected = reference_text(value);
    for (int i = 0; i < 32; ++i) {
        if (static_cast<unsigned char>(expected[i]) == text[i]) continue;
        return "wrong text: expected \"" + expected + "\", produced \"" + shown(text, 32) +
               "\", first difference at byte " + std::to_string(i);
    }
    return std::nullopt;
}

// Works out the expected text one bit at a time, without a table. For the value 5, character 29 is
// bit 2 and character 31 is bit 0, so the text ends in 0101.
std::string reference_text(std::uint32_t value) {
    std::string digits(32, '0');
    for (int i = 0; i < 32; ++i) digits[i] = static_cast<char>('0' + (value >> (31 - i) & 1));
    return digits;
}

// The list holds 4408 values: 8 fixed patterns, 64 with one bit set or one clear, 240 with one
// nibble set or its complement, and 4096 from the generator. Some repeat, as nibbles 1, 2, 4 and 8
// are single bits again, which merely checks them twice.
std::vector<std::uint32_t> verification_values() {
    std::vector<std::uint32_t> values = {
        0xF700FF00, 0x08FF00FF, 0x23FC03FC, 0xAAAAAAAA, 0x00000000, 0xFFFFFFFF,
        0xF83E0FF0, 0x0F83E0FF,
    };
    for (int bit = 0; bit < 32; ++bit) {
        values.push_back(1u << bit);
        values.push_back(~(1u << bit));
    }
    for (int nibble = 0; nibble < 8; ++nibble) {
        for (std::uint32_t n = 1; n < 16; ++n) {
            // The multiplication comes before the shift: n = 3 in nibble 2 gives 0x00000300, and
            // its complement 0xFFFFFCFF.
            values.push_back(n << 4 * nibble);
            values.push_back(~(n << 4 * nibble));
        }
    }
    std::uint32_t state = 0x2545F491;
    for (int i = 0; i < 4096; ++i) values.push_back(next_random(state));
    return values;
}

namespace {

// What the shim may read on this processor: MXCSR where there is SSE (CPUID 1, EDX bit 25),
// the state in use where XGETBV reports it truly.
std::uint32_t shim_can() {
    // Leaf 0 returns the highest leaf there is, so leaf 1 is not asked of a processor that lacks
    // it.
    if (cpuid(0).eax < 1) return 0;
    return (cpuid(1).edx >> 25 & 1 ? CAN_MXCSR : 0) | (upper_state_readable() ? CAN_XINUSE : 0);
}

}  // namespace

// The trap gets pointers into verify_state, so the shim and the trap work on the same fields: the
// trap finds there whether a call is running and which stack to resume on.
CallChecker::CallChecker()
    : trap_({&verify_state.in_call, &verify_state.saved_esp, verify_recover, &verify_state.fault,
             &verify_state.calls, verify_stack_limit}) {
    // Has to be set before the first call: it tells what the shim may read, and call goes by it
    // when filling the record.
    verify_state.can = shim_can();
}

CallRecord CallChecker::call(ConversionRoutine* routine, std::uint32_t value, BinaryText* out) {
    trap_.before_call();
    verify_call(routine, value, out);
    const VerifyState& s = verify_state;
    const bool mxcsr = s.can & CAN_MXCSR;
    // The unsigned difference of the two esp values turns into a signed change: 0x1FF8 after and
    // 0x2000 before give -8. Of the FNSTENV image, word 0 holds the control word after the call
    // and word 2 the tag word, both in their low 16 bits. What the processor cannot report is
    // entered as 0 on both sides, so that call_problem sees no change.
    return {s.ebx, s.esi, s.edi, s.ebp,
            static_cast<std::int32_t>(s.esp_after - s.saved_esp),
            s.stack_write, s.eflags, static_cast<std::uint16_t>(s.fpu_env[2]),
            s.fault.kind, s.fault.address, s.fault.eip, s.fault.write != 0,
            mxcsr ? s.mxcsr_before : 0, mxcsr ? s.mxcsr_after : 0,
            s.can & CAN_XINUSE ? s.xinuse & UPPER_HALVES : 0,
            static_cast<std::uint16_t>(s.control), static_cast<std::uint16_t>(s.fpu_env[0]),
            {s.segments[0], s.segments[1], s.segments[2], s.segments[3]},
            {s.segments_after[0], s.segments_after[1], s.segments_after[2], s.segments_after[3]}};
}

// Two fills are remembered: fill_ for the guard bands and text_fill_ for the text itself. They are
// equal until fill_text changes the second.
void GuardedText::refill(unsigned char fill) {
    fill_ = text_fill_ = fill;
    std::memset(area_, fill, sizeof area_);
}

// Leaves the guard bands and fill_ alone, so problem still finds stray writes there, while byte 32
// is compared with the new fill.
void GuardedText::fill_text(unsigned char fill) {
    text_fill_ = fill;
    std::memset(area_ + guard + offset_, fill, sizeof(BinaryText));
}

// The length is given explicitly, so the terminator is part of the result and does not cut it
// short.
std::string GuardedText::bytes() const {
    return std::string(reinterpret_cast<const char*>(area_ + guard + offset_), sizeof(BinaryText));
}

// Moving the text by offset_ shortens the band after it by as much. If the area had 192 bytes and
// the guard 64, offset 1 would leave 192 - 64 - 1 - 33 = 94 bytes to check behind the terminator.
std::optional<std::string> GuardedText::problem(std::uint32_t value, bool writes_terminator) const {
    return text_problem(area_ + offset_, guard, static_cast<int>(sizeof area_) - guard - offset_ - 33,
                        value, writes_terminator, fill_, text_fill_);
}

std::optional<std::string> check_routine(const Routine& routine) {
    // Static, so that a stray write beyond the guard bands lands in data, not in this frame.
    static GuardedText area;
    const CodeRange code{routine.name, reinterpret_cast<std::uintptr_t>(routine.entry),
                         code_bytes(routine)};
    CallChecker checker;
    // Makes one complete attempt: the whole area is filled afresh, so damage from an earlier call
    // is not charged to this one. The flag beside the problem tells whether the watchdog stopped
    // the routine.
    const auto problem_at = [&](std::uint32_t value, int offset, unsigned char fill) {
        area.place(offset);
        area.refill(fill);
        const CallRecord record = checker.call(routine.entry, value, area.text());
        std::optional<std::string> problem = call_problem(record, code, routine.traits.leaves_mmx_state);
        // The text is judged only after a clean call, since a routine that broke off may have left
        // it half written.
        if (!problem) problem = area.problem(value, routine.traits.writes_terminator);
        return std::pair{problem, record.fault == FaultKind::timeout};
    };
    constexpr int offsets = sizeof verification_offsets / sizeof *verification_offsets;
    const std::vector<std::uint32_t> values = verification_values();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Two fills in turn, neither a digit nor zero, so no stray store can match both; the
        // offsets in turn, so that every value meets a text at the boundary early.
        const unsigned char fill = i % 2 ? 0x5A : 0xA5;
        // Neighbouring values share an offset: i = 0 and 1 take the first, 2 and 3 the second. As
        // the fill changes with every i, each offset is met with both fills.
        const int offset = verification_offsets[i / 2 % offsets];
        auto [problem, timed_out] = problem_at(values[i], offset, fill);
        if (!problem) continue;
        std::string text_place;
        // The same value and fill are tried again at offset 0. If that passes, the failure depends
        // on where the text lies, and the message names the offset. A timeout is not repeated, as
        // it could cost the full waiting time again.
        if (offset != 0 && !timed_out && !problem_at(values[i], 0, fill).first)
            text_place = " into a text " + std::to_string(offset) + (offset == 1 ? " byte" : " bytes") +
                         " past a 64-byte boundary";
        if (timed_out) {
            // "did not return within 1 s (stopped at ...)" reads best with the value inside.
            const auto cut = problem->find(" (");
            // The cut is sure to exist, because timed_out is set for FaultKind::timeout alone and
            // its text has that parenthesis; without one, the second substr would throw.
            return problem->substr(0, cut) + " converting " + hex32(values[i]) + problem->substr(cut);
        }
        return "converting " + hex32(values[i]) + text_place + ": " + *problem;
    }
    return std::nullopt;
}
