// lamps-stats with planted contenders: the program as users run it, with a table of routines
// that each make one mistake (planted.h), those that reach beyond their call (rogue.h), right
// ones, a stand-in for a library call, one that
// needs AVX2, two whose measurements tell the order they ran in, and three whose loops by
// difference give ticks written here. The CPU features are the processor's, as lamps-stats sees
// them, less those that LAMPS_HIDE_CPU_FEATURES names ("AVX2, GFNI"): the seam through which a
// test sees a row whose feature is missing.

#include <cmath>
#include <vector>

#include "hidden_features.h"
#include "measure.h"
#include "planted.h"
#include "rogue.h"
#include "stats.h"
#include "timing_guard.h"

namespace {

// Stands for a library call: a routine whose code span cannot be measured, so its row has no
// footprint and no LAMPs.
void __attribute__((stdcall)) plantedLibrary(std::uint32_t value, BinaryText* out) {
    for (int i = 0; i < 32; ++i) out->text[i] = static_cast<char>('0' + (value >> (31 - i) & 1));
    out->text[32] = 0;
}

// What the loops of a right routine leave in the shared buffer, which lamps-stats reads after
// each sample: the text of the last value converted, the second benchmark value's after the
// report's and the throughput loops, the chain's last after the latency loops.
void leave_the_text(BinaryText& out) { plantedRight(benchmark_value_2, &out); }
void leave_the_chains_text(std::int32_t trips) {
    plantedRight(latency_last_value(text_groups_xor(difference_output), trips), &difference_output);
}

// Measurements that tell the order they ran in: the nth call of any of them gives the figure n,
// so the samples show how the pilots and the rounds ordered the rows and their figures.
int measurements_so_far = 0;
Sample numbered_measurement(std::int32_t count) {
    leave_the_text(shared_output);
    return {static_cast<std::int64_t>(measurements_so_far++) * count, count};
}
// Loops by difference whose figure is n: each loop n ticks an iteration for each copy beyond the
// smallest loop's, so that both pairs of loops give n too (the costs add up).
LoopTicks numbered_loops(std::int32_t trips) {
    const std::int64_t n = measurements_so_far++;
    LoopTicks ticks{{}, trips};
    for (int loop = 0; loop < difference_loops; ++loop)
        ticks.ticks[loop] = n * trips * (difference_unrolls[loop] - difference_unrolls[0]);
    return ticks;
}
LoopTicks numbered_throughput(std::int32_t trips) {
    leave_the_text(difference_output);
    return numbered_loops(trips);
}
LoopTicks numbered_latency(std::int32_t trips) {
    leave_the_chains_text(trips);
    return numbered_loops(trips);
}

TimedRoutine numbered(const char* name) {
    TimedRoutine record = planted_routines()[0];  // plantedRight's
    record.name = name;
    record.measure = numbered_measurement;
    record.throughput = numbered_throughput;
    record.latency = numbered_latency;
    return record;
}

// Loops by difference whose ticks are written here: what the timestamps and the loop's set-up
// cost (the same in every loop), a cost per trip (the counter and the branch), then `smaller`
// ticks for each iteration from the smallest loop's copies to the middle one's and `larger`
// for each from the middle one's to the largest's. Both grow by `drift` with each call of the
// loops (the pilot's calls too), so that their rounds differ by as much.
struct Script {
    double smaller, larger, drift;
};
constexpr double script_fixed_ticks = 90'000, script_ticks_per_trip = 7;
constexpr Script scripts[] = {
    {20, 21, 0},        // 0: the pairs 5 % of the figure apart, less a little: they add up
    {20, 22, 0},        // 1: 10 %: they do not
    {1, 1.0625, 0},     // 2: 6 % of the figure apart, but within a tenth of a tick: they add up
    {1, 1.125, 0},      // 3: an eighth of a tick: they do not
    {10, 10, 0.025},    // 4: rounds 0.05 ticks apart
    {10, 10, 0.25},     // 5: rounds 0.5 ticks apart
};

template <int script, Figure figure>
LoopTicks scripted_loops(std::int32_t trips) {
    if (figure == Figure::latency) leave_the_chains_text(trips);
    else leave_the_text(difference_output);
    static int calls = 0;
    const Script& s = scripts[script];
    const double grown = s.drift * calls++;
    const double first = script_fixed_ticks + trips * (script_ticks_per_trip + 4 * s.smaller);
    const double middle = first + trips * (DIFFERENCE_UNROLL_1 - DIFFERENCE_UNROLL_0) * (s.smaller + grown);
    const double last = middle + trips * (DIFFERENCE_UNROLL_2 - DIFFERENCE_UNROLL_1) * (s.larger + grown);
    return {{std::llround(first), std::llround(middle), std::llround(last)}, trips};
}

TimedRoutine scripted(const char* name, LoopTicks (*throughput)(std::int32_t), LoopTicks (*latency)(std::int32_t)) {
    TimedRoutine record = planted_routines()[0];  // plantedRight's
    record.name = name;
    record.throughput = throughput;
    record.latency = latency;
    return record;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<TimedRoutine> planted(planted_routines().begin(), planted_routines().end());
    planted.push_back(timed<plantedLibrary>({.name = "plantedLibrary", .family = "library"}));
    planted.push_back(numbered("plantedNumberedA"));
    planted.push_back(numbered("plantedNumberedB"));
    // Each with one figure whose pairs of loops agree and one whose pairs do not, or (the last)
    // figures whose rounds spread by a known amount.
    constexpr Figure throughput = Figure::throughput, latency = Figure::latency;
    planted.push_back(scripted("plantedPairsPct", scripted_loops<0, throughput>, scripted_loops<1, latency>));
    planted.push_back(scripted("plantedPairsTick", scripted_loops<2, throughput>, scripted_loops<3, latency>));
    planted.push_back(scripted("plantedDrift", scripted_loops<4, throughput>, scripted_loops<5, latency>));
    planted.insert(planted.end(), rogue_routines().begin(), rogue_routines().end());
    hide_features_named_by_the_environment();
    return stats_main(argc, argv, planted, program_digests());
}
