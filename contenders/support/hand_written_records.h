// The record of a hand-written routine, named row, as an element of a table's initializer list:
// one in assembly, its code to its end marker and the table bytes of its line; one in C++, its
// code and table bytes as the build read them from its object (cpp_routine_bytes below). A
// line's traits are designated initializers of Traits
// (.leaves_mmx_state = true, .writes_terminator = false), or none. The contenders' table and
// lamps-ab's copy of a routine are both made of these.
#pragma once

#include "routine_bytes.h"
#include "timed_routine.h"

namespace {

// The code and table bytes of each routine written in C++ that the including program links, as
// the build read them from its objects (the cpp_routine_bytes.h on its include path), then an
// end that no routine is named after.
[[maybe_unused]] constexpr RoutineBytes cpp_routine_bytes[] = {
#define CPP_ROUTINE_BYTES(name, code, table) {#name, code, table},
#include "cpp_routine_bytes.h"
#undef CPP_ROUTINE_BYTES
    {"", 0, 0},
};

}  // namespace

#define HAND_WRITTEN_RECORD(symbol, row, table, features, ...)                                    \
    timed<symbol>({.name = row, .family = "hand-written", .code = CodeSpan::to_marker(symbol##_end), \
                   .table_bytes = table, .cpu_features = features, .traits = {__VA_ARGS__}})

#define WRITTEN_IN_CPP_RECORD(symbol, row, features, ...)                                   \
    timed<symbol>({.name = row, .family = "C++",                                          \
                   .code = CodeSpan::of_bytes(bytes_of(cpp_routine_bytes, #symbol).code), \
                   .table_bytes = bytes_of(cpp_routine_bytes, #symbol).table,             \
                   .cpu_features = features, .traits = {__VA_ARGS__}})
