// The hand-written contenders: routines of this folder on the conventions of the ten, in .S
// sources or written in C++, each listed by one line of hand_written.def.
#pragma once

#include <cstdint>
#include <span>

#include "contender.h"
#include "cpu_features.h"

// Traits of a line in hand_written.def.
inline constexpr std::uint32_t routine_leaves_mmx_state = 1;
inline constexpr std::uint32_t routine_keeps_byte_32 = 2;

// One row per line of hand_written.def, in its order: family "hand-written" for a routine in
// assembly, its code span read from its end marker; family "C++" for one written in C++, its
// code and table bytes read from its object file by the build.
std::span<const Contender> hand_written_contenders();
