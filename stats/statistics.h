// The aggregates of one row's samples, and its LAMPs figures: pure functions over values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "measure.h"

struct Summary {
    double min, median, max;
    // Median absolute deviation as a percentage of the median: a spread that a few slow
    // samples do not inflate. None when the median is 0.
    std::optional<double> err_pct;
};

// A row's figures, ticks per iteration, one per sample: each timed loop's ticks less the least
// of the row's empty loops, over its iterations. An empty loop that a preemption slowed would
// otherwise take the delay off its own sample's figure, below what the routine can cost (a
// millisecond is three ticks an iteration in a loop of a million); the least of them is the
// loop's own cost, and the noise of the figures is one-sided again: a slow spell only adds.
// The samples are of one row, all with the same iterations.
std::vector<double> figures_of(std::span<const Sample> samples);

// The middle sample, or the mean of the two middle ones for an even count. Not empty.
double median_of(std::span<const double> samples);

// min, median, max and err% of a non-empty set of samples.
Summary summarize(std::span<const double> samples);

// cycles * sqrt(footprint) in double, the report's score with decimals: a footprint of 0 counts
// as 200, as there. None without a footprint.
std::optional<double> lamps_with_decimals(double cycles, std::optional<std::int32_t> footprint);

// The run's estimate of core cycles per tick from one estimate per round: their median, and
// their spread, the range of the middle 80 % (10th to 90th percentile) as a percentage of the
// median. Not empty.
struct ClockEstimate {
    double median = 0;
    double spread_pct = 0;
};
ClockEstimate summarize_clock(std::span<const double> estimates);

// The value below which the fraction p of the values lie, interpolated between neighbours
// (p from 0 to 1). Not empty.
double percentile(std::span<const double> values, double p);

// True when the estimates' spread is over 3 %: the core clock changed during the run.
bool clock_changed(const ClockEstimate& clock);
