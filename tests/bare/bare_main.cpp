// Verifies the routines in assembly of a hand_written.def on a bare machine that an emulator
// models, such as Bochs as a processor with AVX-512 and GFNI: the check for routines that
// neither the build machine nor qemu-user can run. No system and no C++ library: the image
// boots (boot.S), and this reports one line per routine on the emulator's debug port 0xE9:
//
//   dw2binGfni: verified (10204 values, texts at offsets 0, 1, 17 and 63 of a 64-byte line)
//   plantedEbx: wrong: converting 0xF83E0FF0 at offset 0: changed ebx
//   dw2binGfni: not supported (needs CPU features 0x00040000, cpu.h's bits)
//   fault: invalid opcode (#UD) (error code 0x00000000) at plantedFault+0x1B converting
//   0xF83E0FF0 at offset 0
//
// and last "done: V verified, W wrong, U not supported". Each call goes through checked_call,
// which runs the routine on a stack of its own with the arguments only where the contract puts
// them and junk in every other register it need not keep, and sees the kept registers, esp,
// the direction flag and the stack above the arguments; here the text, the bytes around it,
// MXCSR, the x87 control word and tags, and the vector registers' upper halves (their
// contents: an emulator's XINUSE need not tell) are checked.

#include <cstddef>
#include <cstdint>

#include "convert.h"
#include "cpu.h"
#include "seams.h"
#include "traits.h"

extern "C" {
#define HAND_WRITTEN(name, ...) CONVERSION_ROUTINE(name);
#define WRITTEN_IN_CPP(name, ...)
#include "hand_written.def"
#undef HAND_WRITTEN
#undef WRITTEN_IN_CPP

// The top of the routines' stack (image.ld).
extern const unsigned char routine_stack_top_symbol[] asm("routine_stack_top");

// What checked_call found, as bits.
enum CallFault : std::uint32_t {
    changed_ebx = 1, changed_esi = 2, changed_edi = 4, changed_ebp = 8, moved_esp = 16,
    left_direction_flag = 32, wrote_above_arguments = 64, left_alignment_check = 128,
};
std::uint32_t checked_call(ConversionRoutine* routine, std::uint32_t value, BinaryText* out);
// checked_call's vector state: the junk it loads before each call (xmm0-7, then k0-7 as
// words), every vector register as the routine left it (64 bytes each, of which the upper 48
// or 16 are the upper halves), and what the processor has (0 SSE, 1 AVX, 2 AVX-512).
extern unsigned char call_junk[144];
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
};

