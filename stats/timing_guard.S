// guarded_sample(work, context), cdecl: calls work(context), one timed sample, with the fault
// trap's recovery armed; returns 0 when work returned, 1 when a fault or the deadline stopped
// it and the trap resumed at guarded_sample_recover. The recovery takes up guarded_sample's own
// frame again, whatever the frames above it hold, as longjmp would: the segment registers, the
// x87 unit (FNINIT, then the control word), MXCSR and clean upper halves as they were before the
// sample, then, on either way out, the flags (a direction, trap or alignment-check flag left set
// is cleared) and the callee-saved registers. A sample that returned leaves the x87 registers
// empty (EMMS), as the timed loops do. The timed loops run as they are, in the frames
// above; nothing here runs inside them.

#include "asm.h"
#include "timing_layout.h"

#define STATE DATA_SYMBOL(timing_guard_state)

        .bss
        .p2align 6
        .globl STATE
STATE:
        .skip   TG_SIZE

        .text
        .p2align 4
        .globl DATA_SYMBOL(guarded_sample)
DATA_SYMBOL(guarded_sample):
        push    ebp
        push    ebx
        push    esi
        push    edi
        pushfd
#define ARGS 4+20                               // return address, four registers, the flags
        mov     [STATE+TG_SEGMENTS], ds
        mov     [STATE+TG_SEGMENTS+2], es
        mov     [STATE+TG_SEGMENTS+4], fs
        mov     [STATE+TG_SEGMENTS+6], gs
        fnstcw  word ptr [STATE+TG_CONTROL]
        test    byte ptr [STATE+TG_CAN], TG_CAN_MXCSR
        jz      .Lno_mxcsr_before
        stmxcsr [STATE+TG_MXCSR]
.Lno_mxcsr_before:
        mov     eax, [esp+ARGS]                 // work
        mov     ecx, [esp+ARGS+4]               // context
        mov     [STATE+TG_ESP], esp
        sub     esp, 4                          // esp on 16 bytes at the call, as the ABI has it
        push    ecx
        mov     dword ptr [STATE+TG_ARMED], 1
        call    eax
        mov     dword ptr [STATE+TG_ARMED], 0
        add     esp, 8
        // The x87 registers empty again: the loops end so, but a row's first call is the
        // routine's alone, and QwordMmx leaves the MMX state in use (the sizing's arithmetic
        // on the x87 unit read nothing but NaNs after it).
        emms
        xor     eax, eax
        jmp     .Lreturn

        .globl DATA_SYMBOL(guarded_sample_recover)
DATA_SYMBOL(guarded_sample_recover):
        // Through ss, which code cannot change without a fault: a null ds would fault here.
        mov     ds, ss:[STATE+TG_SEGMENTS]
        mov     es, ss:[STATE+TG_SEGMENTS+2]
        mov     fs, ss:[STATE+TG_SEGMENTS+4]
        mov     gs, ss:[STATE+TG_SEGMENTS+6]
        mov     dword ptr [STATE+TG_ARMED], 0
        mov     esp, [STATE+TG_ESP]
        cld
        fninit                                  // every tag empty (an MMX routine's too)
        fldcw   word ptr [STATE+TG_CONTROL]
        test    byte ptr [STATE+TG_CAN], TG_CAN_MXCSR
        jz      .Lno_mxcsr_restore
        ldmxcsr [STATE+TG_MXCSR]
.Lno_mxcsr_restore:
        test    byte ptr [STATE+TG_CAN], TG_CAN_VZEROUPPER
        jz      .Lclean
        vzeroupper
.Lclean:
        mov     eax, 1
.Lreturn:
        popfd
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
