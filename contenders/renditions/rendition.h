// What every compiler rendition includes: its routine's declaration under the symbol that its
// build names (-DRENDITION=<symbol>), and the digit tables it may read.
//
// Each rendition object holds its own copy of the table it reads rather than reading the
// ten's: clang for MinGW reaches data defined in another object through a pointer of its own
// (.refptr), one more load and four more bytes than the same code on Linux. With the table in
// the object, the object's read-only data is exactly the constant data the routine reads,
// which is what its table bytes count.
#pragma once

#include <cstdint>
#include <cstring>

#include "convert.h"

#ifndef RENDITION
#error "each rendition is built with -DRENDITION=<symbol>"
#endif

#define RENDITION_ROUTINE \
    extern "C" __attribute__((stdcall)) void RENDITION(std::uint32_t value, BinaryText* out)

// 64-byte aligned, as the ten's tables are.
template <int size>
struct alignas(64) DigitTable {
    char text[size];
};

// Entry n, at byte offset 4n, holds the four digits of n, most significant first.
constexpr DigitTable<64> make_nibble_digits() {
    DigitTable<64> table{};
    for (int n = 0; n < 16; ++n)
        for (int i = 0; i < 4; ++i) table.text[4 * n + i] = static_cast<char>('0' + (n >> (3 - i) & 1));
    return table;
}

// Entry b, at byte offset 8b, holds the eight digits of b, most significant first.
constexpr DigitTable<2048> make_byte_digits() {
    DigitTable<2048> table{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i) table.text[8 * b + i] = static_cast<char>('0' + (b >> (7 - i) & 1));
    return table;
}

// Emitted only into the objects that read them.
static constexpr DigitTable<64> nibble_digits = make_nibble_digits();
static constexpr DigitTable<2048> byte_digits = make_byte_digits();
