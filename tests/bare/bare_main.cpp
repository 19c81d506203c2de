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
// them and junk, new for each call, in every other register it need not keep (check.cpp
// judges what it left). Before the routines, the emulator's GF2P8AFFINEQB is checked and
// repaired where it can be (affine_repair.cpp). A fault outside a call ("fault: ...",
// fault_report.cpp) ends the run.
//
// With PLANTED_LIST defined the image checks the planted routines of tests/contract/planted.def
// instead, the list lamps-stats' checker is tested with; a routine the list marks "not run"
// here is only named.

#include <cstddef>
#include <cstdint>

#include "bare.h"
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

// Whether text starts with prefix.
bool starts_with(const char* text, const char* prefix) {
    while (*prefix)
        if (*text++ != *prefix++) return false;
    return true;
}

}  // namespace

extern "C" void bare_main() {
    const CpuidRegisters leaf1 = cpuid(1);
    const CpuidRegisters leaf7 = cpuid(0).eax >= 7 ? cpuid(7, 0) : CpuidRegisters{};
    const std::uint32_t features =
        repair_affine_or_drop_gfni(cpu_features_from(leaf1, leaf7, leaf1.ecx >> 27 & 1 ? xgetbv(0) : 0));
    const bool upper_readable = upper_state_readable();
    prepare_checked_calls(features, upper_readable);
    put("features: ");
    put_hex(features);
    put(upper_readable ? ", upper halves checked\n" : ", upper halves not readable here\n");
    std::uint32_t verified = 0, wrong = 0, unsupported = 0;
    for (const Entry& entry : routines) {
        current.entry = &entry;
        if ((entry.needs & ~features) != 0) {
            put(entry.name);
            put(": not supported (needs CPU features ");
            put_hex(entry.needs & ~features);
            put(", cpu.h's bits)\n");
            ++unsupported;
            continue;
        }
        if (entry.bare != nullptr && starts_with(entry.bare, "not run")) {
            put(entry.name);
            put(": ");
            put(entry.bare);
            put("\n");
            continue;
        }
        if (check_routine(entry, upper_readable)) ++verified;
        else ++wrong;
    }
    current.entry = nullptr;
    put("done: ");
    put_decimal(verified);
    put(" verified, ");
    put_decimal(wrong);
    put(" wrong, ");
    put_decimal(unsupported);
    put(" not supported\n");
}
