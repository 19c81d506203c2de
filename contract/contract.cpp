#include "contract.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <utility>

#include "cpu.h"
#include "pages.h"

static_assert(offsetof(VerifyState, in_call) == VS_IN_CALL);
static_assert(offsetof(VerifyState, routine) == VS_ROUTINE);
static_assert(offsetof(VerifyState, ebx) == VS_EBX && offsetof(VerifyState, ebp) == VS_EBP);
static_assert(offsetof(VerifyState, esp_after) == VS_ESP_AFTER);
static_assert(offsetof(VerifyState, eflags) == VS_EFLAGS);
static_assert(offsetof(VerifyState, fpu_env) == VS_FPU_ENV);
static_assert(offsetof(VerifyState, control) == VS_CONTROL);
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
static_assert(offsetof(VerifyState, usable) == VS_USABLE);
static_assert(offsetof(VerifyState, calls) == VS_CALLS);
static_assert(offsetof(VerifyState, segments) == VS_SEGMENTS);
static_assert(UPPER_HALVES == xinuse_upper_halves);
static_assert(offsetof(VerifyState, segments_after) == VS_SEGMENTS_AFTER);
static_assert(static_cast<std::uint32_t>(FaultKind::stray_recovery) == FAULT_STRAY_RECOVERY);
static_assert(offsetof(VerifyState, given) == VS_GIVEN);
static_assert(sizeof(VerifyState) == VS_SIZE);
static_assert(CLOSED_BYTES % page_bytes == 0 && TEXT_PAGE_BYTES == page_bytes);
static_assert(TEXT_LINE % 64 == 0 && TEXT_LINE + 64 + 33 <= TEXT_PAGE_BYTES);

