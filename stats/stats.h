// lamps-stats: repeated, interleaved measurement of the report's rows and of contenders, with
// statistics, core-clock calibration and verification. The program's main passes its
// contenders; a test program passes planted ones.
#pragma once

#include <span>

#include "digests.h"
#include "timed_routine.h"

// Exit statuses.
inline constexpr int status_ok = 0;
inline constexpr int status_wrong_routine = 1;  // a row failed verification; the rest measured
inline constexpr int status_bad_input = 2;      // nothing measured
inline constexpr int status_write_failed = 3;   // measured, but the results could not be written

// The whole program over the ten, the floor and the contenders given, with the digests of the
// routines the program links: options, verification, sizing, calibration, rounds and output.
// Returns the exit status.
int stats_main(int argc, char** argv, std::span<const TimedRoutine> contenders,
               std::span<const RoutineDigest> digests);
