// The contenders: routines beyond the ten, on the same contract, which lamps-stats verifies,
// measures and scores beside them. The report program never links one. Each kind is a table
// of records (routine.h) in a library of its own.
#pragma once

#include <span>

#include "timed_routine.h"

// The hand-written ones, one per line of hand_written.def, in its order: family
// "hand-written" for a routine in assembly (its code span read from its end marker), "C++" for
// one written in C++ (its code and table bytes read from its object file by the build). In the
// library contenders.
std::span<const TimedRoutine> hand_written_routines();

// The ten's algorithms as a compiler builds them from plain C++ (renditions/): each algorithm by
// each compiler and level this build has (families "g++ -O2", "g++ -Os", "clang++ -O2",
// "clang++ -Os"), named <algorithm>/<compiler>-<level>, for instance "nibbleLoop/gcc-O2". Code
// bytes are the function's size in its object file, table bytes its object's read-only data. In
// the library renditions.
std::span<const TimedRoutine> rendition_routines();

// The library calls a program would make instead (library/): std::bitset's to_string and
// std::to_chars, family "library". Their code is the library's, so they have no footprint. In
// the library library_calls.
std::span<const TimedRoutine> library_routines();
