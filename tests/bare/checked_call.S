// checked_call(routine, value, out): calls a routine on the contract and returns what it broke,
// as the bits of CallFault (bare.h).
//
// The routine runs on a stack of its own (routine_stack_top, image.ld: nothing of the check's
// lies above it, so a store beyond the guard harms nothing, and the check reads the 16 KB above
// it on a routine's first and last calls), with 256 guard words above its arguments and fresh
// junk in the 1 KB below its return address (one junk word, new each call). It is called
// through memory, with the values of call_given (a CallGiven, contract_values.h), which the
// check makes anew for each call as lamps-stats' checker does: junk in eax, ecx, edx and the
// flags (CF, PF, AF, ZF, SF, OF), known values in ebx, esi, edi and ebp, so that it must take
// its arguments from the stack and can count on nothing it was not given; mm0-7 (the tags then
// emptied), xmm0-7 (their upper halves clear) and k0-7 hold its vector junk, so that nothing of
// an earlier call lingers. Right after the call the
// segment registers are read and put back (through ss, which a routine cannot change without a
// fault), then XINUSE where call_xinuse_readable says it tells the truth; then every vector
// register is written to call_vectors, for the check of the upper halves, and VZEROUPPER
// clears them.
//
// A fault while the routine runs (in_checked_call set) reaches checked_recover from the fault
// handler (boot.S), which has recorded it in call_fault; the call then returns the bit faulted
// from the check's own stack. A routine that jumps to verify_recover, the name of lamps-stats'
// recovery, comes there too, with no fault recorded.
//
// call_vector_bytes is the width of the processor's vector registers: 16 with SSE (xmm), 32 with
// AVX (ymm), 64 with AVX-512 (zmm, and k0-7).
//
// The guard words and the junk below reach 1 KB each way, not the 4 KB of lamps-stats' shim:
// that one's guard ends at pages closed to the routine, while here, with no paging, the 16 KB
// above the stack are read on a routine's first and last calls instead, and every byte written
// costs emulated time on every call.

#include "contract_values.h"

        .intel_syntax noprefix

#define GUARD_WORDS 256
#define JUNK_WORDS 256
#define ARGUMENTS_TOP (routine_stack_top - 4 * GUARD_WORDS)

        .text
        .globl  checked_call
checked_call:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp+20]
        mov     [routine_slot], eax
        mov     eax, [esp+24]
        mov     [call_value], eax
        mov     eax, [esp+28]
        mov     [call_out], eax
        mov     [caller_esp], esp
        cld
        mov     edi, offset ARGUMENTS_TOP
        mov     ecx, GUARD_WORDS
        mov     eax, STACK_GUARD_WORD
        rep stosd
        // Junk below the return address's place, a new word of it each call.
        mov     edi, offset ARGUMENTS_TOP - 12 - 4 * JUNK_WORDS
        mov     ecx, JUNK_WORDS
        mov     eax, [call_given+GIVEN_BELOW]
        rep stosd
        mov     esp, offset ARGUMENTS_TOP
        push    dword ptr [call_out]
        push    dword ptr [call_value]
        mov     [call_segments], ds
        mov     [call_segments+2], es
        mov     [call_segments+4], fs
        mov     [call_segments+6], gs
        // The junk register state.
        .irp n, 0,1,2,3,4,5,6,7
        movq    mm\n, [call_given+GIVEN_VECTORS + 8 * \n]
        .endr
        emms
        cmp     dword ptr [call_vector_bytes], 32
        jb      .Lsse_junk
        vzeroupper
        .irp n, 0,1,2,3,4,5,6,7
        vmovdqu xmm\n, [call_given+GIVEN_VECTORS + 16 * \n]
        .endr
        cmp     dword ptr [call_vector_bytes], 64
        jb      .Lregisters
        .irp n, 0,1,2,3,4,5,6,7
        kmovw   k\n, [call_given+GIVEN_VECTORS + 2 * \n]
        .endr
        jmp     .Lregisters
.Lsse_junk:
        .irp n, 0,1,2,3,4,5,6,7
        movdqu  xmm\n, [call_given+GIVEN_VECTORS + 16 * \n]
        .endr
