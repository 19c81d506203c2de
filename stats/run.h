// One run of lamps-stats as data: where and how it ran, and each selected row's outcome. The
// rounds fill it (stats_main.cpp); the formats read it (output.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cpu.h"
#include "host.h"
#include "routine.h"
#include "statistics.h"

// A run that only verifies (--verify-only) leaves a row that runs here verified, or (the
// floor's) not verified, instead of measured.
enum class RowStatus { measured, wrong, unsupported, verified, not_verified };

struct RowResult {
    const Routine* routine;
    RowStatus status;
    std::vector<double> samples;     // ticks per iteration, one per repetition
    std::optional<Summary> summary;  // when measured
    std::string problem;             // when wrong or unsupported
    std::int32_t iterations = 0;     // of each sample's loops, when measured
    std::optional<std::string> digest;  // of the routine's bytes, where the build read them
    bool verified = true;            // false for the floor's rows, which are not
};

struct RunContext {
    std::string cpu;   // brand string
    std::string date;  // UTC, ISO 8601
    int repetitions;
    std::optional<std::int32_t> iterations;  // as given; none: sized per row
    std::vector<double> clock_rounds;        // core cycles per tick, one estimate per round
    ClockEstimate clock;                     // their centre and spread
    int cpu_pinned;
    bool timed = true;  // false where the run only verified: no rounds, no clock, no figures
    // What a reader of runs from many machines needs to tell them apart.
    CpuSignature signature{};
    OperatingSystem system{};
    int logical_cpus = 0;
};

inline constexpr const char* stats_program = "lamps-stats";
inline constexpr const char* stats_version = "1.0";
// The commit the program was built from ("cdc0587", "cdc0587-dirty" with changes not committed,
// "unknown" outside a git checkout); written by the build (cmake/commit.cmake).
extern const char* const stats_commit;
