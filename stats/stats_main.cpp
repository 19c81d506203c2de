#include "stats.h"

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "calibration.h"
#include "cpu.h"
#include "ending_signal.h"
#include "files.h"
#include "host.h"
#include "measure.h"
#include "options.h"
#include "output.h"
#include "rows.h"
#include "run.h"
#include "sizing.h"
#include "timing_guard.h"
#include "verification.h"

namespace {

// Chain pairs per round's estimate of the core clock: one pair is too noisy (a preemption
// inside a chain halves it), three cost about 3 ms a round.
constexpr int calibration_tries_per_round = 3;

// One figure of one row while the rounds run: its loops' size and each round's measurement.
// Every sample goes through the row's guard, which throws TimingProblem where it is wrong.
class Measuring {
public:
    static Measuring sized(GuardedRow& row, Figure figure, std::optional<std::int32_t> iterations) {
        Measuring m;
        m.figure_ = figure;
        const auto pilot_loops = [&](std::int32_t trips) { return row.loops(figure, trips, 0); };
        switch (figure) {
        case Figure::throughput:
        case Figure::latency: m.loops_ = sized_trips(pilot_loops); break;
        case Figure::report:
            m.loops_ = iterations ? *iterations : sized_iterations([&](std::int32_t count) { return row.report(count, 0); });
            break;
        }
        return m;
    }

    // This round's sample: the report's loops once, or each figure's loops by difference
    // difference_runs times, each loop's least ticks kept.
    void measure_round(GuardedRow& row, int round) {
        if (figure_ == Figure::report) {
            report_rounds_.push_back(row.report(loops_, round));
            return;
        }
        LoopTicks runs[difference_runs];
        for (LoopTicks& run : runs) run = row.loops(figure_, loops_, round);
        difference_rounds_.push_back(least_of(runs));
    }

