// Loops sized to their row by the time they take: a short pilot times each row's loops, and each
// is given as many iterations or trips as make it last about a set number of ticks, within
// bounds. So a run lasts about as long from run to run, whatever the rows' figures: the time
// goes where the loops are, not where a figure says a loop would be. A row keeps its counts
// through all rounds.
#pragma once

#include <cstdint>
#include <functional>

#include "timed_routine.h"

// The report's loops (the timed loop and the empty one together): about 4 ms of a 2.6 GHz
// time-stamp counter, 2.5 to 10 ms at 4 to 1 GHz.
inline constexpr double sample_ticks = 10'000'000;
// Fewer iterations and the serialised reads' noise (a trapped CPUID costs thousands of ticks
// under a hypervisor, and varies) would show in the figure; more and a sample is longer than
// the report's.
inline constexpr std::int32_t fewest_iterations = 100'000;
inline constexpr std::int32_t most_iterations = 10'000'000;
// The pilot's loop, measured three times.
inline constexpr std::int32_t pilot_iterations = 20'000;

// The iterations for a routine whose two loops take loop_ticks_per_iteration together:
// sample_ticks over it, rounded to two significant digits, within fewest_iterations and
// most_iterations.
std::int32_t iterations_for(double loop_ticks_per_iteration);

// The pilot: the iterations for the routine, from the least of three pilot samples of both
// loops' ticks, each taken by `measure` (the routine's, or one that guards it).
std::int32_t sized_iterations(const std::function<Sample(std::int32_t iterations)>& measure);
inline std::int32_t sized_iterations(const Routine& routine) { return sized_iterations(routine.measure); }

// The loops by difference: one run of a row's three loops lasts about run_ticks (1.5 ms at
// 2.6 GHz); each round runs them difference_runs times (statistics.h).
inline constexpr double run_ticks = 4'000'000;
// At least so many trips that the loops' serialised reads weigh nothing against what lies
// between them; at most so many that no loop outlasts the sum of a run.
inline constexpr std::int32_t fewest_trips = 100;
inline constexpr std::int32_t most_trips = 1'000'000;
// The pilot's two runs of the loops, each tried three times: their difference is the ticks a
// trip of all three loops costs, with the reads and the loops' set-up left out; what is left
// of the shorter one is that fixed cost.
inline constexpr std::int32_t pilot_trips[2] = {40, 200};

// The trips for loops that cost ticks_per_trip a trip of all three and fixed_ticks besides:
// run_ticks less the fixed cost, over the trip's, rounded to two significant digits, within
// fewest_trips and most_trips.
std::int32_t trips_for(double ticks_per_trip, double fixed_ticks);

// The pilot of one figure's loops: the trips for them, from the least of three pilot runs of
// each length.
std::int32_t sized_trips(const std::function<LoopTicks(std::int32_t trips)>& loops);
