#include "run_table.h"

#include "console.h"
#include "measure.h"
#include "platform.h"

namespace {

WORD_PADDED_TEXT(label_tsDw2Bin, " cycles timing tsDw2Bin\t ");
WORD_PADDED_TEXT(label_tsDw2BinKR, " cycles timing tsDw2BinKR\t ");
WORD_PADDED_TEXT(label_Tessivane, " cycles timing Tessivane\t ");
WORD_PADDED_TEXT(label_BinTolvo, " cycles timing BinTolvo\t ");
WORD_PADDED_TEXT(label_b2aHarnuAt, " cycles timing b2aHarnuAt\t ");
WORD_PADDED_TEXT(label_QwordMmx, " cycles timing QwordMmx\t ");
WORD_PADDED_TEXT(label_dw2binstr, " cycles timing dw2binstr\t ");

// Routines that read NibbleDigits count its 64 bytes; every computed row has the allowance 4
// but BIN$'s 2.
constexpr std::int32_t nibble_table_bytes = 64;
// QwordMmx's mask and digit vectors.
constexpr std::int32_t mmx_vector_bytes = 16;

#define COMPUTED_ROW(run, routine, label, allowance, table_bytes, clears_mmx)                  \
    RunEntry {                                                                                 \
        run, label, measure_cycles<routine>, {routine, routine##_end, allowance, table_bytes, 0}, \
            0, 0, clears_mmx, false                                                            \
    }

RunEntry rows[] = {
    COMPUTED_ROW(3, tsDw2Bin, label_tsDw2Bin, 4, nibble_table_bytes, false),
    COMPUTED_ROW(4, tsDw2BinKR, label_tsDw2BinKR, 4, nibble_table_bytes, false),
    COMPUTED_ROW(5, Tessivane, label_Tessivane, 4, nibble_table_bytes, false),
    COMPUTED_ROW(6, BinTolvo, label_BinTolvo, 4, nibble_table_bytes, false),
    COMPUTED_ROW(7, b2aHarnuAt, label_b2aHarnuAt, 4, nibble_table_bytes, false),
    COMPUTED_ROW(8, QwordMmx, label_QwordMmx, 4, mmx_vector_bytes, true),
    COMPUTED_ROW(9, dw2binstr, label_dw2binstr, 4, 0, false),
};

}  // namespace

std::span<RunEntry> run_table() { return rows; }

void compute_footprints() {
    for (RunEntry& row : rows) {
        const FootprintRule& rule = row.footprint_rule;
        row.footprint = rule.routine ? code_span(rule.routine, rule.end) + rule.allowance +
                                           rule.table_bytes
                                     : rule.fixed;
    }
}

void start() {
    compute_footprints();
    Sleep(500);
    for (RunEntry& row : rows) {
        row.cycles = row.measurement();
        print_result_line(row.cycles, row.label, row.footprint, row.footprint_in_label,
                          row.clears_mmx);
    }
    print_legend();
    pause_for_key();
    ExitProcess(0);
}
