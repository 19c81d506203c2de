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

        ROUTINE plantedFault
        ARGUMENTS
        DIGITS
        ud2
        ret     8
        ROUTINE_END plantedFault
