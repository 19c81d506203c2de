#include "calibration.h"

#include <algorithm>
#include <limits>

#include "platform.h"

double core_cycles_per_tick(int tries) {
    // The first chain brings a sleeping core up to speed and is not counted.
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    timed_add_chain(calibration_rounds);
    std::uint64_t chain = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t empty = chain;
    for (int i = 0; i < tries; ++i) {
        chain = std::min(chain, timed_add_chain(calibration_rounds));
        empty = std::min(empty, timed_add_chain(0));
    }
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    return core_cycles_per_tick_of(chain, empty);
}

double core_cycles_per_tick_of(std::uint64_t chain_ticks, std::uint64_t empty_ticks) {
    const double adds = static_cast<double>(calibration_rounds) * ADD_CHAIN_BODY;
    // A chain can never take fewer ticks than the bare reads; guard the division anyway.
    const double ticks = static_cast<double>(chain_ticks > empty_ticks ? chain_ticks - empty_ticks : 1);
    return adds / ticks;
}
