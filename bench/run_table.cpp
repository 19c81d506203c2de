#include "run_table.h"

#include "console.h"
#include "measure.h"
#include "platform.h"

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

// Routines that read NibbleDigits count its 64 bytes; every computed row has the allowance 4
// but BIN$'s 2.
constexpr std::int32_t nibble_table_bytes = 64;
// QwordMmx's mask and digit vectors.
constexpr std::int32_t mmx_vector_bytes = 16;
// BIN$ and pbin2 build their tables at run time, which counts no bytes.
constexpr std::int32_t runtime_table_bytes = 0;
// dw2bin_ex's footprint is this constant, whatever its code; its label carries the figure.
constexpr std::int32_t dw2bin_ex_footprint = 2140;

#define COMPUTED_ROW(run, routine, label, allowance, table_bytes, clears_mmx)                  \
    RunEntry {                                                                                 \
        run, label, measure_cycles<routine>, {routine, routine##_end, allowance, table_bytes, 0}, \
            0, 0, clears_mmx, false                                                            \
    }

// A row whose footprint is a constant that its label already carries.
#define FIXED_ROW(run, routine, label, footprint, clears_mmx)                                  \
    RunEntry {                                                                                 \
        run, label, measure_cycles<routine>, {routine, routine##_end, 0, 0, footprint}, 0, 0, \
            clears_mmx, true                                                                   \
    }

RunEntry rows[] = {
    COMPUTED_ROW(1, BIN_dollar, label_BIN_dollar, 2, runtime_table_bytes, false),
    COMPUTED_ROW(2, pbin2, label_pbin2, 4, runtime_table_bytes, false),
    COMPUTED_ROW(3, tsDw2Bin, label_tsDw2Bin, 4, nibble_table_bytes, false),
    COMPUTED_ROW(4, tsDw2BinKR, label_tsDw2BinKR, 4, nibble_table_bytes, false),
    COMPUTED_ROW(5, Tessivane, label_Tessivane, 4, nibble_table_bytes, false),
    COMPUTED_ROW(6, BinTolvo, label_BinTolvo, 4, nibble_table_bytes, false),
    COMPUTED_ROW(7, b2aHarnuAt, label_b2aHarnuAt, 4, nibble_table_bytes, false),
    COMPUTED_ROW(8, QwordMmx, label_QwordMmx, 4, mmx_vector_bytes, true),
    COMPUTED_ROW(9, dw2binstr, label_dw2binstr, 4, 0, false),
    FIXED_ROW(10, dw2bin_ex, label_dw2bin_ex, dw2bin_ex_footprint, false),
};

}  // namespace

std::span<RunEntry> run_table() { return rows; }

void compute_footprints() {
    for (RunEntry& row : rows) {
        const FootprintRule& rule = row.footprint_rule;
        row.footprint = rule.fixed ? rule.fixed
                                   : code_span(rule.routine, rule.end) + rule.allowance +
                                         rule.table_bytes;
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
    ExitProcess(finish_report());
}
