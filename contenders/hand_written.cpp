#include "hand_written.h"

#include <vector>

#include "measure.h"

extern "C" {
#define HAND_WRITTEN(name, ...) CONVERSION_ROUTINE(name);
#include "hand_written.def"
#undef HAND_WRITTEN
}

namespace {

// A line's traits, 0 where it names none.
#define TRAITS(...) (0 __VA_OPT__(| __VA_ARGS__))

std::vector<Contender> rows() {
    return {
#define HAND_WRITTEN(name, table_bytes, cpu_features, ...)                                   \
    Contender{#name,                                                                         \
              "hand-written",                                                                \
              name,                                                                          \
              measure_cycles<name>,                                                          \
              code_span(name, name##_end),                                                   \
              table_bytes,                                                                   \
              cpu_features,                                                                  \
              (TRAITS(__VA_ARGS__) & routine_leaves_mmx_state) != 0,                         \
              (TRAITS(__VA_ARGS__) & routine_keeps_byte_32) == 0},
#include "hand_written.def"
#undef HAND_WRITTEN
    };
}

}  // namespace

std::span<const Contender> hand_written_contenders() {
    static const std::vector<Contender> table = rows();
    return table;
}
