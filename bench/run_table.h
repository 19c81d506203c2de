// The run table: the routines in report order, with their labels and footprint rules.
#pragma once

#include <cstdint>
#include <span>

#include "convert.h"

// Either a computed footprint (code span + allowance + table bytes) or a fixed one.
struct FootprintRule {
    ConversionRoutine* routine;
    const unsigned char* end;  // the routine's end marker
    std::int32_t allowance;
    std::int32_t table_bytes;
    std::int32_t fixed;  // the footprint whatever the code, or 0 for a computed one
};

struct RunEntry {
    std::int32_t run;  // the row's place in the report, 1 to 10
    const char* label;
    std::int32_t (*measurement)();  // the row's own measure_cycles instance
    FootprintRule footprint_rule;
    std::int32_t footprint;
    std::int32_t cycles;
    bool clears_mmx;
    bool footprint_in_label;
};

std::span<RunEntry> run_table();

// Fills every row's footprint from its rule.
void compute_footprints();

// The process entry: footprints, the pause, one measured and printed row after another, the
// legend and the key wait; ends the process with status 0, or 1 when the report was lost.
[[noreturn]] void start();
