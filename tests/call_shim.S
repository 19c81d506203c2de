// call_preserving(routine, value, out), cdecl: see routine_table.h. The routine finds its
// arguments on the stack and nowhere else: when it starts, eax and ecx hold the complement of
// the value and edx points to a decoy text, so a routine that reads them converts the wrong
// value or writes the wrong text. Above the arguments lies a guard word it must not change.

#include "asm.h"

#define GUARD 0x6A6A6A6A

        .bss
        .p2align 2
esp_before_call:
        .long   0
routine_address:
        .long   0
        .p2align 6
decoy_text:
        .skip   64

        .text
        .p2align 4
        .globl DATA_SYMBOL(call_preserving)
DATA_SYMBOL(call_preserving):
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp+20]                   // routine
        mov     [routine_address], eax
        mov     ecx, [esp+24]                   // value
        mov     edx, [esp+28]                   // out
        push    GUARD
        mov     [esp_before_call], esp
        mov     ebx, 0x1B1B1B1B
        mov     esi, 0x5E5E5E5E
        mov     edi, 0xD1D1D1D1
        mov     ebp, 0xB9B9B9B9
        push    edx
        push    ecx
        not     ecx                             // junk in the scratch registers
        mov     eax, ecx
        mov     edx, offset decoy_text
        call    dword ptr [routine_address]
        emms                                    // QwordMmx leaves the MMX state in use
        pushfd
        pop     ecx
        xor     eax, eax
        cmp     ebx, 0x1B1B1B1B
        je      1f
        or      eax, 1
1:      cmp     esi, 0x5E5E5E5E
        je      2f
        or      eax, 2
2:      cmp     edi, 0xD1D1D1D1
        je      3f
        or      eax, 4
3:      cmp     ebp, 0xB9B9B9B9
        je      4f
        or      eax, 8
4:      cmp     esp, [esp_before_call]
        je      5f
        or      eax, 16
        mov     esp, [esp_before_call]
5:      test    ecx, 0x400
        jz      6f
        or      eax, 32
        cld
6:      cmp     dword ptr [esp], GUARD
        je      7f
        or      eax, 64
7:      add     esp, 4                          // the guard
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
