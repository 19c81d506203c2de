// Four more arrangements of the eight NibbleDigits lookups: a counted loop with the counter
// one group lower, a fully unrolled form with pre-scaled offsets, an unrolled form with
// descending stores and leapfrogging extraction, and a 16-bits-at-a-time form with four masks.
// Each loads and stores whole 4-digit groups and writes the terminator.

#include "asm.h"

#define DIGITS DATA_SYMBOL(NibbleDigits)

// tsDw2BinKR(value, out): the nibble loop with its position one group below where it stores
// (out[position+4]), so the loop runs while the step down leaves the position non-negative:
// the eight rounds store at out[28] down to out[0] and leave it at 24, ..., 0, -4.
        ROUTINE tsDw2BinKR
        SAVE    ebx
        mov     eax, [esp+8]                    // value
        mov     edx, [esp+12]                   // out
        mov     byte ptr [edx+32], 0
        mov     ecx, 28                         // position
1:      mov     ebx, eax
        and     ebx, 15                         // n
        shr     eax, 4
        sub     ecx, 4
        mov     ebx, [DIGITS+ebx*4]
        mov     [edx+ecx+4], ebx
        jns     1b                              // until the position is below 0
        RESTORE ebx
        ret     8
        ROUTINE_END tsDw2BinKR

// Tessivane(value, out): unrolled. The low group is looked up by its nibble; after that the
// value is kept shifted right by 2, so (w AND 0x3C) is already the entry's byte offset.
        ROUTINE Tessivane
        mov     eax, [esp+4]                    // value
        mov     edx, [esp+8]                    // out
        mov     byte ptr [edx+32], 0
        mov     ecx, eax
        and     ecx, 15
        mov     ecx, [DIGITS+ecx*4]
        mov     [edx+28], ecx
        shr     eax, 2                          // w
        .irp    position, 24, 20, 16, 12, 8, 4
        mov     ecx, eax
        and     ecx, 0x3C
        mov     ecx, [DIGITS+ecx]
        mov     [edx+\position], ecx
        shr     eax, 4
        .endr
        and     eax, 0x3C
        mov     eax, [DIGITS+eax]
        mov     [edx], eax
        ret     8
        ROUTINE_END Tessivane

// BinTolvo(value, out): unrolled, storing downwards through a pointer that steps back one
// group before each store. A (ecx) and B (eax) leapfrog: while one holds the offset being
// looked up, the other already holds the rest of the value. The first three steps move the
// rest across with double shifts; what those shift in at the top never reaches a later mask.
// Each lookup lands in the register that held its offset: that register is next written
// whole, or only its top bits survive a double shift, so nothing wrong reaches an offset.
        ROUTINE BinTolvo
        mov     eax, [esp+4]                    // B: value
        xor     ecx, ecx                        // A: 0, not the caller's ecx to wait for
        mov     edx, [esp+8]
        add     edx, 32                         // output position
        mov     byte ptr [edx], 0
        shld    ecx, eax, 30                    // A: value >> 2
        and     eax, 15
        mov     eax, [DIGITS+eax*4]
        sub     edx, 4
        mov     [edx], eax                      // out[28]
        shld    eax, ecx, 28                    // B: value >> 6
        and     ecx, 0x3C
        mov     ecx, [DIGITS+ecx]
        sub     edx, 4
        mov     [edx], ecx                      // out[24]
        shld    ecx, eax, 28                    // A: value >> 10
        and     eax, 0x3C
        mov     eax, [DIGITS+eax]
        sub     edx, 4
        mov     [edx], eax                      // out[20]
        mov     eax, ecx
        and     ecx, 0x3C
        mov     ecx, [DIGITS+ecx]
        sub     edx, 4
        mov     [edx], ecx                      // out[16]
        shr     eax, 4                          // value >> 14
        mov     ecx, eax
        and     eax, 0x3C
        mov     eax, [DIGITS+eax]
        sub     edx, 4
        mov     [edx], eax                      // out[12]
        shr     ecx, 4                          // value >> 18
        mov     eax, ecx
        and     ecx, 0x3C
        mov     ecx, [DIGITS+ecx]
        sub     edx, 4
        mov     [edx], ecx                      // out[8]
        shr     eax, 4                          // value >> 22
        mov     ecx, eax
        and     eax, 0x3C
        mov     eax, [DIGITS+eax]
        sub     edx, 4
        mov     [edx], eax                      // out[4]
        shr     ecx, 4                          // value >> 26
        and     ecx, 0x3C
        mov     ecx, [DIGITS+ecx]
        sub     edx, 4
        mov     [edx], ecx                      // out[0]
        ret     8
        ROUTINE_END BinTolvo

// b2aHarnuAt(value, out): 16 bits at a time. Four masks pick the half's four nibbles, all
// four are looked up, the value moves down by 16, then the four groups are stored; the
// terminator comes last. Value, four groups and out take six registers: ebx, esi and edi
// are saved.
        .macro  HARNU_HALF offset
        mov     ebx, 0x000F
        mov     ecx, 0x00F0
        mov     edx, 0x0F00
        mov     esi, 0xF000
        and     ebx, eax
        and     ecx, eax
        and     edx, eax
        and     esi, eax
        shr     ecx, 4
        shr     edx, 8
        shr     esi, 12
        mov     ebx, [DIGITS+ebx*4]
        mov     ecx, [DIGITS+ecx*4]
        mov     edx, [DIGITS+edx*4]
        mov     esi, [DIGITS+esi*4]
        .if     \offset
        shr     eax, 16                         // the upper half for the second round
        .endif
        mov     [edi+\offset+12], ebx
        mov     [edi+\offset+8], ecx
        mov     [edi+\offset+4], edx
        mov     [edi+\offset], esi
        .endm

        ROUTINE b2aHarnuAt
        SAVE    ebx
        SAVE    esi
        SAVE    edi
        mov     eax, [esp+16]                   // value
        mov     edi, [esp+20]                   // out
        HARNU_HALF 16
        HARNU_HALF 0
        mov     byte ptr [edi+32], 0
        RESTORE edi
        RESTORE esi
        RESTORE ebx
        ret     8
        ROUTINE_END b2aHarnuAt
