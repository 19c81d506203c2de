/*
 * Joins the three groups of routines into one list, tells why a routine cannot run on this CPU,
 * and picks rows by expression. The selection is made of indexes into the list it was given, so
 * that list must keep its order while they are in use.
 */
#include "rows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <utility>

#include "cpu.h"
#include "floor.h"
#include "the_ten.h"

namespace {

// The ten's records with lamps-stats' loops of each, which the report program does not link.
template <std::size_t... index>
constexpr std::array<TimedRoutine, sizeof...(index)> timed_ten(std::index_sequence<index...>) {
    // The entry is a template argument, so the_ten must be readable at compile time; the pack
    // expands in index order, keeping the records' order.
    return {timed<the_ten[index].entry>(the_ten[index])...};
}

constexpr std::array<TimedRoutine, std::size(the_ten)> the_ten_timed =
    timed_ten(std::make_index_sequence<std::size(the_ten)>());

}  // namespace

std::vector<TimedRoutine> build_rows(std::span<const TimedRoutine> contenders) {
    std::vector<TimedRoutine> rows(the_ten_timed.begin(), the_ten_timed.end());
    rows.insert(rows.end(), contenders.begin(), contenders.end());
    const std::vector<TimedRoutine> floor = floor_routines();
    rows.insert(rows.end(), floor.begin(), floor.end());
    return rows;
}

std::optional<std::string> unsupported_reason(const Routine& row) {
    const std::string needs = missing_cpu_features_text(row.cpu_features);
    if (needs.empty()) return std::nullopt;
    return "not supported: " + needs;
}

bool names_row(const Routine& row, const std::regex& filter) {
    return std::regex_search(row.name, row.name + std::strlen(row.name), filter);
}

std::vector<std::size_t> select_rows(std::span<const TimedRoutine> rows, const std::regex& filter) {
    std::vector<bool> matched(rows.size());
    bool any_report_row = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        matched[i] = names_row(rows[i], filter);
        // Needs a full pass first: the ten precede the contenders, so whether they serve as
        // yardstick is unknown until the last row is tested.
        any_report_row |= matched[i] && is_report_routine(rows[i]);
    }
    const auto yardstick = [](const Routine& row) { return is_report_routine(row) || is_floor_routine(row); };
    std::vector<std::size_t> selected;
    // Without this check, an expression matching nothing would select the ten and the floor.
    const bool any = std::find(matched.begin(), matched.end(), true) != matched.end();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (matched[i] || (any && !any_report_row && yardstick(rows[i]))) selected.push_back(i);
    return selected;
}
