// One run of lamps-stats as data: where and how it ran, and each selected row's outcome. The
// rounds fill it (stats_main.cpp); the formats read it (output.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cpu.h"
#include "host.h"
#include "statistics.h"
#include "timed_routine.h"

// The figures a run can give each row, in the order the formats show them. Throughput and
// latency are by difference and add up (difference.h); report is the report's own figure, the
// timed loop less the empty one (measure.h), which does not on an out-of-order core.
enum class Figure { throughput, latency, report };
inline constexpr Figure all_figures[] = {Figure::throughput, Figure::latency, Figure::report};
inline constexpr const char* figure_name(Figure figure) {
    switch (figure) {
    case Figure::throughput: return "throughput";
    case Figure::latency: return "latency";
    case Figure::report: return "report";
    }
    return "";
}
inline constexpr bool by_difference(Figure figure) { return figure != Figure::report; }

// A run that only verifies (--verify-only) leaves a row that runs here verified, or (the
// floor's, which are never verified: they convert nothing) not verified, instead of measured.
enum class RowStatus { measured, wrong, unsupported, verified, not_verified };

// Wrong, or not run here: the row's problem says why.
inline constexpr bool has_problem(RowStatus status) {
    return status == RowStatus::wrong || status == RowStatus::unsupported;
}

// One figure of one measured row.
struct FigureResult {
    Figure figure;
    std::vector<double> samples;  // ticks per iteration of two calls, one per round
    Summary summary;
    // Trips of each loop by difference, or iterations of the report's loops.
    std::int32_t loops = 0;
    // By difference: the figure from the two smaller loops and from the two larger, and whether
    // they agree.
    std::optional<double> smaller_pair, larger_pair;
    bool adds_up = true;
};

struct RowResult {
    const TimedRoutine* routine;
    RowStatus status;
    std::vector<FigureResult> figures;  // when measured: one per figure of the run, in its order
    std::string problem;                // when wrong or unsupported
    std::optional<std::string> digest;  // of the routine's bytes, where the build read them
    std::optional<std::string> symbol;  // the routine's, where the build read its digest

    // The figure of this row, where it was measured.
    const FigureResult* figure(Figure which) const {
        for (const FigureResult& f : figures)
            if (f.figure == which) return &f;
        return nullptr;
    }
};

struct RunContext {
    std::string cpu;   // brand string
    std::string date;  // UTC, ISO 8601
    int repetitions;
    std::optional<std::int32_t> report_iterations;  // of the report's loops, as given; none: sized per row
    std::vector<double> clock_rounds;        // core cycles per tick, one estimate per round
    ClockEstimate clock;                     // their centre and spread
    int cpu_pinned;
    bool timed = true;  // false where the run only verified: no rounds, no clock, no figures
    // Not timed because every row the filter names failed verification (or is not supported
    // here): the ten and the floor would have been a yardstick for nothing.
    bool named_rows_wrong = false;
    // What a reader of runs from many machines needs to tell them apart.
    CpuSignature signature{};
    std::uint32_t extensions = 0;  // the processor's and system's, as the rows are gated on them (cpu.h)
    OperatingSystem system{};
    int logical_cpus = 0;
    // The figures measured, in the order shown; the first is the one rows are scored by.
    std::vector<Figure> figures = {Figure::throughput, Figure::latency};
};

inline constexpr const char* stats_program = "lamps-stats";
inline constexpr const char* stats_version = "2.0";
// The commit the program was built from ("cdc0587", "cdc0587-dirty" with changes not committed,
// "unknown" outside a git checkout); written by the build (cmake/commit.cmake).
extern const char* const stats_commit;
