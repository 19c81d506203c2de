// lamps-stats with planted contenders: the program as users run it, with a table of routines
// that each make one mistake (planted.S), right ones, a stand-in for a library call, one
// that needs AVX2, and two whose measurements tell the order they ran in. The CPU features
// are the processor's, as lamps-stats sees them, less those that LAMPS_HIDE_CPU_FEATURES
// names ("AVX2, GFNI"): the seam through which a test sees a row whose feature is missing.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpu_features.h"

#include "measure.h"
#include "stats.h"

extern "C" {
CONVERSION_ROUTINE(plantedRight);
CONVERSION_ROUTINE(plantedWrongDigit);
CONVERSION_ROUTINE(plantedByteAfter);
CONVERSION_ROUTINE(plantedBytesBefore);
CONVERSION_ROUTINE(plantedEbx);
CONVERSION_ROUTINE(plantedRet);
CONVERSION_ROUTINE(plantedDf);
CONVERSION_ROUTINE(plantedMmx);
CONVERSION_ROUTINE(plantedMmxDeclared);
CONVERSION_ROUTINE(plantedX87);
CONVERSION_ROUTINE(plantedNullWrite);
CONVERSION_ROUTINE(plantedIllegal);
CONVERSION_ROUTINE(plantedTerminator);
CONVERSION_ROUTINE(plantedValueInEcx);
CONVERSION_ROUTINE(plantedAboveArguments);
CONVERSION_ROUTINE(plantedUnsupported);
}

namespace {

// Stands for a library call: a routine whose code span cannot be measured, so its row has no
// footprint and no LAMPs.
void __attribute__((stdcall)) plantedLibrary(std::uint32_t value, BinaryText* out) {
    for (int i = 0; i < 32; ++i) out->text[i] = static_cast<char>('0' + (value >> (31 - i) & 1));
    out->text[32] = 0;
}

// Measurements that tell the order they ran in: the nth call of either leaves the
// timestamps of the figure n, so the samples show how the rounds ordered the rows.
int measurements_so_far = 0;
template <int>
std::int32_t numbered_measurement() {
    loop_timestamps = {0, 0, 0, static_cast<std::uint64_t>(measurements_so_far++) * iterations};
    return 0;
}

#define PLANTED(name, features, leaves_mmx, terminator)                                       \
    Contender {                                                                              \
        #name, "hand-written", name, measure_cycles<name>, code_span(name, name##_end), 64, \
            features, leaves_mmx, terminator                                                 \
    }

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Contender> planted = {
        PLANTED(plantedRight, 0, false, true),
        PLANTED(plantedWrongDigit, 0, false, true),
        PLANTED(plantedByteAfter, 0, false, true),
        PLANTED(plantedBytesBefore, 0, false, true),
        PLANTED(plantedEbx, 0, false, true),
        PLANTED(plantedRet, 0, false, true),
        PLANTED(plantedDf, 0, false, true),
        PLANTED(plantedMmx, 0, false, true),
        PLANTED(plantedMmxDeclared, 0, true, true),
        PLANTED(plantedX87, 0, false, true),
        PLANTED(plantedNullWrite, 0, false, true),
        PLANTED(plantedIllegal, 0, false, true),
        PLANTED(plantedTerminator, 0, false, false),
        PLANTED(plantedValueInEcx, 0, false, true),
        PLANTED(plantedAboveArguments, 0, false, true),
        PLANTED(plantedUnsupported, cpu_avx2, false, true),
        Contender{"plantedLibrary", "library", plantedLibrary, measure_cycles<plantedLibrary>, -1, 0, 0,
                  false, true},
        Contender{"plantedNumberedA", "hand-written", plantedRight, numbered_measurement<0>,
                  code_span(plantedRight, plantedRight_end), 64, 0, false, true},
        Contender{"plantedNumberedB", "hand-written", plantedRight, numbered_measurement<1>,
                  code_span(plantedRight, plantedRight_end), 64, 0, false, true},
    };
    if (const char* names = std::getenv("LAMPS_HIDE_CPU_FEATURES")) {
        const std::optional<std::uint32_t> hidden = parse_cpu_feature_names(names);
        if (!hidden) {
            std::fprintf(stderr, "LAMPS_HIDE_CPU_FEATURES: an unknown feature name in \"%s\"\n", names);
            return 2;
        }
        hide_cpu_features(*hidden);
    }
    return stats_main(argc, argv, planted, missing_cpu_features_text);
}
