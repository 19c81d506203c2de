// Routines planted for the reading of table bytes (contenders_test.py, PlantedTables): each
// the plain nibble loop of template.S with its table addressed through esi, which a mov loads
// with the table's offset, so that no memory operand shows the table's address; only the
// relocation of that mov names it. Each declares 0 table bytes (hand_written.def beside).
//   plantedOffsetTable      a table of this source, sized by TABLE_END
//   plantedOffsetTenTable   the ten's NibbleDigits
//   plantedOffsetUnsized    a table of this source that records no size

#include "asm.h"

// Arguments past the return address and the two registers saved.
#define ARGS (4 + 8)
#define VALUE ARGS
#define OUT (ARGS + 4)

        TABLE plantedOffset_digits
        .ascii "0000000100100011010001010110011110001001101010111100110111101111"
        TABLE_END plantedOffset_digits

        RODATA
        .p2align 6
.Lunsized_digits:
        .ascii "0000000100100011010001010110011110001001101010111100110111101111"

// name(value, out): eight rounds from the low nibble up, each storing the four digits of the
// nibble (ebx) from the table at esi, from out[28] down to out[0] (ecx the position).
        .macro OFFSET_TABLE_ROUTINE name, table
        ROUTINE \name
        SAVE    ebx
        SAVE    esi
        mov     esi, offset \table
        mov     eax, [esp+VALUE]
        mov     edx, [esp+OUT]
        mov     byte ptr [edx+32], 0
        mov     ecx, 32
.Lnext_nibble_\name:
        mov     ebx, eax
        and     ebx, 15
        shr     eax, 4
        sub     ecx, 4
        mov     ebx, [esi+ebx*4]
        mov     [edx+ecx], ebx
        jnz     .Lnext_nibble_\name
        RESTORE esi
        RESTORE ebx
        ret     8
        ROUTINE_END \name
        .endm

        OFFSET_TABLE_ROUTINE plantedOffsetTable, plantedOffset_digits
        OFFSET_TABLE_ROUTINE plantedOffsetTenTable, DATA_SYMBOL(NibbleDigits)
        OFFSET_TABLE_ROUTINE plantedOffsetUnsized, .Lunsized_digits
