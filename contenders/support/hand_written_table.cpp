// The records of the hand-written contenders, one per line of the hand_written.def that the
// build puts on the include path: contenders/ itself, or a test's copy with more lines.

#include <string_view>
#include <vector>

#include "contenders.h"
#include "cpu.h"
#include "hand_written_records.h"
#include "routine_bytes.h"

// Written by the build only where every routine in assembly has its HAND_WRITTEN line and every
// such line its routine, with the table bytes its code reads (asm_routines.cmake): until then
// this table is not compiled, and the build stops with the reason. Its lines need nothing here.
#define ASM_ROUTINE(name)
#include "asm_routines.h"
#undef ASM_ROUTINE

extern "C" {
#define HAND_WRITTEN(name, ...) CONVERSION_ROUTINE(name);
#define WRITTEN_IN_CPP(name, ...) ConversionRoutine name;
#include "hand_written.def"
#undef HAND_WRITTEN
#undef WRITTEN_IN_CPP
}

namespace {

// The routines that hand_written.def lists as written in C++, then an end.
[[maybe_unused]] constexpr std::string_view cpp_lines[] = {
#define HAND_WRITTEN(...)
#define WRITTEN_IN_CPP(name, ...) #name,
#include "hand_written.def"
#undef HAND_WRITTEN
#undef WRITTEN_IN_CPP
    "",
};

// Every routine built from a .cpp file has its line, and every line its routine: the build
// stops at the one without, naming it.
#define CPP_ROUTINE_BYTES(name, code, table)                                             \
    static_assert(listed(cpp_lines, #name), "the C++ routine " #name " (a .cpp file of " \
                                            "contenders/) has no WRITTEN_IN_CPP line in " \
                                            "hand_written.def");
#include "cpp_routine_bytes.h"
#undef CPP_ROUTINE_BYTES
#define HAND_WRITTEN(...)
#define WRITTEN_IN_CPP(name, ...)                                                          \
    static_assert(bytes_of(cpp_routine_bytes, #name).code > 0,                             \
                  "hand_written.def: WRITTEN_IN_CPP(" #name ", ...) names no routine of a " \
                  ".cpp file of contenders/");
#include "hand_written.def"
#undef HAND_WRITTEN
#undef WRITTEN_IN_CPP

// Built on first use, so that the records are there for any static initialization that reads
// them (a test's cases).
std::vector<TimedRoutine> records() {
    return {
#define HAND_WRITTEN(symbol, ...) HAND_WRITTEN_RECORD(symbol, #symbol, __VA_ARGS__),
#define WRITTEN_IN_CPP(symbol, ...) WRITTEN_IN_CPP_RECORD(symbol, #symbol, __VA_ARGS__),
#include "hand_written.def"
#undef HAND_WRITTEN
#undef WRITTEN_IN_CPP
    };
}

}  // namespace

std::span<const TimedRoutine> hand_written_routines() {
    static const std::vector<TimedRoutine> table = records();
    return table;
}
