// Core-clock calibration: how many core cycles the core runs per time-stamp-counter tick.
//
// The time-stamp counter ticks at a fixed rate, which need not be the core's rate just then: a
// core that runs faster or slower than nominal (turbo, power saving, a virtual machine's host)
// makes the measured ticks differ from core cycles. Timing a chain of dependent one-cycle adds
// gives the ratio without performance counters. It is an estimate: it assumes an add costs one
// cycle (true of every x86 core of the last twenty years) and that the clock holds still for
// the chain's length, and a hypervisor that traps CPUID adds noise that the minimum of a few
// tries and the zero-length chain remove.
#pragma once

#include <cstdint>

#include "calibration_layout.h"

extern "C" std::uint64_t timed_add_chain(std::uint32_t rounds);

// Rounds of ADD_CHAIN_BODY adds per try: two million adds, about a millisecond.
inline constexpr std::uint32_t calibration_rounds = 2000;

// Core cycles per TSC tick: the chain's adds over its ticks less those of the zero-length
// chain, the fewest of `tries` interleaved tries each, at high priority, after one chain that
// is not counted. lamps-stats takes one such estimate per round, so that the run's figure is
// the centre of estimates from all through it rather than its fastest moment.
double core_cycles_per_tick(int tries);

// The same from the fewest ticks of the chain of calibration_rounds rounds and of the
// zero-length one.
double core_cycles_per_tick_of(std::uint64_t chain_ticks, std::uint64_t empty_ticks);
