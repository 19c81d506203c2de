// lamps-stats with planted contenders: the program as users run it, with a table of routines
// that each make one mistake (planted.h), right ones, a stand-in for a library call, one that
// needs AVX2, and two whose measurements tell the order they ran in. The CPU features are the
// processor's, as lamps-stats sees them, less those that LAMPS_HIDE_CPU_FEATURES names
// ("AVX2, GFNI"): the seam through which a test sees a row whose feature is missing.

#include <vector>

#include "hidden_features.h"
#include "measure.h"
#include "planted.h"
#include "stats.h"

namespace {

// Stands for a library call: a routine whose code span cannot be measured, so its row has no
// footprint and no LAMPs.
void __attribute__((stdcall)) plantedLibrary(std::uint32_t value, BinaryText* out) {
    for (int i = 0; i < 32; ++i) out->text[i] = static_cast<char>('0' + (value >> (31 - i) & 1));
    out->text[32] = 0;
}

// Measurements that tell the order they ran in: the nth call of any of them gives the figure n,
// so the samples show how the pilots and the rounds ordered the rows and their figures.
int measurements_so_far = 0;
Sample numbered_measurement(std::int32_t count) {
    return {static_cast<std::int64_t>(measurements_so_far++) * count, count};
}
// Loops by difference whose figure is n: the largest loop n ticks an iteration more than the
// smallest.
LoopTicks numbered_loops(std::int32_t trips) {
    const std::int64_t iterations =
        std::int64_t{trips} * (difference_unrolls[difference_loops - 1] - difference_unrolls[0]);
    return {{0, 0, measurements_so_far++ * iterations}, trips};
}

TimedRoutine numbered(const char* name) {
    TimedRoutine record = planted_routines()[0];  // plantedRight's
    record.name = name;
    record.measure = numbered_measurement;
    record.throughput = record.latency = numbered_loops;
    return record;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<TimedRoutine> planted(planted_routines().begin(), planted_routines().end());
    planted.push_back(timed<plantedLibrary>({.name = "plantedLibrary", .family = "library"}));
    planted.push_back(numbered("plantedNumberedA"));
    planted.push_back(numbered("plantedNumberedB"));
    hide_features_named_by_the_environment();
    return stats_main(argc, argv, planted, program_digests());
}
