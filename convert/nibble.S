// The nibble digit table and the plain nibble loop.

#include "asm.h"

        RODATA
        .p2align 6
        .globl DATA_SYMBOL(NibbleDigits)
DATA_SYMBOL(NibbleDigits):
        .ascii "0000000100100011010001010110011110001001101010111100110111101111"

// tsDw2Bin(value, out): eight rounds from the low nibble up, each storing one 4-digit group,
// from out[28] down to out[0]. ecx is the position; the sub that steps it also ends the loop.
        ROUTINE tsDw2Bin
        SAVE    ebx
        mov     eax, [esp+8]                    // value
        mov     edx, [esp+12]                   // out
        mov     byte ptr [edx+32], 0
        mov     ecx, 32                         // position
1:      mov     ebx, eax
        and     ebx, 15                         // n
        shr     eax, 4
        sub     ecx, 4
        mov     ebx, [DATA_SYMBOL(NibbleDigits)+ebx*4]
        mov     [edx+ecx], ebx
        jnz     1b
        RESTORE ebx
        ret     8
        ROUTINE_END tsDw2Bin
