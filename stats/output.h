// The results of a run as text: the console table, JSON and CSV. Pure formatting over values;
// writing them is host.h's.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rows.h"
#include "statistics.h"

enum class RowStatus { measured, wrong, unsupported };

struct RowResult {
    const StatsRow* row;
    RowStatus status;
    std::vector<double> samples;     // cycles per iteration, one per repetition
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

std::string format_console(const RunContext& context, std::span<const RowResult> results);
std::string format_json(const RunContext& context, std::span<const RowResult> results);
std::string format_csv(const RunContext& context, std::span<const RowResult> results);

// A CSV field, quoted when it holds a comma, a quote or a line break (RFC 4180).
std::string csv_field(const std::string& text);
