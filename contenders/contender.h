// A contender: a conversion routine beyond the ten of the report, with the same contract,
// which lamps-stats verifies, measures and scores beside them. The report program never links
// one.
#pragma once

#include <cstdint>

#include "convert.h"

struct Contender {
    const char* name;    // as lamps-stats shows it
    const char* family;  // "hand-written", "g++ -O2", "g++ -Os", "clang++ -O2", "clang++ -Os", "library"
    ConversionRoutine* routine;
    std::int32_t (*measurement)();  // the contender's own measure_cycles instance
    // Bytes of machine code (entry to end marker, or the function's symbol size), or -1 where
    // they cannot be measured (a library call): then it has no footprint and no LAMPs.
    std::int32_t code_bytes;
    std::int32_t table_bytes;     // constant data it reads
    std::uint32_t cpu_features;   // the CPU features it needs (cpu_features.h), 0 for none
    bool leaves_mmx_state;        // as QwordMmx: the caller runs EMMS
    bool writes_terminator;       // false only where byte 32 is left as it was
};

// Footprint as the report counts one: code + the allowance of 4 + the table bytes; -1 for none.
inline std::int32_t contender_footprint(const Contender& c) {
    return c.code_bytes < 0 ? -1 : c.code_bytes + 4 + c.table_bytes;
}
