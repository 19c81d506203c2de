// Calls that show what a contender leaves behind in the x87 and vector state, and whether it
// depends on what the vector registers held; and two routines that break those rules, for the
// tests to show that their checks see it. The calls are cdecl.

#include "asm.h"

// call_reading_state(routine, value, out, flags, state): calls routine(value, out) and stores
// in state[0] the x87 tag word it left (0xFFFF where every register is empty, so no MMX state
// is in use) and in state[1] the XINUSE bits (XGETBV with ECX = 1: the state components not in
// their initial configuration), read only where flags bit 0 says XGETBV can report them.
// Where flags bit 1 says AVX is usable, VZEROUPPER before the call, so the upper halves start
// clean. Empties the x87 registers and the upper halves afterwards.
        .text
        .p2align 4
        .globl DATA_SYMBOL(call_reading_state)
DATA_SYMBOL(call_reading_state):
        push    ebx
        push    esi
        mov     ebx, [esp+24]                   // flags
        mov     esi, [esp+28]                   // state
        test    bl, 2
        jz      .Lcall_clean
        vzeroupper
.Lcall_clean:
        push    dword ptr [esp+20]              // out
        push    dword ptr [esp+20]              // value
        call    dword ptr [esp+20]              // routine
        sub     esp, 28
        fnstenv [esp]                           // the tag word is at offset 8
        movzx   eax, word ptr [esp+8]
        fldenv  [esp]                           // FNSTENV masked the exceptions: put them back
        add     esp, 28
        mov     [esi], eax
        xor     eax, eax
        test    bl, 1
        jz      .Lno_xinuse
        mov     ecx, 1
        xgetbv
.Lno_xinuse:
        mov     [esi+4], eax
        emms
        test    bl, 2
        jz      .Lreturn_state
        vzeroupper
.Lreturn_state:
        pop     esi
        pop     ebx
        ret

// Patterns for the vector registers: register n is loaded from .Ljunk + 4n.
        RODATA
        .p2align 6
.Ljunk:
        .set    .Lbyte, 0
        .rept   64
        .byte   (.Lbyte * 37 + 11) & 0xFF
        .set    .Lbyte, .Lbyte + 1
        .endr

// call_with_vectors_filled(routine, value, out, level): loads xmm0 to xmm7 (level 0), ymm0 to
// ymm7 (level 1 or 2, where AVX is usable) and k0 to k7 (level 2, where AVX-512BW is) with
// patterns that no routine could rely on, then calls routine(value, out). Empties the x87
// registers and the upper halves afterwards.
        .text
        .p2align 4
        .globl DATA_SYMBOL(call_with_vectors_filled)
DATA_SYMBOL(call_with_vectors_filled):
        mov     eax, [esp+16]                   // level
        test    eax, eax
        jnz     .Lfill_ymm
        .irp    n, 0, 1, 2, 3, 4, 5, 6, 7
        movdqu  xmm\n, [.Ljunk+4*\n]
        .endr
        jmp     .Lcall_filled
.Lfill_ymm:
        .irp    n, 0, 1, 2, 3, 4, 5, 6, 7
        vmovdqu ymm\n, [.Ljunk+4*\n]
        .endr
        cmp     eax, 2
        jb      .Lcall_filled
        .irp    n, 0, 1, 2, 3, 4, 5, 6, 7
        kmovq   k\n, [.Ljunk+4*\n]
        .endr
.Lcall_filled:
        push    dword ptr [esp+12]              // out
        push    dword ptr [esp+12]              // value
        call    dword ptr [esp+12]              // routine
        emms
        cmp     dword ptr [esp+16], 0
        je      .Lreturn_filled
        vzeroupper
.Lreturn_filled:
        ret

// Two routines that convert nothing and break one rule each: one leaves the upper halves of the
// ymm registers in use (no VZEROUPPER; only where AVX is usable), the other the MMX state.
        ROUTINE leaves_upper_halves_in_use
        vpcmpeqb ymm0, ymm0, ymm0
        ret     8
        ROUTINE_END leaves_upper_halves_in_use

        ROUTINE leaves_mmx_state_in_use
        pxor    mm0, mm0
        ret     8
        ROUTINE_END leaves_mmx_state_in_use
