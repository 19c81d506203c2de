// The records of the renditions: rendition_list.h, written when the build is configured, holds
// one RENDITION(algorithm, symbol, name, family[, traits]) per rendition built, its traits as
// the fields of Traits that its algorithm's line (CMakeLists.txt) gives; rendition_bytes.h, read
// from their objects, the code and table bytes of each.

#include "contenders.h"
#include "routine_bytes.h"

#define RENDITION(algorithm, symbol, name, family, ...) extern "C" ConversionRoutine symbol;
#include "rendition_list.h"
#undef RENDITION

namespace {

constexpr RoutineBytes rendition_bytes[] = {
#define CPP_ROUTINE_BYTES(symbol, code, table) {#symbol, code, table},
#include "rendition_bytes.h"
#undef CPP_ROUTINE_BYTES
};

#define RENDITION(algorithm, symbol, name, family, ...)        \
    static_assert(bytes_of(rendition_bytes, #symbol).code > 0, \
                  "no code bytes read for the rendition " #symbol);
#include "rendition_list.h"
#undef RENDITION

constexpr TimedRoutine renditions[] = {
#define RENDITION(algorithm, symbol, rendition_name, rendition_family, ...)                \
    timed<symbol>({.name = rendition_name, .family = rendition_family,                  \
                      .code = CodeSpan::of_bytes(bytes_of(rendition_bytes, #symbol).code), \
                      .table_bytes = bytes_of(rendition_bytes, #symbol).table,             \
                      .traits = {__VA_ARGS__}}),
#include "rendition_list.h"
#undef RENDITION
};

}  // namespace

std::span<const TimedRoutine> rendition_routines() { return renditions; }
