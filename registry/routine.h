// The routine record: everything the programs and the tests know of a conversion routine, the
// ten of the report and every contender alike, written once. The ten are one table of records
// (the_ten.h); each kind of contender has its own (contenders/contenders.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "convert.h"
#include "measure.h"
#include "traits.h"

// Where a routine's machine code ends: at its end marker (a routine in assembly), after the
// bytes the build read from its object file (a routine compiled from C++), or nowhere known
// (a library call, whose code is the library's).
struct CodeSpan {
    const unsigned char* end = nullptr;
    std::int32_t bytes = -1;

    static constexpr CodeSpan to_marker(const unsigned char* end_marker) { return {end_marker, -1}; }
    static constexpr CodeSpan of_bytes(std::int32_t bytes) { return {nullptr, bytes}; }
    static constexpr CodeSpan unknown() { return {}; }
};

// The bytes a footprint counts beside the code: a small allowance (4 for every computed row but
// BIN$'s 2) and the constant tables the routine reads. Or, where fixed is not 0, the footprint
// whatever the code (dw2bin_ex's 2140).
inline constexpr std::int32_t standard_allowance = 4;
struct FootprintRule {
    std::int32_t allowance = standard_allowance;
    std::int32_t fixed = 0;
};

// The family of the ten; that of the reference rows measured beside them as the limit, which
// convert nothing and are not verified; a contender's family names how it was made
// ("hand-written", "C++", "g++ -O2", "clang++ -Os", "library").
inline constexpr const char* report_family = "report";
inline constexpr const char* floor_family = "floor";

struct Routine {
    const char* name = "";    // as the report and lamps-stats name it: BIN$, dw2binGfni
    const char* family = "";
    ConversionRoutine* entry = nullptr;
    // The routine's own instance of the timed loops (measure_sample): one sample over the
    // iterations given.
    Sample (*measure)(std::int32_t iterations) = nullptr;
    CodeSpan code = CodeSpan::unknown();
    std::int32_t table_bytes = 0;    // the constant bytes it reads; tables built at run time count none
    FootprintRule footprint_rule = {};
    std::uint32_t cpu_features = 0;  // what it needs beyond the 386, x87 and MMX (cpu.h), 0 for none
    Traits traits = {};
};

// A record with the routine's entry and its measurement filled in from Routine; the rest from
// `record`, whose entry and measure are left empty there.
template <ConversionRoutine* Entry>
constexpr Routine measured(Routine record) {
    record.entry = Entry;
    record.measure = measure_sample<Entry>;
    return record;
}

// Bytes of machine code from the entry to the end of the last instruction, where known.
inline std::optional<std::int32_t> code_bytes(const Routine& r) {
    if (r.code.end != nullptr) return code_span(r.entry, r.code.end);
    if (r.code.bytes >= 0) return r.code.bytes;
    return std::nullopt;
}

// The footprint as the report counts it: the fixed one, or code + allowance + table bytes;
// none where the code's bytes are not known.
inline std::optional<std::int32_t> footprint(const Routine& r) {
    if (r.footprint_rule.fixed != 0) return r.footprint_rule.fixed;
    const std::optional<std::int32_t> code = code_bytes(r);
    if (!code) return std::nullopt;
    return *code + r.footprint_rule.allowance + r.table_bytes;
}

// The footprint a LAMPs score counts: a footprint of 0 counts as 200, the report's rule for a
// row that knows no bytes; every other as it is. The report's x87 score and lamps-stats'
// figures with decimals both take it from here.
inline constexpr std::int32_t scored_footprint(std::int32_t footprint) { return footprint == 0 ? 200 : footprint; }

// One of the ten, rather than a contender or a floor row.
inline bool is_report_routine(const Routine& r) { return std::string_view(r.family) == report_family; }

// A reference row of the floor.
inline bool is_floor_routine(const Routine& r) { return std::string_view(r.family) == floor_family; }
