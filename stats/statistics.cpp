/*
 * Reduces raw samples to per-iteration figures, and those to a centre, a spread and a score. The
 * percentile and median helpers sort copies, so the caller's round order is kept.
 */
#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Replaces each sample's own empty-loop time by the least one seen: 900 ticks with an empty loop
// of 110, where the least is 100, become 910.
std::vector<double> figures_of(std::span<const Sample> samples) {
    std::vector<double> figures;
    if (samples.empty()) return figures;
    std::int64_t least_empty = samples.front().empty_ticks;
    for (const Sample& s : samples) least_empty = std::min(least_empty, s.empty_ticks);
    for (const Sample& s : samples)
        figures.push_back(ticks_per_iteration({s.ticks + s.empty_ticks - least_empty, s.iterations}));
    return figures;
}

// Needs at least one sample; with none, the index middle - 1 would wrap.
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
    const double mad = median_of(deviations);
    Summary summary{*low, median, *high, std::nullopt};
    // A zero median leaves err_pct empty rather than dividing by it.
    if (median != 0) summary.err_pct = mad / std::fabs(median) * 100;
    return summary;
}

std::optional<double> lamps_with_decimals(double cycles, std::optional<std::int32_t> footprint) {
    if (!footprint) return std::nullopt;
    // A footprint of 0 counts as 200 bytes, so it does not give a score of 0.
    return cycles * std::sqrt(static_cast<double>(*footprint ? *footprint : 200));
}

double percentile(std::span<const double> values, double p) {
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    // Interpolates between neighbours: for five values and p = 0.9 the place is 3.6, six tenths of
    // the way from sorted[3] to sorted[4].
    const double place = p * static_cast<double>(sorted.size() - 1);
    const std::size_t below = static_cast<std::size_t>(std::floor(place));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (place - static_cast<double>(below));
}

ClockEstimate summarize_clock(std::span<const double> estimates) {
    const double median = median_of(estimates);
    // Leaving out the outer tenths keeps a few stray rounds from counting as a clock change.
    const double range = percentile(estimates, 0.9) - percentile(estimates, 0.1);
    return {median, median != 0 ? range / std::fabs(median) * 100 : 0};
}

bool clock_changed(const ClockEstimate& clock) { return clock.spread_pct > 3; }
