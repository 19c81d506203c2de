// A contender for GFNI: one Galois-field affine transform spreads 32 bits into 32 digits.
//
// Figures: ticks per loop iteration of two calls, the minimum of 41 interleaved rounds (the
// median of six runs), on this project's Intel Xeon (AVX-512 and GFNI; time-stamp counter at
// 2.6 GHz, cores near 3.2 GHz). There QwordMmx takes 19.7, the empty routine (ret 8) 2.9, and a
// routine that only stores its 33 bytes 4.4: the stores alone cost 1.5.

#include "asm.h"

// The bit picks: lane j of each quadword selects bit 7 - j of the matrix row it meets.
        RODATA
        .p2align 3
.Lbit_picks:
        .byte   0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01

// dw2binGfni(value, out): VGF2P8AFFINEQB takes each quadword of its second source as an 8x8
// bit matrix A and each byte x of its first source to A.x + c: result bit i is the parity of
// (byte 7 - i of A) AND x, exclusive-or bit i of the immediate c. Here quadword g of A is
// value byte 3 - g in its top byte (row 7) and 0 below it, and the x of lane j is the pick
// 0x80 >> j: bit 0 of the result is bit 7 - j of the byte, bits 1 to 7 come from the zero
// rows, so with c = 0x30 every lane is "0" or "1". The value goes through a general register
// to be byte-swapped, so zero-extending its bytes gives quadword g byte 3 - g.
// Registers: eax the value, then out; ymm0 the matrices, then the digits; ymm1 the picks.
// Reads its value, the 8 pick bytes and its argument; writes out[0] to out[32].
// Measured: 5.7 ticks; 53 bytes of code. Its offset within a 64-byte line moved it by under
// 0.3 ticks. Tried and slower here, 6.1: zero-extending the bytes straight from the argument
// (VPMOVZXBQ ymm0, [esp+4]) and swapping the quadwords with VPERMQ, 2 bytes shorter.
        ROUTINE dw2binGfni
        mov     eax, [esp+4]                    // value
        bswap   eax
        vmovd   xmm0, eax                       // b3 b2 b1 b0 0 ...
        vpmovzxbq ymm0, xmm0                    // quadwords b3, b2 | b1, b0
        vpsllq  ymm0, ymm0, 56                  // each in its top byte, matrix row 7
        vpbroadcastq ymm1, qword ptr [.Lbit_picks]
        vgf2p8affineqb ymm0, ymm1, ymm0, 0x30
        mov     eax, [esp+8]                    // out
        vmovdqu [eax], ymm0
        mov     byte ptr [eax+32], 0
        vzeroupper
        ret     8
        ROUTINE_END dw2binGfni
