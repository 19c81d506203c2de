// verify_call(routine, value, out), cdecl: calls routine(value, out) as the contract allows a
// caller to: ebx, esi, edi and ebp hold known values, eax, ecx, edx, the flags (CF, PF, AF, ZF,
// SF, OF), mm0-7, xmm0-7, k0-7 and the stack below the return address junk, all of them new
// for each call (verify_state's CallGiven, which CallChecker::call fills), the direction,
// trap and alignment-check flags are clear, the upper vector halves are clean, and above the
// arguments lie guard words that the routine must leave alone. The routine runs on the shim's
// own stack: the shim's saved registers and its return address stay on its caller's, out of
// the routine's reach, so that any write above the arguments changes a guard word or faults in
// the closed pages beyond them (call_layout.h), and nothing else.
//
// Afterwards it records in verify_state the callee-saved registers, esp, the flags, the x87
// environment (its tag word shows MMX state left in use), MXCSR, the vector state in use and
// the lowest guard word changed, then puts the caller's state back: its stack, its flags
// (which clears a direction, trap or alignment-check flag the routine left), the x87 unit
// (FNINIT, then the caller's control word), MXCSR and clean upper halves, so the caller goes on
// whatever the routine did.
//
// A fault inside the routine reaches the fault trap (platform/faults.h), which records it and
// resumes at verify_recover with esp at verify_state.saved_esp, on the routine's stack; the
// recovery takes the same way back.

#include "asm.h"
#include "call_layout.h"             // and contract_values.h

#define STATE DATA_SYMBOL(verify_state)

        .bss
        .p2align 6
        .globl STATE
STATE:
        .skip   VS_SIZE
        .p2align 12
        .skip   STACK_LANDING_BYTES - 4096
        .globl DATA_SYMBOL(verify_stack_limit)
DATA_SYMBOL(verify_stack_limit):                // the page the trap makes inaccessible
        .skip   4096
        .skip   ROUTINE_STACK_BYTES
        .globl DATA_SYMBOL(verify_stack_top)
DATA_SYMBOL(verify_stack_top):                  // the routine's esp before its arguments
.Lguard:
        .skip   STACK_GUARD_BYTES
        .globl DATA_SYMBOL(verify_closed_above)
DATA_SYMBOL(verify_closed_above):               // closed: above the guard words,
        .skip   CLOSED_BYTES
        .skip   CLOSED_BYTES                    // and before the text's page
        .globl DATA_SYMBOL(verify_text_page)
DATA_SYMBOL(verify_text_page):
        .skip   TEXT_PAGE_BYTES
        .globl DATA_SYMBOL(verify_closed_after)
DATA_SYMBOL(verify_closed_after):               // closed: after the text's page
        .skip   CLOSED_BYTES

        .text
        .p2align 4
        .globl DATA_SYMBOL(verify_call)
DATA_SYMBOL(verify_call):
        push    ebp
        push    ebx
        push    esi
        push    edi
#define ARGS 4+16                               // return address, four saved registers
        mov     [STATE+VS_CALLER_ESP], esp
        mov     [STATE+VS_SEGMENTS], ds
        mov     [STATE+VS_SEGMENTS+2], es
        mov     [STATE+VS_SEGMENTS+4], fs
        mov     [STATE+VS_SEGMENTS+6], gs
        pushfd
        pop     dword ptr [STATE+VS_CALLER_EFLAGS]
        fnstcw  word ptr [STATE+VS_CONTROL]
        test    byte ptr [STATE+VS_USABLE], USABLE_MXCSR
        jz      .Lno_mxcsr_before
        stmxcsr [STATE+VS_MXCSR_BEFORE]
.Lno_mxcsr_before:
        // Clean upper halves at entry: any in use before the call are not the routine's doing.
        test    byte ptr [STATE+VS_USABLE], USABLE_AVX
        jz      .Lguard_words
        vzeroupper
.Lguard_words:
        mov     edi, offset .Lguard             // the guard words, the direction flag clear
        mov     ecx, STACK_GUARD_BYTES / 4
        mov     eax, STACK_GUARD_WORD
        rep stosd
        // Junk below the return address's place, so that nothing of an earlier call lingers.
        mov     edi, offset .Lguard - 12 - JUNK_BELOW_BYTES
        mov     ecx, JUNK_BELOW_BYTES / 4
        mov     eax, [STATE+VS_GIVEN+GIVEN_BELOW]
        rep stosd
        // Junk in the vector registers: mm0-7 (their tags then emptied), xmm0-7 (with legacy
        // SSE loads, which leave the upper halves clean), k0-7.
        test    byte ptr [STATE+VS_USABLE], USABLE_MMX
        jz      .Lno_mm_junk
        .irp n, 0,1,2,3,4,5,6,7
        movq    mm\n, [STATE+VS_GIVEN+GIVEN_VECTORS+8*\n]
        .endr
        emms
.Lno_mm_junk:
        test    byte ptr [STATE+VS_USABLE], USABLE_SSE
        jz      .Lno_xmm_junk
        .irp n, 0,1,2,3,4,5,6,7
        movups  xmm\n, [STATE+VS_GIVEN+GIVEN_VECTORS+16*\n]
        .endr
.Lno_xmm_junk:
        test    byte ptr [STATE+VS_USABLE], USABLE_OPMASK
        jz      .Lno_k_junk
        .irp n, 0,1,2,3,4,5,6,7
        kmovw   k\n, [STATE+VS_GIVEN+GIVEN_VECTORS+2*\n]
        .endr
