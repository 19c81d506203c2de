// Contenders for GFNI: one Galois-field affine transform turns the bits into digits. Their
// figures, and the variants that were tried and lost, are in docs/contenders.md.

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

// dw2binVbmiGfniDword's controls. The control bytes say where each lane's 8 bits start in its
// quadword (VPMULTISHIFTQB reads their low 6 bits): lane L takes bit 63 - L (bit 31 - L of the
// value in the high half) into its bit 6, so that every control quadword's low byte ends in
// the bits 01 (57 - 8g): shifted up by 62 it is the matrix that keeps bit 6 alone (row 7
// 0x40).
        RODATA
        .p2align 5
.Lbit_order_high:
        .byte   57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42
        .byte   41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26

// dw2binVbmiGfniDword(value, out): VPMULTISHIFTQB gives each byte lane the 8 bits of its
// quadword that start at the lane's control byte. The value, loaded alone and broadcast to
// every dword, fills both halves of each quadword, and lane L's control 57 - L puts bit
// 63 - L of its quadword, bit 31 - L of the value, in bit 6 of lane L, in text order at once:
// no byte swap, no spreading.
// One affine step with the matrix that keeps bit 6 (the controls shifted up by 62) moves it to
// bit 0 and adds "0". The value is loaded as the 4 bytes the caller pushed, never with its
// neighbour as one 8-byte quadword: a load that spans two stores is not forwarded from them
// and waits until both reach the cache (docs/contenders.md). Registers: ymm0 the value, then
// the lanes, then the digits; ymm1 the controls, ymm2 the matrix; eax out.
// Reads its arguments and the 32 control bytes; writes out[0] to out[32].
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