namespace {

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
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
const char* register_holding(const CallRecord& r, std::uint32_t value) {
    const struct {
        const char* name;
        std::uint32_t value;
    } loaded[] = {
        {"ebx", r.known[0]}, {"esi", r.known[1]}, {"edi", r.known[2]}, {"ebp", r.known[3]},
        {"eax", r.junk[0]},  {"ecx", r.junk[1]},  {"edx", r.junk[2]},
    };
    for (const auto& reg : loaded)
        if (reg.value == value) return reg.name;
    return nullptr;
}

// A floating-point exception's kind in words, from its fp_ flags (faults.h); the first that
// the unit reports in its order of priority.
std::string fp_kind(std::uint32_t flags) {
    if (flags & fp_stack) return " (an x87 stack overflow or underflow)";
    if (flags & fp_invalid) return " (an invalid operation)";
    if ((flags & (fp_denormal | fp_underflow)) == (fp_denormal | fp_underflow))
        return " (underflow or a denormal operand)";
    if (flags & fp_denormal) return " (a denormal operand)";
    if (flags & fp_divide_by_zero) return " (division by zero)";
    if (flags & fp_overflow) return " (overflow)";
    if (flags & fp_underflow) return " (underflow)";
    if (flags & fp_inexact) return " (an inexact result)";
    return "";
}

// The segment register that the instruction at eip names by an override prefix, fs or gs
// (the others are flat), or none. Read only within the routine's own code.
const char* segment_override(const CallRecord& r, const CodeRange& code) {
    if (r.fault_eip < code.start || !code.bytes || r.fault_eip - code.start >= static_cast<std::uint32_t>(*code.bytes))
        return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(static_cast<std::uintptr_t>(r.fault_eip));
    const std::uint32_t left = static_cast<std::uint32_t>(*code.bytes) - (r.fault_eip - static_cast<std::uint32_t>(code.start));
    for (std::uint32_t i = 0; i < left && i < 4; ++i) {
        switch (bytes[i]) {
        case 0x64: return "fs";
        case 0x65: return "gs";
        case 0x26: case 0x2E: case 0x36: case 0x3E:  // the other segments
        case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:  // size, lock and repeat
            continue;
        default: return nullptr;
        }
    }
    return nullptr;
}

std::string outside_text(int low, int high, bool before);

// A fault in the closed pages around the text or above the guard words, named by where it
// landed.
std::string stray_text(const CallRecord& r, const CodeRange& code) {
    const std::string by = std::string(r.fault_write ? " (the store at " : " (the load at ") + where(code, r.fault_eip) + ")";
    if (r.stray == StrayAccess::stack)
        return std::string(r.fault_write ? "wrote" : "read") + " the caller's stack at [esp+" +
               std::to_string(r.stray_offset) + "] (as at entry), above its arguments at [esp+4] and [esp+8]" + by;
    std::string text = outside_text(r.stray_offset, r.stray_offset, r.stray_offset < 0);
    if (!r.fault_write) text.replace(0, 5, "read");
    return text + by;
}

std::string fault_text(const CallRecord& r, const CodeRange& code) {
    const std::string at = " at " + where(code, r.fault_eip);
    const bool access = r.fault == FaultKind::access_violation || r.fault == FaultKind::protection;
    const char* segment = access ? segment_override(r, code) : nullptr;
    const std::string through =
        segment ? std::string(" (an access through ") + segment + ", a segment override; " + segment + " holds " +
                      hex16(r.segments_before[segment[0] == 'f' ? 2 : 3]) + " here)"
                : "";
    switch (r.fault) {
    case FaultKind::access_violation:
        // ret 8 with a pushed register still on the stack returns to the register's value,
        // which is no code: the fetch faults there.
        if (r.fault_eip == r.fault_address)
            if (const char* name = register_holding(r, r.fault_eip))
                return "returned to " + hex32(r.fault_eip) + ", the value " + name +
                       " held: a push without its pop?";
        if (r.stray != StrayAccess::none) return stray_text(r, code);
        return std::string("access violation ") + (r.fault_write ? "writing" : "reading") +
               " address " + hex32(r.fault_address) + at + through;
    case FaultKind::illegal_instruction:
        return "illegal instruction" + at + " (an instruction this CPU does not have?)";
    case FaultKind::bus_error:
        // The system names no address for an alignment-check fault.
        if (r.fault_address == 0)
            return "bus error" + at + " (a misaligned access with the alignment-check flag set?)";
        return "bus error at address " + hex32(r.fault_address) + at;
    case FaultKind::arithmetic:
        return "division fault (divided by zero, or the quotient overflowed)" + at;
    case FaultKind::x87_exception:
        return "x87 floating-point exception" + fp_kind(r.fault_address) + at +
               " (unmasked in the x87 control word)";
    case FaultKind::sse_exception:
        return "SSE floating-point exception" + fp_kind(r.fault_address) + at + " (unmasked in MXCSR)";
    case FaultKind::overflow:
        return "overflow trap: into with the overflow flag set" + at;
    case FaultKind::protection:
        if (segment) return "protection fault" + at + through;
        return "protection fault" + at +
               " (an aligned access such as movdqa at a misaligned address, a privileged "
               "instruction, or an access beyond a segment's limit)";
    case FaultKind::stack_overflow:
        return "stack overflow" + at + " (it used up the " + std::to_string(ROUTINE_STACK_BYTES / 1024) +
               " KB of stack it is given)";
    case FaultKind::single_step:
        // Set just before its return, the flag traps after the ret, in the caller.
        if (r.fault_eip == static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(verify_returned))) {
            if (r.trap_set_at != 0)
                return "set the trap flag at " + where(code, r.trap_set_at) +
                       ", just before its return: a single-step trap in the caller (leave TF clear)";
            return "set the trap flag: a single-step trap right after its return (leave TF clear)";
        }
        return "set the trap flag: a single-step trap" + at + " (leave TF clear)";
    case FaultKind::breakpoint:
        return "hit a breakpoint (int3)" + at;
    case FaultKind::debug_trap:
        return "hit a debug trap (icebp, int1)" + at;
    case FaultKind::stray_recovery:
        return "jumped into the checker's recovery instead of returning";
    case FaultKind::timeout:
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
    // The usual case, every byte as it was, compared in blocks: a text page holds 4 KB of them
    // at every call.
    static unsigned char filled[1024];
    if (filled[0] != fill || filled[sizeof filled - 1] != fill) std::memset(filled, fill, sizeof filled);
    bool same = true;
    for (int at = from; same && at < to; at += static_cast<int>(sizeof filled))
        same = std::memcmp(text + at, filled, std::min<std::size_t>(sizeof filled, to - at)) == 0;
    if (same) return std::nullopt;
    std::optional<std::pair<int, int>> changed;
    for (int offset = from; offset < to; ++offset) {
        if (text[offset] == fill) continue;
        if (!changed) changed.emplace(offset, offset);
        changed->second = offset;
    }
    return changed;
}

}  // namespace

