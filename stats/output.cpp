/*
 * Turns one run's context and rows into three texts: aligned console tables with a legend, a JSON
 * document and CSV lines. They share the step that derives a figure's numbers: aggregates works
 * out percentiles, core cycles and LAMPs in one fixed order, from which JSON keys and CSV columns
 * take their names by position and the console reads its last three cells by index. The console
 * rounds to the decimals the samples' spread supports, while JSON and CSV carry full values. A run
 * that only verified has no clock or figures, so each format tests context.timed before using
 * them.
 */
#include "output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

// Which table a row belongs to: the ten, the contenders or the floor.
enum class Kind { report, contender, floor };

// The report test comes first and a contender is whatever neither test claims, so a routine gets
// exactly one kind and lands in one console table.
Kind kind_of(const Routine& routine) {
    return is_report_routine(routine) ? Kind::report : is_floor_routine(routine) ? Kind::floor : Kind::contender;
}

// Contender leaves the switch and returns below it, so the function still ends in a return on that
// path without a default label.
const char* kind_name(const Routine& routine) {
    switch (kind_of(routine)) {
    case Kind::report: return "report";
    case Kind::floor: return "floor";
    case Kind::contender: break;
    }
    return "contender";
}

// These words are the status values of JSON and CSV, where readers match on them; the console
// words its own in status_text. The empty text is reached only by a value outside the enum.
const char* status_name(RowStatus status) {
    switch (status) {
    case RowStatus::measured: return "measured";
    case RowStatus::wrong: return "wrong";
    case RowStatus::unsupported: return "unsupported";
    case RowStatus::verified: return "verified";
    case RowStatus::not_verified: return "not_verified";
    }
    return "";
}

// What the console shows for a row without figures.
std::string status_text(const RowResult& r) {
    // A wrong row's problem gets a prefix, while an unsupported row's is shown as it stands.
    // Measured is listed for completeness: console_table asks for this text only when a row has no
    // figures.
    switch (r.status) {
    case RowStatus::wrong: return "wrong: " + r.problem;
    case RowStatus::verified: return "verified";
    case RowStatus::not_verified: return "not verified";
    case RowStatus::measured:
    case RowStatus::unsupported: break;
    }
    return r.problem;
}

