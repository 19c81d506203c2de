// Verifies the routines in assembly of a hand_written.def on a bare machine that an emulator
// models, such as Bochs as a processor with AVX-512 and GFNI: the check for routines that
// neither the build machine nor qemu-user can run. No system and no C++ library: the image
// boots (boot.S), and this reports one line per routine on the emulator's debug port 0xE9:
//
//   dw2binGfni: verified (10204 values, texts at offsets 0, 1, 17 and 63 of a 64-byte line)
//   plantedEbx: wrong: converting 0xF83E0FF0 at offset 0: changed ebx
//   plantedIllegal: wrong: converting 0xF83E0FF0 at offset 0: invalid opcode (#UD) at
//   plantedIllegal+0x00
//   dw2binGfni: not supported (needs CPU features 0x00040000, cpu.h's bits)
//
// and last "done: V verified, W wrong, U not supported". Each call goes through checked_call,
// which runs the routine on a stack of its own with the arguments only where the contract puts
// them and junk, new for each call, in every other register it need not keep, and sees the
// kept registers, esp, the direction and alignment-check flags, the segment registers and the
// stack above the arguments; a fault inside the routine comes back to the check as the call's
// result. Here the text, the bytes around it, MXCSR, the x87 control word and tags, and the
// vector registers' upper halves (their contents: an emulator's XINUSE need not tell) are
// checked. A fault outside a call ("fault: ...") ends the run.
//
// With PLANTED_LIST defined the image checks the planted routines of tests/contract/planted.def
// instead, the list lamps-stats' checker is tested with; a routine the list marks "not run"
// here is only named.

#include <cstddef>
#include <cstdint>

#include "convert.h"
#include "cpu.h"
#include "seams.h"
#include "traits.h"

extern "C" {
#ifdef PLANTED_LIST
#define PLANTED(name, ...) CONVERSION_ROUTINE(name);
#include "planted.def"
#undef PLANTED
#else
#define HAND_WRITTEN(name, ...) CONVERSION_ROUTINE(name);
#define WRITTEN_IN_CPP(name, ...)
#include "hand_written.def"
#undef HAND_WRITTEN
#undef WRITTEN_IN_CPP
#endif

// The top of the routines' stack (image.ld).
extern const unsigned char routine_stack_top_symbol[] asm("routine_stack_top");

// What checked_call found, as bits.
enum CallFault : std::uint32_t {
    changed_ebx = 1, changed_esi = 2, changed_edi = 4, changed_ebp = 8, moved_esp = 16,
    left_direction_flag = 32, wrote_above_arguments = 64, left_alignment_check = 128,
    faulted = 256, changed_segments = 512,
};
std::uint32_t checked_call(ConversionRoutine* routine, std::uint32_t value, BinaryText* out);
// checked_call's vector state: the junk it loads before each call (xmm0-7, then k0-7 as
// words), every vector register as the routine left it (64 bytes each, of which the upper 48
// or 16 are the upper halves), and what the processor has (0 SSE, 1 AVX, 2 AVX-512).
extern unsigned char call_junk[144];
// What the routine is given: ebx, esi, edi and ebp (known), eax, ecx, edx and the flags (junk).
extern std::uint32_t call_entry[8];
// The fault that ended a call (the bit faulted): vector (0x100: none, the routine jumped to the
// recovery), error code, eip, esp.
extern std::uint32_t call_fault[4];
extern unsigned char call_vectors[8][64];
extern std::uint32_t call_state;
// XINUSE right after the call, where call_xinuse_readable (upper_state_readable) is set.
extern std::uint32_t call_xinuse;
extern std::uint32_t call_xinuse_readable;
std::uint32_t affine_probe(const std::uint64_t* matrix, std::uint32_t x, std::uint32_t form);

// The addresses of the immediates of the routines' GF2P8AFFINEQB instructions, then 0: written
// into the image by the test that boots it, which reads them from the linked image's code. In
// .data, not .bss, so that the image file holds it.
__attribute__((section(".data"))) std::uint32_t affine_immediates[64] = {};
void fault_report(std::uint32_t vector, std::uint32_t error_code, std::uint32_t eip, std::uint32_t esp);

// What the compiler may call for a loop that clears or copies; string instructions, so that
// the compiler cannot turn their own loops into calls of themselves.
void* memset(void* to, int byte, std::size_t n) {
    void* p = to;
    asm volatile("rep stosb" : "+D"(p), "+c"(n) : "a"(byte) : "memory");
    return to;
}
void* memcpy(void* to, const void* from, std::size_t n) {
    void* p = to;
    asm volatile("rep movsb" : "+D"(p), "+S"(from), "+c"(n) : : "memory");
    return to;
}
}

