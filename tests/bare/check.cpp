// The bare image's check of one routine: every value of the bare machine's list through
// checked_call, into texts at the contract's offsets, and what each call left judged: the
// kept registers, esp, the flags and segment registers and the stack above the arguments
// (checked_call's bits), then MXCSR, the x87 control word and tags, the vector registers'
// upper halves (their contents: an emulator's XINUSE need not tell) and the text and the bytes
// around it. The values a call is given are lamps-stats' checker's (contract_values.h).

#include <cstddef>
#include <cstdint>

#include "bare.h"
#include "contract_values.h"
#include "cpu.h"

extern "C" {
// What checked_call found, as bits.
enum CallFault : std::uint32_t {
    changed_ebx = 1, changed_esi = 2, changed_edi = 4, changed_ebp = 8, moved_esp = 16,
    left_direction_flag = 32, wrote_above_arguments = 64, left_alignment_check = 128,
    faulted = 256, changed_segments = 512,
};
std::uint32_t checked_call(ConversionRoutine* routine, std::uint32_t value, BinaryText* out);
// What the routine is given, new for each call.
extern CallGiven call_given;
// Every vector register as the routine left it (64 bytes each, of which the bytes from 16 up to
// call_vector_bytes are its upper half), and the registers' width: 16 (SSE), 32 (AVX) or 64
// (AVX-512).
extern unsigned char call_vectors[8][64];
extern std::uint32_t call_vector_bytes;
// XINUSE right after the call, where call_xinuse_readable (upper_state_readable) is set.
extern std::uint32_t call_xinuse;
extern std::uint32_t call_xinuse_readable;
}

namespace {

std::uint32_t mxcsr() {
    std::uint32_t word;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}
std::uint16_t x87_control_word() {
    std::uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}
// The x87 tag word: 0xFFFF with every register empty.
std::uint16_t x87_tags() {
    std::uint16_t environment[14];
    asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(environment));
    return environment[4];
}

// The text is placed at the contract's offsets of a 64-byte line, in turn, with a line of guard
// bytes on either side, checked after every call, and 1 KB more either side of those, checked
// after a routine's first and last calls (a stray store far from the text is made on every
// call).
constexpr unsigned char guard = TEXT_FILL;
constexpr std::uint32_t far_band = 1024, near_area = 64 * 4;
alignas(64) unsigned char area[far_band + near_area + far_band];
unsigned char* const near = area + far_band;
// The 16 KB above the routine's stack, beyond its guard words, checked as the far bands are.
constexpr std::uint32_t far_stack_bytes = 16384;

// The bare machine's values (contract_values.h).
constexpr std::uint32_t fixed_values[] = {BARE_FIXED_VALUES};
constexpr std::uint32_t fixed = sizeof fixed_values / sizeof fixed_values[0];
constexpr std::uint32_t value_count = fixed + 64 + 128 + BARE_RANDOM_VALUES;

std::uint32_t value_at(std::uint32_t n, std::uint32_t& random) {
    if (n < fixed) return fixed_values[n];
    n -= fixed;
    if (n < 64) return n < 32 ? 1u << n : ~(1u << (n - 32));
    n -= 64;
    if (n < 128) return (n & 15) << 4 * (n >> 4);
    random = random * 1664525u + 1013904223u;
    return random;
}

constexpr const char* wrong_text = "wrong text";
constexpr const char* upper_halves = "left the upper halves of the vector registers in use (VZEROUPPER)";

// The sequence of what the calls are given, as a checker of lamps-stats' starts it for each
// routine, and the routine's calls so far.
std::uint32_t junk_state = JUNK_SEED;
std::uint32_t calls = 0;

// The previous value's text, which every third call finds where its own goes, as the shared
// buffer holds between two calls.
unsigned char previous_text[33];

// The far bands around the text and the 16 KB above the routine's stack, filled before a
// routine's first call and read after its first and last.
void fill_far() {
    for (std::uint32_t n = 0; n < far_band; ++n) area[n] = area[far_band + near_area + n] = guard;
    auto* above = reinterpret_cast<std::uint32_t*>(const_cast<unsigned char*>(routine_stack_top_symbol));
    for (std::uint32_t n = 0; n < far_stack_bytes / 4; ++n) above[n] = STACK_GUARD_WORD;
}

const char* far_problem() {
    for (std::uint32_t n = 0; n < far_band; ++n)
        if (area[n] != guard || area[far_band + near_area + n] != guard) return "wrote outside its 33 bytes, far from them";
    const auto* above = reinterpret_cast<const std::uint32_t*>(routine_stack_top_symbol);
    for (std::uint32_t n = 0; n < far_stack_bytes / 4; ++n)
        if (above[n] != STACK_GUARD_WORD) return "wrote the caller's stack far above its arguments";
    return nullptr;
}

// The first vector register whose upper half is not clear, or none.
constexpr int no_register = -1;
int first_dirty_upper_half() {
    for (int n = 0; n < 8; ++n) {
        std::uint32_t bits = 0;
        for (std::uint32_t at = 16; at < call_vector_bytes; at += 4) {
            std::uint32_t word;
            __builtin_memcpy(&word, &call_vectors[n][at], 4);
            bits |= word;
        }
        if (bits != 0) return n;
    }
    return no_register;
}

