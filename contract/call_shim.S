// verify_call(routine, value, out), cdecl: calls routine(value, out) as the contract allows a
// caller to: ebx, esi, edi and ebp hold known values, eax, ecx and edx junk, the direction flag
// is clear, and above the arguments lie guard words that the routine must leave alone.
// Afterwards it records in verify_state the callee-saved registers, esp, the flags, the x87
// environment (its tag word shows MMX state left in use) and the lowest guard word changed,
// then puts esp, the direction flag and the x87 unit back (FNINIT, then the caller's control
// word), so the caller goes on whatever the routine did.
//
// A fault inside the routine reaches the fault trap (platform/faults.h), which records it and
// resumes at verify_recover with esp at verify_state.saved_esp: the stack as it was before the
// guard and the arguments were pushed, where the shim's own saved registers lie.

#include "asm.h"
#include "call_layout.h"

#define STATE DATA_SYMBOL(verify_state)

        .bss
        .p2align 6
        .globl STATE
STATE:
        .skip   VS_SIZE

        .text
        .p2align 4
        .globl DATA_SYMBOL(verify_call)
DATA_SYMBOL(verify_call):
        push    ebp
        push    ebx
        push    esi
        push    edi
#define ARGS 4+16                               // return address, four saved registers
        fnstcw  word ptr [STATE+VS_CONTROL]
        mov     eax, [esp+ARGS]                 // routine
        mov     [STATE+VS_ROUTINE], eax
        mov     ecx, [esp+ARGS+4]               // value
        mov     edx, [esp+ARGS+8]               // out
        mov     [STATE+VS_SAVED_ESP], esp
        mov     dword ptr [STATE+VS_FAULT], 0
        mov     dword ptr [STATE+VS_STACK_WRITE], 0
        mov     eax, STACK_GUARD_WORD
        mov     ebx, STACK_GUARD_BYTES / 4
.Lfill_guard:
        push    eax
        dec     ebx
        jnz     .Lfill_guard
        push    edx
        push    ecx
        mov     ebx, KNOWN_EBX
        mov     esi, KNOWN_ESI
        mov     edi, KNOWN_EDI
        mov     ebp, KNOWN_EBP
        mov     eax, JUNK_EAX
        mov     ecx, JUNK_ECX
        mov     edx, JUNK_EDX
        cld
        mov     dword ptr [STATE+VS_IN_CALL], 1
        call    dword ptr [STATE+VS_ROUTINE]
        // Only moves until the flags are saved: none of them changes a flag. The flags are
        // saved below the guard words, which are checked after.
        mov     dword ptr [STATE+VS_IN_CALL], 0
        mov     [STATE+VS_ESP_AFTER], esp
        mov     esp, [STATE+VS_SAVED_ESP]
        lea     esp, [esp-STACK_GUARD_BYTES-16]
        mov     [STATE+VS_EBX], ebx
        mov     [STATE+VS_ESI], esi
        mov     [STATE+VS_EDI], edi
        mov     [STATE+VS_EBP], ebp
        pushfd
        pop     dword ptr [STATE+VS_EFLAGS]
        fnstenv [STATE+VS_FPU_ENV]
        // The guard words from the one just above the arguments up; edx is the word's offset
        // from the routine's esp at entry (return address, value, text pointer below it).
        mov     ecx, [STATE+VS_SAVED_ESP]
        sub     ecx, STACK_GUARD_BYTES
        mov     edx, 12
.Lcheck_guard:
        cmp     dword ptr [ecx], STACK_GUARD_WORD
        jne     .Lguard_changed
        add     ecx, 4
        add     edx, 4
        cmp     edx, 12 + STACK_GUARD_BYTES
        jne     .Lcheck_guard
        xor     edx, edx                        // every guard word as it was
.Lguard_changed:
        mov     [STATE+VS_STACK_WRITE], edx
        mov     esp, [STATE+VS_SAVED_ESP]
        jmp     .Lrestore

        .globl DATA_SYMBOL(verify_recover)
DATA_SYMBOL(verify_recover):
        mov     dword ptr [STATE+VS_IN_CALL], 0
.Lrestore:
        cld
        fninit                                  // every tag empty, no exception pending
        fldcw   word ptr [STATE+VS_CONTROL]
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
