// The planted routines that reach beyond their call (rogue.S) as records, for the planted
// lamps-stats: each ends, stops or spoils its process, or goes wrong only once it is timed.
#pragma once

#include <span>

#include "timed_routine.h"

extern "C" {
CONVERSION_ROUTINE(rogueExit);
CONVERSION_ROUTINE(rogueUnstoppable);
CONVERSION_ROUTINE(rogueMasksAlarm);
CONVERSION_ROUTINE(rogueStosd);
CONVERSION_ROUTINE(rogueStore320);
CONVERSION_ROUTINE(rogueLateUd2);
CONVERSION_ROUTINE(rogueLateLoop);
CONVERSION_ROUTINE(rogueLateIdle);
CONVERSION_ROUTINE(rogueAbort);
}

// In the order of rogue.S, family "hand-written", 64 table bytes each.
std::span<const TimedRoutine> rogue_routines();
