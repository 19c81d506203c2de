// A routine of your own, measured beside the ten: a template to copy.
//
// 1. Copy this file to a new .S file in this folder (contenders/mine.S; any name but
//    template.S, which the build leaves out).
// 2. Rename myDw2Bin throughout (the routine and its table) to your routine's name.
// 3. Write the routine between ROUTINE and ROUTINE_END, on the contract below.
// 4. Add one line for it to hand_written.def, here the line of this routine:
//        HAND_WRITTEN(myDw2Bin, 64, 0)
//    its name, the constant bytes it reads (its table's 64 here; 0 for none) and the CPU
//    features it needs beyond the 386 and x87, from platform/cpu.h: every extension its
//    instructions use (0 for none; cpu_avx | cpu_avx2 for VEX code on ymm registers, or
//    cpu_bmi2). A row whose features the processor lacks says so and is not run.
// 5. make stats: lamps-stats verifies it, then measures and scores it beside the ten, in the
//    table of contenders. build/lamps-stats --filter '^myDw2Bin$' measures just it and the ten.
//
// The contract. void myDw2Bin(uint32_t value, BinaryText* out), stdcall: the value at [esp+4],
// the text pointer at [esp+8], both removed by ret 8. Write the 32 digits '0' and '1', bit 31
// first, to out[0] to out[31] and the terminator 0 to out[32], and no byte outside these 33.
// eax, ecx, edx and the flags are free; preserve ebx, esi, edi, ebp and esp. Leave the
// direction flag clear, the x87 registers empty (EMMS after MMX code) and, after 256-bit or
// 512-bit code, the upper halves clean (VZEROUPPER: the build stops at a routine with a path
// from a ymm or zmm instruction to a return without it). Push a register with SAVE and pop it
// with RESTORE: they also record the push in the unwind information, so that a debugger or
// profiler stopped inside the routine finds its way out. A constant table goes between TABLE and
// TABLE_END (read-only data, 64-byte aligned, its size recorded); the ten's NibbleDigits and
// ByteDigits can be read as DATA_SYMBOL(NibbleDigits). A table built at run time is not counted.
//
// The footprint, as the report counts the ten's: the code from ROUTINE to ROUTINE_END (the
// filler that aligns whatever follows not counted), the allowance of 4, and the table bytes of
// its line. LAMPs = cycles * sqrt(footprint).
//
// A trap: load each argument as the 4 bytes the caller pushed, never two of them (or the return
// address and the value) as one 8-byte load. The caller has just stored them with two pushes,
// and a load that spans two stores is not forwarded from them: it waits until both reach the
// cache. dw2binVbmiGfni, which broadcast the pair at [esp+4] as one quadword, verified and took
// almost six times as long as the same code loading the value alone (docs/contenders.md).
//
// A mistake is named before anything is timed, and the exit status is then 1: with ret for
// ret 8 the row reads "wrong: converting 0xF700FF00: returned with ret, not ret 8: esp 8 bytes
// below where it should be".

#include "asm.h"

// Arguments past the return address and the one register saved.
#define ARGS (4 + 4)
#define VALUE ARGS
#define OUT (ARGS + 4)

// Entry n, at byte offset 4n, holds the four digits of n, most significant first.
        TABLE myDw2Bin_digits
        .ascii "0000000100100011010001010110011110001001101010111100110111101111"
        TABLE_END myDw2Bin_digits

// myDw2Bin(value, out): the plain nibble loop, eight rounds from the low nibble up, each
// storing the nibble's four digits from the table, from out[28] down to out[0]. ecx is the
// position; the sub that steps it also ends the loop. ebx the nibble, then its digits.
        ROUTINE myDw2Bin
        SAVE    ebx
        mov     eax, [esp+VALUE]
        mov     edx, [esp+OUT]
        mov     byte ptr [edx+32], 0
        mov     ecx, 32
.Lnext_nibble:
        mov     ebx, eax
        and     ebx, 15
        shr     eax, 4
        sub     ecx, 4
        mov     ebx, [myDw2Bin_digits+ebx*4]
        mov     [edx+ecx], ebx
        jnz     .Lnext_nibble
        RESTORE ebx
        ret     8
        ROUTINE_END myDw2Bin