std::string shown_text(const unsigned char* text, int length) {
    std::string result;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = text[i];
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

std::optional<std::string> call_problem(const CallRecord& r, const CodeRange& code,
                                        bool leaves_mmx_state) {
    if (r.fault != FaultKind::none) return fault_text(r, code);
    if (r.esp_change != 0) return esp_text(r.esp_change);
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
        {"ebx", r.known[0], r.ebx},
        {"esi", r.known[1], r.esi},
        {"edi", r.known[2], r.edi},
        {"ebp", r.known[3], r.ebp},
    };
    std::string changed;
    for (const auto& reg : registers) {
        if (reg.before == reg.after) continue;
        changed += changed.empty() ? "changed " : "; changed ";
        changed += std::string(reg.name) + ": " + hex32(reg.before) + " before the call, " +
                   hex32(reg.after) + " after";
    }
    if (!changed.empty()) return changed + " (ebx, esi, edi and ebp must be preserved)";
    if (r.eflags & 0x400) return std::string("left the direction flag set (clear it with cld before returning)");
    // Where the system turns alignment checks on, as Linux does, the caller's misaligned
    // accesses would fault from then on.
    if (r.eflags & 0x40000)
        return std::string("left the alignment-check flag (AC) set: the caller's misaligned accesses fault "
                           "from then on (clear it before returning)");
    if (r.tag_word != 0xFFFF && !leaves_mmx_state) {
        // Two tag bits per register, 3 for empty. An MMX instruction marks all eight in use;
        // fewer are values a routine loaded onto the x87 stack and did not pop.
        int in_use = 0;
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
    if ((r.x87_control_before ^ r.x87_control_after) & X87_CONTROL_BITS) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "changed the x87 control word: 0x%04X before the call, 0x%04X after (put it back as "
                      "it was)",
                      r.x87_control_before, r.x87_control_after);
        return text;
    }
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
    if (r.upper_halves & UPPER_HALVES)
        return std::string("left the upper halves of the vector registers in use (end with VZEROUPPER)");
    // The control bits (masks, rounding, flush to zero, denormals are zero) are the caller's; the
    // exception flags below them are anyone's to raise.
    if ((r.mxcsr_before ^ r.mxcsr_after) & MXCSR_CONTROL_BITS) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "changed MXCSR: 0x%04X before the call, 0x%04X after (put back its control bits)",
                      static_cast<unsigned>(r.mxcsr_before), static_cast<unsigned>(r.mxcsr_after));
        return text;
    }
    return std::nullopt;
}