namespace {

struct Entry {
    const char* name;
    ConversionRoutine* routine;
    const unsigned char* end;
    std::uint32_t needs;
    Traits traits;
    // The planted list's line for this check (planted.def); one that starts "not run" is not
    // called here, and the line says why.
    const char* bare = nullptr;
};

constexpr Entry routines[] = {
#ifdef PLANTED_LIST
#define PLANTED(name, needs, message, bare, ...) {#name, name, name##_end, needs, Traits{__VA_ARGS__}, bare},
#include "planted.def"
#undef PLANTED
#else
#define HAND_WRITTEN(name, table_bytes, needs, ...) {#name, name, name##_end, needs, Traits{__VA_ARGS__}},
#define WRITTEN_IN_CPP(name, ...)
#include "hand_written.def"
#undef HAND_WRITTEN
#undef WRITTEN_IN_CPP
#endif
};

void put(char c) { asm volatile("out 0xE9, al" : : "a"(c)); }
void put(const char* text) {
    while (*text) put(*text++);
}
void put_hex(std::uint32_t value, int digits = 8) {
    put("0x");
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) put("0123456789ABCDEF"[value >> shift & 15]);
}
void put_decimal(std::uint32_t value) {
    char text[11];
    int n = 0;
    do text[n++] = static_cast<char>('0' + value % 10);
    while (value /= 10);
    while (n) put(text[--n]);
}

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

// The text is placed at these offsets of a 64-byte line, in turn, with a line of guard bytes
// on either side, checked after every call, and 1 KB more either side of those, checked after
// a routine's first and last calls (a stray store far from the text is made on every call).
constexpr std::uint32_t offsets[] = {0, 1, 17, 63};
constexpr std::uint32_t offset_count = sizeof offsets / sizeof offsets[0];
constexpr unsigned char guard = 0xA5;
constexpr std::uint32_t far_band = 1024, near_area = 64 * 4;
alignas(64) unsigned char area[far_band + near_area + far_band];
unsigned char* const near = area + far_band;
// The 16 KB above the routine's stack, beyond its guard words, checked as the far bands are.
constexpr std::uint32_t far_stack_bytes = 16384;
constexpr std::uint32_t far_stack_word = 0x6A6A6A6A;

// The values: the loop's two, the extremes and patterns, every single bit set and clear,
// every nibble value at every place, then pseudo-random ones.
constexpr std::uint32_t fixed_values[] = {
    benchmark_value_1, benchmark_value_2, 0, 0xFFFFFFFF, 0x80000000, 1, 0xAAAAAAAA, 0x55555555,
    0x12345678, 0x87654321, 0xF700FF00, 0x00FF00FF,
};
constexpr std::uint32_t fixed = sizeof fixed_values / sizeof fixed_values[0];
constexpr std::uint32_t random_values = 10000;
constexpr std::uint32_t value_count = fixed + 64 + 128 + random_values;

std::uint32_t value_at(std::uint32_t n, std::uint32_t& random) {
    if (n < fixed) return fixed_values[n];
    n -= fixed;
    if (n < 64) return n < 32 ? 1u << n : ~(1u << (n - 32));
    n -= 64;
    if (n < 128) return (n & 15) << 4 * (n >> 4);
    random = random * 1664525u + 1013904223u;
    return random;
}

// What GF2P8AFFINEQB gives here against its definition: each result bit i is the parity of
// the matrix's byte 7 - i AND x, exclusive-or bit i of the immediate. Bochs 2.7 inverts every
// bit of the result; then flipping the immediate undoes it exactly.
enum class Affine { as_defined, inverted, otherwise };

