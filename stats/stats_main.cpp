#include "stats.h"

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "calibration.h"
#include "contract.h"
#include "cpu.h"
#include "files.h"
#include "host.h"
#include "measure.h"
#include "options.h"
#include "output.h"
#include "rows.h"
#include "run.h"

namespace {

int usage_error(const std::string& problem) {
    std::fprintf(stderr, "lamps-stats: %s (see lamps-stats --help)\n", problem.c_str());
    return status_bad_input;
}

// "round 3/15" on standard error while the rounds run, when it is a terminal; erased after.
class Progress {
public:
    explicit Progress(int rounds) : rounds_(rounds), shown_(stderr_is_terminal()) {}
    void round(int r) {
        if (!shown_) return;
        std::fprintf(stderr, "\rround %d/%d", r, rounds_);
        std::fflush(stderr);
    }
    ~Progress() {
        if (!shown_) return;
        std::fprintf(stderr, "\r%*s\r", 24, "");
        std::fflush(stderr);
    }

private:
    int rounds_;
    bool shown_;
};

}  // namespace

int stats_main(int argc, char** argv, std::span<const Routine> contenders) {
    Options options;
    try {
        options = parse_options(argc, argv);
    } catch (const UsageError& error) {
        return usage_error(error.what());
    }
    if (options.help) {
        if (auto problem = write_stdout(help_text)) {
            std::fprintf(stderr, "lamps-stats: %s\n", problem->c_str());
            return status_write_failed;
        }
        return status_ok;
    }

    const std::vector<Routine> rows = build_rows(contenders);
    std::vector<std::size_t> selected;
    if (options.filter) {
        selected = select_rows(rows, std::regex(*options.filter, std::regex::ECMAScript));
        if (selected.empty()) return usage_error("--filter " + *options.filter + ": matches no row");
    } else {
        for (std::size_t i = 0; i < rows.size(); ++i) selected.push_back(i);
    }
    if (options.out)
        if (auto problem = check_output_path(*options.out)) return usage_error(*problem);
    const int cpu = options.cpu ? *options.cpu : current_cpu();
    if (auto problem = pin_to_cpu(cpu))
        return usage_error((options.cpu ? "--cpu " + std::to_string(cpu)
                                        : "pinning to CPU " + std::to_string(cpu) + ", where it started") +
                           ": " + *problem);

    RunContext context{cpu_brand(), utc_now(), options.repetitions, iterations, 0, 0, cpu};

    // Verification first: a wrong row is never timed, and BIN$'s and pbin2's first calls,
    // which build their tables, fall outside the timed samples.
    std::vector<RowResult> results;
    for (std::size_t index : selected) {
        const Routine& row = rows[index];
        RowResult result{&row, RowStatus::measured, {}, std::nullopt, {}};
        if (auto reason = unsupported_reason(row)) {
            result.status = RowStatus::unsupported;
            result.problem = *reason;
        } else if (auto problem = check_routine(row)) {
            result.status = RowStatus::wrong;
            result.problem = *problem;
        }
        results.push_back(std::move(result));
    }

    context.ticks_start = core_cycles_per_tick();
    {
        Progress progress(options.repetitions);
        for (int round = 1; round <= options.repetitions; ++round) {
            progress.round(round);
            for (RowResult& result : results) {
                if (result.status != RowStatus::measured) continue;
                result.samples.push_back(ticks_per_iteration(result.routine->measure()));
            }
        }
    }
    context.ticks_end = core_cycles_per_tick();
    for (RowResult& result : results)
        if (result.status == RowStatus::measured) result.summary = summarize(result.samples);

    std::string text;
    switch (options.format) {
    case Format::console: text = format_console(context, results); break;
    case Format::json: text = format_json(context, results); break;
    case Format::csv: text = format_csv(context, results); break;
    }
    const auto problem = options.out ? write_file_whole(*options.out, text) : write_stdout(text);
    if (problem) {
        std::fprintf(stderr, "lamps-stats: %s\n", problem->c_str());
        return status_write_failed;
    }
    int status = status_ok;
    for (const RowResult& result : results) {
        if (result.status != RowStatus::wrong) continue;
        std::fprintf(stderr, "lamps-stats: %s is wrong: %s\n", result.routine->name,
                     result.problem.c_str());
        status = status_wrong_routine;
    }
    return status;
}
