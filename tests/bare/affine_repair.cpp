// The emulator's GF2P8AFFINEQB against its definition, and its repair: Bochs 2.7 inverts every
// bit of the instruction's result, which flipping the routines' immediates undoes exactly.

#include <cstdint>

#include "bare.h"
#include "cpu.h"

extern "C" {
// A byte of GF2P8AFFINEQB of x and the matrix in one of the routines' forms (affine_probe.S).
std::uint32_t affine_probe(const std::uint64_t* matrix, std::uint32_t x, std::uint32_t form);

// The addresses of the immediates of the routines' GF2P8AFFINEQB instructions, then 0: written
// into the image by the test that boots it, which reads them from the linked image's code. In
// .data, not .bss, so that the image file holds it.
__attribute__((section(".data"))) std::uint32_t affine_immediates[64] = {};
}

namespace {

// What GF2P8AFFINEQB gives here against its definition: as defined, inverted (which flipping
// the immediates repairs), or anything else, which nothing here repairs.
enum class Affine { as_defined, inverted, unrepairable };

// Each result bit i is the parity of the matrix's byte 7 - i AND x, exclusive-or bit i of the
// immediate.
std::uint32_t affine_defined(std::uint64_t matrix, std::uint32_t x, std::uint32_t immediate) {
    std::uint32_t result = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint32_t bits = static_cast<std::uint32_t>(matrix >> 8 * (7 - i)) & x & 0xFF;
        bits ^= bits >> 4;
        bits ^= bits >> 2;
        bits ^= bits >> 1;
        result |= (bits & 1) << i;
    }
    return result ^ immediate;
}

Affine affine_here(std::uint32_t features) {
    // affine_probe.S's forms: 0 to 2 need AVX, 3 and 4 AVX2 as well (a ymm register), 5 to 8
    // AVX512F, BW and VL.
    const std::uint32_t avx512 = cpu_avx512f | cpu_avx512bw | cpu_avx512vl;
    const std::uint32_t forms = (features & avx512) == avx512 ? 9 : features & cpu_avx2 ? 5 : 3;
    std::uint32_t random = 0x9E3779B9;
    std::uint32_t as_defined = 0, inverted = 0, tries = 0;
    for (int n = 0; n < 300; ++n) {
        random = random * 1664525u + 1013904223u;
        const std::uint64_t matrix = std::uint64_t{random} << 32 | (random * 2654435761u);
        const std::uint32_t x = random >> 24;
        for (std::uint32_t form = 0; form < forms; ++form, ++tries) {
            const std::uint32_t expected = affine_defined(matrix, x, form == 1 || form == 4 ? 0x5A : 0);
            const std::uint32_t got = affine_probe(&matrix, x, form);
            as_defined += got == expected;
            inverted += got == (expected ^ 0xFF);
        }
    }
    return as_defined == tries ? Affine::as_defined : inverted == tries ? Affine::inverted : Affine::unrepairable;
}

}  // namespace

std::uint32_t repair_affine_or_drop_gfni(std::uint32_t features) {
    if ((features & (cpu_gfni | cpu_avx)) != (cpu_gfni | cpu_avx)) return features;
    switch (affine_here(features)) {
    case Affine::as_defined:
        return features;
    case Affine::inverted: {
        std::uint32_t flipped = 0;
        for (std::uint32_t address : affine_immediates) {
            if (address == 0) break;
            volatile auto* immediate = reinterpret_cast<volatile unsigned char*>(address);
            *immediate = *immediate ^ 0xFF;
            ++flipped;
        }
        put("GF2P8AFFINEQB here inverts every bit of its result (an emulator's fault): the ");
        put_decimal(flipped);
        put(" immediates of the routines' affine steps are flipped to undo it\n");
        return features;
    }
    case Affine::unrepairable:
        break;
    }
    put("GF2P8AFFINEQB here is neither as defined nor inverted: the routines that need GFNI are not run\n");
    return features & ~cpu_gfni;
}
