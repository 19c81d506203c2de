// The aggregates of one row's samples, and its LAMPs figures: pure functions over values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

struct Summary {
    double min, median, max;
    // Median absolute deviation as a percentage of the median: a spread that a few slow
    // samples do not inflate. None when the median is 0.
    std::optional<double> err_pct;
};

// The middle sample, or the mean of the two middle ones for an even count. Not empty.
double median_of(std::span<const double> samples);

// min, median, max and err% of a non-empty set of samples.
Summary summarize(std::span<const double> samples);

// cycles * sqrt(footprint) in double, the report's score with decimals: a footprint of 0 counts
// as 200, as there. None without a footprint.
std::optional<double> lamps_with_decimals(double cycles, std::optional<std::int32_t> footprint);

// True when the end calibration is more than 3 % away from the start one: the core clock
// changed during the run.
bool clock_changed(double start, double end);
