// Contenders beside the ten: the ten's algorithms as a compiler builds them from plain C++,
// and the library calls a program would make instead.
#pragma once

#include <span>

#include "contender.h"

// Each algorithm by each compiler and level that this build has (families "g++ -O2",
// "g++ -Os", "clang++ -O2", "clang++ -Os"), named <algorithm>/<compiler>-<level>, for
// instance "nibbleLoop/gcc-O2". Code bytes are the function's size in its object file, table
// bytes its object's read-only data.
std::span<const Contender> rendition_contenders();

// std::bitset's to_string and std::to_chars (family "library"): their code is the library's,
// so code_bytes is -1 and they have no footprint.
std::span<const Contender> library_contenders();
