/*
 * Builds the report's table at compile time and runs the report from it. Each record of the_ten is
 * paired by name with its label and given a measurement function instantiated for its entry. start
 * fills the footprints, then measures and prints one row at a time, and exits with the status of
 * the output. run_table gives a view of the same rows that start updates, not a copy.
 */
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

// The report's label of each routine, by the name of its record. dw2bin_ex's carries its
// footprint, so its line prints no other.
struct Label {
    std::string_view routine;
    const char* text;
    bool carries_footprint;
};

constexpr Label labels[] = {
    {"BIN$", label_BIN_dollar, false},       {"pbin2", label_pbin2, false},
    {"tsDw2Bin", label_tsDw2Bin, false},     {"tsDw2BinKR", label_tsDw2BinKR, false},
    {"Tessivane", label_Tessivane, false},   {"BinTolvo", label_BinTolvo, false},
    {"b2aHarnuAt", label_b2aHarnuAt, false}, {"QwordMmx", label_QwordMmx, false},
    {"dw2binstr", label_dw2binstr, false},   {"dw2bin_ex", label_dw2bin_ex, true},
};

// A routine of the ten without a label stops the build here.
constexpr const Label& label_of(std::string_view routine) {
    for (const Label& label : labels)
        if (label.routine == routine) return label;
    // rows is constinit, so label_of runs during compilation, where reaching this throw is an
    // error.
    throw "a routine of the ten has no label in the report";
}

// One row per record of the ten, in their order, each with its own measure_cycles instance.
template <std::size_t... index>
constexpr std::array<RunEntry, sizeof...(index)> rows_of_the_ten(std::index_sequence<index...>) {
    // Index 0 becomes run 1; footprint and cycles hold 0 until start has them filled.
    return {RunEntry{static_cast<std::int32_t>(index + 1), label_of(the_ten[index].name).text,
                     measure_cycles<the_ten[index].entry>, &the_ten[index], 0, 0,
                     label_of(the_ten[index].name).carries_footprint}...};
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
