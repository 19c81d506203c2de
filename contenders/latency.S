// Contenders built for latency: the shortest path from the value's load to the last store, for
// a caller that needs the text before it can go on. Every group of digits is made from the
// value itself, none from the step before.

#include "asm.h"

#define DIGITS DATA_SYMBOL(NibbleDigits)

// dw2binNibbleSteps(value, out): the eight NibbleDigits lookups of Tessivane, side by side.
// Group g (out[4g] to out[4g + 3], nibble 7 - g) is looked up at (value >> (26 - 4g)) AND
// 0x3C, the entry's byte offset, shifted from the value itself and not from the group before,
// so that no lookup waits for another: each store is a shift, a mask and a load from the
// value (out[28]'s a mask, out[0]'s a shift). Registers: eax the value, ebx the table, ecx
// each group's offset, then its digits; edx out.
// Reads its arguments and NibbleDigits' 64 bytes; writes out[0] to out[32].
        ROUTINE dw2binNibbleSteps
        SAVE    ebx
        mov     eax, [esp+4+4]                  // value, past ebx and the return address
        mov     edx, [esp+4+8]                  // out
        mov     ebx, offset DIGITS
        mov     ecx, eax
        and     ecx, 15
        mov     ecx, [ebx+ecx*4]
        mov     [edx+28], ecx
        .irp    shift, 2, 6, 10, 14, 18, 22
        mov     ecx, eax
        shr     ecx, \shift
        and     ecx, 0x3C
        mov     ecx, [ebx+ecx]
        mov     [edx+26-\shift], ecx
        .endr
        shr     eax, 28
        mov     eax, [ebx+eax*4]
        mov     [edx], eax
        mov     byte ptr [edx+32], 0
        RESTORE ebx
        ret     8
        ROUTINE_END dw2binNibbleSteps

// dw2binVbmiTernlog's constants: the VPMULTISHIFTQB controls (lane L's 8 bits start at bit
// 31 - L of its quadword) and "0000".
        RODATA
        .p2align 5
.Lbit_order:
        .byte   31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16
        .byte   15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0
.Lzero_digits:
        .ascii  "0000"

// dw2binVbmiTernlog(value, out): three vector steps from the value in eax. VPBROADCASTD puts it
// in every dword straight from eax (a general register's load of the argument is forwarded
// from the caller's push sooner than a vector register's); VPMULTISHIFTQB gives
// lane L the 8 bits of its quadword from bit 31 - L up, so bit 0 of lane L is bit 31 - L of
// the value, the text's order; one VPTERNLOGD makes (lane AND 0x01) OR "0" (0xEA: A AND B OR
// C). Registers: eax the value, then out; ecx 0x01010101; ymm0 the value, then the lanes, then
// the digits; ymm1 the controls; ymm2 0x01 in every lane.
// Reads its arguments and the 36 constant bytes; writes out[0] to out[32].
        ROUTINE dw2binVbmiTernlog
        mov     eax, [esp+4]                    // value
        vpbroadcastd ymm0, eax
        vmovdqu ymm1, [.Lbit_order]
        vpmultishiftqb ymm0, ymm1, ymm0         // lane L: bit 31 - L of the value in bit 0
        mov     ecx, 0x01010101                 // bit 0 of each byte
        vpbroadcastd ymm2, ecx
        vpternlogd ymm0, ymm2, dword ptr [.Lzero_digits]{1to8}, 0xEA
        mov     eax, [esp+8]                    // out
        vmovdqu [eax], ymm0
        mov     byte ptr [eax+32], 0
        vzeroupper
        ret     8
        ROUTINE_END dw2binVbmiTernlog
