/*
 * Turns a run's context and its rows' results into one string, laid out as console tables, JSON or
 * CSV. The three layouts take a row's figures from figures(), so a row that was not measured lacks
 * them in the same way in each. The console path collects cells into a Table first and renders it
 * afterwards, because column widths depend on the whole table; JSON builds an ordered document and
 * CSV joins fields line by line. When context.timed is false the clock and the repetitions mean
 * nothing, and each format leaves them out or gives null.
 */
#include "output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

// Which table a row belongs to: the ten, the contenders or the floor.
enum class Kind { report, contender, floor };

// The report test comes first and the floor test second; a routine that passes neither is a
// contender, so a new kind of row needs its own test here or it lands among the contenders.
Kind kind_of(const Routine& routine) {
    return is_report_routine(routine) ? Kind::report : is_floor_routine(routine) ? Kind::floor : Kind::contender;
}

// These words are values in the JSON and CSV output, so changing one changes what readers of those
// files must match.
const char* kind_name(const Routine& routine) {
    switch (kind_of(routine)) {
    case Kind::report: return "report";
    case Kind::floor: return "floor";
    case Kind::contender: break;
    }
    return "contender";
}

// The words written to JSON and CSV. The switch has no default, which lets a compiler warn when an
// enumerator is added without a word; the empty text after it is for values outside the
// enumeration.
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

// Called here: measured, or verified (or, the floor's rows, not) and then not timed.
bool ran(RowStatus status) { return status != RowStatus::wrong && status != RowStatus::unsupported; }

// What the console shows for a row without figures.
std::string status_text(const RowResult& r) {
    // A wrong row gets a prefix because its problem text need not say that the result was wrong.
    switch (r.status) {
    case RowStatus::wrong: return "wrong: " + r.problem;
    case RowStatus::verified: return "verified";
    case RowStatus::not_verified: return "not verified";
    case RowStatus::measured:
    case RowStatus::unsupported: break;
    }
    // An unsupported row shows its problem as it stands. Measured rows do not get this far from
    // console_table(), which prints their figures instead.
    return r.problem;
}

// Rounds for display: 12.34 with 1 decimal gives "12.3". snprintf cuts a longer text at 63
// characters rather than overrun the buffer.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The shortest text that reads back as the same double.
std::string exact(double value) {
    // The shortest form of a double takes well under 64 characters, so the conversion cannot run
    // out of room. to_chars writes no terminator, hence the string built from the two pointers.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}


// The figures of a row, in the order every format gives them, by their JSON and CSV names.
constexpr const char* figure_names[] = {"min", "median", "max", "err_pct", "core_cycles_min",
                                        "lamps_min", "lamps_median"};
using Figures = std::array<std::optional<double>, std::size(figure_names)>;

// None of them unless the row was measured; LAMPs none without a footprint or for the floor,
// which converts nothing; err% none where the median is 0. Core cycles from the run's clock
// estimate, the median of its rounds.
Figures figures(const RunContext& context, const RowResult& r) {
    // Returns an array of empty optionals, so callers walk the same columns whatever the status.
    // It also guards the next line: a measured row must carry a summary, which is dereferenced
    // without a check.
    if (r.status != RowStatus::measured) return {};
    const Summary& s = *r.summary;
    const std::optional<std::int32_t> scored = is_floor_routine(*r.routine) ? std::nullopt : footprint(*r.routine);
    // The order must match figure_names, which labels these values by position. With a minimum of
    // 20 ticks, a clock median of 1.25 and a footprint of 100 bytes, the minimum is 25 core cycles
    // and 20 * sqrt(100) = 200 LAMPs.
    return {s.min, s.median, s.max, s.err_pct, s.min * context.clock.median,
            lamps_with_decimals(s.min, scored), lamps_with_decimals(s.median, scored)};
}

// "41 repetitions of 10000000 iterations", or of loops sized per row.
std::string loops_text(const RunContext& context, std::span<const RowResult> results) {
    // A count the user gave holds for the whole run and is printed as such; otherwise the range is
    // gathered from the measured rows.
    std::string text = std::to_string(context.repetitions) + (context.repetitions == 1 ? " repetition of " : " repetitions of ");
    if (context.iterations) return text + std::to_string(*context.iterations) + " iterations";
    // Zero stands for "no measured row yet". The first one therefore sets fewest directly, as a
    // plain minimum would stay at 0; if most is still 0 at the end, the range in parentheses is
    // left out.
    std::int32_t fewest = 0, most = 0;
    for (const RowResult& r : results) {
        if (r.status != RowStatus::measured) continue;
        fewest = fewest ? std::min(fewest, r.iterations) : r.iterations;
        most = std::max(most, r.iterations);
    }
    text += "loops sized per row";
    if (most) text += " (" + std::to_string(fewest) + " to " + std::to_string(most) + " iterations)";
    return text;
}

// The two vectors run in parallel: each line of cells needs its entry in problems, empty for the
// header and for lines with figures, since render() indexes both with the same line number.
struct Table {
    std::vector<std::vector<std::string>> cells;  // the header first
    std::vector<std::string> problems;           // per line: text spanning the figure columns
};

constexpr int problem_column = 3;  // name, family, bytes, then the figures or the problem

// Works in two passes: the first finds each column's width over the whole table, the second pads
// the cells to it and joins them with two spaces.
std::string render(const Table& table) {
    std::vector<std::size_t> widths;
    for (std::size_t line = 0; line < table.cells.size(); ++line) {
        const auto& cells = table.cells[line];
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            // A problem text is not a cell, so a long one widens no column and simply runs on to
            // the right.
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
            // The subtraction is unsigned and relies on the first pass having seen this cell. A
            // line with a problem must therefore have no more than three cells: a later one is not
            // counted in the widths and could make the difference wrap.
            const std::string pad(widths[c] - cells[c].size(), ' ');
            // Names left-aligned, figures right-aligned.
            out += c < 2 ? cells[c] + pad : pad + cells[c];
        }
        // The text begins where the fourth column does, which puts "verified" right under the
        // "status" heading.
        if (!table.problems[line].empty()) out += "  " + table.problems[line];
        while (!out.empty() && out.back() == ' ') out.pop_back();
        text += out + "\n";
    }
    return text;
}

