#include "sizing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Two significant digits: 1,300,000 rather than 1,287,654.
double two_digits(double count) {
    const double unit = std::pow(10.0, std::floor(std::log10(count)) - 1);
    return std::round(count / unit) * unit;
}

// All three loops' ticks of one run.
double total_ticks(const LoopTicks& run) {
    double total = 0;
    for (std::int64_t ticks : run.ticks) total += static_cast<double>(ticks);
    return total;
}

}  // namespace

std::int32_t iterations_for(double loop_ticks_per_iteration) {
    if (!(loop_ticks_per_iteration > sample_ticks / most_iterations)) return most_iterations;
    const double count = two_digits(sample_ticks / loop_ticks_per_iteration);
    return static_cast<std::int32_t>(std::clamp(count, double{fewest_iterations}, double{most_iterations}));
}

std::int32_t sized_iterations(const std::function<Sample(std::int32_t)>& measure) {
    double least = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        const Sample sample = measure(pilot_iterations);
        // The timed loop took ticks + empty_ticks, the empty loop empty_ticks.
        least = std::min(least, static_cast<double>(sample.ticks + 2 * sample.empty_ticks) / sample.iterations);
    }
    return iterations_for(least);
}

std::int32_t trips_for(double ticks_per_trip, double fixed_ticks) {
    const double left = run_ticks - std::max(fixed_ticks, 0.0);
    if (!(ticks_per_trip > 0) || !(left > 0)) return !(ticks_per_trip > 0) ? most_trips : fewest_trips;
    const double count = left / ticks_per_trip;
    if (count >= most_trips) return most_trips;
    if (count <= fewest_trips) return fewest_trips;
    return static_cast<std::int32_t>(std::clamp(two_digits(count), double{fewest_trips}, double{most_trips}));
}

std::int32_t sized_trips(const std::function<LoopTicks(std::int32_t)>& loops) {
    double least[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    for (int i = 0; i < 3; ++i)
        for (int length = 0; length < 2; ++length) least[length] = std::min(least[length], total_ticks(loops(pilot_trips[length])));
    const double per_trip = (least[1] - least[0]) / (pilot_trips[1] - pilot_trips[0]);
    // A slow moment in the shorter runs alone could leave no difference: then the longer run's
    // ticks over its trips, fixed cost and all, which sizes the loops shorter, never longer.
    if (!(per_trip > 0)) return trips_for(least[1] / pilot_trips[1], 0);
    return trips_for(per_trip, least[0] - per_trip * pilot_trips[0]);
}