std::uint32_t affine_defined(std::uint64_t matrix, std::uint32_t x, std::uint32_t immediate) {
    std::uint32_t result = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint32_t bits = static_cast<std::uint32_t>(matrix >> 8 * (7 - i)) & x & 0xFF;
        bits ^= bits >> 4;
        bits ^= bits >> 2;
        bits ^= bits >> 1;
        result |= (bits & 1) << i;
    }
    return result ^ immediate;
}

Affine affine_here(std::uint32_t features) {
    // affine_probe.S's forms: 0 to 2 need AVX, 3 and 4 AVX2 as well (a ymm register), 5 to 8
    // AVX512F, BW and VL.
    const std::uint32_t avx512 = cpu_avx512f | cpu_avx512bw | cpu_avx512vl;
    const std::uint32_t forms = (features & avx512) == avx512 ? 9 : features & cpu_avx2 ? 5 : 3;
    std::uint32_t random = 0x9E3779B9;
    std::uint32_t as_defined = 0, inverted = 0, tries = 0;
    for (int n = 0; n < 300; ++n) {
        random = random * 1664525u + 1013904223u;
        const std::uint64_t matrix = std::uint64_t{random} << 32 | (random * 2654435761u);
        const std::uint32_t x = random >> 24;
        for (std::uint32_t form = 0; form < forms; ++form, ++tries) {
            const std::uint32_t expected = affine_defined(matrix, x, form == 1 || form == 4 ? 0x5A : 0);
            const std::uint32_t got = affine_probe(&matrix, x, form);
            as_defined += got == expected;
            inverted += got == (expected ^ 0xFF);
        }
    }
    return as_defined == tries ? Affine::as_defined : inverted == tries ? Affine::inverted : Affine::otherwise;
}

// Where the emulator's GF2P8AFFINEQB is inverted, flips the routines' affine immediates and
// says so; where it is neither right nor inverted, takes GFNI away. Returns the features.
std::uint32_t settle_gfni(std::uint32_t features) {
    if ((features & (cpu_gfni | cpu_avx)) != (cpu_gfni | cpu_avx)) return features;
    switch (affine_here(features)) {
    case Affine::as_defined:
        return features;
    case Affine::inverted: {
        std::uint32_t flipped = 0;
        for (std::uint32_t address : affine_immediates) {
            if (address == 0) break;
            volatile auto* immediate = reinterpret_cast<volatile unsigned char*>(address);
            *immediate = *immediate ^ 0xFF;
            ++flipped;
        }
        put("GF2P8AFFINEQB here inverts every bit of its result (an emulator's fault): the ");
        put_decimal(flipped);
        put(" immediates of the routines' affine steps are flipped to undo it\n");
        return features;
    }
    case Affine::otherwise:
        break;
    }
    put("GF2P8AFFINEQB here is neither as defined nor inverted: the routines that need GFNI are not run\n");
    return features & ~cpu_gfni;
}

// Whether text starts with prefix.
bool memcmp_prefix(const char* text, const char* prefix) {
    while (*prefix)
        if (*text++ != *prefix++) return false;
    return true;
}

// The routine and the call that runs, for the fault report.
const Entry* current = nullptr;
std::uint32_t current_value = 0;
std::uint32_t current_offset = 0;

void put_call() {
    put(" converting ");
    put_hex(current_value);
    put(" at offset ");
    put_decimal(current_offset);
}

constexpr const char* wrong_text = "wrong text";
constexpr const char* upper_halves = "left the upper halves of the vector registers in use (VZEROUPPER)";

// The junk's generator, the calls checked, and the register found dirty (8: none).
std::uint32_t junk = 0x6C078965;
std::uint32_t calls = 0;
std::uint32_t dirty_register = 8;

std::uint32_t next_junk() {
    junk = junk * 1664525u + 1013904223u;
    return junk ^ junk >> 16;
}

// The previous value's text, which every third call finds where its own goes, as the shared
// buffer holds between two calls.
unsigned char previous_text[33];

