// lamps-stats with planted contenders: the program as users run it, with a table of routines
// that each make one mistake (planted.S), right ones, a stand-in for a library call, one
// that needs a feature the probe below reports absent, and two whose measurements tell the
// order they ran in.

#include <string>
#include <vector>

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

// The one feature the planted probe knows, and reports absent.
constexpr std::uint32_t planted_feature = 1;

std::uint32_t nothing_present() { return 0; }
std::string planted_feature_name(std::uint32_t) { return "AVX2"; }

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
        PLANTED(plantedNullWrite, 0, false, true),
        PLANTED(plantedIllegal, 0, false, true),
        PLANTED(plantedTerminator, 0, false, false),
        PLANTED(plantedValueInEcx, 0, false, true),
        PLANTED(plantedAboveArguments, 0, false, true),
        PLANTED(plantedUnsupported, planted_feature, false, true),
        Contender{"plantedLibrary", "library", plantedLibrary, measure_cycles<plantedLibrary>, -1, 0, 0,
                  false, true},
        Contender{"plantedNumberedA", "hand-written", plantedRight, numbered_measurement<0>,
                  code_span(plantedRight, plantedRight_end), 64, 0, false, true},
        Contender{"plantedNumberedB", "hand-written", plantedRight, numbered_measurement<1>,
                  code_span(plantedRight, plantedRight_end), 64, 0, false, true},
    };
    return stats_main(argc, argv, planted, FeatureProbe{nothing_present, planted_feature_name});
}
