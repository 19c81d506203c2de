// The CPU's features as the platform layer reads them: their names both ways, the seam that hides
// some, and agreement with the kernel's reading of the same processor; and its signature
// (vendor, family, model, stepping, the hypervisor bit), composed from CPUID and compared with
// the kernel's; its brand string, compared with the kernel's model name.
//
// LAMPS_HIDE_CPU_FEATURES="AVX512BW, GFNI" runs this test program as on a processor without
// the features named (hidden_features.h).

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cpu.h"
#include "hidden_features.h"
#include "seams.h"

namespace {

TEST(CpuFeatures, NamesTheFeaturesInBitOrder) {
    const struct {
        std::uint32_t features;
        const char* names;
    } cases[] = {
        {0, ""},
        {cpu_avx2, "AVX2"},
        {cpu_avx512vl | cpu_avx512bw, "AVX512BW, AVX512VL"},
        {cpu_gfni | cpu_avx2, "AVX2, GFNI"},
        {cpu_all_features,
         "SSE2, SSE3, SSSE3, SSE4.1, SSE4.2, POPCNT, MOVBE, BMI1, BMI2, AVX, AVX2, AVX512F, "
         "AVX512DQ, AVX512BW, AVX512VL, AVX512VBMI, AVX512VBMI2, AVX512BITALG, GFNI"},
        {1u << 31, ""},  // no such feature
    };
    for (const auto& c : cases)
        EXPECT_EQ(cpu_feature_names(c.features), c.names) << std::hex << c.features;
}

TEST(CpuFeatures, ReadsBackTheNamesItWrites) {
    for (int n = 0; n < 32; ++n) {
        const std::uint32_t feature = 1u << n;
        if ((feature & cpu_all_features) == 0) continue;
        EXPECT_EQ(parse_cpu_feature_names(cpu_feature_names(feature)), feature) << n;
    }
    const struct {
        const char* names;
        std::optional<std::uint32_t> mask;
    } cases[] = {
        {"", 0},
        {"avx2,gfni", cpu_avx2 | cpu_gfni},
        {" AVX512BW , ,AVX512vl ", cpu_avx512bw | cpu_avx512vl},
        {"AVX2, GFNI, AVX2", cpu_avx2 | cpu_gfni},
        {"AVX3", std::nullopt},
        {"AVX2,", cpu_avx2},
        {"AVX", cpu_avx},  // not a prefix match of AVX2
        {"SSE4", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_cpu_feature_names(c.names), c.mask) << '"' << c.names << '"';
}

TEST(CpuFeatures, AHiddenFeatureIsMissingAndSaysSo) {
    const std::uint32_t before = detected_cpu_features();
    {
        HidingFeatures hiding(cpu_avx2 | cpu_gfni);
        EXPECT_EQ(detected_cpu_features(), before & ~(cpu_avx2 | cpu_gfni));
        EXPECT_EQ(missing_cpu_features(cpu_avx2), cpu_avx2);
        EXPECT_EQ(missing_cpu_features_text(cpu_avx2), "needs AVX2");
        // The row names what is missing, not all it needs.
        if ((before & cpu_sse2) != 0) {
            EXPECT_EQ(missing_cpu_features_text(cpu_sse2 | cpu_avx2 | cpu_gfni),
                      "needs AVX2, GFNI");
        }
        EXPECT_EQ(missing_cpu_features_text(0), "");
    }
    EXPECT_EQ(detected_cpu_features(), before);
}

// An extension counts only with the one it builds on and the register states it needs saved:
// a hypervisor or an emulator can offer AVX2's bit without AVX's, or AVX-512's without the
// system saving its registers.
TEST(CpuFeatures, AnExtensionCountsOnlyWithWhatItBuildsOn) {
    constexpr std::uint32_t avx = 1u << 28;                               // leaf 1 ecx
    constexpr std::uint32_t avx2 = 1u << 5, avx512f = 1u << 16, avx512bw = 1u << 30,
                            avx512vl = 1u << 31;                          // leaf 7 ebx
    constexpr std::uint32_t gfni = 1u << 8;                               // leaf 7 ecx
    constexpr std::uint64_t ymm = 0x07, zmm = 0xE7;                       // XCR0
    constexpr std::uint32_t vector = cpu_avx | cpu_avx2 | cpu_avx512f | cpu_avx512bw | cpu_avx512vl | cpu_gfni;
    const struct {
        const char* name;
        std::uint32_t leaf1_ecx, leaf7_ebx, leaf7_ecx;
        std::uint64_t saved;
        std::uint32_t features;
    } cases[] = {
        {"AVX and AVX2, YMM saved", avx, avx2, 0, ymm, cpu_avx | cpu_avx2},
        {"AVX2 without AVX", 0, avx2, 0, ymm, 0},
        {"AVX and AVX2, YMM not saved", avx, avx2, 0, 0x03, 0},
        {"no XGETBV", avx, avx2, 0, 0, 0},
        {"AVX-512, ZMM saved", avx, avx2 | avx512f | avx512bw | avx512vl, 0, zmm,
         cpu_avx | cpu_avx2 | cpu_avx512f | cpu_avx512bw | cpu_avx512vl},
        {"AVX-512, ZMM not saved", avx, avx2 | avx512f | avx512bw | avx512vl, 0, ymm, cpu_avx | cpu_avx2},
        {"AVX512BW and VL without F", avx, avx2 | avx512bw | avx512vl, 0, zmm, cpu_avx | cpu_avx2},
        {"AVX512F without AVX", 0, avx512f | avx512bw, 0, zmm, 0},
        {"GFNI alone, its legacy form", 0, 0, gfni, 0, cpu_gfni},
    };
    for (const auto& c : cases) {
        const CpuidRegisters leaf1{0, 0, c.leaf1_ecx, 0}, leaf7{0, c.leaf7_ebx, c.leaf7_ecx, 0};
        EXPECT_EQ(cpu_feature_names(cpu_features_from(leaf1, leaf7, c.saved) & vector),
                  cpu_feature_names(c.features))
            << c.name;
    }
}

#ifndef _WIN32
// Against the kernel's reading of the same processor: the flags of /proc/cpuinfo, which also
// leave out AVX and AVX-512 where the system does not save their state.
TEST(CpuFeatures, AgreesWithTheKernelsFlags) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string flag; words >> flag;) flags.insert(flag);
        break;
    }
    if (flags.empty()) GTEST_SKIP() << "no flags in /proc/cpuinfo";
    const struct {
        std::uint32_t feature;
        const char* flag;
    } cases[] = {
        {cpu_sse2, "sse2"},          {cpu_sse3, "pni"},           {cpu_ssse3, "ssse3"},
        {cpu_sse41, "sse4_1"},       {cpu_sse42, "sse4_2"},       {cpu_popcnt, "popcnt"},
        {cpu_movbe, "movbe"},        {cpu_bmi1, "bmi1"},          {cpu_bmi2, "bmi2"},
        {cpu_avx, "avx"},            {cpu_avx2, "avx2"},          {cpu_avx512f, "avx512f"},
        {cpu_avx512dq, "avx512dq"},  {cpu_avx512bw, "avx512bw"},  {cpu_avx512vl, "avx512vl"},
        {cpu_avx512vbmi, "avx512vbmi"}, {cpu_avx512vbmi2, "avx512_vbmi2"},
        {cpu_avx512bitalg, "avx512_bitalg"}, {cpu_gfni, "gfni"},
    };
    hide_cpu_features(0);  // the processor as it is, whatever the run hides
    const std::uint32_t detected = detected_cpu_features();
    hide_cpu_features(hidden_for_the_run);
    for (const auto& c : cases)
        EXPECT_EQ((detected & c.feature) != 0, flags.count(c.flag) != 0) << c.flag;
}
#endif

