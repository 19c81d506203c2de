// call_with_mmx_filled(routine, value, out, fill), cdecl: loads mm0 to mm7 from the eight
// quadwords at fill, calls routine(value, out), then clears the MMX state (EMMS).

#include "asm.h"

        .text
        .p2align 4
        .globl DATA_SYMBOL(call_with_mmx_filled)
DATA_SYMBOL(call_with_mmx_filled):
        mov     eax, [esp+16]                   // fill
        movq    mm0, [eax]
        movq    mm1, [eax+8]
        movq    mm2, [eax+16]
        movq    mm3, [eax+24]
        movq    mm4, [eax+32]
        movq    mm5, [eax+40]
        movq    mm6, [eax+48]
        movq    mm7, [eax+56]
        push    dword ptr [esp+12]              // out
        push    dword ptr [esp+12]              // value
        call    dword ptr [esp+12]              // routine
        emms
        ret
