// empty_routine and multiply_chain: see known_cost.h.

#include "asm.h"
#include "known_cost.h"

        ROUTINE empty_routine
        ret     8
        ROUTINE_END empty_routine

        ROUTINE multiply_chain
        mov     eax, [esp+4]                    // value
        .rept   MULTIPLY_CHAIN_LENGTH
        imul    eax, eax
        .endr
        ret     8
        ROUTINE_END multiply_chain
