#include "rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "run_table.h"

std::string no_features(std::uint32_t needed) {
    if (!needed) return "";
    char text[48];
    std::snprintf(text, sizeof text, "needs CPU feature bits 0x%X", static_cast<unsigned>(needed));
    return text;
}

std::optional<std::string> unsupported_reason(const StatsRow& row, FeatureCheck missing) {
    const std::string needs = missing(row.cpu_features);
    if (needs.empty()) return std::nullopt;
    return "not supported: " + needs;
}

std::string name_from_label(const char* label) {
    static constexpr char lead[] = " cycles timing ";
    const char* start = std::strstr(label, lead);
    if (!start) return label;
    start += sizeof lead - 1;
    const char* end = start;
    while (*end && *end != ' ' && *end != '\t') ++end;
    return std::string(start, end);
}

std::vector<StatsRow> build_rows(std::span<const Contender> contenders) {
    compute_footprints();
    std::vector<StatsRow> rows;
    for (const RunEntry& entry : run_table()) {
        const FootprintRule& rule = entry.footprint_rule;
        rows.push_back({
            name_from_label(entry.label), RowKind::report, "report", rule.routine,
            entry.measurement, entry.footprint, code_span(rule.routine, rule.end),
            // dw2binstr writes bytes 0 to 31 only; every other row of the ten writes byte 32.
            rule.routine != dw2binstr, entry.clears_mmx, 0});
    }
    for (const Contender& c : contenders) {
        const std::int32_t footprint = contender_footprint(c);
        rows.push_back({
            c.name, RowKind::contender, c.family, c.routine, c.measurement,
            footprint < 0 ? std::nullopt : std::optional(footprint),
            c.code_bytes < 0 ? std::nullopt : std::optional(c.code_bytes),
            c.writes_terminator, c.leaves_mmx_state, c.cpu_features});
    }
    return rows;
}

std::vector<std::size_t> select_rows(std::span<const StatsRow> rows, const std::regex& filter) {
    std::vector<bool> matched(rows.size());
    bool any_report_row = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        matched[i] = std::regex_search(rows[i].name, filter);
        any_report_row |= matched[i] && rows[i].kind == RowKind::report;
    }
    std::vector<std::size_t> selected;
    const bool any = std::find(matched.begin(), matched.end(), true) != matched.end();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (matched[i] || (any && !any_report_row && rows[i].kind == RowKind::report))
            selected.push_back(i);
    return selected;
}
