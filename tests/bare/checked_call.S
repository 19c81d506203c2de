// checked_call(routine, value, out): calls a routine on the contract with known values in the
// registers it must keep and 16 guard words above its arguments, and returns what it broke,
// as the bits of CallFault (bare_main.cpp).

        .intel_syntax noprefix
        .text
        .globl  checked_call
checked_call:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp+20]                   // routine
        mov     ecx, [esp+24]                   // value
        mov     edx, [esp+28]                   // out
        mov     edi, 16
.Lguard:
        push    0x6A6A6A6A
        dec     edi
        jnz     .Lguard
        mov     [esp_before], esp
        mov     ebx, 0x0B0B0B0B
        mov     esi, 0x05050505
        mov     edi, 0x0D0D0D0D
        mov     ebp, 0x0E0E0E0E
        push    edx
        push    ecx
        call    eax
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
1:      cmp     esp, [esp_before]
        je      1f
        or      edx, 16
        mov     esp, [esp_before]
1:      pushfd
        pop     eax
        test    eax, 1 << 10
        jz      1f
        or      edx, 32
        cld
1:      mov     ecx, 16
.Lcheck_guard:
        pop     eax
        cmp     eax, 0x6A6A6A6A
        je      1f
        or      edx, 64
1:      dec     ecx
        jnz     .Lcheck_guard
        mov     eax, edx
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

        .bss
        .p2align 2
esp_before:
        .skip   4

        .section .note.GNU-stack,"",@progbits