// Rounds to a set number of decimals for people to read: fixed(12.34, 1) gives 12.3. A result
// longer than 63 characters would be cut by snprintf.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The shortest text that reads back as the same double.
std::string exact(double value) {
    // Without a precision, to_chars writes the shortest form that round-trips, at most 24
    // characters for a double, so 64 suffice and the error code need not be read. It adds no
    // terminating zero, hence the string built from the two pointers.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}


// The aggregates of one figure of a row, in the order every format gives them, by their JSON
// names (and, after the figure's name, their CSV ones).
constexpr const char* aggregate_names[] = {"p10",         "min",          "median",   "max", "err_pct",
                                           "core_cycles_p10", "lamps_p10", "lamps_median"};
using Aggregates = std::array<std::optional<double>, std::size(aggregate_names)>;

// The footprint a row's LAMPs are of: none without one, or for the floor, which converts
// nothing.
std::optional<std::int32_t> scored_bytes(const Routine& routine, std::optional<std::int32_t> bytes) {
    return is_floor_routine(routine) ? std::nullopt : bytes;
}

// LAMPs none without the footprint they are of (scored_bytes); err% none where the median is 0.
// Core cycles from the run's clock estimate, the median of its rounds.
Aggregates aggregates(const RunContext& context, std::optional<std::int32_t> scored, const FigureResult& f) {
    // The order here must match aggregate_names entry for entry. With a p10 of 20 ticks and a
    // clock median of 1.25 core cycles per tick, entry 5 becomes 25; it is set for any figure,
    // unlike err% and the two LAMPs.
    const Summary& s = f.summary;
    return {s.p10,
            s.min,
            s.median,
            s.max,
            s.err_pct,
            s.p10 * context.clock.median,
            lamps_with_decimals(s.p10, scored),
            lamps_with_decimals(s.median, scored)};
}

// The figure rows are scored by: the run's first.
Figure scored_by(const RunContext& context) { return context.figures.front(); }

// The spread of a figure's minimum (statistics.h), and the decimals it supports.
double spread(const FigureResult& f) { return spread_of_p10(f.samples); }
// The scale is the factor a column multiplies ticks by, so that the spread is judged in the
// column's own unit. It stays 1 for columns in ticks.
int decimals(const FigureResult& f, double scale = 1) {
    return decimals_for(spread(f) * scale, f.samples.size());
}

// "2, 4 and 8"
std::string unrolls_text() {
    std::string text;
    // The separator goes before each number: nothing before the first, " and " before the last, a
    // comma before those between. For 2, 4 and 8 the steps give "2", "2, 4", then "2, 4 and 8".
    for (int loop = 0; loop < difference_loops; ++loop)
        text += (loop == 0 ? "" : loop + 1 == difference_loops ? " and " : ", ") + std::to_string(difference_unrolls[loop]);
    return text;
}

// The least and most loops of the measured rows' figure, or none.
std::optional<std::pair<std::int32_t, std::int32_t>> loops_range(std::span<const RowResult> results, Figure figure) {
    // Rows without the figure, such as wrong or unsupported ones, are skipped. The first row that
    // has it seeds both ends, so that no made-up starting value can enter the range; with no such
    // row the result stays none.
    std::optional<std::pair<std::int32_t, std::int32_t>> range;
    for (const RowResult& r : results) {
        const FigureResult* f = r.figure(figure);
        if (f == nullptr) continue;
        if (!range) range = {f->loops, f->loops};
        range->first = std::min(range->first, f->loops);
        range->second = std::max(range->second, f->loops);
    }
    return range;
}

// "41 rounds; by difference: loops of 2, 4 and 8 iterations, 2 runs of each a round, 1800 to
// 47000 trips; report: loops sized per row (100000 to 3900000 iterations)".
std::string loops_text(const RunContext& context, std::span<const RowResult> results) {
    // Builds the line in parts, each present only when the run has figures of that sort. It
    // expects a timed run: format_console returns before calling it otherwise.
    std::string text = std::to_string(context.repetitions) + (context.repetitions == 1 ? " round" : " rounds");
    const bool difference = std::any_of(context.figures.begin(), context.figures.end(), by_difference);
    if (difference) {
        text += "; by difference: loops of " + unrolls_text() + " iterations, " + std::to_string(difference_runs) +
                " runs of each a round";
        // One range covers the figures taken by difference together. If throughput used 1800 to
        // 40000 trips and latency 2500 to 47000, the text says 1800 to 47000. With no measured row
        // the trips are left out.
        std::optional<std::pair<std::int32_t, std::int32_t>> trips;
        for (const Figure figure : context.figures) {
            if (!by_difference(figure)) continue;
            if (const auto range = loops_range(results, figure)) {
                if (!trips) trips = range;
                trips->first = std::min(trips->first, range->first);
                trips->second = std::max(trips->second, range->second);
            }
        }
        if (trips) text += ", " + std::to_string(trips->first) + " to " + std::to_string(trips->second) + " trips";
    }
    if (std::find(context.figures.begin(), context.figures.end(), Figure::report) != context.figures.end()) {
        text += "; report: ";
        // A count given for the run holds for its rows, so it is stated once; without one each row
        // has its own, and the range found among the measured rows is shown instead.
        if (context.report_iterations) {
            text += "loops of " + std::to_string(*context.report_iterations) + " iterations";
        } else {
            text += "loops sized per row";
            if (const auto range = loops_range(results, Figure::report))
                text += " (" + std::to_string(range->first) + " to " + std::to_string(range->second) + " iterations)";
        }
    }
    return text;
}

// The two vectors run in parallel: render reads problems[line] for each line of cells, so whoever
// adds a line must add to both, with an empty problem for a line that has its cells in full.
struct Table {
    std::vector<std::vector<std::string>> cells;  // the header first
    std::vector<std::string> problems;           // per line: text spanning the figure columns
};

// A line with a problem must stop its cells before this column. Its text then starts where the
// first figure would.
constexpr int problem_column = 3;  // name, family, bytes, then the figures or the problem

// Works in two passes, since no line can be padded until the widest cell of each column is known.
// Cells of 3 and 5 characters in one column give it a width of 5, and the shorter gets 2 spaces.
std::string render(const Table& table) {
    std::vector<std::size_t> widths;
    for (std::size_t line = 0; line < table.cells.size(); ++line) {
        const auto& cells = table.cells[line];
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Lines may differ in length, so widths grows as longer ones turn up; a problem line
            // holds fewer cells than a measured one.
            if (widths.size() <= c) widths.push_back(0);
            if (table.problems[line].empty() || c < problem_column)
                widths[c] = std::max(widths[c], cells[c].size());
        }
    }
    std::string text;
    for (std::size_t line = 0; line < table.cells.size(); ++line) {
        const auto& cells = table.cells[line];
        std::string out;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c) out += "  ";
            // The subtraction is unsigned and relies on the first pass having counted this cell,
            // which it does for lines without a problem and for columns before problem_column.
            const std::string pad(widths[c] - cells[c].size(), ' ');
            // Names left-aligned, figures right-aligned.
            out += c < 2 ? cells[c] + pad : pad + cells[c];
        }
        // The problem is added after the padding and was never measured, so a long message runs
        // across the figure columns without widening them.
        if (!table.problems[line].empty()) out += "  " + table.problems[line];
        while (!out.empty() && out.back() == ' ') out.pop_back();
        text += out + "\n";
    }
    return text;
}

