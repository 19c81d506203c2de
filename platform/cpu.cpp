// The processor's features as CPUID and XGETBV tell them. Freestanding: the bare machine's image
// (tests/bare) compiles this file without a C++ library; what is told by name, with strings,
// is cpu_names.cpp's.

#include "cpu.h"

#include "seams.h"

// The instruction alone, with register operands only, reads the same in either assembler
// syntax (the build uses Intel's, which the compilers' <cpuid.h> does not).
CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    CpuidRegisters r;
    asm volatile("cpuid"
                 : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
                 : "a"(leaf), "c"(subleaf));
    return r;
}

std::uint64_t xgetbv(std::uint32_t which) {
    std::uint32_t low, high;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(which));
    return std::uint64_t{high} << 32 | low;
}

bool upper_state_readable() {
    const std::uint32_t highest = cpuid(0).eax;
    if (highest < 0xD) return false;
    const CpuidRegisters leaf1 = cpuid(1);
    if ((leaf1.ecx >> 27 & 1) == 0 || (cpuid(0xD, 1).eax >> 2 & 1) == 0) return false;
    // AVX with the system saving the upper halves: VZEROUPPER runs.
    if (leaf1.ecx >> 28 & 1 && (xgetbv(0) & 6) == 6) asm volatile("vzeroupper");
    return (xgetbv(1) & xinuse_upper_halves) == 0;
}

namespace {

constexpr bool bit(std::uint32_t word, int n) { return (word >> n & 1) != 0; }

// XCR0 bits: 1 SSE (XMM), 2 AVX (upper YMM halves), 5 opmask, 6 upper ZMM halves of 0-15,
// 7 ZMM16-31.
constexpr std::uint64_t ymm_state = 0x06;
constexpr std::uint64_t zmm_state = 0xE6;

}  // namespace

std::uint32_t cpu_features_from(const CpuidRegisters& leaf1, const CpuidRegisters& leaf7,
                                std::uint64_t saved) {
    std::uint32_t features = 0;
    const auto add = [&](std::uint32_t feature, bool present) {
        if (present) features |= feature;
    };
    add(cpu_sse2, bit(leaf1.edx, 26));
    add(cpu_sse3, bit(leaf1.ecx, 0));
    add(cpu_ssse3, bit(leaf1.ecx, 9));
    add(cpu_sse41, bit(leaf1.ecx, 19));
    add(cpu_sse42, bit(leaf1.ecx, 20));
    add(cpu_popcnt, bit(leaf1.ecx, 23));
    add(cpu_movbe, bit(leaf1.ecx, 22));
    add(cpu_bmi1, bit(leaf7.ebx, 3));
    add(cpu_bmi2, bit(leaf7.ebx, 8));
    // GFNI's legacy SSE form needs nothing more; its VEX and EVEX forms need AVX or AVX-512
    // as well, which a contender using them names too.
    add(cpu_gfni, bit(leaf7.ecx, 8));

    // AVX2 extends AVX: without AVX (a hypervisor or emulator can offer one bit without the
    // other) its VEX forms do not run, so it counts only with AVX.
    if ((saved & ymm_state) == ymm_state && bit(leaf1.ecx, 28)) {
        add(cpu_avx, true);
        add(cpu_avx2, bit(leaf7.ebx, 5));
    }
    // Likewise AVX512F extends AVX, and the AVX-512 subsets AVX512F, whose EVEX encoding they
    // all use.
    if ((saved & zmm_state) == zmm_state && (features & cpu_avx) && bit(leaf7.ebx, 16)) {
        add(cpu_avx512f, true);
        add(cpu_avx512dq, bit(leaf7.ebx, 17));
        add(cpu_avx512bw, bit(leaf7.ebx, 30));
        add(cpu_avx512vl, bit(leaf7.ebx, 31));
        add(cpu_avx512vbmi, bit(leaf7.ecx, 1));
        add(cpu_avx512vbmi2, bit(leaf7.ecx, 6));
        add(cpu_avx512bitalg, bit(leaf7.ecx, 12));
    }
    return features;
}

namespace {

std::uint32_t read_processor() {
    const std::uint32_t highest_leaf = cpuid(0).eax;
    if (highest_leaf < 1) return 0;
    const CpuidRegisters leaf1 = cpuid(1);
    const CpuidRegisters leaf7 = highest_leaf >= 7 ? cpuid(7, 0) : CpuidRegisters{};
    // XGETBV exists only where the system has enabled XSAVE (OSXSAVE).
    return cpu_features_from(leaf1, leaf7, bit(leaf1.ecx, 27) ? xgetbv(0) : 0);
}

std::uint32_t hidden_features = 0;

}  // namespace

std::uint32_t detected_cpu_features() {
    static const std::uint32_t present = read_processor();
    return present & ~hidden_features;
}

std::uint32_t missing_cpu_features(std::uint32_t needed) {
    return needed & ~detected_cpu_features();
}

void hide_cpu_features(std::uint32_t hidden) { hidden_features = hidden; }
