// The aggregates of one row's samples, and its LAMPs figures: pure functions over values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "difference.h"
#include "measure.h"

// A figure's aggregates over its rounds. p10, the 10th percentile, is the one to rank on: it is
// what repeats from run to run. A slow spell of the machine only adds ticks to a round, so the
// low end of the rounds is the routine's own cost; but a figure by difference is two loops'
// ticks less each other, whose jitter errs both ways, and their least round is an extreme of
// that jitter (on a quiet Zen 5, the minima of two runs differed by more than 2 % in a quarter
// of the rows, the 10th percentiles in two rows of fifty).
struct Summary {
    double min, p10, median, max;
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

// min, p10, median, max and err% of a non-empty set of samples.
Summary summarize(std::span<const double> samples);

// cycles * sqrt(footprint) in double, the report's score with decimals: the footprint as the
// score counts it (scored_footprint, routine.h). None without a footprint.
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

// A figure by difference (difference.h), from one LoopTicks per round: each round's figure is
// the ticks of its largest loop less those of its smallest, over the iterations between them.
// Both loops of a round ran within a few milliseconds of each other, at one speed of the
// machine; a slow spell between rounds moves a round's figure, not the difference inside it.
struct DifferenceFigure {
    std::vector<double> samples;  // one per round, ticks per iteration of two calls
    Summary summary;
    // The median over the rounds of the figure from the two smaller loops, and from the two
    // larger: where the costs add, both are the figure again. Medians, not minima: each pair
    // spans a third to two thirds of the iterations that the figure does, so its noise is two
    // to three times the figure's, and the least of many noisy rounds would tell the noise's
    // extremes apart rather than the loops'.
    double smaller_pair, larger_pair;
    bool adds_up;
};

// Ticks per iteration between loops a and b (a < b) of one run of the loops.
double difference_of(const LoopTicks& ticks, int a, int b);

// Runs of a figure's loops in each round: the least of two, loop by loop, leaves out a
// preemption or an interrupt that fell on one of them.
inline constexpr int difference_runs = 2;

// Each loop's least ticks over several runs of the loops in one round, which a preemption
// during one run does not reach. Not empty; all of the same trips.
LoopTicks least_of(std::span<const LoopTicks> runs);

// The figure of a row from its rounds. Not empty.
DifferenceFigure difference_figure(std::span<const LoopTicks> rounds);

// The costs add up where the figures of the two pairs differ by at most adds_up_tolerance_pct
// of the figure (its median), or adds_up_tolerance_ticks, whichever is more: a tick's tenth is
// below what the rounds of a row of a few ticks can tell apart.
inline constexpr double adds_up_tolerance_pct = 5;
inline constexpr double adds_up_tolerance_ticks = 0.1;
bool pairs_agree(double smaller_pair, double larger_pair, double figure);

// Decimals that a figure's own spread supports: the digit of the spread's first significant
// digit, from none to three. The spread of a p10 is the distance from it to the lower quartile
// (the 25th percentile): about twice the standard error of a 10th percentile of 41 rounds. Fewer
// than five samples tell no spread: one decimal.
inline constexpr int fewest_samples_for_a_spread = 5;
double spread_of_p10(std::span<const double> samples);
int decimals_for(double spread, std::size_t samples);