// Leaf 1's EAX of known processors, and what their vendors' manuals make of it: the extended
// family counts only in base family 15, the extended model in families 6 and 15.
TEST(CpuSignature, ComposesFamilyAndModelAsTheVendorsDo) {
    const struct {
        const char* name;
        std::uint32_t eax;
        unsigned family, model, stepping;
    } cases[] = {
        {"Pentium III (Coppermine)", 0x0000068A, 6, 0x08, 10},
        {"Pentium 4 (Northwood)", 0x00000F29, 15, 0x02, 9},
        {"Core i7-6700 (Skylake)", 0x000506E3, 6, 0x5E, 3},
        {"EPYC 7551 (Zen)", 0x00800F12, 0x17, 0x01, 2},
        {"Ryzen 9 7950X (Zen 4)", 0x00A60F12, 0x19, 0x61, 2},
        {"K6-2, whose extended fields do not count", 0x00F1058C, 5, 0x08, 12},
    };
    const CpuidRegisters leaf0{0x0D, 0x68747541, 0x444D4163, 0x69746E65};  // "AuthenticAMD"
    for (const auto& c : cases) {
        const CpuSignature s = cpu_signature_from(leaf0, {c.eax, 0, 0, 0});
        EXPECT_EQ(s.family, c.family) << c.name;
        EXPECT_EQ(s.model, c.model) << c.name;
        EXPECT_EQ(s.stepping, c.stepping) << c.name;
        EXPECT_EQ(s.vendor, "AuthenticAMD") << c.name;
        EXPECT_FALSE(s.hypervisor) << c.name;
    }
    EXPECT_TRUE(cpu_signature_from(leaf0, {0x000506E3, 0, 1u << 31, 0}).hypervisor);
}

