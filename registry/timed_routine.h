// A routine as lamps-stats times it: its record, and its own instances of the loops that give
// its figures by difference (difference.h), throughput and latency. The report program reads
// the record alone and links none of these loops; lamps-stats' rows, the contenders and the
// floor are made of these.
#pragma once

#include "difference.h"
#include "routine.h"

struct TimedRoutine : Routine {
    LoopTicks (*throughput)(std::int32_t trips) = nullptr;
    LoopTicks (*latency)(std::int32_t trips) = nullptr;
};

// A record with its entry, its report measurement and its loops filled in from Entry; the rest
// from `record`.
template <ConversionRoutine* Entry>
constexpr TimedRoutine timed(Routine record) {
    TimedRoutine row{measured<Entry>(record)};
    row.throughput = measure_throughput<Entry>;
    row.latency = measure_latency<Entry>;
    return row;
}
