// What the bare image's parts share (bare_main.cpp, check.cpp, affine_repair.cpp,
// fault_report.cpp): a routine of the list, the report on the emulator's debug port, and the
// call under way, which a fault report names.
#pragma once

#include <cstdint>

#include "convert.h"
#include "traits.h"

// A routine of the image's list (hand_written.def, or planted.def with PLANTED_LIST).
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

// The report: one byte at a time on Bochs' debug port 0xE9.
inline void put(char c) { asm volatile("out 0xE9, al" : : "a"(c)); }
inline void put(const char* text) {
    while (*text) put(*text++);
}
inline void put_hex(std::uint32_t value, int digits = 8) {
    put("0x");
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) put("0123456789ABCDEF"[value >> shift & 15]);
}
inline void put_decimal(std::uint32_t value) {
    char text[11];
    int n = 0;
    do text[n++] = static_cast<char>('0' + value % 10);
    while (value /= 10);
    while (n) put(text[--n]);
}

// The call under way, for the reports: the routine (none between routines), the value it
// converts and the text's offset past its 64-byte boundary.
struct CurrentCall {
    const Entry* entry = nullptr;
    std::uint32_t value = 0;
    std::uint32_t offset = 0;
};
extern CurrentCall current;

// The fault that ended a checked call (the bit faulted, checked_call.S): vector (0x100: none,
// the routine jumped to the recovery), error code, eip, esp.
extern "C" std::uint32_t call_fault[4];
// The top of the routines' stack (image.ld).
extern "C" const unsigned char routine_stack_top_symbol[] asm("routine_stack_top");

// " converting 0x... at offset N", of the current call.
void put_call();
// The fault that ended a checked call (checked_call.S's call_fault), after "converting ... at
// offset N: ".
void put_call_fault();

// Where the emulator's GF2P8AFFINEQB is inverted, flips the immediates of the routines' affine
// steps, which undoes it, and says so; where it is neither as defined nor inverted, takes GFNI
// out of the features, saying so. Returns the features the routines may use.
std::uint32_t repair_affine_or_drop_gfni(std::uint32_t features);

// Tells checked_call the processor's vector registers and whether its XINUSE can be read.
void prepare_checked_calls(std::uint32_t features, bool upper_readable);
// Checks the routine on every value and reports its line: verified, or wrong and why. False
// when wrong.
bool check_routine(const Entry& entry, bool upper_readable);
