// Planted routines for both checkers, lamps-stats' (the tests of the contract checker and of the
// statistics program) and the bare machine's (tests/bare): each makes one mistake a hand-tuner
// makes, around a correct nibble loop, so that verification must name exactly that mistake.
// The right ones show that the mistakes of their neighbours do not spill over. Their list, with
// what each checker must say of each: planted.def. The source stands alone (its own digits,
// no table of convert/), so that the bare image links it as it is.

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
        .macro SAFE_LOOP table=planted_digits
        push    ebx
        NIBBLE_LOOP \table, ebx, 8
        pop     ebx
        .endm

        RODATA
        .p2align 6
// The four digits of each nibble, 0 to 15.
planted_digits:
        .ascii "0000000100100011010001010110011110001001101010111100110111101111"
// The same with entry 5 reading "0100".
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
        NIBBLE_LOOP planted_digits, ebx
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
        NIBBLE_LOOP planted_digits, ebx, 8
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

// Saves edi and ebp, as it must, but changes them (the bare machine's older list had these).
        ROUTINE plantedEdi
        SAFE_LOOP
        xor     edi, edi
        ret     8
        ROUTINE_END plantedEdi

        ROUTINE plantedEbp
        SAFE_LOOP
        mov     ebp, esp
        ret     8
        ROUTINE_END plantedEbp

// State kept from one call to the next where the caller owns it: right on its first call,
// which leaves a mark (four '0' digits) in xmm7, mm7, k7 or the stack 64 bytes below its
// return address; each later call right only where the mark is still there, '?' in byte 0
// otherwise. A checker that leaves those registers and that stack alone between calls passes it.
#define MARK 0x30303030

        .bss
planted_called:                                 // one byte per routine below: called before
        .skip   8
planted_first_eax:
        .skip   4
planted_eax_differs:
        .skip   1
planted_carry:
        .skip   1
        .text

        // Sets ecx to 0 if this is the routine's first call (marking it called), 1 otherwise.
        .macro CALLED_BEFORE n
        movzx   ecx, byte ptr [planted_called+\n]
        mov     byte ptr [planted_called+\n], 1
        .endm

        ROUTINE plantedKeepsXmm7
        SAFE_LOOP
        CALLED_BEFORE 0
        jecxz   1f
        movd    ecx, xmm7
        cmp     ecx, MARK
        je      1f
        mov     byte ptr [edx], '?'
1:      mov     ecx, MARK
        movd    xmm7, ecx
        ret     8
        ROUTINE_END plantedKeepsXmm7

        ROUTINE plantedKeepsMm7
        SAFE_LOOP
        CALLED_BEFORE 1
        jecxz   1f
        movd    ecx, mm7
        cmp     ecx, MARK
        je      1f
        mov     byte ptr [edx], '?'
1:      mov     ecx, MARK
        movd    mm7, ecx
        emms                                    // the value stays; the tags are emptied
        ret     8
        ROUTINE_END plantedKeepsMm7

        ROUTINE plantedKeepsK7
        SAFE_LOOP
        CALLED_BEFORE 2
        jecxz   1f
        kmovw   ecx, k7
        cmp     ecx, MARK & 0xFFFF
        je      1f
        mov     byte ptr [edx], '?'
1:      mov     ecx, MARK & 0xFFFF
        kmovw   k7, ecx
        ret     8
        ROUTINE_END plantedKeepsK7

        ROUTINE plantedKeepsBelow
        SAFE_LOOP
        CALLED_BEFORE 3
        jecxz   1f
        cmp     dword ptr [esp-64], MARK
        je      1f
        mov     byte ptr [edx], '?'
1:      mov     dword ptr [esp-64], MARK
        ret     8
        ROUTINE_END plantedKeepsBelow

// Counts on eax holding at entry what it held at its first call (a caller whose junk never
// changes): '?' in byte 0 otherwise.
        ROUTINE plantedSameEax
        CALLED_BEFORE 4
        jecxz   1f
        cmp     eax, [planted_first_eax]
        setne   byte ptr [planted_eax_differs]
        jmp     2f
1:      mov     [planted_first_eax], eax
2:      SAFE_LOOP
        cmp     byte ptr [planted_eax_differs], 0
        je      3f
        mov     byte ptr [edx], '?'
3:      ret     8
        ROUTINE_END plantedSameEax

// Counts on the carry flag clear at entry: its first digit goes through an add of the carry.
        ROUTINE plantedCarryClear
        setc    byte ptr [planted_carry]
        SAFE_LOOP
        mov     cl, [planted_carry]
        add     [edx], cl
        ret     8
        ROUTINE_END plantedCarryClear

// Recognises the checker by the value it gives ebx, converts only then, and otherwise takes a
// short way that writes the terminator alone.
        ROUTINE plantedKnownEbx
        cmp     ebx, 0x6B0C3A51
        jne     1f
        SAFE_LOOP
        ret     8
