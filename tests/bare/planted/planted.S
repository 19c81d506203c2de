// Routines planted with one mistake each (hand_written.def beside this file), for the
// bare-machine check to name; plantedRight has none.

#include "asm.h"

// The digits of eax at edx and the terminator, bit 31 first; ecx and the flags change.
        .macro DIGITS
        xor     ecx, ecx
1:      shl     eax, 1
        setc    byte ptr [edx+ecx]
        add     byte ptr [edx+ecx], '0'
        inc     ecx
        cmp     ecx, 32
        jb      1b
        mov     byte ptr [edx+32], 0
        .endm

        .macro ARGUMENTS
        mov     eax, [esp+4]
        mov     edx, [esp+8]
        .endm

        ROUTINE plantedRight
        ARGUMENTS
        DIGITS
        ret     8
        ROUTINE_END plantedRight

// Digit 31 is always "0".
        ROUTINE plantedDigit
        ARGUMENTS
        DIGITS
        mov     byte ptr [edx+31], '0'
        ret     8
        ROUTINE_END plantedDigit

        ROUTINE plantedEbx
        ARGUMENTS
        DIGITS
        xor     ebx, ebx
        ret     8
        ROUTINE_END plantedEbx

// Writes byte 33 as well.
        ROUTINE plantedPastText
        ARGUMENTS
        DIGITS
        mov     byte ptr [edx+33], 0
        ret     8
        ROUTINE_END plantedPastText

        ROUTINE plantedDirection
        ARGUMENTS
        DIGITS
        std
        ret     8
        ROUTINE_END plantedDirection

// Leaves its arguments on the stack.
        ROUTINE plantedRet
        ARGUMENTS
        DIGITS
        ret
        ROUTINE_END plantedRet

// Stores into the word above its arguments.
        ROUTINE plantedAboveArgs
        ARGUMENTS
        DIGITS
        mov     dword ptr [esp+12], 0
        ret     8
        ROUTINE_END plantedAboveArgs

// Rounds toward zero from then on.
        ROUTINE plantedMxcsr
        ARGUMENTS
        DIGITS
        push    0x7F80
        ldmxcsr [esp]
        pop     eax
        ret     8
        ROUTINE_END plantedMxcsr

// Leaves the MMX state in use (no EMMS).
        ROUTINE plantedMmx
        ARGUMENTS
        movd    mm0, eax
        DIGITS
        ret     8
        ROUTINE_END plantedMmx

        ROUTINE plantedEdi
        ARGUMENTS
        DIGITS
        xor     edi, edi
        ret     8
        ROUTINE_END plantedEdi

        ROUTINE plantedEbp
        ARGUMENTS
        DIGITS
        mov     ebp, esp
        ret     8
        ROUTINE_END plantedEbp

// Rounds to zero on the x87 from then on.
        ROUTINE plantedControlWord
        ARGUMENTS
        DIGITS
        push    0x0F7F
        fldcw   [esp]
        pop     eax
        ret     8
        ROUTINE_END plantedControlWord

// Writes the byte before the text as well.
        ROUTINE plantedBeforeText
        ARGUMENTS
        DIGITS
        mov     byte ptr [edx-1], 0
        ret     8
        ROUTINE_END plantedBeforeText

// Stores 80 bytes above its return address: beyond a few guard words, where a check's own
// saved registers would be on a shared stack.
        ROUTINE plantedFarAbove
        ARGUMENTS
        DIGITS
        mov     dword ptr [esp+80], 0
        ret     8
        ROUTINE_END plantedFarAbove

// Takes its arguments from ecx and edx, as a caller of its own might leave them, not from the
// stack.
        ROUTINE plantedRegisterArguments
        mov     eax, ecx
        DIGITS
        ret     8
        ROUTINE_END plantedRegisterArguments

// Leaves ymm3's upper half set (no VZEROUPPER).
        ROUTINE plantedNoVzeroupper
        ARGUMENTS
        DIGITS
        vpcmpeqb ymm3, ymm3, ymm3
        ret     8
        ROUTINE_END plantedNoVzeroupper

// Right, and leaves "0000" in xmm7, which plantedStaleXmm7 counts on.
        ROUTINE plantedSetsXmm7
        ARGUMENTS
        DIGITS
        mov     ecx, 0x30303030
        movd    xmm7, ecx
        ret     8
        ROUTINE_END plantedSetsXmm7

// Right only where xmm7 holds "0000" from before the call: byte 0 is "?" otherwise.
        ROUTINE plantedStaleXmm7
        ARGUMENTS
        DIGITS
        movd    ecx, xmm7
        cmp     ecx, 0x30303030
        je      1f
        mov     byte ptr [edx], '?'
1:      ret     8
        ROUTINE_END plantedStaleXmm7

// Leaves EFLAGS.AC set: where the system enables alignment checks, as Linux does, the
// caller's misaligned accesses fault from then on.
        ROUTINE plantedAlignmentFlag
        ARGUMENTS
        DIGITS
        pushfd
        or      dword ptr [esp], 1 << 18
        popfd
        ret     8
        ROUTINE_END plantedAlignmentFlag

// Right, and leaves "0000" in mm7 (the MMX state emptied), which plantedStaleMm7 counts on.
        ROUTINE plantedSetsMm7
        ARGUMENTS
        DIGITS
        mov     ecx, 0x30303030
        movd    mm7, ecx
        emms
        ret     8
        ROUTINE_END plantedSetsMm7

// Right only where mm7 holds "0000" from before the call.
        ROUTINE plantedStaleMm7
        ARGUMENTS
        DIGITS
        movd    ecx, mm7
        emms
        cmp     ecx, 0x30303030
        je      1f
        mov     byte ptr [edx], '?'
1:      ret     8
        ROUTINE_END plantedStaleMm7

// Right, and leaves "0000" 64 bytes below its return address, which plantedStaleBelow counts on.
        ROUTINE plantedSetsBelow
        ARGUMENTS
        DIGITS
        mov     dword ptr [esp-64], 0x30303030
        ret     8
        ROUTINE_END plantedSetsBelow

// Right only where the stack below it holds "0000" from before the call.
        ROUTINE plantedStaleBelow
        ARGUMENTS
        DIGITS
        cmp     dword ptr [esp-64], 0x30303030
        je      1f
        mov     byte ptr [edx], '?'
1:      ret     8
        ROUTINE_END plantedStaleBelow

        ROUTINE plantedFault
        ARGUMENTS
        DIGITS
        ud2
        ret     8
        ROUTINE_END plantedFault