std::optional<std::string> text_problem(const unsigned char* area, int guard, int after,
                                        std::uint32_t value, bool writes_terminator,
                                        unsigned char fill, unsigned char byte_32_before) {
    const unsigned char* text = area + guard;
    if (const auto changed = changed_bytes(text, -guard, 0, fill))
        return outside_text(changed->first, changed->second, true);
    if (const auto changed = changed_bytes(text, 33, 33 + after, fill))
        return outside_text(changed->first, changed->second, false);

    char message[200];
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
        return "wrong text: expected \"" + expected + "\", produced \"" + shown_text(text, 32) +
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

std::vector<std::uint32_t> verification_values() {
    std::vector<std::uint32_t> values = {VERIFICATION_FIXED_VALUES};
    for (int bit = 0; bit < 32; ++bit) {
        values.push_back(1u << bit);
        values.push_back(~(1u << bit));
    }
    for (int nibble = 0; nibble < 8; ++nibble) {
        for (std::uint32_t n = 1; n < 16; ++n) {
            values.push_back(n << 4 * nibble);
            values.push_back(~(n << 4 * nibble));
        }
    }
    std::uint32_t state = VERIFICATION_SEED;
    for (int i = 0; i < VERIFICATION_RANDOM_VALUES; ++i) values.push_back(next_random(state));
    return values;
}

namespace {

// What the shim may read and load on this processor: MXCSR and xmm0-7 where there is SSE
// (CPUID 1, EDX bit 25), mm0-7 where MMX (EDX bit 23), the state in use where XGETBV reports it
// truly, VZEROUPPER where the system saves the AVX state, k0-7 where it saves AVX-512's opmask.
std::uint32_t usable_state() {
    if (cpuid(0).eax < 1) return 0;
    const CpuidRegisters leaf1 = cpuid(1);
    const std::uint64_t saved = leaf1.ecx >> 27 & 1 ? xgetbv(0) : 0;
    const bool avx = (leaf1.ecx >> 28 & 1) && (saved & 6) == 6;
    const bool avx512 = avx && cpuid(0).eax >= 7 && (cpuid(7).ebx >> 16 & 1) && (saved & 0xE0) == 0xE0;
    return (leaf1.edx >> 25 & 1 ? USABLE_MXCSR | USABLE_SSE : 0) | (leaf1.edx >> 23 & 1 ? USABLE_MMX : 0) |
           (upper_state_readable() ? USABLE_XINUSE : 0) | (avx ? USABLE_AVX : 0) | (avx512 ? USABLE_OPMASK : 0);
}

std::uintptr_t address_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

CallChecker::CallChecker()
    : trap_({&verify_state.in_call, &verify_state.saved_esp, verify_recover, &verify_state.fault,
             &verify_state.calls, verify_stack_limit}) {
    verify_state.usable = usable_state();
    close_pages(verify_closed_above, sizeof verify_closed_above);
    close_pages(verify_closed_after, sizeof verify_closed_after);
}

CallChecker::~CallChecker() {
    open_pages(verify_closed_above, sizeof verify_closed_above);
    open_pages(verify_closed_after, sizeof verify_closed_after);
}

void CallChecker::shim_call(ConversionRoutine* routine, std::uint32_t value, BinaryText* out, bool trace) {
    VerifyState& s = verify_state;
    // The first call's values are contract_values.h's, so that the messages of a routine wrong
    // on every call name them; each later call gets new ones, so that a routine can neither
    // count on what a register, a flag or the stack below it held nor recognise the checker.
    next_given(s.given, junk_state_, calls_++ == 0);
    if (trace) s.given.flags |= 0x100;
    trap_.before_call();
    verify_call(routine, value, out);
}

CallRecord CallChecker::call(ConversionRoutine* routine, std::uint32_t value, BinaryText* out) {
    const VerifyState& s = verify_state;
    shim_call(routine, value, out, false);
    const bool mxcsr = s.usable & USABLE_MXCSR;
    CallRecord record{s.ebx, s.esi, s.edi, s.ebp,
                      static_cast<std::int32_t>(s.esp_after - s.saved_esp),
                      s.stack_write, s.eflags, static_cast<std::uint16_t>(s.fpu_env[2]),
                      s.fault.kind, s.fault.address, s.fault.eip, s.fault.write != 0,
                      mxcsr ? s.mxcsr_before : 0, mxcsr ? s.mxcsr_after : 0,
                      s.usable & USABLE_XINUSE ? s.xinuse & UPPER_HALVES : 0,
                      static_cast<std::uint16_t>(s.control), static_cast<std::uint16_t>(s.fpu_env[0]),
                      {s.segments[0], s.segments[1], s.segments[2], s.segments[3]},
                      {s.segments_after[0], s.segments_after[1], s.segments_after[2], s.segments_after[3]},
                      {s.given.known[0], s.given.known[1], s.given.known[2], s.given.known[3]},
                      {s.given.junk[0], s.given.junk[1], s.given.junk[2]}};
    // An access that faulted in the closed pages (not a jump there: its address is no eip).
    if (record.fault == FaultKind::access_violation && record.fault_address != record.fault_eip) {
        const std::uintptr_t address = record.fault_address;
        const std::uintptr_t above = address_of(verify_closed_above), after = address_of(verify_closed_after);
        if (address - above < CLOSED_BYTES) {
            record.stray = StrayAccess::stack;
            record.stray_offset = static_cast<std::int32_t>(address - (s.saved_esp - 12));
        } else if (address - (above + CLOSED_BYTES) < CLOSED_BYTES || address - after < CLOSED_BYTES) {
            record.stray = StrayAccess::text;
            record.stray_offset = static_cast<std::int32_t>(address - address_of(out));
        }
    }
    // Set just before the return, the trap flag traps in the checker: the same call again, one
    // step at a time, shows where the routine set it, the instruction before its last.
    const auto returned = static_cast<std::uint32_t>(address_of(reinterpret_cast<const void*>(verify_returned)));
    if (record.fault == FaultKind::single_step && record.fault_eip == returned) {
        StepTrace trace{0, 0xFFFFFFFF, returned, 0, 0};
        follow_steps(&trace);
        shim_call(routine, value, out, true);
        follow_steps(nullptr);
        record.trap_set_at = trace.before_last;
    }
    return record;
}

GuardedText::GuardedText(unsigned char fill) : GuardedText(own_, sizeof own_, guard, fill) {}

GuardedText::GuardedText(unsigned char* area, int size, int line, unsigned char fill)
    : area_(area), size_(size), line_(line) {
    refill(fill);
}

GuardedText GuardedText::in_checker_page(unsigned char fill) {
    return GuardedText(verify_text_page, TEXT_PAGE_BYTES, TEXT_LINE, fill);
}

void GuardedText::refill(unsigned char fill) {
    fill_ = byte_32_before_ = fill;
    std::memset(area_, fill, size_);
}

void GuardedText::fill_text(unsigned char fill) {
    byte_32_before_ = fill;
    std::memset(area_ + line_ + offset_, fill, sizeof(BinaryText));
}

void GuardedText::put_text(const std::string& bytes) {
    std::memcpy(area_ + line_ + offset_, bytes.data(), std::min(bytes.size(), sizeof(BinaryText)));
    if (bytes.size() > 32) byte_32_before_ = static_cast<unsigned char>(bytes[32]);
}

std::string GuardedText::bytes() const {
    return std::string(reinterpret_cast<const char*>(area_ + line_ + offset_), sizeof(BinaryText));
}

std::optional<std::string> GuardedText::problem(std::uint32_t value, bool writes_terminator) const {
    const int before = line_ + offset_;
    return text_problem(area_, before, size_ - before - 33, value, writes_terminator, fill_, byte_32_before_);
}

std::optional<std::string> check_routine(const Routine& routine) {
    // The shim's text page, between pages closed to the routine while the checker lives.
    GuardedText area = GuardedText::in_checker_page();
    const CodeRange code{routine.name, reinterpret_cast<std::uintptr_t>(routine.entry),
                         code_bytes(routine)};
    const bool terminates = routine.traits.writes_terminator;
    CallChecker checker;
    // old: the text the routine finds, the previous value's where it is given.
    const auto problem_at = [&](std::uint32_t value, int offset, unsigned char fill, const std::string* old) {
        area.place(offset);
        area.refill(fill);
        if (old) area.put_text(*old);
        const CallRecord record = checker.call(routine.entry, value, area.text());
        std::optional<std::string> problem = call_problem(record, code, routine.traits.leaves_mmx_state);
        if (!problem) problem = area.problem(value, terminates);
        return std::pair{problem, record.fault == FaultKind::timeout};
    };
    const std::vector<std::uint32_t> values = verification_values();
    std::string previous;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Two fills in turn, neither a digit nor zero, so no stray store can match both; the
        // offsets in turn, so that every value meets a text at the boundary early. Every third
        // call finds the previous value's right text there instead of the fill (its terminator
        // too, where the routine writes one), as the shared buffer holds between two calls: a
        // routine that skips work when it sees a text already there shows.
        const unsigned char fill = i % 2 ? TEXT_FILL_OTHER : TEXT_FILL;
        const int offset = text_offsets[i / 2 % text_offset_count];
        const std::string given = i % 3 == 2 ? previous : std::string();
        const std::string* old = given.empty() ? nullptr : &given;
        auto [problem, timed_out] = problem_at(values[i], offset, fill, old);
        previous = reference_text(values[i]) + (terminates ? std::string(1, '\0') : std::string());
        if (!problem) continue;
        // What the failure needs, found by calling again without it: the text off the 64-byte
        // boundary, or the previous value's text in the buffer.
        std::string text_place;
        if (offset != 0 && !timed_out && !problem_at(values[i], 0, fill, old).first)
            text_place = " into a text " + std::to_string(offset) + (offset == 1 ? " byte" : " bytes") +
                         " past a 64-byte boundary";
        else if (old && !timed_out && !problem_at(values[i], offset, fill, nullptr).first)
            text_place = " into a text that held the previous value's";
        if (timed_out) {
            // "did not return within 1 s (stopped at ...)" reads best with the value inside.
            const auto cut = problem->find(" (");
            return problem->substr(0, cut) + " converting " + hex32(values[i]) + problem->substr(cut);
        }
        return "converting " + hex32(values[i]) + text_place + ": " + *problem;
    }
    return std::nullopt;
}
