// One digit per round, from the low bit up: out[31] down to out[0].
//
// Measured on this project's Intel Xeon virtual machine, ticks per loop iteration of two calls
// (minimum of 15) and code bytes: g++ -O2 109 (45), g++ -Os 58 (42), clang++ -O2 46 (88),
// clang++ -Os 58 (39).

#include "rendition.h"

RENDITION_ROUTINE {
    for (int i = 31; i >= 0; --i) {
        out->text[i] = static_cast<char>('0' + (value & 1));
        value >>= 1;
    }
    out->text[32] = 0;
}
