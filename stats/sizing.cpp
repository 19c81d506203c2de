/*
 * Converts a routine's measured speed into a loop count, using the least of three short pilot
 * samples as the one least disturbed.
 */
#include "sizing.h"

#include <algorithm>
#include <cmath>

std::int32_t iterations_for(double ticks_per_iteration) {
    // The limit is 1 tick per iteration. The negated comparison also catches zero, negative and
    // NaN inputs before the division and logarithm.
    if (!(ticks_per_iteration > sample_ticks / most_iterations)) return most_iterations;
    double count = sample_ticks / ticks_per_iteration;
    // Two significant digits: 1,300,000 rather than 1,287,654.
    const double unit = std::pow(10.0, std::floor(std::log10(count)) - 1);
    // At 64 ticks, 156,250 has a unit of 10,000 and becomes 160,000.
    count = std::round(count / unit) * unit;
    return static_cast<std::int32_t>(std::clamp(count, double{fewest_iterations}, double{most_iterations}));
}

std::int32_t sized_iterations(const Routine& routine) {
    double least = 0;
    for (int i = 0; i < 3; ++i) {
        const double ticks = ticks_per_iteration(routine.measure(pilot_iterations));
        least = i == 0 ? ticks : std::min(least, ticks);
    }
    return iterations_for(least);
}
