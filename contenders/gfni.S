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

// dw2binGfniPop(value, out): dw2binGfni with its arguments popped (TAKE_ARGUMENTS) and a plain
// ret: 6 bytes fewer, for a load and a store more. Registers: eax the value, edx out, ecx the
// return address; ymm0 the matrices, then the digits; ymm1 the picks.
// Reads its value, the 8 pick bytes and its arguments; writes out[0] to out[32] and its own
// return address over the text pointer's place.
// Not measured: no processor with GFNI was at hand (verified under Bochs as a Tiger Lake).
// 47 bytes of code, 59 in all. By hand, 13 fused-domain µops on Intel's cores against
// dw2binGfni's 11, counting VZEROUPPER as 1 (llvm-mca-19 counts 22 and 15 for Ice Lake server:
// it gives each pop 2 µops and the push 3, where the stack engine makes them 1), and a store
// more. On an AMD Zen 3 the same change left dw2binAvx2 as fast (dw2binAvx2Pop); where the
// stores set the pace, as the floor rows suggest they do on the Xeon above (floorCall's 7
// stores an iteration at 2 a cycle make its 2.9 ticks, floorStore/ymm's 11 its 4.4), the one
// more store costs about 0.4 tick an iteration, more than 6 bytes of 65 (-4.7 % in LAMPs) win.
        ROUTINE dw2binGfniPop
        TAKE_ARGUMENTS eax, edx, ecx
        bswap   eax
        vmovd   xmm0, eax                       // b3 b2 b1 b0 0 ...
        vpmovzxbq ymm0, xmm0                    // quadwords b3, b2 | b1, b0
        vpsllq  ymm0, ymm0, 56                  // each in its top byte, matrix row 7
        vpbroadcastq ymm1, qword ptr [.Lbit_picks]
        vgf2p8affineqb ymm0, ymm1, ymm0, 0x30
        vmovdqu [edx], ymm0
        mov     byte ptr [edx+32], 0
        vzeroupper
        ret
        ROUTINE_END dw2binGfniPop

// The dw2binVbmiGfni routines' constants. The control bytes say where each lane's 8 bits start
// in its quadword (VPMULTISHIFTQB reads their low 6 bits): .Lbit_order puts bit 31 - L of the
// value, the low half of the quadword, in bit 0 of lane L; .Lbit_order_high puts bit 31 - L of
// the high half (bit 63 - L) in bit 6, so that every control quadword's low byte ends in the
// bits 01 (57 - 8g): shifted up by 62 it is the matrix that keeps bit 6 alone (row 7 0x40).
// .Lkeep_bit0 is the matrix that keeps bit 0 alone (row 7 is 0x01, the others 0).
        RODATA
        .p2align 5
.Lbit_order:
        .byte   31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16
        .byte   15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0
.Lkeep_bit0:
        .quad   0x0100000000000000
        .p2align 5
.Lbit_order_high:
        .byte   57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42
        .byte   41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26

// dw2binVbmiGfni(value, out): VPMULTISHIFTQB gives each byte lane the 8 bits of its quadword
// that start at the lane's control byte, so with every quadword the argument pair (the value in
// its low half) and lane L's control 31 - L, bit 0 of lane L is bit 31 - L of the value, in
// text order at once: no byte swap, no spreading. One affine step keeps bit 0 and adds "0".
// Both constants are memory operands, the pair and the matrix broadcast from memory.
// Registers: ymm1 the controls; ymm0 the lanes, then the digits; eax out.
// Reads its value and text pointer, the 40 constant bytes; writes out[0] to out[32].
// Not measured: no processor with VBMI and GFNI was at hand (verified under Bochs as a Tiger
// Lake). 48 bytes of code, 92 in all. The fewest µops of the contenders: by hand 7 in the
// fused domain on Intel's cores, beside the store floor's 5 (dw2binGfni 11, counting
// VZEROUPPER as 1); llvm-mca-19 counts 13 for Ice Lake server (floorStore/ymm 9, dw2binGfni 15,
// dw2binAvx512 17), 10 for Sapphire Rapids (6, 12, 14) and 7 for Zen 4 (5, 11, 13). The pair
// is one 8-byte load of the caller's two 4-byte pushes, which no store forwards: it waits for
// them to reach the cache (dw2binVbmiGfniDword loads the value alone). The argument pair at
// [esp+4] needs 4 bytes of displacement: EVEX's 8-bit one counts in 8s with a broadcast.
        ROUTINE dw2binVbmiGfni
        vmovdqu ymm1, [.Lbit_order]
        vpmultishiftqb ymm0, ymm1, qword ptr [esp+4]{1to4}
        vgf2p8affineqb ymm0, ymm0, qword ptr [.Lkeep_bit0]{1to4}, 0x30
        mov     eax, [esp+8]                    // out
        vmovdqu [eax], ymm0
        mov     byte ptr [eax+32], 0
        vzeroupper
        ret     8
        ROUTINE_END dw2binVbmiGfni

