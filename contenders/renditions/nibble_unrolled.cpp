// The unrolled nibble lookups of Tessivane: the low group by its nibble, then the value kept
// shifted right by 2, so that (w & 0x3C) is already the byte offset of the next entry.
//
// Measured on this project's Intel Xeon virtual machine, ticks per loop iteration of two calls
// (minimum of 15) and code bytes: g++ -O2 13.8 (146), g++ -Os 13.7 (148), clang++ -O2
// 13.9 (144), clang++ -Os 13.8 (144); Tessivane 12.5 (146).

#include "rendition.h"

RENDITION_ROUTINE {
    const char* digits = nibble_digits.text;
    out->text[32] = 0;
    std::memcpy(out->text + 28, digits + 4 * (value & 15), 4);
    std::uint32_t w = value >> 2;
    std::memcpy(out->text + 24, digits + (w & 0x3C), 4);
    w >>= 4;
    std::memcpy(out->text + 20, digits + (w & 0x3C), 4);
    w >>= 4;
    std::memcpy(out->text + 16, digits + (w & 0x3C), 4);
    w >>= 4;
    std::memcpy(out->text + 12, digits + (w & 0x3C), 4);
    w >>= 4;
    std::memcpy(out->text + 8, digits + (w & 0x3C), 4);
    w >>= 4;
    std::memcpy(out->text + 4, digits + (w & 0x3C), 4);
    w >>= 4;
    std::memcpy(out->text, digits + (w & 0x3C), 4);
}
