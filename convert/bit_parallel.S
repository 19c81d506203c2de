// Routines that make the digits of several bits at once, without a digit table:
// QwordMmx eight per 64-bit MMX register, dw2binstr four per 32-bit register.

#include "asm.h"

// QwordMmx's two vectors. Lane i is byte i, which a 64-bit store writes to address + i, so
// lane 0 tests bit 7 and lands first.
        RODATA
        .p2align 3
.Lbit_masks:
        .byte   0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01
.Lone_digits:
        .ascii  "11111111"

// QwordMmx(value, out): each value byte is spread over all eight lanes of its own register,
// each lane masked with its bit; a lane that is then zero becomes 0xFF + '1' = '0', any other
// 0 + '1'. Registers: mm0 masks, mm1 "1" digits, mm2 zero, mm3 byte 0 (X), mm4 byte 1,
// mm5 byte 2, mm6 byte 3. mm4 and mm6 start with whatever they hold: those halves are dropped
// by the last interleave. Leaves the MMX state in use (no EMMS): the caller clears it.
        ROUTINE QwordMmx
        movq    mm0, [.Lbit_masks]
        movq    mm1, [.Lone_digits]
        pxor    mm2, mm2
        movd    mm3, [esp+4]                    // b0 b1 b2 b3 0 0 0 0
        mov     eax, [esp+8]                    // out
        punpcklbw mm3, mm3                      // b0 b0 b1 b1 b2 b2 b3 b3
        punpcklwd mm4, mm3                      // ? ? b0 b0 ? ? b1 b1
        movq    mm5, mm3
        punpckhwd mm6, mm3                      // ? ? b2 b2 ? ? b3 b3
        punpcklwd mm3, mm3                      // b0 x4, b1 x4
        punpckhwd mm4, mm4                      // ? ? ? ?, b1 x4
        punpckhwd mm5, mm5                      // b2 x4, b3 x4
        punpckhwd mm6, mm6                      // ? ? ? ?, b3 x4
        punpckldq mm3, mm3                      // b0 x8
        punpckhdq mm4, mm4                      // b1 x8
        punpckldq mm5, mm5                      // b2 x8
        punpckhdq mm6, mm6                      // b3 x8
        pand    mm3, mm0
        pand    mm4, mm0
        pand    mm5, mm0
        pand    mm6, mm0
        pcmpeqb mm3, mm2                        // 0xFF where the bit is clear
        pcmpeqb mm4, mm2
        pcmpeqb mm5, mm2
        pcmpeqb mm6, mm2
        paddb   mm3, mm1
        paddb   mm4, mm1
        paddb   mm5, mm1
        paddb   mm6, mm1
        movq    [eax+24], mm3
        movq    [eax+16], mm4
        movq    [eax+8], mm5
        movq    [eax], mm6
        mov     byte ptr [eax+32], 0
        ret     8
        ROUTINE_END QwordMmx

// dw2binstr(value, out): round i makes the digits of bits i, 8 + i, 16 + i and 24 + i in the
// four bytes of eax and stores them at fixed offsets 31, 23, 15 and 7 from edx = out - i.
// Writes no terminator: out[32] keeps what it held. The loop ends when edx has passed
// out - 7, checked against the argument itself, so no register needs saving.
        ROUTINE dw2binstr
        mov     ecx, [esp+4]                    // v
        mov     edx, [esp+8]                    // out - i
1:      mov     eax, ecx
        and     eax, 0x01010101
        or      eax, 0x30303030
        mov     [edx+31], al                    // bit i
        mov     [edx+23], ah                    // bit 8 + i
        rol     eax, 16
        mov     [edx+15], al                    // bit 16 + i
        mov     [edx+7], ah                     // bit 24 + i
        ror     ecx, 1
        dec     edx
        lea     eax, [edx+8]
        cmp     eax, [esp+8]
        jne     1b
        ret     8
        ROUTINE_END dw2binstr
