// The rows lamps-stats can measure: the ten of the report, the contenders, then the floor, each
// a routine's record; which of them run on this CPU, and which a --filter selects.
#pragma once

#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "timed_routine.h"

// The ten of the report (the_ten.h), the contenders given, then the floor (floor.h).
std::vector<TimedRoutine> build_rows(std::span<const TimedRoutine> contenders);

// The reason a row cannot run on this CPU ("not supported: needs AVX2", naming what is
// missing), or none.
std::optional<std::string> unsupported_reason(const Routine& row);

// Whether --filter names the row: the expression matches part of its name.
bool names_row(const Routine& row, const std::regex& filter);

// The rows --filter selects, by index into rows, in their order. A row is selected when the
// expression matches part of its name. When the expression matches only contenders, the ten
// and the floor are selected with them, as the yardstick; when it matches any of the ten,
// exactly the matched rows are. Empty when it matches nothing.
std::vector<std::size_t> select_rows(std::span<const TimedRoutine> rows, const std::regex& filter);
