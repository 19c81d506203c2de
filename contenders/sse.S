// Contenders for the SSE family: 16 digits per xmm register, two 16-byte stores and the
// terminator. Both spread the value so that each byte of a register holds the value byte its
// digit comes from, test one bit per byte and turn the test into a digit; they differ in how
// they spread. Lanes are listed from the lowest address: lane j of a register lands at
// address + j.
//
// Their figures, and the variants that were tried and lost, are in docs/contenders.md.

#include "asm.h"

// The bit picks: lane j of each 8-digit group tests bit 7 - j of its value byte, so the
// highest bit lands first.
        RODATA
        .p2align 3
.Lbit_picks:
        .byte   0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01

// dw2binSse2(value, out): two unpacks repeat each value byte four times, a dword Dk = bk x4
// per byte; two dword shuffles lay them out as the text's halves. Then per lane:
// pick AND NOT b is the pick where the tested bit is clear and 0 where it is set; compared
// with the pick, 0xFF where clear and 0 where set; added to "1", "0" (0x31 + 0xFF wraps to
// 0x30) or "1". Registers: xmm0 digits 0-15, xmm1 digits 16-31, xmm2 the picks, then the "1"
// digits; eax the "1" pattern, then out.
// Reads its value, the 8 pick bytes and its argument; writes out[0] to out[32].
        ROUTINE dw2binSse2
        movd    xmm0, [esp+4]                   // b0 b1 b2 b3 0 ... (b3 the top byte)
        punpcklbw xmm0, xmm0                    // b0 b0 b1 b1 b2 b2 b3 b3
        punpcklwd xmm0, xmm0                    // D0 D1 D2 D3
        // PSHUFD's control: two bits per lane from the low one, each the source dword.
        pshufd  xmm1, xmm0, 0x05                // D1 D1 D0 D0 = b1 x8, b0 x8
        pshufd  xmm0, xmm0, 0xAF                // D3 D3 D2 D2 = b3 x8, b2 x8
        movq    xmm2, [.Lbit_picks]
        punpcklqdq xmm2, xmm2                   // the picks in both halves
        pandn   xmm0, xmm2                      // the pick where the bit is clear, else 0
        pandn   xmm1, xmm2
        pcmpeqb xmm0, xmm2                      // 0xFF where the bit is clear, else 0
        pcmpeqb xmm1, xmm2
        mov     eax, 0x31313131                 // "1111"
        movd    xmm2, eax
        pshufd  xmm2, xmm2, 0                   // "1" x16
        paddb   xmm0, xmm2
        paddb   xmm1, xmm2
        mov     eax, [esp+8]                    // out
        movdqu  [eax], xmm0
        movdqu  [eax+16], xmm1
        mov     byte ptr [eax+32], 0
        ret     8
        ROUTINE_END dw2binSse2

// dw2binSsse3(value, out): the same test, spread by byte shuffles. One constant does both
// jobs: "1111" (0x31313131) broadcast is the "1" digits; and as a PSHUFB control, whose low
// four bits select the source byte (a set bit 7 would give 0), 0x31 selects byte 1 and 0 byte
// 0, so "1111" in dwords 0 and 1 and 0 in dwords 2 and 3 copies byte 1 to lanes 0-7 and byte
// 0 to lanes 8-15. That turns the value into b1 x8, b0 x8 (digits 16-31), and the value with
// its upper word moved down into b3 x8, b2 x8 (digits 0-15). Registers: xmm0 digits 16-31,
// xmm1 digits 0-15, xmm2 the "1" digits, xmm3 the shuffle control, xmm4 the picks.
// Reads its value, the 8 pick bytes and its argument; writes out[0] to out[32].
        ROUTINE dw2binSsse3
        movd    xmm0, [esp+4]                   // b0 b1 b2 b3 0 ...
        pshuflw xmm1, xmm0, 0x01                // b2 b3 b0 b1 b0 b1 b0 b1 0 ...
        mov     eax, 0x31313131                 // "1111"
        movd    xmm2, eax
        pshufd  xmm3, xmm2, 0x50                // dwords 0 0 1 1: 0x31 x8, 0 x8
        pshufd  xmm2, xmm2, 0                   // "1" x16
        pshufb  xmm1, xmm3                      // b3 x8, b2 x8
        pshufb  xmm0, xmm3                      // b1 x8, b0 x8
        movddup xmm4, [.Lbit_picks]             // the picks in both halves
        pandn   xmm1, xmm4                      // the pick where the bit is clear, else 0
        pandn   xmm0, xmm4
        pcmpeqb xmm1, xmm4                      // 0xFF where the bit is clear, else 0
        pcmpeqb xmm0, xmm4
        paddb   xmm1, xmm2                      // "1" + 0xFF = "0"
        paddb   xmm0, xmm2
        mov     eax, [esp+8]                    // out
        movdqu  [eax], xmm1
        movdqu  [eax+16], xmm0
        mov     byte ptr [eax+32], 0
        ret     8
        ROUTINE_END dw2binSsse3
