// The command line of lamps-stats.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

enum class Format { console, json, csv };

struct Options {
    // Rounds of the selected rows. 15 gives a minimum that repeats to within a tick from run
    // to run on a busy machine, in about ten seconds for the ten.
    int repetitions = 15;
    std::optional<std::string> filter;
    Format format = Format::console;
    std::optional<std::string> out;
    std::optional<int> cpu;  // default: the CPU the process starts on
    bool help = false;
};

inline constexpr int max_repetitions = 1000;

// A command line that cannot be run; what() is one line naming the problem.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError. The values are checked here as far as they can be without the rows or
// the system (a filter's syntax is, its matches are not).
Options parse_options(int argc, char** argv);

extern const char* const help_text;
