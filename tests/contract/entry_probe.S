// A routine that converts nothing and records what the checker gave it at entry, for the test
// that the junk and the known values change from call to call: the flags, eax, ecx, edx, ebx,
// esi, edi, ebp, the dword 64 bytes below its return address, and the low dwords of xmm7, mm7
// and (entryProbeK7 only, where AVX-512 is there) k7. It keeps the contract: ret 8, every
// register it must keep kept, the MMX state emptied.

#include "asm.h"

        .bss
        .p2align 2
        .globl DATA_SYMBOL(entry_seen)
DATA_SYMBOL(entry_seen):                        // flags, eax, ecx, edx, ebx, esi, edi, ebp,
        .skip   4 * 12                          // below, xmm7, mm7, k7
        .text

        .macro RECORD
        pushfd
        pop     dword ptr [DATA_SYMBOL(entry_seen)]
        mov     [DATA_SYMBOL(entry_seen)+4], eax
        mov     [DATA_SYMBOL(entry_seen)+8], ecx
        mov     [DATA_SYMBOL(entry_seen)+12], edx
        mov     [DATA_SYMBOL(entry_seen)+16], ebx
        mov     [DATA_SYMBOL(entry_seen)+20], esi
        mov     [DATA_SYMBOL(entry_seen)+24], edi
        mov     [DATA_SYMBOL(entry_seen)+28], ebp
        mov     eax, [esp-64]
        mov     [DATA_SYMBOL(entry_seen)+32], eax
        movd    eax, mm7
        emms
        mov     [DATA_SYMBOL(entry_seen)+40], eax
        .endm

        ROUTINE entryProbe
        RECORD
        movd    eax, xmm7
        mov     [DATA_SYMBOL(entry_seen)+36], eax
        ret     8
        ROUTINE_END entryProbe

        ROUTINE entryProbeK7
        RECORD
        movd    eax, xmm7
        mov     [DATA_SYMBOL(entry_seen)+36], eax
        kmovw   eax, k7
        mov     [DATA_SYMBOL(entry_seen)+44], eax
        ret     8
        ROUTINE_END entryProbeK7
