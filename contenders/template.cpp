// A routine of your own written in C++, measured beside the ten: a template to copy.
//
// 1. Copy this file to a new .cpp file in this folder (contenders/mine.cpp; any name but
//    template.cpp, which the build leaves out).
// 2. Rename myDw2BinCpp, in its declaration and its definition below, to your routine's name.
// 3. Write the routine's body, on the contract of template.S: the 32 digits, bit 31 first, to
//    out->text[0] to [31], the terminator to [32], nothing else.
// 4. Add one line for it to hand_written.def, here the line of this routine:
//        WRITTEN_IN_CPP(myDw2BinCpp, 0)
//    its name and the CPU features it needs (0 for none; cpu_avx | cpu_avx2, from
//    platform/cpu.h).
// 5. make stats: lamps-stats verifies it, then measures and scores it beside the ten, family
//    "C++". build/lamps-stats --filter '^myDw2BinCpp$' measures just it and the ten.
//
// How it is built: this file alone, by the project's compiler with -O2 (and -m32 -fno-pie on
// Linux), none of the build type's flags. Its code bytes are the function's size in the object
// file, its table bytes the object's read-only data (its tables and whatever constants the
// compiler puts there): footprint = code + 4 + table bytes, LAMPs = cycles * sqrt(footprint).
// So the file holds the routine alone: its helpers are inlined into it (constexpr or static
// inline), and the build stops, naming them, where a helper is left apart or the routine calls
// code outside the file (memcpy of a length known only at run time, the runtime's __udivdi3 for
// a 64-bit division); no object that needs a constructor. A routine that needs an extension
// says so on its definition, __attribute__((target("avx2"))), and in its line, cpu_avx |
// cpu_avx2 (AVX2 builds on AVX).

#include <cstdint>
#include <cstring>

#include "convert.h"

namespace {

// Entry n, at byte offset 4n, holds the four digits of n, most significant first; 64-byte
// aligned, as the ten's tables are.
struct alignas(64) NibbleTable {
    char digits[64];
};

constexpr NibbleTable make_nibble_table() {
    NibbleTable table{};
    for (int n = 0; n < 16; ++n)
        for (int i = 0; i < 4; ++i) table.digits[4 * n + i] = static_cast<char>('0' + (n >> (3 - i) & 1));
    return table;
}

constexpr NibbleTable nibble_table = make_nibble_table();

}  // namespace

// The contract's type: a definition with other parameters does not compile, and the
// definition is stdcall whether or not it says so.
extern "C" ConversionRoutine myDw2BinCpp;

// The plain nibble loop: eight rounds from the low nibble up, each copying the nibble's four
// digits, from out->text[28] down to out->text[0].
extern "C" __attribute__((stdcall)) void myDw2BinCpp(std::uint32_t value, BinaryText* out) {
    out->text[32] = 0;
    for (int position = 28; position >= 0; position -= 4) {
        std::memcpy(out->text + position, nibble_table.digits + 4 * (value & 15), 4);
        value >>= 4;
    }
}