constexpr Entry routines[] = {
#define HAND_WRITTEN(name, table_bytes, needs, ...) {#name, name, name##_end, needs, Traits{__VA_ARGS__}},
#define WRITTEN_IN_CPP(name, ...)
#include "hand_written.def"
#undef HAND_WRITTEN
#undef WRITTEN_IN_CPP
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
// on either side.
constexpr std::uint32_t offsets[] = {0, 1, 17, 63};
constexpr std::uint32_t offset_count = sizeof offsets / sizeof offsets[0];
constexpr unsigned char guard = 0xA5;
alignas(64) unsigned char area[64 * 4];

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

// Checks one call; false after reporting the first thing that is wrong.
bool check_call(const Entry& entry, std::uint32_t value, std::uint32_t offset, bool upper_readable) {
    for (unsigned char& byte : area) byte = guard;
    auto* text = reinterpret_cast<BinaryText*>(area + 64 + offset);
    const std::uint32_t mxcsr_before = mxcsr();
    const std::uint16_t control_before = x87_control_word();
    current_value = value;
    current_offset = offset;
    for (std::uint32_t at = 0; at < sizeof call_junk; at += 4) {
        junk = junk * 1664525u + 1013904223u;
        const std::uint32_t word = junk ^ junk >> 16;
        memcpy(call_junk + at, &word, 4);
    }
    const std::uint32_t broke = checked_call(entry.routine, value, text);
    ++calls;
    if (entry.traits.leaves_mmx_state) asm volatile("emms");
    const char* problem = nullptr;
    dirty_register = 8;
    if (broke & changed_ebx) problem = "changed ebx";
    else if (broke & changed_esi) problem = "changed esi";
    else if (broke & changed_edi) problem = "changed edi";
    else if (broke & changed_ebp) problem = "changed ebp";
    else if (broke & moved_esp) problem = "returned with esp elsewhere than after its arguments (ret 8)";
    else if (broke & left_direction_flag) problem = "left the direction flag set";
    else if (broke & left_alignment_check) problem = "left the alignment-check flag (AC) set";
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
        for (std::uint32_t n = 0; n < sizeof area; ++n) {
            const std::uint32_t at = n - 64 - offset;
            unsigned char expected = guard;
            if (at < 32) expected = static_cast<unsigned char>('0' + (value >> (31 - at) & 1));
            else if (at == 32 && entry.traits.writes_terminator) expected = 0;
            if (area[n] != expected) {
                problem = at <= 32 ? wrong_text : "wrote outside its 33 bytes";
                break;
            }
        }
    }
    if (problem == nullptr) return true;
    // The next routine starts from the state this one should have left.
    asm volatile("emms\n\tldmxcsr %0\n\tfldcw %1" : : "m"(mxcsr_before), "m"(control_before));
    put(entry.name);
    put(": wrong:");
    put_call();
    put(": ");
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
            const unsigned char c = area[64 + offset + at];
            if (c == '0' || c == '1') {
                put(static_cast<char>(c));
            } else {
                put("\\x");
                put("0123456789ABCDEF"[c >> 4]);
                put("0123456789ABCDEF"[c & 15]);
            }
        }
        put("\", byte 32 ");
        put_hex(area[64 + offset + 32], 2);
    }
    put("\n");
    return false;
}

}  // namespace

extern "C" void fault_report(std::uint32_t vector, std::uint32_t error_code, std::uint32_t eip,
                             std::uint32_t esp) {
    static const char* const names[] = {
        "divide error (#DE)", "debug (#DB)", "NMI", "breakpoint (#BP)", "overflow (#OF)",
        "bound (#BR)", "invalid opcode (#UD)", "device not available (#NM)", "double fault (#DF)",
        "coprocessor segment overrun", "invalid TSS (#TS)", "segment not present (#NP)",
        "stack fault (#SS)", "general protection (#GP)", "page fault (#PF)", "reserved",
        "x87 error (#MF)", "alignment check (#AC)", "machine check (#MC)", "SIMD exception (#XM)",
    };
    put("fault: ");
    if (vector < sizeof names / sizeof names[0]) put(names[vector]);
    else put_hex(vector, 2);
    // The processor pushed its record of the fault where esp pointed: on no stack of the
    // image's, it is lost.
    const auto routine_stack_top = reinterpret_cast<std::uintptr_t>(routine_stack_top_symbol);
    const bool on_routine_stack = esp > routine_stack_top - 0x10000 && esp <= routine_stack_top;
    const bool on_check_stack = esp > 0x80000 && esp <= 0x90000;
    if (!on_routine_stack && !on_check_stack) {
        put(" with esp at ");
        put_hex(esp);
        put(", on no stack of the check's: where is not known");
        if (current) {
            put(", in ");
            put(current->name);
            put_call();
        }
        put("\n");
        return;
    }
    put(" (error code ");
    put_hex(error_code);
    put(") at ");
    const auto at = reinterpret_cast<std::uintptr_t>(current ? current->routine : nullptr);
    if (current && eip >= at && eip < reinterpret_cast<std::uintptr_t>(current->end)) {
        put(current->name);
        put("+");
        put_hex(eip - at, 2);
        put_call();
    } else {
        put_hex(eip);
        if (current) {
            put(" (outside ");
            put(current->name);
            put(")");
            put_call();
        }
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
        std::uint32_t random = 0x2545F491;
        bool good = true;
        calls = 0;
        for (std::uint32_t n = 0; good && n < value_count; ++n)
            good = check_call(entry, value_at(n, random), offsets[n % offset_count], upper_readable);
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
