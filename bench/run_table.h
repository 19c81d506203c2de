// The run table: the ten routines in report order, each with its label and its own measurement.
#pragma once

#include <cstdint>
#include <span>

#include "routine.h"

struct RunEntry {
    std::int32_t place;             // the row's place in the report, 1 to 10
    const char* label;              // the text printed after the cycles figure
    std::int32_t (*measurement)();  // the row's own measure_cycles instance
    const Routine* routine;         // its record: the footprint rule, and the trait that has the
                                    // report clear the MMX state before the score (QwordMmx)
    std::int32_t footprint;
    std::int32_t cycles;
    bool footprint_in_label;        // the label carries the footprint: the record fixes one (dw2bin_ex)
};

std::span<RunEntry> run_table();

// Fills every row's footprint from its record: the fixed one, or code span + allowance + table
// bytes.
void compute_footprints();

// The process entry: footprints, the pause, one measured and printed row after another, the
// legend and the key wait; ends the process with status 0, or 1 when the report was lost.
[[noreturn]] void start();
