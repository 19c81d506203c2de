/*
 * Turns the lines of hand_written.def into contender records by including that list four times
 * under different macros: to declare the routines, to collect the C++ names, to check them and to
 * build the rows. Sizes of the C++ routines come from a second generated list, joined to the first
 * by name while compiling. The table itself is built on the first call of hand_written_contenders
 * and kept.
 */
#include "hand_written.h"

#include <string_view>
#include <vector>

#include "measure.h"

extern "C" {
// rows also uses name##_end, so an assembly line needs its end marker declared along with the
// routine; a C++ line declares the function alone.
#define HAND_WRITTEN(name, ...) CONVERSION_ROUTINE(name);
#define WRITTEN_IN_CPP(name, ...) ConversionRoutine name;
#include "hand_written.def"
#undef HAND_WRITTEN
#undef WRITTEN_IN_CPP
}

namespace {

// The code and table bytes of each routine written in C++, which the build reads from the
// routine's object file (cpp_routine_bytes.cmake), then an end that no routine is named after.
struct CppRoutineBytes {
    std::string_view name;
    std::int32_t code, table;
};

// The closing entry also keeps the array from being empty when the build lists no C++ routine.
constexpr CppRoutineBytes cpp_routine_bytes[] = {
#define CPP_ROUTINE_BYTES(name, code, table) {#name, code, table},
#include "cpp_routine_bytes.h"
#undef CPP_ROUTINE_BYTES
    {"", 0, 0},
};

constexpr CppRoutineBytes bytes_of(std::string_view name) {
    for (const CppRoutineBytes& r : cpp_routine_bytes)
        if (r.name == name) return r;
    // An unknown name gives code 0, which the static_assert on each WRITTEN_IN_CPP line turns into
    // a build error, so no row is made from this result.
    return {"", 0, 0};
}

// The routines that hand_written.def lists as written in C++, then an end.
constexpr std::string_view cpp_lines[] = {
#define HAND_WRITTEN(...)
#define WRITTEN_IN_CPP(name, ...) #name,
#include "hand_written.def"
#undef HAND_WRITTEN
#undef WRITTEN_IN_CPP
    "",
};

constexpr bool has_cpp_line(std::string_view name) {
    for (std::string_view line : cpp_lines)
        if (line == name) return true;
    return false;
}

// Every routine built from a .cpp file has its line, and every line its routine: the build
// stops at the one without, naming it.
#define CPP_ROUTINE_BYTES(name, code, table)                                             \
    static_assert(has_cpp_line(#name), "the C++ routine " #name " (a .cpp file of "      \
                                       "contenders/) has no WRITTEN_IN_CPP line in "     \
                                       "hand_written.def");
#include "cpp_routine_bytes.h"
#undef CPP_ROUTINE_BYTES
// Assembly lines expand to nothing here, because their size comes from the end marker and they
// have no entry in cpp_routine_bytes.
#define HAND_WRITTEN(...)
#define WRITTEN_IN_CPP(name, ...)                                                        \
    static_assert(bytes_of(#name).code > 0, "hand_written.def: WRITTEN_IN_CPP(" #name    \
                                            ", ...) names no routine of a .cpp file of " \
                                            "contenders/");
#include "hand_written.def"
#undef HAND_WRITTEN
#undef WRITTEN_IN_CPP

// A line's traits, 0 where it names none.
#define TRAITS(...) (0 __VA_OPT__(| __VA_ARGS__))

std::vector<Contender> rows() {
    // The initialisers are positional and must follow the field order of Contender: code and table
    // bytes have the same type, so swapping them would still compile. The last two fields test
    // single trait bits, the second inverted. A line naming only routine_keeps_byte_32 has traits
    // 2, giving leaves_mmx_state false and writes_terminator false; a line naming none has 0,
    // giving false and true.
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
#define WRITTEN_IN_CPP(name, cpu_features, ...)                                              \
    Contender{#name,                                                                         \
              "C++",                                                                         \
              name,                                                                          \
              measure_cycles<name>,                                                          \
              bytes_of(#name).code,                                                          \
              bytes_of(#name).table,                                                         \
              cpu_features,                                                                  \
              (TRAITS(__VA_ARGS__) & routine_leaves_mmx_state) != 0,                         \
              (TRAITS(__VA_ARGS__) & routine_keeps_byte_32) == 0},
#include "hand_written.def"
#undef HAND_WRITTEN
#undef WRITTEN_IN_CPP
    };
}

}  // namespace

std::span<const Contender> hand_written_contenders() {
    // Static, because the returned span only points into the vector; a local one would be
    // destroyed on return and leave the span dangling.
    static const std::vector<Contender> table = rows();
    return table;
}
