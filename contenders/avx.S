// Contenders for AVX2 and AVX-512: all 32 digits in one ymm register, one 32-byte store and
// the terminator, then VZEROUPPER, so that the SSE and x87 code that follows pays no
// transition. Lanes are listed from the lowest address, | between the two 128-bit halves.
//
// Their figures, and the variants that were tried and lost, are in docs/contenders.md.

#include "asm.h"

// dw2binAvx2's constants: the bit picks (lane j of each 8-digit group tests bit 7 - j of its
// value byte, so the highest bit lands first), and the "1" digit.
        RODATA
        .p2align 3
.Lbit_picks:
        .byte   0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01
.Lone_digit:
        .ascii  "1"

// dw2binAvx2(value, out): two unpacks repeat each value byte four times, a dword Dk = bk x4
// per byte; a quadword move across the halves and a dword shuffle within each lay out
// b3 x8, b2 x8 | b1 x8, b0 x8. Then per lane: pick AND NOT b is the pick where the tested bit
// is clear and 0 where it is set; compared with the pick, 0xFF where clear and 0 where set;
// added to "1", "0" (0x31 + 0xFF wraps to 0x30) or "1". Registers: ymm0 the digits, ymm1 the
// picks, then the "1" digits; eax out.
// Reads its value, the 9 constant bytes and its argument; writes out[0] to out[32].
        ROUTINE dw2binAvx2
        vmovd   xmm0, [esp+4]                   // b0 b1 b2 b3 0 ... (b3 the top byte)
        vpunpcklbw xmm0, xmm0, xmm0             // b0 b0 b1 b1 b2 b2 b3 b3
        vpunpcklwd xmm0, xmm0, xmm0             // D0 D1 D2 D3 | 0
        // Controls of VPERMQ (quadwords) and VPSHUFD (dwords within each half): two bits per
        // lane from the low one, each the source element.
        vpermq  ymm0, ymm0, 0x05                // D2 D3 D2 D3 | D0 D1 D0 D1
        vpshufd ymm0, ymm0, 0x05                // D3 D3 D2 D2 | D1 D1 D0 D0
        vpbroadcastq ymm1, qword ptr [.Lbit_picks]
        vpandn  ymm0, ymm0, ymm1                // the pick where the bit is clear, else 0
        vpcmpeqb ymm0, ymm0, ymm1               // 0xFF where the bit is clear, else 0
        vpbroadcastb ymm1, byte ptr [.Lone_digit]
        vpaddb  ymm0, ymm0, ymm1
        mov     eax, [esp+8]                    // out
        vmovdqu [eax], ymm0
        mov     byte ptr [eax+32], 0
        vzeroupper
        ret     8
        ROUTINE_END dw2binAvx2

// dw2binAvx2Pop(value, out): dw2binAvx2 with its arguments popped (TAKE_ARGUMENTS) and a plain
// ret: 4 bytes fewer (the value now comes through eax), for a load and a store more.
// Registers: eax the value, edx out, ecx the return address; ymm0 the digits, ymm1 the picks,
// then the "1" digits.
// Reads its value, the 9 constant bytes and its arguments; writes out[0] to out[32] and its
// own return address over the text pointer's place.
        ROUTINE dw2binAvx2Pop
        TAKE_ARGUMENTS eax, edx, ecx
        vmovd   xmm0, eax                       // b0 b1 b2 b3 0 ...
        vpunpcklbw xmm0, xmm0, xmm0             // b0 b0 b1 b1 b2 b2 b3 b3
        vpunpcklwd xmm0, xmm0, xmm0             // D0 D1 D2 D3 | 0
        vpermq  ymm0, ymm0, 0x05                // D2 D3 D2 D3 | D0 D1 D0 D1
        vpshufd ymm0, ymm0, 0x05                // D3 D3 D2 D2 | D1 D1 D0 D0
        vpbroadcastq ymm1, qword ptr [.Lbit_picks]
        vpandn  ymm0, ymm0, ymm1                // the pick where the bit is clear, else 0
        vpcmpeqb ymm0, ymm0, ymm1               // 0xFF where the bit is clear, else 0
        vpbroadcastb ymm1, byte ptr [.Lone_digit]
        vpaddb  ymm0, ymm0, ymm1
        vmovdqu [edx], ymm0
        mov     byte ptr [edx+32], 0
        vzeroupper
        ret
        ROUTINE_END dw2binAvx2Pop

// dw2binAvx512's shuffle control: within each quadword, lane j takes lane 7 - j.
        RODATA
        .p2align 4
.Lreverse_quadwords:
        .byte   7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8

// dw2binAvx512(value, out): the value is the mask. Byte-swapped, mask bits 8g to 8g + 7 are
// value byte 3 - g, the byte of digits 8g to 8g + 7, lowest bit first. "0" broadcast to every
// lane, then "1" to the lanes the mask selects, turns the mask into bytes: lane 8g + j is the
// digit of bit j of value byte 3 - g. One byte shuffle within each quadword (lane j from lane
// 7 - j) puts the highest bit first. Registers: eax the swapped value, then out; k1 the mask;
// ecx the digit broadcast; ymm0 the digits; ymm1 the shuffle control.
// Reads its value, the 16 control bytes and its argument; writes out[0] to out[32].
        ROUTINE dw2binAvx512
        mov     eax, [esp+4]                    // value
        bswap   eax
        kmovd   k1, eax
        mov     cl, 0x30                        // "0"
        vpbroadcastb ymm0, ecx
        inc     ecx                             // "1"
        vpbroadcastb ymm0{k1}, ecx              // digit j of quadword g: bit j of byte 3 - g
        vbroadcasti128 ymm1, [.Lreverse_quadwords]
        vpshufb ymm0, ymm0, ymm1                // digit j of quadword g: bit 7 - j
        mov     eax, [esp+8]                    // out
        vmovdqu [eax], ymm0
        mov     byte ptr [eax+32], 0
        vzeroupper
        ret     8
        ROUTINE_END dw2binAvx512
