// The byte table of dw2bin_ex: the 8-digit entries of value bytes 3 down to 0 at out[0],
// out[8], out[16] and out[24].
//
// Measured on this project's Intel Xeon virtual machine, ticks per loop iteration of two calls
// (minimum of 15) and code bytes: g++ -O2 13.7 (115), g++ -Os 15.3 (117), clang++ -O2 15.2
// (119), clang++ -Os 15.8 (120).

#include "rendition.h"

RENDITION_ROUTINE {
    const char* digits = byte_digits.text;
    std::memcpy(out->text, digits + 8 * (value >> 24), 8);
    std::memcpy(out->text + 8, digits + 8 * (value >> 16 & 0xFF), 8);
    std::memcpy(out->text + 16, digits + 8 * (value >> 8 & 0xFF), 8);
    std::memcpy(out->text + 24, digits + 8 * (value & 0xFF), 8);
    out->text[32] = 0;
}
