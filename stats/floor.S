// The floor: reference routines that convert nothing, measured beside the others as the limit
// they are read against. They keep the calling contract but write no digits, so they are not
// verified. Their records: floor.cpp.

#include "asm.h"

#define VALUE 4                                 // the value, past the return address
#define OUT 8                                   // the text pointer

// A text of 33 bytes, the digits of 0x0F0F0F0F and the terminator: what a store routine puts
// down, whatever it is.
        TABLE floor_text
        .ascii  "00001111000011110000111100001111"
        .byte   0
        TABLE_END floor_text

// floorCall(value, out): returns at once. The cost of the call itself: the two pushes, the
// call and ret 8.
        ROUTINE floorCall
        ret     8
        ROUTINE_END floorCall

// floorStoreYmm(value, out): the text with one 32-byte store and one byte store: the least a
// routine must do where AVX is there. VZEROUPPER, as the contract asks after 256-bit code.
        ROUTINE floorStoreYmm
        mov     eax, [esp+OUT]
        vmovdqu ymm0, [floor_text]
        vmovdqu [eax], ymm0
        mov     byte ptr [eax+32], 0
        vzeroupper
        ret     8
        ROUTINE_END floorStoreYmm

// floorStoreXmm(value, out): the same with two 16-byte stores (SSE2).
        ROUTINE floorStoreXmm
        mov     eax, [esp+OUT]
        movdqa  xmm0, [floor_text]
        movdqa  xmm1, [floor_text+16]
        movdqu  [eax], xmm0
        movdqu  [eax+16], xmm1
        mov     byte ptr [eax+32], 0
        ret     8
        ROUTINE_END floorStoreXmm

// floorStoreDword(value, out): the same with eight 32-bit stores of immediates, for a
// processor without SSE2.
        ROUTINE floorStoreDword
        mov     eax, [esp+OUT]
        mov     dword ptr [eax], 0x30303030     // "0000": '0' in each byte
        mov     dword ptr [eax+4], 0x31313131   // "1111"
        mov     dword ptr [eax+8], 0x30303030
        mov     dword ptr [eax+12], 0x31313131
        mov     dword ptr [eax+16], 0x30303030
        mov     dword ptr [eax+20], 0x31313131
        mov     dword ptr [eax+24], 0x30303030
        mov     dword ptr [eax+28], 0x31313131
        mov     byte ptr [eax+32], 0
        ret     8
        ROUTINE_END floorStoreDword

// floorChain(value, out): the value itself in each of the eight groups, eight 32-bit stores, and
// the terminator. Every store waits for the value, so a call whose value is made from this
// text waits for the call before it: the least a chained call costs, the latency loop's own
// loads and XORs included. Its text is no binary text.
        ROUTINE floorChain
        mov     eax, [esp+VALUE]
        mov     ecx, [esp+OUT]
        mov     [ecx], eax
        mov     [ecx+4], eax
        mov     [ecx+8], eax
        mov     [ecx+12], eax
        mov     [ecx+16], eax
        mov     [ecx+20], eax
        mov     [ecx+24], eax
        mov     [ecx+28], eax
        mov     byte ptr [ecx+32], 0
        ret     8
        ROUTINE_END floorChain
