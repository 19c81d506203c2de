// checked_call(routine, value, out): calls a routine on the contract and returns what it broke,
// as the bits of CallFault (bare_main.cpp). The routine runs on a stack of its own, with 256
// guard words above its arguments and the check's saved state out of its reach; it is called
// through memory, with junk in eax, ecx and edx, so that it must take its arguments from the
// stack; ebx, esi, edi and ebp hold known values; the vector registers hold the junk of
// call_junk (xmm0-7 with their upper halves clear, k1-7), so that nothing of an earlier call
// lingers. After the call every vector register is written to call_vectors, for the check of
// the upper halves, and VZEROUPPER clears them.
//
// call_state says what the processor has: 0 SSE (xmm), 1 AVX as well (ymm), 2 AVX-512 (zmm, k).

        .intel_syntax noprefix

#define GUARD_WORDS 256
#define GUARD 0x6A6A6A6A

        .text
        .globl  checked_call
checked_call:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp+20]                   // routine
        mov     [routine_slot], eax
        mov     ecx, [esp+24]                   // value
        mov     edx, [esp+28]                   // out
        mov     [caller_esp], esp
        mov     esp, offset routine_stack_top
        mov     edi, GUARD_WORDS
1:      push    GUARD
        dec     edi
        jnz     1b
        push    edx
        push    ecx
        // The junk vector state.
        cmp     byte ptr [call_state], 1
        jb      .Lsse_junk
        vzeroupper
        .irp n, 0,1,2,3,4,5,6,7
        vmovdqu xmm\n, [call_junk + 16 * \n]
        .endr
        cmp     byte ptr [call_state], 2
        jb      .Lregisters
        .irp n, 1,2,3,4,5,6,7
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
        // Every vector register as the routine left it.
        cmp     byte ptr [call_state], 1
        jb      .Lsse_saved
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
.Lsse_saved:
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
1:      cmp     esp, offset routine_stack_top - 4 * GUARD_WORDS
        je      1f
        or      edx, 16
1:      pushfd
        pop     eax
        test    eax, 1 << 10
        jz      1f
        or      edx, 32
        cld
1:      mov     esi, offset routine_stack_top - 4 * GUARD_WORDS
        mov     ecx, GUARD_WORDS
2:      cmp     dword ptr [esi], GUARD
        je      1f
        or      edx, 64
1:      add     esi, 4
        dec     ecx
        jnz     2b
        mov     eax, edx
        mov     esp, [caller_esp]
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

        .bss
        .p2align 6
        .globl  call_junk, call_vectors, call_state
call_junk:
        .skip   128 + 16
call_vectors:
        .skip   64 * 8
call_state:
        .skip   4
routine_slot:
        .skip   4
caller_esp:
        .skip   4
        .p2align 4
routine_stack:
        .skip   65536
routine_stack_top:

        .section .note.GNU-stack,"",@progbits
