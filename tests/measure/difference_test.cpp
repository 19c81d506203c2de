// The loops by difference: what they call, with which values, how often, and what they time.
// A routine that records every call it gets stands in for a conversion routine; it converts as
// a right one does, so that the latency loops' values follow from its texts.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract.h"
#include "difference.h"

namespace {

struct Call {
    std::uint32_t value;
    BinaryText* out;
};

// Plenty for the trips the tests give; a call beyond it is counted and not kept.
constexpr std::size_t most_calls = 4096;
Call calls[most_calls];
std::size_t call_count = 0;

BinaryText reference(std::uint32_t value) {
    BinaryText text{};
    std::memcpy(text.text, reference_text(value).data(), 32);
    return text;
}

extern "C" void __attribute__((stdcall)) recording(std::uint32_t value, BinaryText* out) {
    if (call_count < most_calls) calls[call_count] = {value, out};
    ++call_count;
    *out = reference(value);
}

// The XOR of a text's eight 4-byte groups, little-endian, as the latency loops read them.
std::uint32_t folded(const BinaryText& text) {
    std::uint32_t fold = 0;
    for (int group = 0; group < 8; ++group) {
        std::uint32_t word;
        std::memcpy(&word, text.text + 4 * group, 4);
        fold ^= word;
    }
    return fold;
}

constexpr std::int32_t trips = 3;
// Calls of one run of the loops: each loop's trips, each trip its copies of two calls.
constexpr std::size_t calls_of_a_run =
    2 * trips * (DIFFERENCE_UNROLL_0 + DIFFERENCE_UNROLL_1 + DIFFERENCE_UNROLL_2);

class DifferenceLoops : public testing::Test {
protected:
    void SetUp() override {
        call_count = 0;
        std::memset(&difference_output, 0, sizeof difference_output);
    }
    void TearDown() override { std::memset(&difference_output, 0, sizeof difference_output); }
};

// Each loop makes its trips of its copies of the report's iteration: the two benchmark values,
// in order, into the loops' own buffer, which starts a page. Every loop was timed, the larger ones longer than none.
TEST_F(DifferenceLoops, ThroughputCallsTheReportsIterationTheCopiesOfEachLoop) {
    const LoopTicks ticks = measure_throughput<recording>(trips);
    ASSERT_EQ(call_count, calls_of_a_run);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&difference_output) % 4096, 0u);
    for (std::size_t i = 0; i < call_count; ++i) {
        EXPECT_EQ(calls[i].value, i % 2 ? benchmark_value_2 : benchmark_value_1) << "call " << i;
        EXPECT_EQ(calls[i].out, &difference_output) << "call " << i;
    }
    EXPECT_EQ(ticks.trips, trips);
    for (const std::int64_t loop : ticks.ticks) EXPECT_GT(loop, 0);
}

// Call k of a latency loop converts the XOR of the previous text's eight groups and k times the
// key's step; the first call of a loop reads the text the last loop (or whatever ran before)
// left. So a chain starts from the buffer as found, and every right routine sees the same values.
TEST_F(DifferenceLoops, LatencyMakesEachValueFromThePreviousText) {
    std::memcpy(difference_output.text, "0123456789abcdefghijklmnopqrstuv", 32);
    BinaryText text = difference_output;
    const LoopTicks ticks = measure_latency<recording>(trips);
    ASSERT_EQ(call_count, calls_of_a_run);
    std::size_t call = 0;
    for (const int copies : difference_unrolls) {
        std::uint32_t key = 0;
        for (int i = 0; i < trips * copies * 2; ++i, ++call) {
            const std::uint32_t value = key ^ folded(text);
            ASSERT_EQ(calls[call].value, value) << "call " << call << " (" << copies << " copies a trip)";
            EXPECT_EQ(calls[call].out, &difference_output);
            text = reference(value);
            key += latency_key_step;
        }
    }
    EXPECT_EQ(ticks.trips, trips);
    EXPECT_EQ(std::string(difference_output.text, 32), std::string(text.text, 32));
}

// The values a routine sees in the latency loops are spread: over the calls of one run, every
// bit is 0 in some and 1 in others, and within each loop no value comes twice. (Each loop's key
// starts at 0, so that each loop sees the values of the one before and more.)
TEST_F(DifferenceLoops, LatencyValuesSpreadOverEveryBit) {
    measure_latency<recording>(trips);
    ASSERT_EQ(call_count, calls_of_a_run);
    std::uint32_t ones = 0, zeros = 0;
    for (std::size_t i = 0; i < call_count; ++i) {
        ones |= calls[i].value;
        zeros |= ~calls[i].value;
    }
    EXPECT_EQ(ones, 0xFFFFFFFFu);
    EXPECT_EQ(zeros, 0xFFFFFFFFu);
    std::size_t first = 0;
    for (const int copies : difference_unrolls) {
        const std::size_t count = 2 * trips * copies;
        std::vector<std::uint32_t> values;
        for (std::size_t i = first; i < first + count; ++i) values.push_back(calls[i].value);
        std::sort(values.begin(), values.end());
        EXPECT_EQ(std::unique(values.begin(), values.end()), values.end()) << copies << " copies a trip";
        first += count;
    }
}

// The state the loops leave: the trips as given, and every loop's timestamps in order.
TEST_F(DifferenceLoops, TimeEachLoopBetweenItsOwnTimestamps) {
    measure_throughput<recording>(1);
    for (int loop = 0; loop < difference_loops; ++loop) {
        EXPECT_LT(difference_state::stamps[loop][0], difference_state::stamps[loop][1]) << loop;
        if (loop > 0) {
            EXPECT_LE(difference_state::stamps[loop - 1][1], difference_state::stamps[loop][0]) << loop;
        }
    }
    EXPECT_EQ(difference_state::trips, 1);
    EXPECT_EQ(call_count, 2u * (DIFFERENCE_UNROLL_0 + DIFFERENCE_UNROLL_1 + DIFFERENCE_UNROLL_2));
}

}  // namespace
