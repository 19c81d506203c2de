/*
 * Expands planted.def at compile time into one constant table of records and hands out a view of
 * it.
 */
#include "planted.h"

#include "cpu.h"

namespace {

template <ConversionRoutine* Entry>
constexpr TimedRoutine planted(const char* name, const unsigned char* end, std::uint32_t features,
                               Traits traits = {}) {
    return timed<Entry>({.name = name, .family = "hand-written", .code = CodeSpan::to_marker(end),
                         .table_bytes = 64, .cpu_features = features, .traits = traits});
}

// A list line with nothing after bare passes no Traits, so planted's default applies.
constexpr TimedRoutine records[] = {
#define PLANTED(name, needs, message, bare, ...) \
    planted<name>(#name, name##_end, needs __VA_OPT__(, Traits{__VA_ARGS__})),
#include "planted.def"
#undef PLANTED
};

}  // namespace

// The span stays valid: records has static storage.
std::span<const TimedRoutine> planted_routines() { return records; }
