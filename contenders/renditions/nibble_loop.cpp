// The nibble loop of tsDw2Bin: eight rounds from the low nibble up, each copying one 4-digit
// group of the nibble table, from out[28] down to out[0].
//
// Measured on this project's Intel Xeon virtual machine, ticks per loop iteration of two calls
// (minimum of 15) and code bytes: g++ -O2 23.4 (46), g++ -Os 19.2 (50), clang++ -O2 13.8
// (144, the loop unrolled), clang++ -Os 18.4 (46); tsDw2Bin 18.4 (45).

#include "rendition.h"

RENDITION_ROUTINE {
    out->text[32] = 0;
    for (int position = 28; position >= 0; position -= 4) {
        std::memcpy(out->text + position, nibble_digits.text + 4 * (value & 15), 4);
        value >>= 4;
    }
}
