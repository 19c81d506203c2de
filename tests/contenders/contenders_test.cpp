// The hand-written contenders beyond the cases every routine runs through: the state they leave
// for the code that follows, their independence from what the vector registers held and the
// rows they get. Their gate in lamps-stats: contender_gate_test.cpp; their footprints read back
// from the machine code: contenders_test.py.
//
// LAMPS_HIDE_CPU_FEATURES="AVX512BW, GFNI" runs this test program as on a processor without
// the features named (hidden_features.h): every row that needs one is skipped, saying so.

#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "contenders.h"
#include "contract.h"
#include "cpu.h"
#include "measure.h"
#include "routines.h"

extern "C" {
void call_with_vectors_filled(ConversionRoutine* routine, std::uint32_t value, BinaryText* out,
                              std::uint32_t level);
ConversionRoutine leaves_upper_halves_in_use;
ConversionRoutine leaves_mmx_state_in_use;
}

namespace {

struct LeftState {
    std::uint16_t tags;
    std::uint32_t upper;  // the upper halves' XINUSE bits in use, where readable
};

// What one call through the contract's shim left: the x87 tag word and the upper halves in use,
// as its CallRecord holds them.
LeftState state_after(ConversionRoutine* routine, std::uint32_t value) {
    CallChecker checker;
    GuardedText area;
    const CallRecord record = checker.call(routine, value, area.text());
    return {record.tag_word, record.upper_halves};
}

// One hand-written row. A row that needs what this processor lacks is not called: its cases are
// skipped, naming what it needs.
class HandWrittenRow : public testing::TestWithParam<Routine> {
protected:
    void SetUp() override {
        const std::string missing = missing_cpu_features_text(GetParam().cpu_features);
        if (!missing.empty()) GTEST_SKIP() << GetParam().name << " " << missing;
    }
};

TEST_P(HandWrittenRow, LeavesTheX87RegistersEmptyAndTheUpperHalvesClean) {
    const Routine& c = GetParam();
    const LeftState left = state_after(c.entry, 0xF83E0FF0);
    if (!c.traits.leaves_mmx_state) {
        EXPECT_EQ(left.tags, 0xFFFF) << c.name << " left the MMX state in use";
    }
    EXPECT_EQ(left.upper, 0u) << c.name << " left upper halves in use (XINUSE)";
}

// The checks above see a routine that breaks either rule.
TEST(HandWrittenContender, StateChecksSeeARoutineThatBreaksTheRule) {
    EXPECT_NE(state_after(leaves_mmx_state_in_use, 0).tags, 0xFFFF);
    if (missing_cpu_features(cpu_avx) != 0 || !upper_state_readable())
        GTEST_SKIP() << "the upper halves' state cannot be read here";
    EXPECT_NE(state_after(leaves_upper_halves_in_use, 0).upper, 0u);
}

TEST_P(HandWrittenRow, DoesNotDependOnWhatTheVectorRegistersHeld) {
    const Routine& c = GetParam();
    const std::uint32_t level = missing_cpu_features(cpu_avx512bw) == 0 ? 2
                                : missing_cpu_features(cpu_avx) == 0    ? 1
                                                                        : 0;
    for (std::uint32_t value : {0u, 0xFFFFFFFFu, 0x80000001u, 0x2545F491u}) {
        BinaryText out;
        std::memset(&out, 'x', sizeof out);
        call_with_vectors_filled(c.entry, value, &out, level);
        EXPECT_EQ(std::string(out.text, sizeof out.text), reference_text(value) + '\0')
            << c.name << ", value 0x" << std::hex << value;
    }
}

TEST(HandWrittenTable, GivesEachRoutineItsOwnRow) {
    std::set<std::string> names;
    for (const Routine& c : hand_written_routines()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
        EXPECT_TRUE(std::string_view(c.family) == "hand-written" || std::string_view(c.family) == "C++")
            << c.name << ": " << c.family;
        ASSERT_TRUE(code_bytes(c)) << c.name;
        EXPECT_GT(*code_bytes(c), 0) << c.name;
        EXPECT_EQ(c.footprint_rule.allowance, 4) << c.name;
    }
    EXPECT_FALSE(names.empty());
}

// Each row's measurement times its own routine: its last call converts the second benchmark
// value into the shared buffer.
TEST_P(HandWrittenRow, MeasuresItsOwnRoutine) {
    const Routine& c = GetParam();
    std::memset(&shared_output, 'x', sizeof shared_output);
    c.measure(report_iterations);
    EXPECT_EQ(std::string(shared_output.text, sizeof shared_output.text),
              reference_text(benchmark_value_2) + '\0')
        << c.name;
    std::memset(&shared_output, 0, sizeof shared_output);
}

INSTANTIATE_TEST_SUITE_P(HandWritten, HandWrittenRow, testing::ValuesIn(records_of({hand_written_routines()})),
                         case_name);

}  // namespace
