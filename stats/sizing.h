// Samples sized to their row: a short pilot times each routine, and its loop is given as many
// iterations as make one timed loop last about sample_ticks, within bounds. The report's
// 10,000,000 iterations take a library call four seconds a sample and the fastest routine
// sixty milliseconds; a few milliseconds are enough for the minimum of many rounds, and the
// time saved buys rounds. A row keeps its count through all rounds.
#pragma once

#include <cstdint>

#include "routine.h"

// About 4 ms of a 2.6 GHz time-stamp counter, 2.5 to 10 ms at 4 to 1 GHz.
inline constexpr double sample_ticks = 10'000'000;
// Fewer iterations and the serialised reads' noise (a trapped CPUID costs thousands of ticks
// under a hypervisor, and varies) would show in the figure; more and a sample is longer than
// the report's.
inline constexpr std::int32_t fewest_iterations = 100'000;
inline constexpr std::int32_t most_iterations = 10'000'000;
// The pilot's loop, measured three times.
inline constexpr std::int32_t pilot_iterations = 20'000;

// The iterations for a routine that takes ticks_per_iteration: sample_ticks over it, rounded
// to two significant digits, within fewest_iterations and most_iterations.
std::int32_t iterations_for(double ticks_per_iteration);

// The pilot: the iterations for the routine, from the least of three pilot samples.
std::int32_t sized_iterations(const Routine& routine);