.Lno_k_junk:
        mov     eax, [esp+ARGS]                 // routine
        mov     [STATE+VS_ROUTINE], eax
        mov     ecx, [esp+ARGS+4]               // value
        mov     edx, [esp+ARGS+8]               // out
        mov     dword ptr [STATE+VS_FAULT], 0
        mov     dword ptr [STATE+VS_STACK_WRITE], 0
        inc     dword ptr [STATE+VS_CALLS]
        mov     esp, offset .Lguard
        mov     [STATE+VS_SAVED_ESP], esp
        push    edx
        push    ecx
        // The junk flags, then only moves, which change no flag.
        push    dword ptr [STATE+VS_GIVEN+GIVEN_FLAGS]
        popfd
        mov     ebx, [STATE+VS_GIVEN+GIVEN_KNOWN]
        mov     esi, [STATE+VS_GIVEN+GIVEN_KNOWN+4]
        mov     edi, [STATE+VS_GIVEN+GIVEN_KNOWN+8]
        mov     ebp, [STATE+VS_GIVEN+GIVEN_KNOWN+12]
        mov     eax, [STATE+VS_GIVEN+GIVEN_JUNK]
        mov     ecx, [STATE+VS_GIVEN+GIVEN_JUNK+4]
        mov     edx, [STATE+VS_GIVEN+GIVEN_JUNK+8]
        mov     dword ptr [STATE+VS_IN_CALL], 1
        call    dword ptr [STATE+VS_ROUTINE]
        .globl DATA_SYMBOL(verify_returned)
DATA_SYMBOL(verify_returned):                   // where the routine returns to
        // Only moves until the flags are saved: none of them changes a flag. The flags are
        // saved below the arguments, which the guard check does not read. The segment
        // registers first, through ss, which a routine cannot change without a fault: a ds or
        // es it left null would fault every store after.
        mov     ss:[STATE+VS_SEGMENTS_AFTER], ds
        mov     ss:[STATE+VS_SEGMENTS_AFTER+2], es
        mov     ss:[STATE+VS_SEGMENTS_AFTER+4], fs
        mov     ss:[STATE+VS_SEGMENTS_AFTER+6], gs
        mov     ds, ss:[STATE+VS_SEGMENTS]
        mov     es, ss:[STATE+VS_SEGMENTS+2]
        mov     fs, ss:[STATE+VS_SEGMENTS+4]
        mov     gs, ss:[STATE+VS_SEGMENTS+6]
        mov     dword ptr [STATE+VS_IN_CALL], 0
        mov     [STATE+VS_ESP_AFTER], esp
        mov     esp, offset .Lguard - 16
        mov     [STATE+VS_EBX], ebx
        mov     [STATE+VS_ESI], esi
        mov     [STATE+VS_EDI], edi
        mov     [STATE+VS_EBP], ebp
        pushfd
        pop     dword ptr [STATE+VS_EFLAGS]
        fnstenv [STATE+VS_FPU_ENV]
        test    byte ptr [STATE+VS_USABLE], USABLE_MXCSR
        jz      .Lno_mxcsr_after
        stmxcsr [STATE+VS_MXCSR_AFTER]
.Lno_mxcsr_after:
        // The first guard word changed; its offset from the routine's esp at entry (return
        // address, value and text pointer below the guard).
        cld
        mov     edi, offset .Lguard
        mov     ecx, STACK_GUARD_BYTES / 4
        mov     eax, STACK_GUARD_WORD
        repe scasd
        je      .Lrestore
        sub     edi, offset .Lguard - 8         // edi - 4 - .Lguard + 12
        mov     [STATE+VS_STACK_WRITE], edi
        jmp     .Lrestore

        .globl DATA_SYMBOL(verify_recover)
DATA_SYMBOL(verify_recover):
        mov     ds, ss:[STATE+VS_SEGMENTS]
        mov     es, ss:[STATE+VS_SEGMENTS+2]
        mov     fs, ss:[STATE+VS_SEGMENTS+4]
        mov     gs, ss:[STATE+VS_SEGMENTS+6]
        mov     dword ptr [STATE+VS_IN_CALL], 0
        // Entered with no fault recorded: the routine jumped here, and the record after the
        // call is not its.
        cmp     dword ptr [STATE+VS_FAULT], 0
        jne     .Lrestore
        mov     dword ptr [STATE+VS_FAULT], FAULT_STRAY_RECOVERY
.Lrestore:
        mov     esp, [STATE+VS_CALLER_ESP]
        fninit                                  // every tag empty, no exception pending
        fldcw   word ptr [STATE+VS_CONTROL]
        test    byte ptr [STATE+VS_USABLE], USABLE_MXCSR
        jz      .Lno_mxcsr_restore
        ldmxcsr [STATE+VS_MXCSR_BEFORE]
.Lno_mxcsr_restore:
        test    byte ptr [STATE+VS_USABLE], USABLE_XINUSE
        jz      .Lno_xinuse
        mov     ecx, 1
        xgetbv
        mov     [STATE+VS_XINUSE], eax
.Lno_xinuse:
        // Clean upper halves for the caller, and none of the routine's state for the next call.
        test    byte ptr [STATE+VS_USABLE], USABLE_AVX
        jz      .Lclean_after
        vzeroupper
.Lclean_after:
        push    dword ptr [STATE+VS_CALLER_EFLAGS]
        popfd
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
