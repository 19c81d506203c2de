// The copy's row of lamps-ab: a routine as another revision has it (ab_rows.cpp).
#pragma once

#include <vector>

#include "timed_routine.h"

std::vector<TimedRoutine> ab_rows();