// The table of the ten, that of the contenders, or that of the floor: for each figure of the run
// its p10 (marked * where it does not add up), median and err%, then the scored figure's p10
// in core cycles and its LAMPs; each with the decimals its spread supports.
Table console_table(const RunContext& context, std::span<const RowResult> results, Kind kind) {
    // Header and rows are built by separate loops over the same figures, so a column added to one
    // needs its cell in the other, at the same place.
    Table table;
    const char* first = kind == Kind::report ? "routine" : kind == Kind::floor ? "floor" : "contender";
    std::vector<std::string> header = {first, "family", "bytes"};
    // A timed table has three columns per figure and three for the scored one: with two figures, 3
    // + 6 + 3 = 12. An untimed one has a single status column, whose entries come through
    // problems.
    if (context.timed) {
        for (const Figure figure : context.figures)
            for (const char* cell : {figure_name(figure), "median", "err%"}) header.push_back(cell);
        for (const char* cell : {"core", "LAMPs", "LAMPs median"}) header.push_back(cell);
    } else {
        header.push_back("status");
    }
    table.cells.push_back(std::move(header));
    // The header needs its own empty problem, or each later problem would sit one line too high.
    table.problems.emplace_back();
    for (const RowResult& r : results) {
        if (kind_of(*r.routine) != kind) continue;
        const std::optional<std::int32_t> bytes = footprint(*r.routine);
        std::vector<std::string> cells = {r.routine->name, r.routine->family, bytes ? std::to_string(*bytes) : "n/a"};
        if (r.status == RowStatus::measured) {
            // A measured row's figures are in the run's order (run.h), which is what puts these
            // cells under the right headings.
            for (const FigureResult& f : r.figures) {
                // The p10 and the median share the decimals, so they can be compared digit by
                // digit; err% has one decimal whatever the spread.
                const int digits = decimals(f);
                cells.push_back(fixed(f.summary.p10, digits) + (f.adds_up ? "" : "*"));
                cells.push_back(fixed(f.summary.median, digits));
                cells.push_back(f.summary.err_pct ? fixed(*f.summary.err_pct, 1) : "n/a");
            }
            // The pointer is followed without a test because a measured row holds each figure of
            // the run, the scored one among them. A timed run therefore needs at least one figure,
            // as scored_by takes the first.
            const FigureResult& scored = *r.figure(scored_by(context));
            const Aggregates a = aggregates(context, scored_bytes(*r.routine, bytes), scored);
            // LAMPs multiply ticks by this root, so their spread grows with it: a scored footprint
            // of 100 gives 10, and a spread of 0.02 ticks counts as 0.2 LAMPs. The 0 stands in for
            // a missing footprint, when both LAMPs are none and the root goes unused.
            const double root = std::sqrt(static_cast<double>(scored_footprint(bytes.value_or(0))));
            // Indexes 5, 6 and 7 are core_cycles_p10, lamps_p10 and lamps_median; inserting an
            // aggregate before them means changing these numbers.
            cells.push_back(fixed(*a[5], decimals(scored, context.clock.median)));
            for (const int i : {6, 7}) cells.push_back(a[i] ? fixed(*a[i], decimals(scored, root)) : "n/a");
            table.problems.emplace_back();
        } else {
            table.problems.push_back(status_text(r));
        }
        table.cells.push_back(std::move(cells));
    }
    return table;
}

