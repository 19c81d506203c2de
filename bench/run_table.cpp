#include "run_table.h"

#include <array>
#include <iterator>
#include <string_view>
#include <utility>

#include "console.h"
#include "measure.h"
#include "platform.h"
#include "the_ten.h"

namespace {

WORD_PADDED_TEXT(label_BIN_dollar, " cycles timing BIN$     \t ");
WORD_PADDED_TEXT(label_pbin2, " cycles timing pbin2     \t ");
WORD_PADDED_TEXT(label_tsDw2Bin, " cycles timing tsDw2Bin\t ");
WORD_PADDED_TEXT(label_tsDw2BinKR, " cycles timing tsDw2BinKR\t ");
WORD_PADDED_TEXT(label_Tessivane, " cycles timing Tessivane\t ");
WORD_PADDED_TEXT(label_BinTolvo, " cycles timing BinTolvo\t ");
WORD_PADDED_TEXT(label_b2aHarnuAt, " cycles timing b2aHarnuAt\t ");
WORD_PADDED_TEXT(label_QwordMmx, " cycles timing QwordMmx\t ");
WORD_PADDED_TEXT(label_dw2binstr, " cycles timing dw2binstr\t ");
WORD_PADDED_TEXT(label_dw2bin_ex, " cycles timing dw2bin_ex\t 2140 bytes\t");

// The report's label of each routine, by the name of its record. A routine whose record fixes
// its footprint (dw2bin_ex) has it in its label, so its line prints no other.
struct Label {
    std::string_view routine;
    const char* text;
};

constexpr Label labels[] = {
    {"BIN$", label_BIN_dollar},       {"pbin2", label_pbin2},         {"tsDw2Bin", label_tsDw2Bin},
    {"tsDw2BinKR", label_tsDw2BinKR}, {"Tessivane", label_Tessivane}, {"BinTolvo", label_BinTolvo},
    {"b2aHarnuAt", label_b2aHarnuAt}, {"QwordMmx", label_QwordMmx},   {"dw2binstr", label_dw2binstr},
    {"dw2bin_ex", label_dw2bin_ex},
};

// A routine of the ten without a label stops the build here.
constexpr const Label& label_of(std::string_view routine) {
    for (const Label& label : labels)
        if (label.routine == routine) return label;
    // rows is constinit, so label_of runs during compilation, where reaching this throw is an
    // error.
    throw "a routine of the ten has no label in the report";
}

// The label carries the footprint where the record fixes one.
constexpr bool footprint_in_label(const Routine& routine) { return routine.footprint_rule.fixed != 0; }

// Whether the label ends with the footprint as the result line prints one: " ", its decimal,
// then footprint_suffix.
constexpr bool ends_with_footprint(std::string_view label, std::int32_t footprint) {
    const std::string_view suffix = footprint_suffix;
    if (!label.ends_with(suffix)) return false;
    label.remove_suffix(suffix.size());
    do {
        if (label.empty() || label.back() != '0' + footprint % 10) return false;
        label.remove_suffix(1);
        footprint /= 10;
    } while (footprint != 0);
    return label.ends_with(' ');
}

// Each label carries its record's fixed footprint, and only such a label ends with a footprint:
// the fixed figure and the label's text cannot part.
constexpr bool labels_agree_with_records() {
    for (const Routine& routine : the_ten) {
        const std::string_view text = label_of(routine.name).text;
        if (footprint_in_label(routine) ? !ends_with_footprint(text, routine.footprint_rule.fixed)
                                        : text.ends_with(std::string_view(footprint_suffix)))
            return false;
    }
    return true;
}
static_assert(labels_agree_with_records(), "a label and its record disagree on the fixed footprint");

// One row per record of the ten, in their order, each with its own measure_cycles instance.
template <std::size_t... index>
constexpr std::array<RunEntry, sizeof...(index)> rows_of_the_ten(std::index_sequence<index...>) {
    return {RunEntry{static_cast<std::int32_t>(index + 1), label_of(the_ten[index].name).text,
                     measure_cycles<the_ten[index].entry>, &the_ten[index], 0, 0,
                     footprint_in_label(the_ten[index])}...};
}

constinit std::array<RunEntry, std::size(the_ten)> rows =
    rows_of_the_ten(std::make_index_sequence<std::size(the_ten)>());

}  // namespace

std::span<RunEntry> run_table() { return rows; }

void compute_footprints() {
    // A routine without a footprint is stored as 0, which lamps_score counts as 200: 100 cycles
    // then score 100 * sqrt(200), rounded to 1414.
    for (RunEntry& row : rows) row.footprint = footprint(*row.routine).value_or(0);
}

void start() {
    compute_footprints();
    Sleep(500);
    for (RunEntry& row : rows) {
        row.cycles = row.measurement();
        print_result_line(row.cycles, row.label, row.footprint, row.footprint_in_label,
                          row.routine->traits.leaves_mmx_state);
    }
    print_legend();
    pause_for_key();
    // finish_report comes after the last write_text, since it tells only of failures recorded by
    // then.
    ExitProcess(finish_report());
}
