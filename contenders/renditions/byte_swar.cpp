// The bytewise SWAR of dw2binstr: round i makes the digits of bits i, 8 + i, 16 + i and
// 24 + i in the four bytes of one word and stores them at out[31 - i], out[23 - i],
// out[15 - i] and out[7 - i]. Like dw2binstr it writes no terminator: out[32] keeps what it
// held.
//
// Measured on this project's Intel Xeon virtual machine, ticks per loop iteration of two calls
// (minimum of 15) and code bytes: g++ -O2 37.6 (67), g++ -Os 38.1 (70), clang++ -O2 31.2
// (302, the rounds unrolled), clang++ -Os 37.4 (60); dw2binstr 34.8 (50).

#include "rendition.h"

RENDITION_ROUTINE {
    for (int i = 0; i < 8; ++i) {
        // 0x01010101: bit i of each byte; 0x30303030: '0' in each byte.
        const std::uint32_t digits = (value >> i & 0x01010101) | 0x30303030;
        out->text[31 - i] = static_cast<char>(digits);
        out->text[23 - i] = static_cast<char>(digits >> 8);
        out->text[15 - i] = static_cast<char>(digits >> 16);
        out->text[7 - i] = static_cast<char>(digits >> 24);
    }
}
