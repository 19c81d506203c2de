// empty_routine and multiply_chain: see known_cost.h.

#include "asm.h"
#include "known_cost.h"

        ROUTINE empty_routine
        ret     8
        ROUTINE_END empty_routine

// The chain starts from what the previous call left in chain_link and leaves its end there:
// the load waits for the previous call's store, so no call's multiplies start before the last
// one's have ended. Started from the argument instead, the two calls of an iteration (and the
// next iteration's) overlap on an out-of-order core: on a Zen 5 their multiplies took 1.8 to
// 2.8 cycles each, by the moment, not 3.
        ROUTINE multiply_chain
        mov     eax, [chain_link]
        .rept   MULTIPLY_CHAIN_LENGTH
        imul    eax, eax
        .endr
        mov     [chain_link], eax
        ret     8
        ROUTINE_END multiply_chain

        .data
        .p2align 2
chain_link:
        .long   3                               // odd: the squares stay odd, never 0
