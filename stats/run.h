// One run of lamps-stats as data: where and how it ran, and each selected row's outcome. The
// rounds fill it (stats_main.cpp); the formats read it (output.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "routine.h"
#include "statistics.h"

enum class RowStatus { measured, wrong, unsupported };

struct RowResult {
    const Routine* routine;
    RowStatus status;
    std::vector<double> samples;     // ticks per iteration, one per repetition
    std::optional<Summary> summary;  // when measured
    std::string problem;             // when wrong or unsupported
};

struct RunContext {
    std::string cpu;   // brand string
    std::string date;  // UTC, ISO 8601
    int repetitions;
    int iterations;
    double ticks_start, ticks_end;  // core cycles per tick before and after the rounds
    int cpu_pinned;
};

inline constexpr const char* stats_program = "lamps-stats";
inline constexpr const char* stats_version = "1.0";