const char* const vector_names[] = {
    "divide error (#DE)", "debug (#DB)", "NMI", "breakpoint (#BP)", "overflow (#OF)",
    "bound (#BR)", "invalid opcode (#UD)", "device not available (#NM)", "double fault (#DF)",
    "coprocessor segment overrun", "invalid TSS (#TS)", "segment not present (#NP)",
    "stack fault (#SS)", "general protection (#GP)", "page fault (#PF)", "reserved",
    "x87 error (#MF)", "alignment check (#AC)", "machine check (#MC)", "SIMD exception (#XM)",
};

void put_vector(std::uint32_t vector) {
    if (vector < sizeof vector_names / sizeof vector_names[0]) put(vector_names[vector]);
    else put_hex(vector, 2);
}

// Where an eip lies: in the current routine (name+0x1B), or outside it.
void put_place(std::uint32_t eip) {
    const auto at = reinterpret_cast<std::uintptr_t>(current ? current->routine : nullptr);
    if (current && eip >= at && eip < reinterpret_cast<std::uintptr_t>(current->end)) {
        put(current->name);
        put("+");
        put_hex(eip - at, 2);
    } else {
        put_hex(eip);
        if (current) {
            put(" (outside ");
            put(current->name);
            put(")");
        }
    }
}

// Whether the processor's record of a fault, pushed where esp pointed, lies on a stack of the
// image's; elsewhere it is lost.
bool on_a_stack(std::uint32_t esp) {
    const auto routine_stack_top = reinterpret_cast<std::uintptr_t>(routine_stack_top_symbol);
    return (esp > routine_stack_top - 0x10000 && esp <= routine_stack_top) || (esp > 0x80000 && esp <= 0x90000);
}

// The fault that ended a call, after "converting ... at offset N: ".
void put_call_fault() {
    if (call_fault[0] == 0x100) {
        put("jumped into the check's recovery instead of returning");
        return;
    }
    put_vector(call_fault[0]);
    if (!on_a_stack(call_fault[3])) {
        put(" with esp at ");
        put_hex(call_fault[3]);
        put(", on no stack of the check's: where is not known");
        return;
    }
    put(" at ");
    put_place(call_fault[2]);
}

// The far bands around the text and the 16 KB above the routine's stack, filled before a
// routine's first call and read after its first and last.
void fill_far() {
    for (std::uint32_t n = 0; n < far_band; ++n) area[n] = area[far_band + near_area + n] = guard;
    auto* above = reinterpret_cast<std::uint32_t*>(const_cast<unsigned char*>(routine_stack_top_symbol));
    for (std::uint32_t n = 0; n < far_stack_bytes / 4; ++n) above[n] = far_stack_word;
}

const char* far_problem() {
    for (std::uint32_t n = 0; n < far_band; ++n)
        if (area[n] != guard || area[far_band + near_area + n] != guard) return "wrote outside its 33 bytes, far from them";
    const auto* above = reinterpret_cast<const std::uint32_t*>(routine_stack_top_symbol);
    for (std::uint32_t n = 0; n < far_stack_bytes / 4; ++n)
        if (above[n] != far_stack_word) return "wrote the caller's stack far above its arguments";
    return nullptr;
}

