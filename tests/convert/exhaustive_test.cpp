// Every 32-bit value through every routine (the ten, and the hand-written contenders that this
// processor runs), against a reference text that is counted up
// alongside rather than built bit by bit: from one value to the next only the trailing ones
// and the zero above them change, two digits on average.
//
//   exhaustive_tests [first count]   values first, first + 1, ... (modulo 2^32), count of them;
//                                    all 2^32 without arguments
//
// The values are split into one stretch of consecutive values per core.

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "contenders.h"
#include "contract.h"
#include "cpu.h"
#include "routines.h"
#include "the_ten.h"

namespace {

// The ten, then the hand-written contenders whose features are there.
std::vector<Routine> routines_checked() {
    std::vector<Routine> routines(std::begin(the_ten), std::end(the_ten));
    for (const Routine& r : hand_written_routines())
        if (missing_cpu_features(r.cpu_features) == 0) routines.push_back(r);
    return routines;
}

const std::vector<Routine> routines = routines_checked();
constexpr std::uint64_t all_values = std::uint64_t{1} << 32;

std::uint32_t first_value = 0;
std::uint64_t value_count = all_values;

// What one stretch found wrong for one routine: how many values, and the first of them.
struct Mismatches {
    std::uint64_t count = 0;
    std::uint32_t first = 0;
    std::string text;  // the routine's text for that value
};

struct Stretch {
    std::uint32_t first;
    std::uint64_t count;
    std::vector<Mismatches> mismatches = std::vector<Mismatches>(routines.size());
    bool reference_kept = true;  // the counted reference still agreed with the model at the end
};

bool same_digits(const char* a, const char* b) {
    std::uint32_t x[8], y[8], difference = 0;
    std::memcpy(x, a, sizeof x);
    std::memcpy(y, b, sizeof y);
    for (int i = 0; i < 8; ++i) difference |= x[i] ^ y[i];
    return difference == 0;
}

// The next value's text: the trailing ones become zeros and the zero above them a one.
void count_up(char* digits) {
    int i = 31;
    while (i >= 0 && digits[i] == '1') digits[i--] = '0';
    if (i >= 0) digits[i] = '1';
}

void check_stretch(Stretch& stretch) {
    std::vector<BinaryText> out(routines.size());
    char reference[32];
    std::memcpy(reference, reference_text(stretch.first).data(), sizeof reference);
    std::uint32_t value = stretch.first;
    for (std::uint64_t n = 0; n < stretch.count; ++n, ++value) {
        for (std::size_t r = 0; r < routines.size(); ++r) routines[r].entry(value, &out[r]);
        asm volatile("emms");  // QwordMmx leaves the MMX state in use
        for (std::size_t r = 0; r < routines.size(); ++r) {
            if (!same_digits(out[r].text, reference)) {
                Mismatches& m = stretch.mismatches[r];
                if (m.count++ == 0) {
                    m.first = value;
                    m.text.assign(out[r].text, 32);
                }
            }
        }
        count_up(reference);
    }
    stretch.reference_kept = std::memcmp(reference, reference_text(value).data(), sizeof reference) == 0;
}

TEST(EveryValue, GivesTheReferenceTextFromEveryRoutine) {
    // The list was made before main: it must hold every routine the processor runs.
    std::size_t runs_here = std::size(the_ten);
    for (const Routine& r : hand_written_routines()) runs_here += missing_cpu_features(r.cpu_features) == 0;
    ASSERT_EQ(routines.size(), runs_here);
    // BIN$ and pbin2 build their tables on their first call: once here, before the threads.
    BinaryText out;
    for (const Routine& r : routines) call_routine(r.entry, 0, &out);

    const std::uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t stretches = std::min(cores, value_count);
    std::vector<Stretch> work(stretches);
    std::uint64_t next = first_value;
    for (std::uint64_t k = 0; k < stretches; ++k) {
        work[k].first = static_cast<std::uint32_t>(next);
        work[k].count = value_count / stretches + (k < value_count % stretches ? 1 : 0);
        next += work[k].count;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (Stretch& stretch : work) threads.emplace_back(check_stretch, std::ref(stretch));
    for (std::thread& t : threads) t.join();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%" PRIu64 " values from 0x%08" PRIX32 " through %zu routines on %" PRIu64
                " threads: %.1f s\n", value_count, first_value, routines.size(), stretches, seconds.count());

    for (const Stretch& stretch : work)
        EXPECT_TRUE(stretch.reference_kept) << "the counted reference lost its way from 0x" << std::hex
                                        << stretch.first;
    for (std::size_t r = 0; r < routines.size(); ++r) {
        std::uint64_t wrong = 0;
        const Mismatches* first = nullptr;
        for (const Stretch& stretch : work) {
            const Mismatches& m = stretch.mismatches[r];
            wrong += m.count;
            if (m.count && !first) first = &m;  // the stretches are in value order
        }
        if (wrong)
            ADD_FAILURE() << routines[r].name << ": " << wrong << " values wrong, the first 0x"
                          << std::hex << first->first << " gave " << first->text << " for "
                          << reference_text(first->first);
    }
}

bool parse(const char* text, std::uint64_t limit, std::uint64_t& result) {
    char* end;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 0);
    if (errno || end == text || *end || text[0] == '-' || n > limit) return false;
    result = n;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc == 3) {
        std::uint64_t first, count;
        if (!parse(argv[1], all_values - 1, first) || !parse(argv[2], all_values, count) || count == 0) {
            std::fprintf(stderr, "%s: FIRST must be a value below 2^32 and COUNT from 1 to 2^32, not %s %s\n",
                         argv[0], argv[1], argv[2]);
            return 2;
        }
        first_value = static_cast<std::uint32_t>(first);
        value_count = count;
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [FIRST COUNT]\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
