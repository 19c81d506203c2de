// The lower bounds of latency: each routine here takes the value as a conversion does and stores
// it after the first steps of one route to the digits, and no more, so that its latency is the
// least any routine of that route can have. None converts: their texts are no binary texts.
// They keep the calling contract (ret 8, eax, ecx and edx and the vector registers only,
// VZEROUPPER after 256-bit code); their records: latency_bounds.cpp.

#include "asm.h"

#define VALUE 4                                 // the value, past the return address
#define OUT 8                                   // the text pointer

// A vector route: the value in ymm0 by the head given, the steps, one 32-byte store.
        .macro VECTOR_BOUND name
        ROUTINE \name
        mov     eax, [esp+VALUE]
        .endm
        .macro VECTOR_BOUND_END name
        mov     eax, [esp+OUT]
        vmovdqu [eax], ymm0
        mov     byte ptr [eax+32], 0
        vzeroupper
        ret     8
        ROUTINE_END \name
        .endm

// A general-register route: the steps on eax, then eight 32-bit stores of it; or, with a step
// given to SCALAR_BOUND_END, that step for each group, its own store included.
        .macro SCALAR_BOUND name
        ROUTINE \name
        mov     eax, [esp+VALUE]
        mov     edx, [esp+OUT]
        .endm
        .macro STORE_VALUE group
        mov     [edx+\group], eax
        .endm
        .macro SCALAR_BOUND_END name, step=STORE_VALUE
        .irp    group, 0, 4, 8, 12, 16, 20, 24, 28
        \step   \group
        .endr
        mov     byte ptr [edx+32], 0
        ret     8
        ROUTINE_END \name
        .endm

// The value into a vector register through eax: moved alone, broadcast by the AVX2 pair, and
// broadcast straight from eax (AVX-512).
        VECTOR_BOUND boundMovd
        vmovd   xmm0, eax
        VECTOR_BOUND_END boundMovd

        VECTOR_BOUND boundMovdBroadcast
        vmovd   xmm0, eax
        vpbroadcastd ymm0, xmm0
        VECTOR_BOUND_END boundMovdBroadcast

        VECTOR_BOUND boundMovdBroadcastPshufb
        vmovd   xmm0, eax
        vpbroadcastd ymm0, xmm0
        vpshufb ymm0, ymm0, ymm1
        VECTOR_BOUND_END boundMovdBroadcastPshufb

        VECTOR_BOUND boundBroadcast
        vpbroadcastd ymm0, eax
        VECTOR_BOUND_END boundBroadcast

// After the broadcast: one step within each element (a ternary logic step, as the digits take),
// two of them, one variable shift, one byte shuffle, and the steps that move a bit across the
// bytes of its quadword.
        VECTOR_BOUND boundBroadcastTernlog
        vpbroadcastd ymm0, eax
        vpternlogd ymm0, ymm1, ymm2, 0xEA
        VECTOR_BOUND_END boundBroadcastTernlog

        VECTOR_BOUND boundBroadcastTernlog2
        vpbroadcastd ymm0, eax
        vpternlogd ymm0, ymm1, ymm2, 0xEA
        vpternlogd ymm0, ymm1, ymm2, 0xEA
        VECTOR_BOUND_END boundBroadcastTernlog2

        VECTOR_BOUND boundBroadcastSllvq
        vpbroadcastd ymm0, eax
        vpsllvq ymm0, ymm0, ymm1
        VECTOR_BOUND_END boundBroadcastSllvq

        VECTOR_BOUND boundBroadcastPshufb
        vpbroadcastd ymm0, eax
        vpshufb ymm0, ymm0, ymm1
        VECTOR_BOUND_END boundBroadcastPshufb

        VECTOR_BOUND boundBroadcastMultishift
        vpbroadcastd ymm0, eax
        vpmultishiftqb ymm0, ymm1, ymm0
        VECTOR_BOUND_END boundBroadcastMultishift

        VECTOR_BOUND boundBroadcastAffine
        vpbroadcastd ymm0, eax
        vgf2p8affineqb ymm0, ymm1, ymm0, 0x30
        VECTOR_BOUND_END boundBroadcastAffine

// The bits gathered into a mask register from the broadcast, and the blend of two vectors by
// them: a route whose last step makes the digits.
        VECTOR_BOUND boundBroadcastShufbitBlend
        vpbroadcastd ymm0, eax
        vpshufbitqmb k1, ymm0, ymm1
        vpblendmb ymm0{k1}, ymm1, ymm2
        VECTOR_BOUND_END boundBroadcastShufbitBlend

// The value as a mask register: a blend of two vectors by its bits (the bits in the order of
// the value, lowest first, not the text's), then the byte shuffle that would put them in order.
        VECTOR_BOUND boundKmovBlend
        kmovd   k1, eax
        vpblendmb ymm0{k1}, ymm1, ymm2
        VECTOR_BOUND_END boundKmovBlend

        VECTOR_BOUND boundKmovBlendPshufb
        kmovd   k1, eax
        vpblendmb ymm0{k1}, ymm1, ymm2
        vpshufb ymm0, ymm0, ymm1
        VECTOR_BOUND_END boundKmovBlendPshufb

// A masked store of the bits over a text stored before it: the caller's loads of the text span
// both stores.
        ROUTINE boundMaskedStore
        mov     eax, [esp+VALUE]
        mov     ecx, [esp+OUT]
        vmovdqu [ecx], ymm1
        kmovd   k1, eax
        vmovdqu8 [ecx]{k1}, ymm2
        mov     byte ptr [ecx+32], 0
        vzeroupper
        ret     8
        ROUTINE_END boundMaskedStore

// The general-register steps: a mask, a multiply, a PDEP and a table load, each once before
// the eight stores.
        SCALAR_BOUND boundAnd
        and     eax, 15
        SCALAR_BOUND_END boundAnd

        SCALAR_BOUND boundImul
        imul    eax, eax, 0x00204081
        SCALAR_BOUND_END boundImul

        SCALAR_BOUND boundPdep
        mov     ecx, 0x01010101
        pdep    eax, eax, ecx
        SCALAR_BOUND_END boundPdep

        SCALAR_BOUND boundLoad
        and     eax, 15
        mov     eax, [.Lentries+eax*4]
        SCALAR_BOUND_END boundLoad

// The same multiply and PDEP once for each of the eight groups, as a route that makes each
// group from the value must: the eight wait for one another's unit.
        .macro IMUL_GROUP group
        imul    ecx, eax, 0x00204081 + \group
        mov     [edx+\group], ecx
        .endm
        SCALAR_BOUND boundImul8
        SCALAR_BOUND_END boundImul8, IMUL_GROUP

        .macro PDEP_GROUP group
        pdep    ecx, eax, dword ptr [.Lspreads+\group]
        mov     [edx+\group], ecx
        .endm
        SCALAR_BOUND boundPdep8
        SCALAR_BOUND_END boundPdep8, PDEP_GROUP

        RODATA
        .p2align 6
.Lentries:                                      // sixteen entries for boundLoad
        .fill   16, 4, 0x30303030
.Lspreads:                                      // a PDEP mask for each group of boundPdep8
        .long   0x01010101, 0x02020202, 0x04040404, 0x08080808
        .long   0x10101010, 0x20202020, 0x40404040, 0x80808080