// Checks one call; false after reporting the first thing that is wrong. last: the routine's
// last call, after which the far bands are read as after its first.
bool check_call(const Entry& entry, std::uint32_t value, std::uint32_t offset, bool upper_readable, bool last) {
    for (std::uint32_t n = 0; n < near_area; ++n) near[n] = guard;
    auto* text = reinterpret_cast<BinaryText*>(near + 64 + offset);
    const bool stale = calls % 3 == 2;
    if (stale) memcpy(text, previous_text, entry.traits.writes_terminator ? 33 : 32);
    const unsigned char byte_32_before = reinterpret_cast<unsigned char*>(text)[32];
    const std::uint32_t mxcsr_before = mxcsr();
    const std::uint16_t control_before = x87_control_word();
    current_value = value;
    current_offset = offset;
    for (std::uint32_t at = 0; at < sizeof call_junk; at += 4) {
        const std::uint32_t word = next_junk();
        memcpy(call_junk + at, &word, 4);
    }
    // Known values and junk, new for each call; the flags' junk in CF, PF, AF, ZF, SF and OF.
    for (std::uint32_t& word : call_entry) word = next_junk();
    call_entry[7] = (call_entry[7] & 0x8D5) | 2;
    call_fault[0] = 0;
    const std::uint32_t broke = checked_call(entry.routine, value, text);
    ++calls;
    if (entry.traits.leaves_mmx_state) asm volatile("emms");
    const char* problem = nullptr;
    dirty_register = 8;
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
    else if ((mxcsr() & 0xFFC0) != (mxcsr_before & 0xFFC0)) problem = "changed MXCSR's control bits";
    else if (x87_control_word() != control_before) problem = "changed the x87 control word";
    else if (x87_tags() != 0xFFFF) problem = "left the x87 or MMX registers in use (EMMS)";
    else if (upper_readable && (call_xinuse & xinuse_upper_halves) != 0) problem = upper_halves;
    else if (call_state >= 1) {
        const std::uint32_t from = 16, to = call_state == 2 ? 64 : 32;
        for (std::uint32_t n = 0; n < 8 && problem == nullptr; ++n) {
            std::uint32_t bits = 0;
            for (std::uint32_t at = from; at < to; at += 4) {
                std::uint32_t word;
                memcpy(&word, &call_vectors[n][at], 4);
                bits |= word;
            }
            if (bits != 0) {
                problem = upper_halves;
                dirty_register = n;
            }
        }
    }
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
    if (problem == upper_halves && dirty_register < 8) {
        put(": ");
        put(call_state == 2 ? "zmm" : "ymm");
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

extern "C" void fault_report(std::uint32_t vector, std::uint32_t error_code, std::uint32_t eip,
                             std::uint32_t esp) {
    put("fault: ");
    put_vector(vector);
    // The processor pushed its record of the fault where esp pointed: on no stack of the
    // image's, it is lost.
    if (!on_a_stack(esp)) {
        put(" with esp at ");
        put_hex(esp);
        put(", on no stack of the check's: where is not known");
    } else {
        put(" (error code ");
        put_hex(error_code);
        put(") at ");
        put_place(eip);
    }
    if (current) {
        put(", in ");
        put(current->name);
        put_call();
    }
    put("\n");
}

extern "C" void bare_main() {
    const CpuidRegisters leaf1 = cpuid(1);
    const CpuidRegisters leaf7 = cpuid(0).eax >= 7 ? cpuid(7, 0) : CpuidRegisters{};
    const std::uint32_t features =
        settle_gfni(cpu_features_from(leaf1, leaf7, leaf1.ecx >> 27 & 1 ? xgetbv(0) : 0));
    const bool upper_readable = upper_state_readable();
    call_state = features & cpu_avx512f ? 2 : features & cpu_avx ? 1 : 0;
    call_xinuse_readable = upper_readable;
    put("features: ");
    put_hex(features);
    put(upper_readable ? ", upper halves checked\n" : ", upper halves not readable here\n");
    std::uint32_t verified = 0, wrong = 0, unsupported = 0;
    for (const Entry& entry : routines) {
        current = &entry;
        if ((entry.needs & ~features) != 0) {
            put(entry.name);
            put(": not supported (needs CPU features ");
            put_hex(entry.needs & ~features);
            put(", cpu.h's bits)\n");
            ++unsupported;
            continue;
        }
        if (entry.bare != nullptr && memcmp_prefix(entry.bare, "not run")) {
            put(entry.name);
            put(": ");
            put(entry.bare);
            put("\n");
            continue;
        }
        std::uint32_t random = 0x2545F491;
        bool good = true;
        calls = 0;
        fill_far();
        for (std::uint32_t n = 0; good && n < value_count; ++n)
            good = check_call(entry, value_at(n, random), offsets[n % offset_count], upper_readable,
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
        if (!good) {
            ++wrong;
            continue;
        }
        ++verified;
        put(entry.name);
        put(": verified (");
        put_decimal(calls);
        put(" values, texts at offsets 0, 1, 17 and 63 of a 64-byte line)\n");
    }
    current = nullptr;
    put("done: ");
    put_decimal(verified);
    put(" verified, ");
    put_decimal(wrong);
    put(" wrong, ");
    put_decimal(unsupported);
    put(" not supported\n");
}
