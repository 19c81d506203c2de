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

// Measurements that tell the order they ran in: the nth call of either gives the sample n, so
// the samples show how the rounds ordered the rows.
int measurements_so_far = 0;
template <int>
Sample numbered_measurement(std::int32_t count) {
    return {static_cast<std::int64_t>(measurements_so_far++) * count, count};
}

Routine numbered(const char* name, Sample (*measurement)(std::int32_t)) {
    Routine record = planted_routines()[0];  // plantedRight's
    record.name = name;
    record.measure = measurement;
    return record;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Routine> planted(planted_routines().begin(), planted_routines().end());
    planted.push_back(measured<plantedLibrary>({.name = "plantedLibrary", .family = "library"}));
    planted.push_back(numbered("plantedNumberedA", numbered_measurement<0>));
    planted.push_back(numbered("plantedNumberedB", numbered_measurement<1>));
    hide_features_named_by_the_environment();
    return stats_main(argc, argv, planted, program_digests());
}
