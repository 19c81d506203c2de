// affine_probe(matrix, x, form): byte 0 of GF2P8AFFINEQB of the byte x and the 8x8 bit matrix
// (a quadword, at the address given), in one of its forms, so that bare_main.cpp can compare
// the emulator's instruction with the definition. Forms: 0 VEX with the immediate 0, 1 VEX
// with 0x5A, 2 legacy SSE with 0, 3 EVEX (AVX512VL) with 0.

        .intel_syntax noprefix
        .text
        .globl  affine_probe
affine_probe:
        mov     eax, [esp+4]
        vmovq   xmm1, [eax]                     // the matrix
        vmovd   xmm0, [esp+8]                   // x in byte 0
        mov     ecx, [esp+12]
        cmp     ecx, 1
        jb      .Lvex0
        je      .Lvex5a
        cmp     ecx, 2
        je      .Lsse
        {evex} vgf2p8affineqb xmm2, xmm0, xmm1, 0
        jmp     .Ldone
.Lvex0:
        vgf2p8affineqb xmm2, xmm0, xmm1, 0
        jmp     .Ldone
.Lvex5a:
        vgf2p8affineqb xmm2, xmm0, xmm1, 0x5A
        jmp     .Ldone
.Lsse:
        movdqa  xmm2, xmm0
        gf2p8affineqb xmm2, xmm1, 0
.Ldone:
        vmovd   eax, xmm2
        movzx   eax, al
        ret

        .section .note.GNU-stack,"",@progbits
