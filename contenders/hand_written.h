// The hand-written contenders: modern-ISA routines in the .S sources of this folder, on the
// conventions of the ten, listed in hand_written.def.
#pragma once

#include <cstdint>
#include <span>

#include "contender.h"
#include "cpu_features.h"

// Traits of a hand-written line in hand_written.def.
inline constexpr std::uint32_t routine_leaves_mmx_state = 1;
inline constexpr std::uint32_t routine_keeps_byte_32 = 2;

// One row per line of hand_written.def, in its order, family "hand-written", each with its
// code span read from its end marker.
std::span<const Contender> hand_written_contenders();