1:      mov     edx, [esp+8]
        mov     byte ptr [edx+32], 0
        ret     8
        ROUTINE_END plantedKnownEbx

// Leaves bytes 0-3 as they are when the terminator is already there, taking the text for one
// it wrote before.
        ROUTINE plantedSkipsWhenTerminated
        mov     edx, [esp+8]
        cmp     byte ptr [edx+32], 0
        jne     1f
        push    dword ptr [edx]
        push    ebx
        NIBBLE_LOOP planted_digits, ebx, 12
        pop     ebx
        pop     dword ptr [edx]
        ret     8
1:      SAFE_LOOP
        ret     8
        ROUTINE_END plantedSkipsWhenTerminated

// Stores far from the text: a dword 320 bytes past its start, a dword 300 bytes before it.
        ROUTINE plantedFarAfter
        SAFE_LOOP
        mov     dword ptr [edx+320], 0
        ret     8
        ROUTINE_END plantedFarAfter

        ROUTINE plantedFarBefore
        SAFE_LOOP
        mov     dword ptr [edx-300], 0x30303030
        ret     8
        ROUTINE_END plantedFarBefore

// Stores far above its arguments: beyond 4 KB of guard words, and 8 KB up.
        ROUTINE plantedPastGuardWords
        mov     dword ptr [esp+4120], 0
        SAFE_LOOP
        ret     8
        ROUTINE_END plantedPastGuardWords

        ROUTINE plantedStackFar
        mov     dword ptr [esp+8192], 0
        SAFE_LOOP
        ret     8
        ROUTINE_END plantedStackFar

// Fills the text with rep stosd and the count ecx came with: upward until something stops it.
        ROUTINE plantedRepStosd
        push    edi
        mov     edi, [esp+12]
        mov     eax, MARK
        rep stosd
        pop     edi
        SAFE_LOOP
        ret     8
        ROUTINE_END plantedRepStosd

// Returns with the alignment-check flag set: where the system enables alignment checks, as
// Linux does, the caller's misaligned accesses fault from then on.
        ROUTINE plantedAlignmentFlag
        SAFE_LOOP
        pushfd
        or      dword ptr [esp], 1 << 18
        popfd
        ret     8
        ROUTINE_END plantedAlignmentFlag

// Copies its second 16 bytes to an address it wraps within the text's 64-byte line: right
// unless the text crosses into the next line.
        ROUTINE plantedLineWrap
        SAFE_LOOP
        push    ebx
        lea     ecx, [edx+16]
        mov     ebx, edx
        and     ebx, ~63
        and     ecx, 63
        or      ecx, ebx
        movups  xmm0, [edx+16]
        movups  [ecx], xmm0
        pop     ebx
        ret     8
        ROUTINE_END plantedLineWrap

// Unmasks SSE's division by zero and divides by zero.
        ROUTINE plantedSseDivide
        SAFE_LOOP
        push    eax
        stmxcsr [esp]
        and     dword ptr [esp], ~(1 << 9)
        ldmxcsr [esp]
        pop     eax
        xorps   xmm0, xmm0
        mov     ecx, 1
        cvtsi2ss xmm1, ecx
        divss   xmm1, xmm0
        ret     8
        ROUTINE_END plantedSseDivide

// The same on the x87 unit: the exception comes at the next x87 instruction, the fwait.
        ROUTINE plantedX87Divide
        SAFE_LOOP
        push    eax
        fnstcw  [esp]
        and     word ptr [esp], ~(1 << 2)
        fldcw   [esp]
        pop     eax
        fld1
        fldz
        fdivp   st(1), st
        fwait
        fstp    st(0)
        ret     8
        ROUTINE_END plantedX87Divide

// An integer division by zero.
        ROUTINE plantedDivide
        SAFE_LOOP
        xor     ecx, ecx
        div     ecx
        ret     8
        ROUTINE_END plantedDivide

// into with the overflow flag set.
        ROUTINE plantedInto
        SAFE_LOOP
        mov     eax, 0x7FFFFFFF
        add     eax, 1
        into
        ret     8
        ROUTINE_END plantedInto

// A breakpoint left in, and icebp (0xF1), the one-byte debug trap.
        ROUTINE plantedInt3
        SAFE_LOOP
        int3
        ret     8
        ROUTINE_END plantedInt3

        ROUTINE plantedIcebp
        SAFE_LOOP
        .byte   0xF1
        ret     8
        ROUTINE_END plantedIcebp

// Sets the trap flag just before its return: the trap comes after the ret.
        ROUTINE plantedTrapAtReturn
        SAFE_LOOP
        pushfd
        or      dword ptr [esp], 0x100
        popfd
        ret     8
        ROUTINE_END plantedTrapAtReturn

// Reads through fs, which a flat-model routine has no business with (null on Linux; on
// Windows its thread block, whose segment ends before this offset).
        ROUTINE plantedFsOverride
        SAFE_LOOP
        mov     ecx, fs:[0x10000]
        ret     8
        ROUTINE_END plantedFsOverride
