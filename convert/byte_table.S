// The byte digit tables and the three routines that convert with them: four lookups of an
// 8-digit entry, each moved as two 32-bit words.

#include "asm.h"

// ByteDigits: entry b, at byte offset 8b, holds the eight binary digits of b, most significant
// first, without terminators.
        RODATA
        .p2align 6
        .globl DATA_SYMBOL(ByteDigits)
DATA_SYMBOL(ByteDigits):
        .set    .Lentry, 0
        .rept   256
        .byte   0x30 + ((.Lentry >> 7) & 1), 0x30 + ((.Lentry >> 6) & 1)
        .byte   0x30 + ((.Lentry >> 5) & 1), 0x30 + ((.Lentry >> 4) & 1)
        .byte   0x30 + ((.Lentry >> 3) & 1), 0x30 + ((.Lentry >> 2) & 1)
        .byte   0x30 + ((.Lentry >> 1) & 1), 0x30 + (.Lentry & 1)
        .set    .Lentry, .Lentry + 1
        .endr

// The run-time copies of ByteDigits of BIN$ and pbin2: zero until the first call of their
// routine builds them.
        .bss
        .p2align 6
        .globl DATA_SYMBOL(BIN_dollar_digits)
DATA_SYMBOL(BIN_dollar_digits):
        .skip   2048
        .globl DATA_SYMBOL(pbin2_digits)
DATA_SYMBOL(pbin2_digits):
        .skip   2048

// name(value, out) over its own run-time table: a zero first word means the table is not
// built yet, and the first call builds it. Then the entries of bytes 0 to 3 of the value go
// to out[24], out[16], out[8] and out[0]. ebx holds the table, which keeps every lookup and
// the built test short.
        .macro  RUNTIME_TABLE_ROUTINE name, table
        ROUTINE \name
        SAVE    ebx
        mov     ebx, offset \table
        cmp     dword ptr [ebx], 0
        jnz     3f
// The build: 64 rounds from the top of the table down. Each writes the 32 digits of one
// pattern, lowest digit at the highest address; a pattern packs four consecutive byte values,
// most significant first, so a round fills four whole entries, 252 to 255 first.
        mov     ecx, offset \table + 2048       // position, one past the last byte
        mov     edx, 0xFCFDFEFF                 // pattern
1:      mov     eax, edx                        // p
2:      dec     ecx
        mov     byte ptr [ecx], 0x30 >> 1
        sar     eax, 1                          // CF := p AND 1
        rcl     byte ptr [ecx], 1               // "0" + CF
        test    cl, 31                          // 32 digits: the table is 64-byte aligned
        jnz     2b
        // Stepping the pattern after its round: the step from 0x00010203, the last pattern,
        // is the first to borrow.
        sub     edx, 0x04040404
        jnc     1b
3:      mov     edx, [esp+12]                   // out
        // ecx only ever holds one byte of the value, so bytes 1 to 3 need only be loaded
        // into cl, and ch stays 0 for the terminator.
        movzx   ecx, byte ptr [esp+8]           // byte 0 of the value
        .irp    k, 0, 1, 2, 3
        .if     \k
        mov     cl, byte ptr [esp+8+\k]         // byte k of the value
        .endif
        mov     eax, [ebx+ecx*8]
        mov     [edx+24-8*\k], eax
        mov     eax, [ebx+ecx*8+4]
        mov     [edx+28-8*\k], eax
        .endr
        mov     [edx+32], ch
        RESTORE ebx
        ret     8
        ROUTINE_END \name
        .endm

// BIN$ and pbin2 are the same routine, each over its own table.
        RUNTIME_TABLE_ROUTINE BIN_dollar, DATA_SYMBOL(BIN_dollar_digits)
        RUNTIME_TABLE_ROUTINE pbin2, DATA_SYMBOL(pbin2_digits)

// dw2bin_ex(value, out): the entries of bytes 3 down to 0 of the value from the constant
// table to out[0], out[8], out[16] and out[24]. The value's bytes are read from the argument
// itself, which leaves eax and ecx for the moves and no register to save.
        ROUTINE dw2bin_ex
        mov     edx, [esp+8]                    // out
        .irp    k, 3, 2, 1, 0
        movzx   ecx, byte ptr [esp+4+\k]        // byte k of the value
        mov     eax, [DATA_SYMBOL(ByteDigits)+ecx*8]
        mov     [edx+24-8*\k], eax
        mov     ecx, [DATA_SYMBOL(ByteDigits)+ecx*8+4]
        mov     [edx+28-8*\k], ecx
        .endr
        mov     byte ptr [edx+32], 0
        ret     8
        ROUTINE_END dw2bin_ex
