#include "planted.h"

#include "cpu.h"

namespace {

template <ConversionRoutine* Entry>
constexpr TimedRoutine planted(const char* name, const unsigned char* end, Traits traits = {},
                          std::uint32_t features = 0) {
    return timed<Entry>({.name = name, .family = "hand-written", .code = CodeSpan::to_marker(end),
                            .table_bytes = 64, .cpu_features = features, .traits = traits});
}

#define PLANTED(name, ...) planted<name>(#name, name##_end __VA_OPT__(, ) __VA_ARGS__)

constexpr TimedRoutine records[] = {
    PLANTED(plantedRight),
    PLANTED(plantedWrongDigit),
    PLANTED(plantedByteAfter),
    PLANTED(plantedBytesBefore),
    PLANTED(plantedEbx),
    PLANTED(plantedRet),
    PLANTED(plantedDf),
    PLANTED(plantedMmx),
    PLANTED(plantedMmxDeclared, {.leaves_mmx_state = true}),
    PLANTED(plantedX87),
    PLANTED(plantedNullWrite),
    PLANTED(plantedIllegal),
    PLANTED(plantedTerminator, {.writes_terminator = false}),
    PLANTED(plantedValueInEcx),
    PLANTED(plantedAboveArguments),
    PLANTED(plantedUnsupported, {}, cpu_avx2),
    PLANTED(plantedUpperHalves, {}, cpu_avx),
    PLANTED(plantedMxcsr, {}, cpu_sse2),
    PLANTED(plantedFarAbove),
    PLANTED(plantedForever),
    PLANTED(plantedTrapFlag),
    PLANTED(plantedPushWithoutPop),
    PLANTED(plantedAlignedStore, {}, cpu_avx),
    PLANTED(plantedX87Control),
    PLANTED(plantedNullDs),
    PLANTED(plantedStrayRecovery),
    PLANTED(plantedRecursion),
    PLANTED(plantedBigFrame),
};

}  // namespace

std::span<const TimedRoutine> planted_routines() { return records; }