// Both branches are made JSON values because the conditional needs one common type. None becomes
// null, which keeps the key present in the document.
template <class Number>
nlohmann::ordered_json optional_number(const std::optional<Number>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The table of the ten, then those of the contenders and the floor, each where there are such
// rows (a pair of contenders has no table of the ten).
std::string console_tables(const RunContext& context, std::span<const RowResult> results) {
    std::string text;
    // The list fixes the order of the tables whatever order the rows come in. Within a table the
    // rows keep the order of results.
    for (const Kind kind : {Kind::report, Kind::contender, Kind::floor}) {
        if (std::none_of(results.begin(), results.end(),
                         [kind](const RowResult& r) { return kind_of(*r.routine) == kind; }))
            continue;
        // The blank line goes before a table only if one was already written, so skipped kinds
        // leave no stray gaps.
        if (!text.empty()) text += '\n';
        text += render(console_table(context, results, kind));
    }
    return text;
}

// The tables of a run that only verified, and what their words mean.
std::string format_verification(const RunContext& context, std::span<const RowResult> results,
                                std::string text) {
    // text arrives holding the title line and is extended. The flag tells a run that was meant to
    // be timed, but whose named rows failed, from one asked only to verify.
    text += context.named_rows_wrong ? "nothing timed: every row the filter names failed verification\n\n"
                                     : "verification only: nothing timed\n\n";
    text += console_tables(context, results);
    text += "\nverified: the reference text for every value tried, and the calling contract kept.\n";
    if (std::any_of(results.begin(), results.end(),
                    [](const RowResult& r) { return kind_of(*r.routine) == Kind::floor; }))
        text += "floor: the call alone, a constant text stored, and the value stored; they convert nothing\n"
                "and are not verified.\n";
    return text;
}

// What the figures mean, under the tables.
std::string legend(const RunContext& context, std::span<const RowResult> results) {
    const auto has = [&](Figure figure) {
        return std::find(context.figures.begin(), context.figures.end(), figure) != context.figures.end();
    };
    // Names the figure in the sentence on core cycles and LAMPs, so the legend follows the run's
    // choice instead of assuming throughput.
    const std::string scored = figure_name(scored_by(context));
    std::string text = "\n";
    if (has(Figure::throughput))
        text += "throughput: ticks per iteration of two calls, each free to overlap the others.\n";
    if (has(Figure::latency))
        text += "latency: ticks per iteration of two calls, each call's value made from the text the call\n"
                "before it wrote.\n";
    if (has(Figure::throughput) || has(Figure::latency)) {
        // Only the smallest and largest loops enter the figure. With 2 and 8 iterations of cost x
        // and a fixed loop cost c, (8x + c) - (2x + c) = 6x, and over the 6 between that leaves x.
        const int small = difference_unrolls[0], large = difference_unrolls[difference_loops - 1];
        text += std::string(has(Figure::throughput) && has(Figure::latency) ? "Both" : "It") +
                " by difference: the ticks of a loop of " + std::to_string(large) + " iterations less those of one of " +
                std::to_string(small) + ",\nover the " + std::to_string(large - small) +
                " iterations between, so that the loop's own cost cancels.\n";
    }
    if (has(Figure::report))
        text += "report: the report's figure, a loop of two calls less an empty loop; on an out-of-order\n"
                "core the calls run beside the empty loop's chain, and it is not what they cost.\n";
    text += "The first column of each figure is the 10th percentile of the rounds (rank on it), then\n"
            "their median and err% (median absolute deviation / median), with the digits the rounds'\n"
            "spread supports. core: " + scored + " in estimated core cycles (x " + fixed(context.clock.median, 3) +
            "); LAMPs = " + scored + " *\nsqrt(bytes), from the 10th percentile and from the median.\n";
    // Gathers one line per starred figure, so the note explaining the star appears only when a
    // table shows one. Both pairs are read without a test: a figure with adds_up false must have
    // them set. The report's figure, which has no pairs, has to keep the default of true.
    std::string unequal;
    for (const RowResult& r : results)
        for (const FigureResult& f : r.figures)
            if (!f.adds_up)
                unequal += std::string("  ") + r.routine->name + " " + figure_name(f.figure) + ": " +
                           fixed(*f.smaller_pair, decimals(f)) + " from loops of " + std::to_string(difference_unrolls[0]) +
                           " and " + std::to_string(difference_unrolls[1]) + ", " + fixed(*f.larger_pair, decimals(f)) +
                           " from " + std::to_string(difference_unrolls[1]) + " and " +
                           std::to_string(difference_unrolls[2]) + "\n";
    if (!unequal.empty())
        text += "*: does not add up: the figure from the two smaller loops and from the two larger differ by\n"
                "more than " + fixed(adds_up_tolerance_pct, 0) + " % (or " + fixed(adds_up_tolerance_ticks, 1) +
                " tick):\n" + unequal;
    if (std::any_of(results.begin(), results.end(),
                    [](const RowResult& r) { return kind_of(*r.routine) == Kind::floor; }))
        text += "floor: the call alone, a constant text stored, and the value stored (floorChain, the least\n"
                "a chained call costs): they convert nothing, are not verified and have no LAMPs.\n";
    // The 3 % is part of the wording and not taken from the test, so it has to be kept in step
    // with the threshold clock_changed applies.
    if (clock_changed(context.clock))
        text += "note: the core clock changed during the run: the rounds' estimates spread over " +
                fixed(context.clock.spread_pct, 1) +
                " % (more than 3 %);\nthe core-cycle figures are rough, and the rows may not all have "
                "run at one speed.\n";
    return text;
}

}  // namespace

