// latency-bounds: lamps-stats with the lower bounds of latency beside its rows. Each bound row
// (latency_bounds.S) takes the value and stores it after the first steps of one route to the
// digits, so its latency is the least a routine of that route can have; like the floor's rows
// they convert nothing and are not verified. scripts/latency_bounds.py (make latency-bounds)
// runs it and sets each row's latency against floorChain's.

#include <span>
#include <vector>

#include "contenders.h"
#include "cpu.h"
#include "digests.h"
#include "stats.h"

extern "C" {
#define BOUND(symbol, name, features) CONVERSION_ROUTINE(symbol);
#include "latency_bounds.def"
#undef BOUND
}

int main(int argc, char** argv) {
    const std::span<const TimedRoutine> hand_written = hand_written_routines();
    std::vector<TimedRoutine> rows(hand_written.begin(), hand_written.end());
#define BOUND(symbol, row, features) \
    rows.push_back(timed<symbol>(    \
        {.name = row, .family = floor_family, .code = CodeSpan::to_marker(symbol##_end), .cpu_features = features}));
#include "latency_bounds.def"
#undef BOUND
    return stats_main(argc, argv, rows, program_digests());
}
