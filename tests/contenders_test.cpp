// The hand-written contenders beyond the cases every routine runs through: the state they leave
// for the x87 code that follows, their independence from what the vector registers held, the
// rows they get; and the CPU features that gate them.
//
// LAMPS_HIDE_CPU_FEATURES="AVX512BW, GFNI" runs this test program as on a processor without
// the features named: every row that needs one is skipped, saying so.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "hand_written.h"
#include "measure.h"
#include "routine_table.h"

extern "C" {
void call_reading_state(ConversionRoutine* routine, std::uint32_t value, BinaryText* out,
                        std::uint32_t flags, std::uint32_t state[2]);
void call_with_vectors_filled(ConversionRoutine* routine, std::uint32_t value, BinaryText* out,
                              std::uint32_t level);
ConversionRoutine leaves_upper_halves_in_use;
ConversionRoutine leaves_mmx_state_in_use;
}

namespace {

// What LAMPS_HIDE_CPU_FEATURES hides for the whole run.
std::uint32_t hidden_for_the_run = 0;

class HiddenFeatures : public testing::Environment {
public:
    void SetUp() override {
        const char* names = std::getenv("LAMPS_HIDE_CPU_FEATURES");
        if (names == nullptr) return;
        const std::optional<std::uint32_t> mask = parse_cpu_feature_names(names);
        if (!mask) {
            std::fprintf(stderr, "LAMPS_HIDE_CPU_FEATURES: an unknown feature name in \"%s\"\n",
                         names);
            std::exit(2);
        }
        hidden_for_the_run = *mask;
        hide_cpu_features(hidden_for_the_run);
    }
};
testing::Environment* const hidden_features = testing::AddGlobalTestEnvironment(new HiddenFeatures);

// Hides more features for one test, and shows them again after it.
class HidingFeatures {
public:
    explicit HidingFeatures(std::uint32_t more) { hide_cpu_features(hidden_for_the_run | more); }
    ~HidingFeatures() { hide_cpu_features(hidden_for_the_run); }
};

std::uint32_t cpuid_register(std::uint32_t leaf, std::uint32_t subleaf, int which) {
    std::uint32_t r[4];
    asm volatile("cpuid"
                 : "=a"(r[0]), "=b"(r[1]), "=c"(r[2]), "=d"(r[3])
                 : "a"(leaf), "c"(subleaf));
    return r[which];
}

// Whether XGETBV with ECX = 1 reports the state components in use: CPUID leaf 0xD, subleaf 1,
// EAX bit 2, where the system has enabled XSAVE.
bool xinuse_readable() {
    if ((cpuid_register(1, 0, 2) >> 27 & 1) == 0 || cpuid_register(0, 0, 0) < 0xD) return false;
    return (cpuid_register(0xD, 1, 0) >> 2 & 1) != 0;
}

// Of XINUSE: the upper halves of ymm0-15 (bit 2), of zmm0-15 (bit 6), and zmm16-31 (bit 7).
constexpr std::uint32_t upper_halves = 1u << 2 | 1u << 6 | 1u << 7;

struct LeftState {
    std::uint16_t tags;
    std::uint32_t upper;  // the upper_halves bits in use, where readable
};

LeftState state_after(ConversionRoutine* routine, std::uint32_t value) {
    const bool avx = missing_cpu_features(cpu_avx) == 0;
    const std::uint32_t flags = (xinuse_readable() ? 1u : 0u) | (avx ? 2u : 0u);
    BinaryText out;
    std::uint32_t state[2];
    call_reading_state(routine, value, &out, flags, state);
    return {static_cast<std::uint16_t>(state[0]), state[1] & upper_halves};
}

TEST(HandWrittenContender, LeavesTheX87RegistersEmptyAndTheUpperHalvesClean) {
    for (const Contender& c : hand_written_contenders()) {
        if (missing_cpu_features(c.cpu_features) != 0) continue;
        const LeftState left = state_after(c.routine, 0xF83E0FF0);
        if (!c.leaves_mmx_state) {
            EXPECT_EQ(left.tags, 0xFFFF) << c.name << " left the MMX state in use";
        }
        EXPECT_EQ(left.upper, 0u) << c.name << " left upper halves in use (XINUSE)";
    }
}

// The checks above see a routine that breaks either rule.
TEST(HandWrittenContender, StateChecksSeeARoutineThatBreaksTheRule) {
    EXPECT_NE(state_after(leaves_mmx_state_in_use, 0).tags, 0xFFFF);
    if (missing_cpu_features(cpu_avx) != 0 || !xinuse_readable())
        GTEST_SKIP() << "the upper halves' state cannot be read here";
    EXPECT_NE(state_after(leaves_upper_halves_in_use, 0).upper, 0u);
}

TEST(HandWrittenContender, DoesNotDependOnWhatTheVectorRegistersHeld) {
    const std::uint32_t level = missing_cpu_features(cpu_avx512bw) == 0 ? 2
                                : missing_cpu_features(cpu_avx) == 0    ? 1
                                                                        : 0;
    for (const Contender& c : hand_written_contenders()) {
        if (missing_cpu_features(c.cpu_features) != 0) continue;
        for (std::uint32_t value : {0u, 0xFFFFFFFFu, 0x80000001u, 0x2545F491u}) {
            BinaryText out;
            std::memset(&out, 'x', sizeof out);
            call_with_vectors_filled(c.routine, value, &out, level);
            EXPECT_EQ(std::string(out.text, sizeof out.text), reference_text(value) + '\0')
                << c.name << ", value 0x" << std::hex << value;
        }
    }
}

TEST(HandWrittenTable, GivesEachRoutineItsOwnRow) {
    std::set<std::string> names;
    for (const Contender& c : hand_written_contenders()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
        EXPECT_TRUE(std::string_view(c.family) == "hand-written" || std::string_view(c.family) == "C++")
            << c.name << ": " << c.family;
        EXPECT_GT(c.code_bytes, 0) << c.name;
        EXPECT_EQ(contender_footprint(c), c.code_bytes + 4 + c.table_bytes);
    }
    EXPECT_FALSE(names.empty());
}

// Each row's measurement times its own routine: its last call converts the second benchmark
// value into the shared buffer.
TEST(HandWrittenTable, MeasuresEachRowsOwnRoutine) {
    for (const Contender& c : hand_written_contenders()) {
        if (missing_cpu_features(c.cpu_features) != 0) continue;
        std::memset(&shared_output, 'x', sizeof shared_output);
        c.measurement();
        EXPECT_EQ(std::string(shared_output.text, sizeof shared_output.text),
                  reference_text(benchmark_value_2) + '\0')
            << c.name;
    }
    std::memset(&shared_output, 0, sizeof shared_output);
}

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

// A hand-written row whose feature is hidden reads as not supported, naming what is missing.
TEST(CpuFeatures, ARowWithAHiddenFeatureReadsAsNotSupported) {
    for (const Contender& c : hand_written_contenders()) {
        if (c.cpu_features == 0) continue;
        const std::uint32_t hidden = c.cpu_features & (0u - c.cpu_features);  // the lowest
        HidingFeatures hiding(hidden);
        const std::string text = missing_cpu_features_text(c.cpu_features);
        EXPECT_TRUE(text.starts_with("needs " + cpu_feature_names(hidden)))
            << c.name << ": " << text;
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

}  // namespace