// A footprint of 0 is printed as 0, although lamps_with_decimals() reckons such a routine at 200
// bytes.
std::string footprint_text(const Routine& routine) {
    const std::optional<std::int32_t> bytes = footprint(routine);
    return bytes ? std::to_string(*bytes) : "n/a";
}

// The table of the ten, that of the contenders, or that of the floor.
Table console_table(const RunContext& context, std::span<const RowResult> results, Kind kind) {
    Table table;
    const char* first = kind == Kind::report ? "routine" : kind == Kind::floor ? "floor" : "contender";
    // The timed header is three identifying columns and then one heading per entry of
    // figure_names, in that order; a figure added there needs a heading here too.
    if (context.timed)
        table.cells.push_back({first, "family", "bytes", "min", "median", "max", "err%", "core min", "LAMPs min",
                               "LAMPs median"});
    else
        table.cells.push_back({first, "family", "bytes", "status"});
    // The header's empty entry, which keeps problems in step with cells.
    table.problems.emplace_back();
    for (const RowResult& r : results) {
        if (kind_of(*r.routine) != kind) continue;
        std::vector<std::string> cells = {r.routine->name, r.routine->family, footprint_text(*r.routine)};
        if (r.status == RowStatus::measured) {
            // A single missing figure, such as the LAMPs of a routine without a footprint, becomes
            // "n/a" so that the later columns stay in place.
            for (const auto& figure : figures(context, r)) cells.push_back(figure ? fixed(*figure, 1) : "n/a");
            table.problems.emplace_back();
        } else {
            // Such a row keeps its three cells, and render() sets the text after them.
            table.problems.push_back(status_text(r));
        }
        table.cells.push_back(std::move(cells));
    }
    return table;
}

// Both branches are wrapped in the JSON type because a conditional expression needs one common
// type; an absent value becomes null.
template <class Number>
nlohmann::ordered_json optional_number(const std::optional<Number>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The table of the ten, then those of the contenders and the floor where there are such rows.
std::string console_tables(const RunContext& context, std::span<const RowResult> results) {
    // Rendered even when no row of the report was selected, in which case it is the header alone.
    std::string text = render(console_table(context, results, Kind::report));
    for (const Kind kind : {Kind::contender, Kind::floor}) {
        if (std::none_of(results.begin(), results.end(),
                         [kind](const RowResult& r) { return kind_of(*r.routine) == kind; }))
            continue;
        text += '\n';
        text += render(console_table(context, results, kind));
    }
    return text;
}

// The tables of a run that only verified, and what their words mean.
std::string format_verification(const RunContext& context, std::span<const RowResult> results,
                                std::string text) {
    // The text comes in by value, already holding the heading line, and is extended and handed
    // back.
    text += "verification only: nothing timed\n\n";
    text += console_tables(context, results);
    text += "\nverified: the reference text for every value tried, and the calling contract kept.\n";
    if (std::any_of(results.begin(), results.end(),
                    [](const RowResult& r) { return kind_of(*r.routine) == Kind::floor; }))
        text += "floor: the call alone, and a constant text stored; they convert nothing and are not\n"
                "verified.\n";
    return text;
}

}  // namespace