// Checks one call; false after reporting the first thing that is wrong. last: the routine's
// last call, after which the far bands are read as after its first.
bool check_call(const Entry& entry, std::uint32_t value, std::uint32_t offset, bool upper_readable, bool last) {
    for (std::uint32_t n = 0; n < near_area; ++n) near[n] = guard;
    auto* text = reinterpret_cast<BinaryText*>(near + 64 + offset);
    const bool stale = calls % 3 == 2;
    if (stale) __builtin_memcpy(text, previous_text, entry.traits.writes_terminator ? 33 : 32);
    const unsigned char byte_32_before = reinterpret_cast<unsigned char*>(text)[32];
    const std::uint32_t mxcsr_before = mxcsr();
    const std::uint16_t control_before = x87_control_word();
    current.value = value;
    current.offset = offset;
    next_given(call_given, junk_state, calls == 0);
    call_fault[0] = 0;
    const std::uint32_t broke = checked_call(entry.routine, value, text);
    ++calls;
    if (entry.traits.leaves_mmx_state) asm volatile("emms");
    const char* problem = nullptr;
    int dirty_register = no_register;
    if (broke & faulted) problem = "";
    else if (broke & changed_ebx) problem = "changed ebx";
    else if (broke & changed_esi) problem = "changed esi";
    else if (broke & changed_edi) problem = "changed edi";
    else if (broke & changed_ebp) problem = "changed ebp";
    else if (broke & moved_esp) problem = "returned with esp elsewhere than after its arguments (ret 8)";
    else if (broke & left_direction_flag) problem = "left the direction flag set";
    else if (broke & left_alignment_check) problem = "left the alignment-check flag (AC) set";
    else if (broke & changed_segments) problem = "changed ds, es, fs or gs";
    else if (broke & wrote_above_arguments) problem = "wrote the caller's stack above its arguments";
    else if ((mxcsr() ^ mxcsr_before) & MXCSR_CONTROL_BITS) problem = "changed MXCSR's control bits";
    else if ((x87_control_word() ^ control_before) & X87_CONTROL_BITS) problem = "changed the x87 control word";
    else if (x87_tags() != 0xFFFF) problem = "left the x87 or MMX registers in use (EMMS)";
    else if (upper_readable && (call_xinuse & UPPER_HALVES) != 0) problem = upper_halves;
    else if ((dirty_register = first_dirty_upper_half()) != no_register) problem = upper_halves;
    if (problem == nullptr) {
        for (std::uint32_t n = 0; n < near_area; ++n) {
            const std::uint32_t at = n - 64 - offset;
            unsigned char expected = guard;
            if (at < 32) expected = static_cast<unsigned char>('0' + (value >> (31 - at) & 1));
            else if (at == 32) expected = entry.traits.writes_terminator ? 0 : byte_32_before;
            if (near[n] != expected) {
                problem = at <= 32 ? wrong_text : "wrote outside its 33 bytes";
                break;
            }
        }
    }
    if (problem == nullptr && (calls == 1 || last)) problem = far_problem();
    for (std::uint32_t at = 0; at < 32; ++at)
        previous_text[at] = static_cast<unsigned char>('0' + (value >> (31 - at) & 1));
    previous_text[32] = 0;
    if (problem == nullptr) return true;
    // The next routine starts from the state this one should have left.
    asm volatile("emms\n\tldmxcsr %0\n\tfldcw %1" : : "m"(mxcsr_before), "m"(control_before));
    put(entry.name);
    put(": wrong:");
    put_call();
    if (stale && problem == wrong_text) put(" into a text that held the previous value's");
    put(": ");
    if (broke & faulted) put_call_fault();
    put(problem);
    if (dirty_register != no_register) {
        put(": ");
        put(call_vector_bytes == 64 ? "zmm" : "ymm");
        put(static_cast<char>('0' + dirty_register));
        put(" is not clear above its low 128 bits");
    }
    if (problem == wrong_text) {
        put(": \"");
        for (std::uint32_t at = 0; at < 32; ++at) {
            const unsigned char c = near[64 + offset + at];
            if (c == '0' || c == '1') {
                put(static_cast<char>(c));
            } else {
                put("\\x");
                put("0123456789ABCDEF"[c >> 4]);
                put("0123456789ABCDEF"[c & 15]);
            }
        }
        put("\", byte 32 ");
        put_hex(near[64 + offset + 32], 2);
    }
    put("\n");
    return false;
}

}  // namespace

void prepare_checked_calls(std::uint32_t features, bool upper_readable) {
    call_vector_bytes = features & cpu_avx512f ? 64 : features & cpu_avx ? 32 : 16;
    call_xinuse_readable = upper_readable;
}

bool check_routine(const Entry& entry, bool upper_readable) {
    std::uint32_t random = VERIFICATION_SEED;
    bool good = true;
    calls = 0;
    junk_state = JUNK_SEED;
    fill_far();
    for (std::uint32_t n = 0; good && n < value_count; ++n)
        good = check_call(entry, value_at(n, random), text_offsets[n % text_offset_count], upper_readable,
                          n + 1 == value_count);
    if (good && calls != value_count) {
        // Only a store over the check's own state ends the loop early without a fault.
        put(entry.name);
        put(": wrong: the check made ");
        put_decimal(calls);
        put(" of its ");
        put_decimal(value_count);
        put(" calls: something wrote over its own state\n");
        good = false;
    }
    if (!good) return false;
    put(entry.name);
    put(": verified (");
    put_decimal(calls);
    put(" values, texts at offsets ");
    for (int i = 0; i < text_offset_count; ++i) {
        put(i == 0 ? "" : i + 1 == text_offset_count ? " and " : ", ");
        put_decimal(text_offsets[i]);
    }
    put(" of a 64-byte line)\n");
    return true;
}