// The title line is common to both sorts of run. An untimed one leaves right after it, before the
// clock estimate is read, since there were no rounds to make one.
std::string format_console(const RunContext& context, std::span<const RowResult> results) {
    std::string text = std::string(stats_program) + " " + stats_version + " on " + context.cpu +
                       ", pinned to CPU " + std::to_string(context.cpu_pinned) + "\n";
    if (!context.timed) return format_verification(context, results, std::move(text));
    // A single round is not called a median, though the same field supplies its value. The spread
    // follows in both cases.
    text += loops_text(context, results) + "; core cycles per TSC tick: " + fixed(context.clock.median, 3) +
            (context.clock_rounds.size() == 1 ? " (1 round, spread "
                                              : " (median of " + std::to_string(context.clock_rounds.size()) +
                                                    " rounds, spread ") +
            fixed(context.clock.spread_pct, 1) + " %)\n\n";
    text += console_tables(context, results);
    text += legend(context, results);
    return text;
}

// Uses ordered_json so that keys come out in the order written here; the plain json type would
// sort them by name.
std::string format_json(const RunContext& context, std::span<const RowResult> results) {
    using json = nlohmann::ordered_json;
    json rows = json::array();
    for (const RowResult& r : results) {
        const Routine& row = *r.routine;
        const std::optional<std::int32_t> bytes = footprint(row);
        // A braced list of pairs that each start with a string becomes a JSON object, so each
        // entry here must keep that shape; otherwise the list would turn into an array.
        json entry = {
            {"name", row.name},
            {"kind", kind_name(row)},
            {"family", row.family},
            {"status", status_name(r.status)},
            // Null where the row has a problem; false for the floor's, which are never verified.
            {"verified", has_problem(r.status) ? json(nullptr) : json(!is_floor_routine(row))},
            {"footprint", optional_number(bytes)},
            {"digest", r.digest ? json(*r.digest) : json(nullptr)},
            {"symbol", r.symbol ? json(*r.symbol) : json(nullptr)},
            // What the record says of the routine: the extensions it needs, by cpu.h's names, and
            // its traits by the fields of Traits.
            {"needs", cpu_feature_list(row.cpu_features)},
            {"traits", {{"leaves_mmx_state", row.traits.leaves_mmx_state},
                        {"writes_terminator", row.traits.writes_terminator}}},
        };
        // Each figure of the run, null where the row was not measured.
        json figures = json::object();
        // Putting the nulls in first fixes the keys and their order. The loop below then replaces
        // the values of measured figures in place, so a wrong row still shows which figures the
        // run had.
        if (context.timed)
            for (const Figure figure : context.figures) figures[figure_name(figure)] = nullptr;
        for (const FigureResult& f : r.figures) {
            json one = json::object();
            const Aggregates a = aggregates(context, scored_bytes(row, bytes), f);
            // Index i ties the value to its name, and a missing err% or LAMPs is written as null
            // instead of being dropped.
            for (std::size_t i = 0; i < a.size(); ++i) one[aggregate_names[i]] = optional_number(a[i]);
            one["spread"] = spread(f);
            // The same count is named trips or iterations by the way the figure was taken. The
            // pairs and adds_up exist only by difference, so the report's figure has no such keys.
            if (by_difference(f.figure)) {
                one["trips"] = f.loops;
                one["smaller_pair"] = optional_number(f.smaller_pair);
                one["larger_pair"] = optional_number(f.larger_pair);
                one["adds_up"] = f.adds_up;
            } else {
                one["iterations"] = f.loops;
            }
            one["samples"] = f.samples;
            figures[figure_name(f.figure)] = std::move(one);
        }
        // Null here means the run timed nothing; an object holding nulls means the run was timed
        // but this row was not measured.
        entry["figures"] = context.timed ? figures : json(nullptr);
        entry["problem"] = has_problem(r.status) ? json(r.problem) : json(nullptr);
        rows.push_back(std::move(entry));
    }
    // The names are listed in the run's order, so the first equals scored_by.
    json figure_names = json::array();
    for (const Figure figure : context.figures) figure_names.push_back(figure_name(figure));
    const bool report = std::find(context.figures.begin(), context.figures.end(), Figure::report) != context.figures.end();
    json unrolls = json::array();
    for (const int copies : difference_unrolls) unrolls.push_back(copies);
    // Records the settings behind the figures by difference, so that the trips and adds_up of the
    // rows can be interpreted from the document alone.
    const json difference = {{"unrolls", unrolls},
                             {"runs_per_round", difference_runs},
                             {"adds_up_tolerance", {{"pct", adds_up_tolerance_pct}, {"ticks", adds_up_tolerance_ticks}}}};
    // Fields that describe timing are null in an untimed run, keeping the same keys in both. The
    // iterations field is also null without the report's figure; with it, it holds the count
    // given, or "auto" where loops were sized per row.
    const json document = {
        {"program", stats_program},
        {"version", stats_version},
        {"context",
         {
             {"cpu", context.cpu},
             {"cpuid", {{"vendor", context.signature.vendor},
                        {"family", context.signature.family},
                        {"model", context.signature.model},
                        {"stepping", context.signature.stepping}}},
             {"hypervisor", context.signature.hypervisor},
             {"hypervisor_vendor", context.signature.hypervisor_vendor.empty()
                                       ? json(nullptr) : json(context.signature.hypervisor_vendor)},
             {"extensions", cpu_feature_list(context.extensions)},
             {"os", {{"name", context.system.name},
                     {"version", context.system.version},
                     {"wine", context.system.wine ? json(*context.system.wine) : json(nullptr)}}},
             {"logical_cpus", context.logical_cpus},
             {"build", {{"version", stats_version}, {"commit", stats_commit}}},
             {"date", context.date},
             {"repetitions", context.timed ? json(context.repetitions) : json(nullptr)},
             {"figures", context.timed ? figure_names : json(nullptr)},
             {"scored_by", context.timed ? json(figure_name(scored_by(context))) : json(nullptr)},
             {"difference", context.timed ? difference : json(nullptr)},
             {"iterations", !context.timed || !report   ? json(nullptr)
                            : context.report_iterations ? json(*context.report_iterations)
                                                        : json("auto")},
             {"core_cycles_per_tick", context.timed ? json{{"median", context.clock.median},
                                                           {"spread_pct", context.clock.spread_pct},
                                                           {"rounds", context.clock_rounds}}
                                                    : json(nullptr)},
             {"clock_changed", context.timed ? json(clock_changed(context.clock)) : json(nullptr)},
             {"cpu_pinned", context.cpu_pinned},
         }},
        {"rows", rows},
    };
    // Indents by two spaces. With its default settings dump throws on a string that is not valid
    // UTF-8, and writes a number that is not finite as null.
    return document.dump(2) + "\n";
}

