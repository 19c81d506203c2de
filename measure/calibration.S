// timed_add_chain(rounds): TSC ticks across a chain of rounds * ADD_CHAIN_BODY dependent adds,
// cdecl, the 64-bit tick count in edx:eax. Each add (esi += esi) takes the previous one's
// result as both operands, so the chain runs one add per core cycle whatever the core's width;
// the loop counter (edi) is a second, independent chain that the core runs beside it.
// An add of an immediate does not serve: recent Intel cores fold chains of those in the
// renamer (add esi, 1 measured 8 adds per tick on the Xeon this was written on).
// Both timestamps are taken as the measurement takes them: CPUID (eax = 0) before each RDTSC,
// and CPUID again after the opening one, so no add starts before t0 nor ends after t1.
// rounds = 0 is the zero-length chain: the same reads and jumps with no add between them,
// whose ticks the caller subtracts.

#include "asm.h"
#include "calibration_layout.h"

        .text
        .p2align 4
        .globl DATA_SYMBOL(timed_add_chain)
DATA_SYMBOL(timed_add_chain):
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     edi, [esp+20]                   // rounds
        xor     eax, eax
        cpuid
        rdtsc                                   // t0
        mov     ebp, eax
        push    edx                             // t0's high word, below the saved registers
        xor     eax, eax
        cpuid
        xor     esi, esi                        // the chain
        test    edi, edi
        jz      .Lchain_done
        .p2align 4
.Lchain_round:
        .rept   ADD_CHAIN_BODY
        add     esi, esi
        .endr
        dec     edi
        jnz     .Lchain_round
.Lchain_done:
        xor     eax, eax
        cpuid
        rdtsc                                   // t1
        sub     eax, ebp
        pop     ecx
        sbb     edx, ecx
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
