// The command line of lamps-stats.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "run.h"

enum class Format { console, json, csv };

struct Options {
    // Rounds of the selected rows. With loops sized to their rows, 41 take about 3 s for the ten
    // and 17 s for every row on a 2 GHz AMD EPYC, and give minima that repeat (relative to the
    // rows that did not change) within a per cent or two from run to run on a quiet core; the
    // median of 41 is one of the samples.
    int repetitions = 41;
    // The figures measured, in the order shown (run.h): by default the two that add up.
    std::vector<Figure> figures = {Figure::throughput, Figure::latency};
    // Iterations of every row's report loops; none: sized per row by a pilot (sizing.h).
    std::optional<std::int32_t> report_iterations;
    std::optional<std::string> filter;
    // Two rows by their exact names, measured alone and in alternating order (A, B in odd
    // rounds, B, A in even ones), for a comparison of each round's pair.
    std::optional<std::pair<std::string, std::string>> pair;
    Format format = Format::console;
    std::optional<std::string> out;
    std::optional<int> cpu;  // default: the CPU the process starts on
    // Verify the selected rows and time none of them: no pilot, no round, no calibration.
    bool verify_only = false;
    bool help = false;
    bool version = false;  // print "lamps-stats 2.0 cdc0587" and run nothing
};

inline constexpr int max_repetitions = 1000;
inline constexpr std::int32_t min_given_iterations = 1000;
inline constexpr std::int32_t max_given_iterations = 100'000'000;
// Longer filters are refused: the regular expression compiler recurses over the text, and
// tens of thousands of characters overflow its stack.
inline constexpr std::size_t max_filter_length = 1000;

// A command line that cannot be run; what() is one line naming the problem.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError. The values are checked here as far as they can be without the rows or
// the system (a filter's syntax is, its matches are not).
Options parse_options(int argc, char** argv);

extern const char* const help_text;

// The text with its control characters escaped (\n, \r, \t, \xHH), so that a message that
// quotes what a user gave stays one line.
std::string printable(const std::string& text);