// Leaf 0x40000000's EBX, ECX, EDX as hypervisors fill them: the text without its padding, and
// what is no printable ASCII (which JSON could not carry) as "?".
TEST(CpuSignature, NamesTheHypervisor) {
    const auto word = [](const char* four) {
        std::uint32_t w;
        std::memcpy(&w, four, 4);
        return w;
    };
    const struct {
        const char* name;
        CpuidRegisters leaf;
        const char* expected;
    } cases[] = {
        {"KVM, padded with zeros", {0x40000001, word("KVMK"), word("VMKV"), word("M\0\0\0")}, "KVMKVMKVM"},
        {"Hyper-V", {0x4000000B, word("Micr"), word("osof"), word("t Hv")}, "Microsoft Hv"},
        {"VMware", {0x40000010, word("VMwa"), word("reVM"), word("ware")}, "VMwareVMware"},
        {"bhyve, padded with a blank", {0x40000000, word("bhyv"), word("e bh"), word("yve ")}, "bhyve bhyve"},
        {"a byte that is not ASCII", {0x40000000, word("Ab\xE9" "c"), word("defg"), word("hijk")}, "Ab?cdefghijk"},
        {"nothing there", {0, 0, 0, 0}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(hypervisor_vendor_from(c.leaf), c.expected) << c.name;
}

#ifndef _WIN32
// Against the kernel's reading: /proc/cpuinfo's vendor_id, cpu family, model, stepping and the
// hypervisor flag of the first CPU.
TEST(CpuSignature, AgreesWithTheKernel) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        fields[key] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    }
    if (!fields.count("vendor_id")) GTEST_SKIP() << "no vendor_id in /proc/cpuinfo";
    const CpuSignature s = cpu_signature();
    EXPECT_EQ(s.vendor, fields["vendor_id"]);
    EXPECT_EQ(std::to_string(s.family), fields["cpu family"]);
    EXPECT_EQ(std::to_string(s.model), fields["model"]);
    EXPECT_EQ(std::to_string(s.stepping), fields["stepping"]);
    std::istringstream words(fields["flags"]);
    std::set<std::string> flags;
    for (std::string flag; words >> flag;) flags.insert(flag);
    EXPECT_EQ(s.hypervisor, flags.count("hypervisor") != 0);
}
#endif

#ifndef _WIN32
// The brand string against the kernel's reading of it: /proc/cpuinfo's "model name" of the
// first CPU, which the kernel too reads from CPUID's leaves 0x80000002 to 0x80000004 and trims.
TEST(CpuBrand, IsTheKernelsModelName) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model_name;
    for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        model_name = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        break;
    }
    if (model_name.empty()) GTEST_SKIP() << "no model name in /proc/cpuinfo";
    EXPECT_EQ(cpu_brand(), model_name);
}
#endif

}  // namespace
