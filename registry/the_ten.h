// The ten routines of the report, in report order, as records.
#pragma once

#include "routine.h"

// BIN$ and pbin2 build their tables at run time, which counts no bytes; the routines that read
// NibbleDigits count its bytes; QwordMmx its mask and digit vectors, two of 8 bytes; dw2bin_ex's
// footprint is the constant 2140 whatever its code (the bytes of ByteDigits it reads included).
inline constexpr std::int32_t nibble_table_bytes = sizeof(NibbleDigits);
inline constexpr std::int32_t mmx_vector_bytes = 2 * 8;
inline constexpr std::int32_t byte_table_bytes = sizeof(ByteDigits);
inline constexpr std::int32_t dw2bin_ex_footprint = 2140;

inline constexpr Routine the_ten[] = {
    measured<BIN_dollar>({.name = "BIN$", .family = report_family,
                          .code = CodeSpan::to_marker(BIN_dollar_end), .table_bytes = 0,
                          .footprint_rule = {.allowance = 2}}),
    measured<pbin2>({.name = "pbin2", .family = report_family,
                     .code = CodeSpan::to_marker(pbin2_end), .table_bytes = 0}),
    measured<tsDw2Bin>({.name = "tsDw2Bin", .family = report_family,
                        .code = CodeSpan::to_marker(tsDw2Bin_end), .table_bytes = nibble_table_bytes}),
    measured<tsDw2BinKR>({.name = "tsDw2BinKR", .family = report_family,
                          .code = CodeSpan::to_marker(tsDw2BinKR_end), .table_bytes = nibble_table_bytes}),
    measured<Tessivane>({.name = "Tessivane", .family = report_family,
                         .code = CodeSpan::to_marker(Tessivane_end), .table_bytes = nibble_table_bytes}),
    measured<BinTolvo>({.name = "BinTolvo", .family = report_family,
                        .code = CodeSpan::to_marker(BinTolvo_end), .table_bytes = nibble_table_bytes}),
    measured<b2aHarnuAt>({.name = "b2aHarnuAt", .family = report_family,
                          .code = CodeSpan::to_marker(b2aHarnuAt_end), .table_bytes = nibble_table_bytes}),
    measured<QwordMmx>({.name = "QwordMmx", .family = report_family,
                        .code = CodeSpan::to_marker(QwordMmx_end), .table_bytes = mmx_vector_bytes,
                        .traits = {.leaves_mmx_state = true}}),
    measured<dw2binstr>({.name = "dw2binstr", .family = report_family,
                         .code = CodeSpan::to_marker(dw2binstr_end), .table_bytes = 0,
                         .traits = {.writes_terminator = false}}),
    measured<dw2bin_ex>({.name = "dw2bin_ex", .family = report_family,
                         .code = CodeSpan::to_marker(dw2bin_ex_end), .table_bytes = byte_table_bytes,
                         .footprint_rule = {.fixed = dw2bin_ex_footprint}}),
};
