// The nibble loop of tsDw2Bin: eight rounds from the low nibble up, each copying one 4-digit
// group of the nibble table, from out[28] down to out[0].

#include "rendition.h"

RENDITION_ROUTINE {
    out->text[32] = 0;
    for (int position = 28; position >= 0; position -= 4) {
        std::memcpy(out->text + position, nibble_digits.text + 4 * (value & 15), 4);
        value >>= 4;
    }
}