.Lregisters:
        // The junk flags, then only moves, which change no flag.
        push    dword ptr [call_given+GIVEN_FLAGS]
        popfd
        mov     ebx, [call_given+GIVEN_KNOWN]
        mov     esi, [call_given+GIVEN_KNOWN+4]
        mov     edi, [call_given+GIVEN_KNOWN+8]
        mov     ebp, [call_given+GIVEN_KNOWN+12]
        mov     eax, [call_given+GIVEN_JUNK]
        mov     ecx, [call_given+GIVEN_JUNK+4]
        mov     edx, [call_given+GIVEN_JUNK+8]
        mov     byte ptr [in_checked_call], 1
        call    [routine_slot]
        mov     byte ptr ss:[in_checked_call], 0
        mov     ss:[call_segments_after], ds
        mov     ss:[call_segments_after+2], es
        mov     ss:[call_segments_after+4], fs
        mov     ss:[call_segments_after+6], gs
        mov     ds, ss:[call_segments]
        mov     es, ss:[call_segments+2]
        mov     fs, ss:[call_segments+4]
        mov     gs, ss:[call_segments+6]
        // The flags first, before anything here changes them.
        pushfd
        pop     dword ptr [call_flags]
        cmp     byte ptr [call_xinuse_readable], 0
        je      1f
        mov     ecx, 1
        xgetbv
        mov     [call_xinuse], eax
1:      cmp     dword ptr [call_vector_bytes], 32
        jb      .Lsaved
        je      .Lavx_saved
        .irp n, 0,1,2,3,4,5,6,7
        vmovdqu64 [call_vectors + 64 * \n], zmm\n
        .endr
        jmp     .Lvectors_saved
.Lavx_saved:
        .irp n, 0,1,2,3,4,5,6,7
        vmovdqu [call_vectors + 64 * \n], ymm\n
        .endr
.Lvectors_saved:
        vzeroupper
.Lsaved:
        xor     edx, edx
        cmp     ebx, [call_given+GIVEN_KNOWN]
        je      1f
        or      edx, 1
1:      cmp     esi, [call_given+GIVEN_KNOWN+4]
        je      1f
        or      edx, 2
1:      cmp     edi, [call_given+GIVEN_KNOWN+8]
        je      1f
        or      edx, 4
1:      cmp     ebp, [call_given+GIVEN_KNOWN+12]
        je      1f
        or      edx, 8
1:      cmp     esp, offset ARGUMENTS_TOP
        je      1f
        or      edx, 16
1:      test    dword ptr [call_flags], 1 << 10
        jz      1f
        or      edx, 32
1:      test    dword ptr [call_flags], 1 << 18
        jz      1f
        or      edx, 128
        // Alignment checks off again.
        pushfd
        and     dword ptr [esp], ~(1 << 18)
        popfd
1:      mov     eax, [call_segments]
        cmp     eax, [call_segments_after]
        jne     2f
        mov     eax, [call_segments+4]
        cmp     eax, [call_segments_after+4]
        je      1f
2:      or      edx, 512
1:      cld
        mov     edi, offset ARGUMENTS_TOP
        mov     ecx, GUARD_WORDS
        mov     eax, STACK_GUARD_WORD
        repe scasd
        je      1f
        or      edx, 64
1:      mov     eax, edx
.Lreturn:
        mov     esp, [caller_esp]
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

// A routine that jumps here instead of returning: no fault recorded.
        .globl  verify_recover
verify_recover:
        mov     dword ptr ss:[call_fault], 0x100
        // Then as after a fault.
        .globl  checked_recover
checked_recover:
        mov     byte ptr ss:[in_checked_call], 0
        mov     ax, 0x10
        mov     ds, ax
        mov     es, ax
        mov     fs, ax
        mov     gs, ax
        mov     esp, [caller_esp]
        push    2                               // every flag clear
        popfd
        fninit                                  // no x87 exception pending
        cmp     dword ptr [call_vector_bytes], 32
        jb      1f
        vzeroupper
1:      mov     eax, 256                        // faulted
        jmp     .Lreturn

        .bss
        .p2align 6
        .globl  call_given, call_vectors, call_vector_bytes, call_xinuse, call_xinuse_readable, call_fault
        .globl  in_checked_call
// What the routine is given: a CallGiven.
call_given:
        .skip   GIVEN_SIZE
// A fault while the routine ran: its vector (0x100: none, the routine jumped to the recovery),
// error code, eip and esp.
call_fault:
        .skip   16
call_segments:
        .skip   8
call_segments_after:
        .skip   8
in_checked_call:
        .skip   4
call_vectors:
        .skip   64 * 8
call_vector_bytes:
        .skip   4
call_xinuse:
        .skip   4
call_xinuse_readable:
        .skip   4
call_flags:
        .skip   4
call_value:
        .skip   4
call_out:
        .skip   4
routine_slot:
        .skip   4
caller_esp:
        .skip   4

        .section .note.GNU-stack,"",@progbits
