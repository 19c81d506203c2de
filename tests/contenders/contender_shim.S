// A call that shows whether a contender depends on what the vector registers held, upper
// halves and opmask registers included, which the contract's shim leaves clean or its own; and
// two routines that leave the x87 and vector state in use, for the tests to show that the
// shim's record (CallRecord) sees it. The call is cdecl.

#include "asm.h"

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