// dw2binVbmiGfniShort(value, out): dw2binVbmiGfni in 4 bytes of code fewer and without its
// 8-byte matrix, 12 bytes in all. The quadword at [esp] (the return address, then the value)
// needs no displacement, and the matrix comes from the controls (.Lbit_order_high, whose lanes
// take their bit into bit 6) by one shift, not from a table.
// Registers: ymm1 the controls, ymm2 the matrix; ymm0 the lanes, then the digits; eax out.
// Reads its value, its return address and text pointer, the 32 control bytes; writes out[0] to
// out[32].
// Not measured (verified under Bochs as a Tiger Lake). 44 bytes of code, 80 in all: at the
// store floor's 4.4 ticks on the Xeon above, 39.4 LAMPs. By hand 8 fused-domain µops on Intel's
// cores, one more than dw2binVbmiGfni; llvm-mca-19 counts 13 for Ice Lake server, 10 for
// Sapphire Rapids, 8 for Zen 4. Its 8-byte load waits for two stores as dw2binVbmiGfni's does
// (the call's and the caller's).
        ROUTINE dw2binVbmiGfniShort
        vmovdqu ymm1, [.Lbit_order_high]
        vpmultishiftqb ymm0, ymm1, qword ptr [esp]{1to4}
        vpsllq  ymm2, ymm1, 62                  // every quadword 0x4000000000000000
        vgf2p8affineqb ymm0, ymm0, ymm2, 0x30
        mov     eax, [esp+8]                    // out
        vmovdqu [eax], ymm0
        mov     byte ptr [eax+32], 0
        vzeroupper
        ret     8
        ROUTINE_END dw2binVbmiGfniShort

// dw2binVbmiGfniDword(value, out): dw2binVbmiGfniShort with the value loaded alone, broadcast
// to every dword (the high half of each quadword as well), so that its store forwards.
// Registers: ymm0 the value, then the lanes, then the digits; ymm1 the controls, ymm2 the
// matrix; eax out.
// Reads its value and text pointer, the 32 control bytes; writes out[0] to out[32].
// Not measured (verified under Bochs as a Tiger Lake). 50 bytes of code, 86 in all; by hand 9
// fused-domain µops on Intel's cores; llvm-mca-19 counts 13 for Ice Lake server, 10 for
// Sapphire Rapids, 9 for Zen 4.
        ROUTINE dw2binVbmiGfniDword
        vpbroadcastd ymm0, [esp+4]
        vmovdqu ymm1, [.Lbit_order_high]
        vpmultishiftqb ymm0, ymm1, ymm0
        vpsllq  ymm2, ymm1, 62                  // every quadword 0x4000000000000000
        vgf2p8affineqb ymm0, ymm0, ymm2, 0x30
        mov     eax, [esp+8]                    // out
        vmovdqu [eax], ymm0
        mov     byte ptr [eax+32], 0
        vzeroupper
        ret     8
        ROUTINE_END dw2binVbmiGfniDword
