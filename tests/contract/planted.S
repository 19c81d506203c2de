// Planted routines for the tests of the contract checker and of the statistics program: each
// makes one mistake a hand-tuner makes, around a correct nibble loop, so that verification must
// name exactly that mistake. The right ones show that the mistakes of their neighbours do not
// spill over. Their records: planted.cpp.

#include "asm.h"

// The nibble loop: eight rounds from the low nibble up; the table and the register that
// holds the nibble are parameters, so a routine can use a wrong table or clobber a register.
// args: where the value lies, past the return address and whatever was pushed.
        .macro NIBBLE_LOOP table, scratch, args=4
        mov     eax, [esp+\args]                // value
        mov     edx, [esp+\args+4]              // out
        mov     byte ptr [edx+32], 0
        mov     ecx, 32
.Lround\@:
        mov     \scratch, eax
        and     \scratch, 15
        shr     eax, 4
        sub     ecx, 4
        mov     \scratch, [\table+\scratch*4]
        mov     [edx+ecx], \scratch
        jnz     .Lround\@
        .endm

// Preserves ebx around the loop.
        .macro SAFE_LOOP table=DATA_SYMBOL(NibbleDigits)
        push    ebx
        NIBBLE_LOOP \table, ebx, 8
        pop     ebx
        .endm

        RODATA
        .p2align 6
// NibbleDigits with entry 5 reading "0100".
planted_wrong_digits:
        .ascii "0000000100100011010001000110011110001001101010111100110111101111"

        ROUTINE plantedRight
        SAFE_LOOP
        ret     8
        ROUTINE_END plantedRight

        ROUTINE plantedWrongDigit
        SAFE_LOOP planted_wrong_digits
        ret     8
        ROUTINE_END plantedWrongDigit

        ROUTINE plantedByteAfter
        SAFE_LOOP
        mov     byte ptr [edx+33], 0x30
        ret     8
        ROUTINE_END plantedByteAfter

        ROUTINE plantedBytesBefore
        SAFE_LOOP
        mov     dword ptr [edx-4], 0x30303030
        ret     8
        ROUTINE_END plantedBytesBefore

        ROUTINE plantedEbx
        NIBBLE_LOOP DATA_SYMBOL(NibbleDigits), ebx
        ret     8
        ROUTINE_END plantedEbx

        ROUTINE plantedRet
        SAFE_LOOP
        ret
        ROUTINE_END plantedRet

        ROUTINE plantedDf
        SAFE_LOOP
        std
        ret     8
        ROUTINE_END plantedDf

        ROUTINE plantedMmx
        SAFE_LOOP
        movd    mm0, eax
        ret     8
        ROUTINE_END plantedMmx

// The same, but its contender row declares that it leaves the MMX state in use.
        ROUTINE plantedMmxDeclared
        SAFE_LOOP
        movd    mm0, eax
        ret     8
        ROUTINE_END plantedMmxDeclared

// A value loaded onto the x87 stack and left there.
        ROUTINE plantedX87
        SAFE_LOOP
        fld1
        ret     8
        ROUTINE_END plantedX87

        ROUTINE plantedNullWrite
        mov     edx, [esp+8]
        xor     ecx, ecx                        // a pointer never set
        mov     eax, [edx]
        mov     [ecx], eax
        ret     8
        ROUTINE_END plantedNullWrite

        ROUTINE plantedIllegal
        ud2
        ret     8
        ROUTINE_END plantedIllegal

// Writes the terminator, but its row declares it as one that leaves byte 32 alone.
        ROUTINE plantedTerminator
        SAFE_LOOP
        ret     8
        ROUTINE_END plantedTerminator

// Takes its value from ecx, where a register-passing caller would leave it, instead of from
// the stack (the argument's slot is the routine's to overwrite).
        ROUTINE plantedValueInEcx
        mov     [esp+4], ecx
        SAFE_LOOP
        ret     8
        ROUTINE_END plantedValueInEcx

// Keeps a word in the slot above its arguments, which is its caller's.
        ROUTINE plantedAboveArguments
        mov     dword ptr [esp+16], 0
        SAFE_LOOP
        ret     8
        ROUTINE_END plantedAboveArguments

// Needs AVX2, which the tests hide: never to be called then. Called, it faults.
        ROUTINE plantedUnsupported
        ud2
        ret     8
        ROUTINE_END plantedUnsupported

// Ends with the upper halves of ymm0 in use: no VZEROUPPER.
        ROUTINE plantedUpperHalves
        SAFE_LOOP
        vbroadcastss ymm0, [esp+4]
        ret     8
        ROUTINE_END plantedUpperHalves

// Leaves MXCSR rounding toward zero.
        ROUTINE plantedMxcsr
        SAFE_LOOP
        push    eax
        stmxcsr [esp]
        or      dword ptr [esp], 0x6000
        ldmxcsr [esp]
        pop     eax
        ret     8
        ROUTINE_END plantedMxcsr

// Writes far above its arguments, where a shim's own saved registers might lie.
        ROUTINE plantedFarAbove
        mov     dword ptr [esp+300], 0
        SAFE_LOOP
        ret     8
        ROUTINE_END plantedFarAbove

// A loop whose condition never holds.
        ROUTINE plantedForever
        mov     ecx, [esp+4]
.Lforever:
        or      ecx, 1
        jnz     .Lforever
        ret     8
        ROUTINE_END plantedForever

// Sets the trap flag, which traps after the next instruction.
        ROUTINE plantedTrapFlag
        pushfd
        or      dword ptr [esp], 0x100
        popfd
        SAFE_LOOP
        ret     8
        ROUTINE_END plantedTrapFlag

// Saves ebx and never restores it: ret 8 returns to the value ebx held.
        ROUTINE plantedPushWithoutPop
        push    ebx
        NIBBLE_LOOP DATA_SYMBOL(NibbleDigits), ebx, 8
        ret     8
        ROUTINE_END plantedPushWithoutPop

// Stores the text's first 16 bytes back with an aligned store, which only a text on a
// 16-byte boundary takes.
        ROUTINE plantedAlignedStore
        SAFE_LOOP
        vmovdqu xmm0, [edx]
        vmovdqa [edx], xmm0
        vzeroupper
        ret     8
        ROUTINE_END plantedAlignedStore

// Leaves the x87 unit rounding toward zero.
        ROUTINE plantedX87Control
        SAFE_LOOP
        push    eax
        fnstcw  [esp]
        or      word ptr [esp], 0x0C00
        fldcw   [esp]
        pop     eax
        ret     8
        ROUTINE_END plantedX87Control

// Returns with ds null: every store through it would fault.
        ROUTINE plantedNullDs
        SAFE_LOOP
        xor     eax, eax
        mov     ds, ax
        ret     8
        ROUTINE_END plantedNullDs

// Ends by jumping into the checker's recovery instead of returning.
        ROUTINE plantedStrayRecovery
        SAFE_LOOP
        jmp     DATA_SYMBOL(verify_recover)
        ROUTINE_END plantedStrayRecovery

// Calls itself without end: its stack runs out.
        ROUTINE plantedRecursion
.Lrecurse:
        call    .Lrecurse
        ret     8
        ROUTINE_END plantedRecursion

// Right, with a 72 KB frame: more than some stacks hold, within the one it is given.
        ROUTINE plantedBigFrame
        sub     esp, 73728
        mov     dword ptr [esp], 0
        add     esp, 73728
        SAFE_LOOP
        ret     8
        ROUTINE_END plantedBigFrame