// Text without special characters is returned unchanged. Otherwise it is wrapped in quotes and
// each inner quote doubled: x,"y" becomes "x,""y""". Empty text stays empty.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The header and the rows are written by separate code that must agree on the number and order of
// columns; a change to one needs the same change in the other.
std::string format_csv(const RunContext& context, std::span<const RowResult> results) {
    std::string text = "name,kind,family,status,footprint";
    // A run that only verifies has no figures, so no figure's columns.
    if (context.timed)
        for (const Figure figure : context.figures) {
            // The figure's name prefixes each column, as in latency_p10, because one line holds
            // the figures of a row side by side and the aggregates repeat.
            const std::string name = figure_name(figure);
            for (const char* aggregate : aggregate_names) text += "," + name + "_" + aggregate;
            text += by_difference(figure) ? "," + name + "_trips," + name + "_smaller_pair," + name +
                                                "_larger_pair," + name + "_adds_up"
                                          : "," + name + "_iterations";
        }
    text += ",digest,clock_changed,problem\n";
    // A property of the whole run, worked out once and repeated on each line so that a line taken
    // alone still carries it. It is empty when there was no clock to judge.
    const std::string changed = !context.timed ? "" : clock_changed(context.clock) ? "true" : "false";
    for (const RowResult& r : results) {
        const Routine& row = *r.routine;
        const std::optional<std::int32_t> bytes = footprint(row);
        // Name and family are free text and pass through csv_field. Kind and status come from
        // fixed words without commas or quotes, so they need no quoting.
        std::vector<std::string> fields = {csv_field(row.name), kind_name(row), csv_field(row.family),
                                           status_name(r.status), bytes ? std::to_string(*bytes) : ""};
        if (context.timed)
            for (const Figure figure : context.figures) {
                const FigureResult* f = r.figure(figure);
                // Counts the columns the header gave this figure: 8 aggregates plus 4 by
                // difference, so 12, or plus 1 for the report, so 9. A row without the figure gets
                // that many empty fields, which keeps later columns in place.
                const std::size_t empty = std::size(aggregate_names) + (by_difference(figure) ? 4 : 1);
                if (f == nullptr) {
                    fields.insert(fields.end(), empty, "");
                    continue;
                }
                // Written with exact instead of rounded, so a reader recovers the same double; a
                // missing value is an empty field.
                for (const auto& aggregate : aggregates(context, scored_bytes(row, bytes), *f)) fields.push_back(aggregate ? exact(*aggregate) : "");
                fields.push_back(std::to_string(f->loops));
                if (by_difference(figure)) {
                    // Both pairs are read without a test, so a measured figure by difference must
                    // have them set. The order is that of the header: smaller, larger, adds_up.
                    fields.push_back(exact(*f->smaller_pair));
                    fields.push_back(exact(*f->larger_pair));
                    fields.push_back(f->adds_up ? "true" : "false");
                }
            }
        fields.push_back(r.digest.value_or(""));
        fields.push_back(changed);
        // Quoted where needed, as a problem may hold commas or line breaks; a row without one
        // gives an empty last field.
        fields.push_back(csv_field(r.problem));
        std::string line;
        // The comma goes before each field but the first, so empty fields still hold their place
        // and no comma trails.
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
        text += line + "\n";
    }
    return text;
}
