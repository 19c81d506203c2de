// checked_call(routine, value, out): calls a routine on the contract and returns what it broke,
// as the bits of CallFault (bare_main.cpp).
//
// The routine runs on a stack of its own (routine_stack_top, image.ld: nothing of the check's
// lies above it, so a store beyond the guard harms nothing), with 256 guard words above its
// arguments and fresh junk in the 1 KB below its return address (one junk word, new each
// call). It is called through memory, with junk in eax, ecx and edx, so that it must take its
// arguments from the stack; ebx, esi, edi and ebp hold known values; mm0-7 (the tags then
// emptied), xmm0-7 (their upper halves clear) and k0-7 hold the junk of call_junk, so that
// nothing of an earlier call lingers. Right after the call XINUSE is read where
// call_xinuse_readable says it tells the truth; then every vector register is written to
// call_vectors, for the check of the upper halves, and VZEROUPPER clears them.
//
// call_state says what the processor has: 0 SSE (xmm), 1 AVX as well (ymm), 2 AVX-512 (zmm, k).

        .intel_syntax noprefix

#define GUARD_WORDS 256
#define GUARD 0x6A6A6A6A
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
        mov     eax, GUARD
        rep stosd
        // Junk below the return address's place, a new word of it each call.
        mov     edi, offset ARGUMENTS_TOP - 12 - 4 * JUNK_WORDS
        mov     ecx, JUNK_WORDS
        mov     eax, [call_junk]
        rep stosd
        mov     esp, offset ARGUMENTS_TOP
        push    dword ptr [call_out]
        push    dword ptr [call_value]
        // The junk register state.
        .irp n, 0,1,2,3,4,5,6,7
        movq    mm\n, [call_junk + 8 * \n]
        .endr
        emms
        cmp     byte ptr [call_state], 1
        jb      .Lsse_junk
        vzeroupper
        .irp n, 0,1,2,3,4,5,6,7
        vmovdqu xmm\n, [call_junk + 16 * \n]
        .endr
        cmp     byte ptr [call_state], 2
        jb      .Lregisters
        .irp n, 0,1,2,3,4,5,6,7
        kmovw   k\n, [call_junk + 128 + 2 * \n]
        .endr
        jmp     .Lregisters
.Lsse_junk:
        .irp n, 0,1,2,3,4,5,6,7
        movdqu  xmm\n, [call_junk + 16 * \n]
        .endr
.Lregisters:
        mov     eax, 0xDEAD0A0A
        mov     ecx, 0xDEAD0C0C
        mov     edx, 0xDEAD0D0D
        mov     ebx, 0x0B0B0B0B
        mov     esi, 0x05050505
        mov     edi, 0x0D0D0D0D
        mov     ebp, 0x0E0E0E0E
        call    [routine_slot]
        // The flags first, before anything here changes them.
        pushfd
        pop     dword ptr [call_flags]
        cmp     byte ptr [call_xinuse_readable], 0
        je      1f
        mov     ecx, 1
        xgetbv
        mov     [call_xinuse], eax
1:      cmp     byte ptr [call_state], 1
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
        cmp     ebx, 0x0B0B0B0B
        je      1f
        or      edx, 1
1:      cmp     esi, 0x05050505
        je      1f
        or      edx, 2
1:      cmp     edi, 0x0D0D0D0D
        je      1f
        or      edx, 4
1:      cmp     ebp, 0x0E0E0E0E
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
1:      cld
        mov     edi, offset ARGUMENTS_TOP
        mov     ecx, GUARD_WORDS
        mov     eax, GUARD
        repe scasd
        je      1f
        or      edx, 64
1:      mov     eax, edx
        mov     esp, [caller_esp]
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

        .bss
        .p2align 6
        .globl  call_junk, call_vectors, call_state, call_xinuse, call_xinuse_readable
call_junk:
        .skip   128 + 16
call_vectors:
        .skip   64 * 8
call_state:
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