    FigureResult result() const {
        FigureResult result{figure_, {}, {}, loops_, std::nullopt, std::nullopt};
        if (figure_ == Figure::report) {
            result.samples = figures_of(report_rounds_);
            result.summary = summarize(result.samples);
            return result;
        }
        DifferenceFigure difference = difference_figure(difference_rounds_);
        result.samples = std::move(difference.samples);
        result.summary = difference.summary;
        result.smaller_pair = difference.smaller_pair;
        result.larger_pair = difference.larger_pair;
        result.adds_up = difference.adds_up;
        return result;
    }

private:
    Figure figure_ = Figure::throughput;
    std::int32_t loops_ = 0;
    std::vector<Sample> report_rounds_;
    std::vector<LoopTicks> difference_rounds_;
};

int usage_error(const std::string& problem) {
    std::fprintf(stderr, "lamps-stats: %s (see lamps-stats --help)\n", printable(problem).c_str());
    return status_bad_input;
}

// "round 3/15" on standard error while the rounds run, when it is a terminal; erased after, and
// by a signal that ends the run (Ctrl-C) too.
class Progress {
public:
    explicit Progress(int rounds) : rounds_(rounds), shown_(stderr_is_terminal()) {
        if (shown_) undo_.write_to_stderr(erase);
    }
    void round(int r) {
        if (!shown_) return;
        std::fprintf(stderr, "\rround %d/%d", r, rounds_);
        std::fflush(stderr);
    }
    ~Progress() {
        if (!shown_) return;
        std::fputs(erase, stderr);
        std::fflush(stderr);
    }

private:
    static constexpr const char* erase = "\r                        \r";
    int rounds_;
    bool shown_;
    UndoOnEndingSignal undo_;
};

// The results in the format chosen, to the file or standard output, then each wrong row on
// standard error; the exit status.
int write_results(const Options& options, const RunContext& context, std::span<const RowResult> results) {
    std::string text;
    switch (options.format) {
    case Format::console: text = format_console(context, results); break;
    case Format::json: text = format_json(context, results); break;
    case Format::csv: text = format_csv(context, results); break;
    }
    const auto problem = options.out ? write_file_whole(*options.out, text) : write_stdout(text);
    if (problem) {
        std::fprintf(stderr, "lamps-stats: %s\n", printable(*problem).c_str());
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

// Why a filter may match nothing that the user meant it to: a $ that anchors, or another case.
std::string no_match_hint(const std::vector<TimedRoutine>& rows, const std::string& filter) {
    for (std::size_t i = 0; i < filter.size(); ++i) {
        if (filter[i] == '\\') ++i;
        else if (filter[i] == '$') return " ($ anchors the end of the name: BIN$ is 'BIN\\$')";
    }
    const auto other_case = select_rows(rows, std::regex(filter, std::regex::ECMAScript | std::regex::icase));
    if (!other_case.empty())
        return std::string(" (names are matched case-sensitively; in another case it would match ") +
               rows[other_case.front()].name + ")";
    return "";
}

// Whether the rows the filter names all failed verification or are not supported here, at
// least one having failed.
bool named_rows_all_wrong(std::span<const RowResult> results, const std::regex& filter) {
    bool any_wrong = false;
    for (const RowResult& result : results) {
        if (!names_row(*result.routine, filter)) continue;
        if (result.status == RowStatus::wrong) any_wrong = true;
        else if (result.status != RowStatus::unsupported) return false;
    }
    return any_wrong;
}

}  // namespace

int stats_main(int argc, char** argv, std::span<const TimedRoutine> contenders,
               std::span<const RoutineDigest> digests) {
    const std::vector<TimedRoutine> rows = build_rows(contenders);
    // The child of one row's verification, where the system cannot fork: it answers and ends.
    if (is_child_command(argc, argv)) return verify_as_child(argc, argv, rows);
    Options options;
    try {
        options = parse_options(argc, argv);
    } catch (const UsageError& error) {
        return usage_error(error.what());
    }
    if (options.help || options.version) {
        const std::string text =
            options.help ? help_text : std::string(stats_program) + " " + stats_version + " " + stats_commit + "\n";
        if (auto problem = write_stdout(text)) {
            std::fprintf(stderr, "lamps-stats: %s\n", printable(*problem).c_str());
            return status_write_failed;
        }
        return status_ok;
    }

    std::vector<std::size_t> selected;
    if (options.pair) {
        for (const std::string& name : {options.pair->first, options.pair->second}) {
            std::size_t index = 0;
            while (index < rows.size() && name != rows[index].name) ++index;
            if (index == rows.size()) return usage_error("--pair " + name + ": names no row");
            selected.push_back(index);
        }
    } else if (options.filter) {
        selected = select_rows(rows, std::regex(*options.filter, std::regex::ECMAScript));
        if (selected.empty())
            return usage_error("--filter " + *options.filter + ": matches no row" + no_match_hint(rows, *options.filter));
    } else {
        for (std::size_t i = 0; i < rows.size(); ++i) selected.push_back(i);
    }
    if (options.out)
        if (auto problem = check_output_path(*options.out)) return usage_error(*problem);
    // Counted before pinning: where the system's own count cannot be read (a root without /sys
    // and /proc), the C library counts the CPUs the process may run on.
    const int cpus_online = logical_cpus();
    const int cpu = options.cpu ? *options.cpu : current_cpu();
    if (auto problem = pin_to_cpu(cpu))
        return usage_error((options.cpu ? "--cpu " + std::to_string(cpu)
                                        : "pinning to CPU " + std::to_string(cpu) + ", where it started") +
                           ": " + *problem);

    RunContext context{cpu_brand(), utc_now(), options.repetitions, options.report_iterations, {}, {}, cpu};
    context.figures = options.figures;
    context.signature = cpu_signature();
    context.extensions = detected_cpu_features();
    context.system = operating_system();
    context.logical_cpus = cpus_online;

    // Verification first, each row in a process of its own (verification.h): a wrong row is
    // never timed, and whatever a routine does there cannot reach this process. The floor's rows
    // convert nothing and are not verified.
    std::vector<RowResult> results;
    std::vector<std::size_t> to_verify, verified_result;
    for (std::size_t index : selected) {
        const TimedRoutine& row = rows[index];
        RowResult result{&row, RowStatus::measured, {}, {}, digest_of(digests, row), symbol_of(digests, row)};
        if (auto reason = unsupported_reason(row)) {
            result.status = RowStatus::unsupported;
            result.problem = *reason;
        } else if (!is_floor_routine(row)) {
            to_verify.push_back(index);
            verified_result.push_back(results.size());
        }
        results.push_back(std::move(result));
    }
    const std::vector<std::optional<std::string>> verdicts = verify_rows(rows, to_verify);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        if (!verdicts[i]) continue;
        results[verified_result[i]].status = RowStatus::wrong;
        results[verified_result[i]].problem = *verdicts[i];
    }

    // A run that only verifies ends here: nothing is sized, timed or calibrated. So does one
    // whose filter names only rows that failed verification (or cannot run here): what is left
    // is the ten and the floor, a yardstick for nothing, and the user's next step is the fix.
    context.named_rows_wrong = !options.verify_only && options.filter &&
                               named_rows_all_wrong(results, std::regex(*options.filter, std::regex::ECMAScript));
    if (options.verify_only || context.named_rows_wrong) {
        context.timed = false;
        for (RowResult& result : results)
            if (result.status == RowStatus::measured)
                result.status = is_floor_routine(*result.routine) ? RowStatus::not_verified : RowStatus::verified;
        const int status = write_results(options, context, results);
        if (context.named_rows_wrong && status == status_wrong_routine)
            std::fputs("lamps-stats: nothing timed: every row the filter names failed verification\n", stderr);
        return status;
    }

    // Each row's first call (BIN$'s and pbin2's build their tables there), then its loops,
    // sized by its pilots or given; the same in every round. Every sample is guarded and judged
    // (timing_guard.h): a row found wrong while timed is timed no more, and the others go on.
    TimingGuard guard;
    std::vector<std::vector<Measuring>> measuring(results.size());
    const auto wrong_while_timed = [&](std::size_t i, const TimingProblem& problem) {
        results[i].status = RowStatus::wrong;
        results[i].problem = problem.what();
        measuring[i].clear();
    };
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].status != RowStatus::measured) continue;
        GuardedRow row(*results[i].routine, guard);
        try {
            row.first_call();
            for (const Figure figure : context.figures)
                measuring[i].push_back(Measuring::sized(row, figure, options.report_iterations));
        } catch (const TimingProblem& problem) {
            wrong_while_timed(i, problem);
        }
    }

    {
        Progress progress(options.repetitions);
        for (int round = 1; round <= options.repetitions; ++round) {
            progress.round(round);
            context.clock_rounds.push_back(core_cycles_per_tick(calibration_tries_per_round));
            // A pair's rows take turns at going first, so that neither always follows the other.
            const bool reversed = options.pair && round % 2 == 0;
            for (std::size_t k = 0; k < results.size(); ++k) {
                const std::size_t i = reversed ? results.size() - 1 - k : k;
                if (results[i].status != RowStatus::measured) continue;
                GuardedRow row(*results[i].routine, guard);
                try {
                    for (Measuring& figure : measuring[i]) figure.measure_round(row, round);
                } catch (const TimingProblem& problem) {
                    wrong_while_timed(i, problem);
                }
            }
        }
    }
    context.clock = summarize_clock(context.clock_rounds);
    for (std::size_t i = 0; i < results.size(); ++i)
        for (const Measuring& figure : measuring[i]) results[i].figures.push_back(figure.result());

    return write_results(options, context, results);
}