std::string format_console(const RunContext& context, std::span<const RowResult> results) {
    std::string text = std::string(stats_program) + " " + stats_version + " on " + context.cpu +
                       ", pinned to CPU " + std::to_string(context.cpu_pinned) + "\n";
    // Must come before the first use of the clock, which a run that only verified never estimated.
    if (!context.timed) return format_verification(context, results, std::move(text));
    // Gives a line such as "41 repetitions of loops sized per row (160000 to 10000000 iterations);
    // core cycles per TSC tick: 1.250 (median of 41 rounds, spread 0.4 %)".
    text += loops_text(context, results) + "; core cycles per TSC tick: " + fixed(context.clock.median, 3) +
            (context.clock_rounds.size() == 1 ? " (1 round, spread "
                                              : " (median of " + std::to_string(context.clock_rounds.size()) +
                                                    " rounds, spread ") +
            fixed(context.clock.spread_pct, 1) + " %)\n\n";
    text += console_tables(context, results);
    // The factor is printed with three decimals, but figures() multiplies by the unrounded median,
    // so a product worked out by hand can differ slightly from the table.
    text += "\ncycles: TSC ticks per loop iteration of two calls, less the empty loop; min, median\n"
            "and max over the repetitions; err%: median absolute deviation / median; core min: min\n"
            "in estimated core cycles (x " + fixed(context.clock.median, 3) +
            "); LAMPs = cycles * sqrt(bytes).\n";
    if (std::any_of(results.begin(), results.end(),
                    [](const RowResult& r) { return kind_of(*r.routine) == Kind::floor; }))
        text += "floor: the call alone, and a constant text stored: the least a routine costs; they\n"
                "convert nothing, are not verified and have no LAMPs.\n";
    // The limit is tested in clock_changed() and spelled out again in this text; the two must be
    // changed together.
    if (clock_changed(context.clock))
        text += "note: the core clock changed during the run: the rounds' estimates spread over " +
                fixed(context.clock.spread_pct, 1) +
                " % (more than 3 %);\nthe core-cycle figures are rough, and the rows may not all have "
                "run at one speed.\n";
    return text;
}

// The ordered JSON type keeps keys in the order they are inserted, so the output follows the
// layout written below.
std::string format_json(const RunContext& context, std::span<const RowResult> results) {
    using json = nlohmann::ordered_json;
    // An explicit array, so that a run without rows gives [] and not null.
    json rows = json::array();
    for (const RowResult& r : results) {
        const Routine& row = *r.routine;
        // RowResult::verified starts as true, so it is passed on just for rows that ran; a wrong
        // or unsupported row gets null and cannot appear verified.
        json entry = {
            {"name", row.name},
            {"kind", kind_name(row)},
            {"family", row.family},
            {"status", status_name(r.status)},
            {"verified", ran(r.status) ? json(r.verified) : json(nullptr)},
            {"footprint", optional_number(footprint(row))},
            {"digest", r.digest ? json(*r.digest) : json(nullptr)},
            {"iterations", r.status == RowStatus::measured ? json(r.iterations) : json(nullptr)},
            {"samples", r.samples},
        };
        const Figures f = figures(context, r);
        for (std::size_t i = 0; i < f.size(); ++i) entry[figure_names[i]] = optional_number(f[i]);
        entry["problem"] = ran(r.status) ? json(nullptr) : json(r.problem);
        rows.push_back(std::move(entry));
    }
    // Both kinds of run have the same keys, with null for what needs timing. The context's
    // iterations takes one of three forms: null when nothing was timed, the number given, or
    // "auto" when the loops were sized per row.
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
             {"os", {{"name", context.system.name},
                     {"version", context.system.version},
                     {"wine", context.system.wine ? json(*context.system.wine) : json(nullptr)}}},
             {"logical_cpus", context.logical_cpus},
             {"build", {{"version", stats_version}, {"commit", stats_commit}}},
             {"date", context.date},
             {"repetitions", context.timed ? json(context.repetitions) : json(nullptr)},
             {"iterations", !context.timed     ? json(nullptr)
                            : context.iterations ? json(*context.iterations)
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
    // By default dump() throws on a string that is not valid UTF-8, so the names and texts put
    // into the document must be.
    return document.dump(2) + "\n";
}

std::string csv_field(const std::string& text) {
    // A field without these characters is returned unchanged, so most output carries no quotes.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside the field is doubled: a "b", c becomes "a ""b"", c".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The heading and the fields pushed below are two separate lists that must keep the same order and
// length: five columns, the figures, then four more.
std::string format_csv(const RunContext& context, std::span<const RowResult> results) {
    std::string text = "name,kind,family,status,footprint";
    for (const char* name : figure_names) text += std::string(",") + name;
    text += ",iterations,digest,clock_changed,problem\n";
    // A property of the run, not of a row; it is repeated on each line so that a line can be read
    // by itself, and is empty when nothing was timed.
    const std::string changed = !context.timed ? "" : clock_changed(context.clock) ? "true" : "false";
    for (const RowResult& r : results) {
        const Routine& row = *r.routine;
        const std::optional<std::int32_t> bytes = footprint(row);
        std::vector<std::string> fields = {csv_field(row.name), kind_name(row), csv_field(row.family),
                                           status_name(r.status), bytes ? std::to_string(*bytes) : ""};
        // Written with full precision, unlike the console's one decimal, so calculations on the
        // file lose nothing; a missing figure is an empty field, which keeps the columns aligned.
        for (const auto& figure : figures(context, r)) fields.push_back(figure ? exact(*figure) : "");
        fields.push_back(r.status == RowStatus::measured ? std::to_string(r.iterations) : "");
        fields.push_back(r.digest.value_or(""));
        fields.push_back(changed);
        // Written whatever the status, where JSON gives null for a row that ran.
        fields.push_back(csv_field(r.problem));
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
        text += line + "\n";
    }
    return text;
}
