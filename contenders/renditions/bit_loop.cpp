// One digit per round, from the low bit up: out[31] down to out[0].

#include "rendition.h"

RENDITION_ROUTINE {
    for (int i = 31; i >= 0; --i) {
        out->text[i] = static_cast<char>('0' + (value & 1));
        value >>= 1;
    }
    out->text[32] = 0;
}
