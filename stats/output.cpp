#include "output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

const char* kind_name(const Routine& routine) { return is_report_routine(routine) ? "report" : "contender"; }

const char* status_name(RowStatus status) {
    switch (status) {
    case RowStatus::measured: return "measured";
    case RowStatus::wrong: return "wrong";
    case RowStatus::unsupported: return "unsupported";
    }
    return "";
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The shortest text that reads back as the same double.
std::string exact(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// The mean of the two calibrations: what a figure in ticks is multiplied by to read as core
// cycles.
double mean_core_cycles_per_tick(const RunContext& context) {
    return (context.ticks_start + context.ticks_end) / 2;
}

// The figures of a row, in the order every format gives them, by their JSON and CSV names.
constexpr const char* figure_names[] = {"min", "median", "max", "err_pct", "core_cycles_min",
                                        "lamps_min", "lamps_median"};
using Figures = std::array<std::optional<double>, std::size(figure_names)>;

// None of them unless the row was measured; LAMPs none without a footprint, err% none where the
// median is 0.
Figures figures(const RunContext& context, const RowResult& r) {
    if (r.status != RowStatus::measured) return {};
    const Summary& s = *r.summary;
    return {s.min, s.median, s.max, s.err_pct, s.min * mean_core_cycles_per_tick(context),
            lamps_with_decimals(s.min, footprint(*r.routine)),
            lamps_with_decimals(s.median, footprint(*r.routine))};
}

struct Table {
    std::vector<std::vector<std::string>> cells;  // the header first
    std::vector<std::string> problems;           // per line: text spanning the figure columns
};

constexpr int problem_column = 3;  // name, family, bytes, then the figures or the problem

std::string render(const Table& table) {
    std::vector<std::size_t> widths;
    for (std::size_t line = 0; line < table.cells.size(); ++line) {
        const auto& cells = table.cells[line];
        for (std::size_t c = 0; c < cells.size(); ++c) {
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
            const std::string pad(widths[c] - cells[c].size(), ' ');
            // Names left-aligned, figures right-aligned.
            out += c < 2 ? cells[c] + pad : pad + cells[c];
        }
        if (!table.problems[line].empty()) out += "  " + table.problems[line];
        while (!out.empty() && out.back() == ' ') out.pop_back();
        text += out + "\n";
    }
    return text;
}

std::string footprint_text(const Routine& routine) {
    const std::optional<std::int32_t> bytes = footprint(routine);
    return bytes ? std::to_string(*bytes) : "n/a";
}

// The table of the ten, or that of the contenders.
Table console_table(const RunContext& context, std::span<const RowResult> results, bool report) {
    Table table;
    table.cells.push_back({report ? "routine" : "contender", "family", "bytes", "min",
                           "median", "max", "err%", "core min", "LAMPs min", "LAMPs median"});
    table.problems.emplace_back();
    for (const RowResult& r : results) {
        if (is_report_routine(*r.routine) != report) continue;
        std::vector<std::string> cells = {r.routine->name, r.routine->family, footprint_text(*r.routine)};
        if (r.status == RowStatus::measured) {
            for (const auto& figure : figures(context, r)) cells.push_back(figure ? fixed(*figure, 1) : "n/a");
            table.problems.emplace_back();
        } else {
            table.problems.push_back(r.status == RowStatus::wrong ? "wrong: " + r.problem : r.problem);
        }
        table.cells.push_back(std::move(cells));
    }
    return table;
}

template <class Number>
nlohmann::ordered_json optional_number(const std::optional<Number>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string format_console(const RunContext& context, std::span<const RowResult> results) {
    std::string text = std::string(stats_program) + " " + stats_version + " on " + context.cpu +
                       ", pinned to CPU " + std::to_string(context.cpu_pinned) + "\n";
    text += std::to_string(context.repetitions) + " repetitions of " +
            std::to_string(context.iterations) + " iterations; core cycles per TSC tick: " +
            fixed(context.ticks_start, 3) + " at start, " + fixed(context.ticks_end, 3) + " at end\n\n";
    text += render(console_table(context, results, true));
    const bool contenders = std::any_of(results.begin(), results.end(),
                                        [](const RowResult& r) { return !is_report_routine(*r.routine); });
    if (contenders) {
        text += '\n';
        text += render(console_table(context, results, false));
    }
    text += "\ncycles: TSC ticks per loop iteration of two calls, less the empty loop; min, median\n"
            "and max over the repetitions; err%: median absolute deviation / median; core min: min\n"
            "in estimated core cycles (x " + fixed(mean_core_cycles_per_tick(context), 3) +
            "); LAMPs = cycles * sqrt(bytes).\n";
    if (clock_changed(context.ticks_start, context.ticks_end))
        text += "note: the core clock changed during the run: " + fixed(context.ticks_start, 3) +
                " core cycles per tick at start, " + fixed(context.ticks_end, 3) +
                " at end (more than 3 % apart);\nthe core-cycle figures are rough, and the rows may "
                "not all have run at one speed.\n";
    return text;
}

std::string format_json(const RunContext& context, std::span<const RowResult> results) {
    using json = nlohmann::ordered_json;
    json rows = json::array();
    for (const RowResult& r : results) {
        const Routine& row = *r.routine;
        json entry = {
            {"name", row.name},
            {"kind", kind_name(row)},
            {"family", row.family},
            {"status", status_name(r.status)},
            {"footprint", optional_number(footprint(row))},
            {"samples", r.samples},
        };
        const Figures f = figures(context, r);
        for (std::size_t i = 0; i < f.size(); ++i) entry[figure_names[i]] = optional_number(f[i]);
        entry["problem"] = r.status == RowStatus::measured ? json(nullptr) : json(r.problem);
        rows.push_back(std::move(entry));
    }
    const json document = {
        {"program", stats_program},
        {"version", stats_version},
        {"context",
         {
             {"cpu", context.cpu},
             {"date", context.date},
             {"repetitions", context.repetitions},
             {"iterations", context.iterations},
             {"core_cycles_per_tick", {{"start", context.ticks_start}, {"end", context.ticks_end}}},
             {"clock_changed", clock_changed(context.ticks_start, context.ticks_end)},
             {"cpu_pinned", context.cpu_pinned},
         }},
        {"rows", rows},
    };
    return document.dump(2) + "\n";
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string format_csv(const RunContext& context, std::span<const RowResult> results) {
    std::string text = "name,kind,family,status,footprint";
    for (const char* name : figure_names) text += std::string(",") + name;
    text += ",clock_changed,problem\n";
    const std::string changed = clock_changed(context.ticks_start, context.ticks_end) ? "true" : "false";
    for (const RowResult& r : results) {
        const Routine& row = *r.routine;
        const std::optional<std::int32_t> bytes = footprint(row);
        std::vector<std::string> fields = {csv_field(row.name), kind_name(row), csv_field(row.family),
                                           status_name(r.status), bytes ? std::to_string(*bytes) : ""};
        for (const auto& figure : figures(context, r)) fields.push_back(figure ? exact(*figure) : "");
        fields.push_back(changed);
        fields.push_back(csv_field(r.problem));
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
        text += line + "\n";
    }
    return text;
}
