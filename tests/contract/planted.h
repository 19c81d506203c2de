// The planted routines (planted.S) as records, from their list (planted.def): each breaks one
// rule of the contract but the right ones, and the records say what each is declared to do
// (plantedMmxDeclared leaves the MMX state in use by its record; plantedTerminator is declared
// as writing no terminator, and writes one) and what its mistake needs (plantedUnsupported
// needs AVX2, which the planted lamps-stats hides, and faults when called).
#pragma once

#include <span>

#include "timed_routine.h"

extern "C" {
#define PLANTED(name, ...) CONVERSION_ROUTINE(name);
#include "planted.def"
#undef PLANTED
}

// In the order of planted.def, family "hand-written", 64 table bytes each.
std::span<const TimedRoutine> planted_routines();
