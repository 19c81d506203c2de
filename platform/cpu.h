// The processor: CPUID, its brand string, and the instruction-set extensions a routine may need,
// as this processor and its operating system offer them. A routine's record names what it needs;
// where something is missing its row is not run and says what it needs instead. cpu.cpp reads
// the processor and needs no C++ library (the bare machine's image compiles it too);
// cpu_names.cpp tells the processor and its features by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CpuidRegisters {
    std::uint32_t eax, ebx, ecx, edx;
};

// CPUID of one leaf and subleaf.
CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0);

// XGETBV of one register: 0 the state components the system saves (XCR0), 1 those in use
// (XINUSE). Only where the system has enabled XSAVE (CPUID leaf 1, ECX bit 27).
std::uint64_t xgetbv(std::uint32_t which);

// XINUSE's bits of the upper vector halves: of ymm (2), of zmm (6), zmm16-31 (7).
inline constexpr std::uint64_t xinuse_upper_halves = 0xC4;

// Whether XGETBV with ECX = 1 tells truly which state components are in use: the processor
// offers it (leaf 0xD, subleaf 1, EAX bit 2, with XSAVE enabled), and right after VZEROUPPER no
// upper half reads in use (an emulator may report every state in use at all times).
bool upper_state_readable();

// The CPUID brand string (leaves 0x80000002 to 0x80000004), trimmed; "unknown x86" without.
std::string cpu_brand();

// Which processor this is, as a reader comparing runs of many machines needs it beside the
// brand string: the vendor (CPUID leaf 0, "GenuineIntel", "AuthenticAMD"), the family, model
// and stepping of leaf 1 as the vendors compose them from the base and extended fields, and
// the bit a hypervisor sets to say that it, not the bare processor, answers (leaf 1, ECX bit 31),
// and where it is set, the hypervisor's own vendor string (leaf 0x40000000's EBX, ECX, EDX:
// "KVMKVMKVM", "Microsoft Hv", "VMwareVMware"), which tells the same processor under two
// hypervisors apart.
struct CpuSignature {
    std::string vendor;
    unsigned family = 0;
    unsigned model = 0;
    unsigned stepping = 0;
    bool hypervisor = false;
    std::string hypervisor_vendor;  // "" without the bit, or where the hypervisor names none
};
CpuSignature cpu_signature();

// One bit per extension. The vector extensions count as present only where the operating
// system saves their registers on a task switch (XGETBV): AVX, AVX2 and the VEX forms need the
// YMM state, the AVX-512 ones the opmask and ZMM states too. AVX2 counts only with AVX, and the
// AVX-512 subsets only with AVX512F, the extensions they build on.
inline constexpr std::uint32_t cpu_sse2 = 1u << 0;
inline constexpr std::uint32_t cpu_sse3 = 1u << 1;
inline constexpr std::uint32_t cpu_ssse3 = 1u << 2;
inline constexpr std::uint32_t cpu_sse41 = 1u << 3;
inline constexpr std::uint32_t cpu_sse42 = 1u << 4;
inline constexpr std::uint32_t cpu_popcnt = 1u << 5;
inline constexpr std::uint32_t cpu_movbe = 1u << 6;
inline constexpr std::uint32_t cpu_bmi1 = 1u << 7;
inline constexpr std::uint32_t cpu_bmi2 = 1u << 8;
inline constexpr std::uint32_t cpu_avx = 1u << 9;
inline constexpr std::uint32_t cpu_avx2 = 1u << 10;
inline constexpr std::uint32_t cpu_avx512f = 1u << 11;
inline constexpr std::uint32_t cpu_avx512dq = 1u << 12;
inline constexpr std::uint32_t cpu_avx512bw = 1u << 13;
inline constexpr std::uint32_t cpu_avx512vl = 1u << 14;
inline constexpr std::uint32_t cpu_avx512vbmi = 1u << 15;
inline constexpr std::uint32_t cpu_avx512vbmi2 = 1u << 16;
inline constexpr std::uint32_t cpu_avx512bitalg = 1u << 17;
inline constexpr std::uint32_t cpu_gfni = 1u << 18;

// Every bit above.
inline constexpr std::uint32_t cpu_all_features = (1u << 19) - 1;

// What this processor and system offer (CPUID leaves 1 and 7, XGETBV), less whatever the test
// seam hide_cpu_features (seams.h) hides. Read from the processor once.
std::uint32_t detected_cpu_features();

// The bits of `needed` that detected_cpu_features() lacks; 0 when all are there.
std::uint32_t missing_cpu_features(std::uint32_t needed);

// The features' names in bit order: {"AVX512BW", "AVX512VL"}; none for none.
std::vector<std::string> cpu_feature_list(std::uint32_t features);

// The same, comma-separated: "AVX512BW, AVX512VL"; "" for none.
std::string cpu_feature_names(std::uint32_t features);

// What a row that cannot run here says: "needs AVX2", naming the missing features only; ""
// when every needed feature is there.
std::string missing_cpu_features_text(std::uint32_t needed);

// The mask of a list of feature names as cpu_feature_names writes them, separated by commas
// and blanks, in any case ("avx2,gfni"); std::nullopt if a name is unknown.
std::optional<std::uint32_t> parse_cpu_feature_names(std::string_view names);
