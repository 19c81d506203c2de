/*
 * Assembles the list of measurable routines and narrows it, by CPU features and by a name filter.
 * select_rows() returns positions in the list it was given, so they hold only while that list
 * keeps its order.
 */
#include "rows.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cpu.h"
#include "floor.h"
#include "the_ten.h"

std::vector<Routine> build_rows(std::span<const Routine> contenders) {
    std::vector<Routine> rows(std::begin(the_ten), std::end(the_ten));
    rows.insert(rows.end(), contenders.begin(), contenders.end());
    const std::vector<Routine> floor = floor_routines();
    rows.insert(rows.end(), floor.begin(), floor.end());
    return rows;
}

std::optional<std::string> unsupported_reason(const Routine& row) {
    const std::string needs = missing_cpu_features_text(row.cpu_features);
    if (needs.empty()) return std::nullopt;
    return "not supported: " + needs;
}

std::vector<std::size_t> select_rows(std::span<const Routine> rows, const std::regex& filter) {
    std::vector<bool> matched(rows.size());
    bool any_report_row = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const char* name = rows[i].name;
        matched[i] = std::regex_search(name, name + std::strlen(name), filter);
        // Remembered across the whole pass, because whether to add the yardstick rows is known
        // only after the last name.
        any_report_row |= matched[i] && is_report_routine(rows[i]);
    }
    const auto yardstick = [](const Routine& row) { return is_report_routine(row) || is_floor_routine(row); };
    std::vector<std::size_t> selected;
    // Without this test a filter that matches nothing would select the yardstick rows instead of
    // none. One that matches only floor rows also brings in the ten.
    const bool any = std::find(matched.begin(), matched.end(), true) != matched.end();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (matched[i] || (any && !any_report_row && yardstick(rows[i]))) selected.push_back(i);
    return selected;
}
