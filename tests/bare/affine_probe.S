// affine_probe(matrix, x, form): a byte of GF2P8AFFINEQB of the byte x and the 8x8 bit matrix
// (a quadword, at the address given), in one of the forms the routines may use, so that
// bare_main.cpp can compare the emulator's instruction with the definition. The ymm forms
// take x in every lane and the matrix in every quadword, and give the top lane, byte 31.
//   0 VEX xmm, immediate 0     1 VEX xmm, 0x5A     2 legacy SSE, 0
//   3 VEX ymm, 0               4 VEX ymm, 0x5A
//   5 EVEX xmm, 0              6 EVEX ymm with the matrix broadcast from memory, 0
//   7 EVEX ymm under a mask of all lanes, 0   8 EVEX zmm, 0 (byte 63)
// Forms 0 to 2 need AVX and GFNI, 3 and 4 AVX2 as well, 5 to 8 AVX512F, BW and VL too.

        .intel_syntax noprefix
        .text
        .globl  affine_probe
affine_probe:
        mov     eax, [esp+4]
        vmovq   xmm1, [eax]                     // the matrix
        vmovd   xmm0, [esp+8]                   // x in byte 0
        mov     ecx, [esp+12]
        cmp     ecx, 3
        jb      .Lxmm
        vpbroadcastb ymm0, xmm0
        vpbroadcastq ymm1, xmm1
        cmp     ecx, 4
        jb      .Lvex_ymm0
        je      .Lvex_ymm5a
        cmp     ecx, 6
        jb      .Levex_xmm
        je      .Levex_broadcast
        cmp     ecx, 8
        je      .Lzmm
        kxnord  k1, k1, k1
        vpxor   xmm2, xmm2, xmm2
        vgf2p8affineqb ymm2{k1}, ymm0, ymm1, 0
        jmp     .Ltop
.Lzmm:
        vpbroadcastb zmm0, xmm0
        vpbroadcastq zmm1, xmm1
        vgf2p8affineqb zmm2, zmm0, zmm1, 0
        vextracti64x4 ymm2, zmm2, 1
        jmp     .Ltop
.Levex_broadcast:
        vgf2p8affineqb ymm2, ymm0, qword ptr [eax]{1to4}, 0
        jmp     .Ltop
.Levex_xmm:
        {evex} vgf2p8affineqb xmm2, xmm0, xmm1, 0
        jmp     .Llow
.Lvex_ymm0:
        vgf2p8affineqb ymm2, ymm0, ymm1, 0
        jmp     .Ltop
.Lvex_ymm5a:
        vgf2p8affineqb ymm2, ymm0, ymm1, 0x5A
.Ltop:
        vextracti128 xmm2, ymm2, 1
        vpextrb eax, xmm2, 15
        vzeroupper
        ret
.Lxmm:
        cmp     ecx, 1
        jb      .Lvex0
        je      .Lvex5a
        movdqa  xmm2, xmm0
        gf2p8affineqb xmm2, xmm1, 0
        jmp     .Llow
.Lvex0:
        vgf2p8affineqb xmm2, xmm0, xmm1, 0
        jmp     .Llow
.Lvex5a:
        vgf2p8affineqb xmm2, xmm0, xmm1, 0x5A
.Llow:
        vmovd   eax, xmm2
        movzx   eax, al
        ret

        .section .note.GNU-stack,"",@progbits
