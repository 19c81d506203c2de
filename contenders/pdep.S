// A contender for BMI2: PDEP deposits four bits into the low bits of four bytes.
//
// Its figures, and the variants that were tried and lost, are in docs/contenders.md.

#include "asm.h"

// dw2binPdep(value, out): eight rounds from the low nibble up, each making one 4-digit group,
// stored from out[28] down to out[0]. PDEP with the mask 0x01010101 (bit 0 of each byte)
// puts bits 0 to 3 of the value into bytes 0 to 3; ORed with "0000" and byte-swapped, the
// nibble's bit 3 lands first. ecx is the group's position; the SUB that steps it ends the
// loop. Registers: eax the value, shifted down a nibble per round; ebx the mask; edx out;
// esi the group.
// Reads its value and its argument; writes out[0] to out[32].
        ROUTINE dw2binPdep
        SAVE    ebx
        SAVE    esi
        mov     eax, [esp+12]                   // value
        mov     edx, [esp+16]                   // out
        mov     ebx, 0x01010101
        mov     byte ptr [edx+32], 0
        mov     ecx, 28                         // position
.Lnext_group:
        pdep    esi, eax, ebx                   // bits 0-3 to bytes 0-3
        or      esi, 0x30303030                 // "0000"
        bswap   esi                             // bit 3 first
        mov     [edx+ecx], esi
        shr     eax, 4
        sub     ecx, 4
        jns     .Lnext_group
        RESTORE esi
        RESTORE ebx
        ret     8
        ROUTINE_END dw2binPdep
