/*
 * Reduces the raw tick counts of a row's rounds to its figures. Report samples go through
 * figures_of and then summarize; loops by difference go through least_of within a round and
 * difference_figure across the rounds, which calls summarize and pairs_agree. Both paths rest on
 * median_of and percentile, which sort copies, so the caller's samples stay in round order. No
 * state is kept between calls.
 */
#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "routine.h"

std::vector<double> figures_of(std::span<const Sample> samples) {
    std::vector<double> figures;
    if (samples.empty()) return figures;
    // Samples of 900 ticks with an empty loop of 100, and of 700 with 300, both had a timed loop
    // of 1,000: less the least empty loop, 100, both give 9 at 100 iterations, not 9 and 7.
    std::int64_t least_empty = samples.front().empty_ticks;
    for (const Sample& s : samples) least_empty = std::min(least_empty, s.empty_ticks);
    // A sample's ticks are its timed loop's less its own empty loop's: adding that back and
    // taking the least one off leaves the timed loop less the least empty loop.
    for (const Sample& s : samples)
        figures.push_back(static_cast<double>(s.ticks + s.empty_ticks - least_empty) / s.iterations);
    return figures;
}

double median_of(std::span<const double> samples) {
    std::vector<double> sorted(samples.begin(), samples.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

Summary summarize(std::span<const double> samples) {
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    const double median = median_of(samples);
    std::vector<double> deviations;
    deviations.reserve(samples.size());
    for (double sample : samples) deviations.push_back(std::fabs(sample - median));
    // For 10, 11, 12, 13 and 50 the median is 12 and the deviations are 2, 1, 0, 1 and 38: their
    // median is 1, an err_pct of about 8.3.
    const double mad = median_of(deviations);
    Summary summary{*low, percentile(samples, 0.1), median, *high, std::nullopt};
    if (median != 0) summary.err_pct = mad / std::fabs(median) * 100;
    return summary;
}

std::optional<double> lamps_with_decimals(double cycles, std::optional<std::int32_t> footprint) {
    if (!footprint) return std::nullopt;
    return cycles * std::sqrt(static_cast<double>(scored_footprint(*footprint)));
}

double percentile(std::span<const double> values, double p) {
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    // Fifteen values at p 0.1 give place 1.4: four tenths of the way from sorted[1] to sorted[2].
    // At p 1 below is the last index, and the min keeps above from passing it.
    const double place = p * static_cast<double>(sorted.size() - 1);
    const std::size_t below = static_cast<std::size_t>(std::floor(place));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (place - static_cast<double>(below));
}

ClockEstimate summarize_clock(std::span<const double> estimates) {
    const double median = median_of(estimates);
    const double range = percentile(estimates, 0.9) - percentile(estimates, 0.1);
    return {median, median != 0 ? range / std::fabs(median) * 100 : 0};
}

bool clock_changed(const ClockEstimate& clock) { return clock.spread_pct > 3; }

double difference_of(const LoopTicks& ticks, int a, int b) {
    const double iterations =
        static_cast<double>(ticks.trips) * (difference_unrolls[b] - difference_unrolls[a]);
    return static_cast<double>(ticks.ticks[b] - ticks.ticks[a]) / iterations;
}

LoopTicks least_of(std::span<const LoopTicks> runs) {
    // Starting from the first run carries its trips over; the loop lowers the ticks alone, so the
    // result may mix loops of different runs.
    LoopTicks least = runs.front();
    for (const LoopTicks& run : runs)
        for (int loop = 0; loop < difference_loops; ++loop) least.ticks[loop] = std::min(least.ticks[loop], run.ticks[loop]);
    return least;
}

DifferenceFigure difference_figure(std::span<const LoopTicks> rounds) {
    constexpr int smallest = 0, middle = 1, largest = difference_loops - 1;
    DifferenceFigure figure{};
    std::vector<double> smaller, larger;
    for (const LoopTicks& round : rounds) {
        figure.samples.push_back(difference_of(round, smallest, largest));
        smaller.push_back(difference_of(round, smallest, middle));
        larger.push_back(difference_of(round, middle, largest));
    }
    figure.summary = summarize(figure.samples);
    figure.smaller_pair = median_of(smaller);
    figure.larger_pair = median_of(larger);
    figure.adds_up = pairs_agree(figure.smaller_pair, figure.larger_pair, figure.summary.median);
    return figure;
}

bool pairs_agree(double smaller_pair, double larger_pair, double figure) {
    // A figure of 20 ticks allows the pairs to differ by 1 tick; a figure of 1 would allow 0.05,
    // so the 0.1 floor holds there.
    const double tolerance = std::max(std::fabs(figure) * adds_up_tolerance_pct / 100, adds_up_tolerance_ticks);
    return std::fabs(larger_pair - smaller_pair) <= tolerance;
}

double spread_of_p10(std::span<const double> samples) {
    return percentile(samples, 0.25) - percentile(samples, 0.1);
}

int decimals_for(double spread, std::size_t samples) {
    if (samples < fewest_samples_for_a_spread) return 1;
    if (!(spread > 0)) return 3;
    // A spread of 0.03 has a logarithm of about -1.5, floored to -2: two decimals. One of 25 gives
    // -1, clamped to 0.
    return std::clamp(static_cast<int>(-std::floor(std::log10(spread))), 0, 3);
}
