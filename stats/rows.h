// The rows lamps-stats can measure: the ten of the report, then the contenders, with what
// verification and measurement need to know of each.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "contender.h"
#include "convert.h"

enum class RowKind { report, contender };

struct StatsRow {
    std::string name;    // as the report names it (BIN$), or the contender's own name
    RowKind kind;
    std::string family;  // "report" for the ten, else the contender's family
    ConversionRoutine* routine;
    std::int32_t (*measurement)();           // the row's own measure_cycles instance
    std::optional<std::int32_t> footprint;   // none where it cannot be measured (library calls)
    std::optional<std::int32_t> code_bytes;  // the machine code's span, where known
    bool writes_terminator;                  // false: byte 32 must be left as it was
    bool leaves_mmx_state;                   // true: the caller runs EMMS (QwordMmx)
    std::uint32_t cpu_features;              // the features it needs, 0 for none
};

// What a row needs that this CPU lacks, as missing_cpu_features_text (cpu_features.h) says it:
// "needs AVX2", or "" when nothing is missing. Passed in, so that this library does not depend
// on which contender library a program links.
using FeatureCheck = std::string (*)(std::uint32_t needed);

// A check that knows no feature: every row that needs one reads as not supported.
std::string no_features(std::uint32_t needed);

// The reason a row cannot run on this CPU ("not supported: needs AVX2"), or none.
std::optional<std::string> unsupported_reason(const StatsRow& row, FeatureCheck missing);

// The name a report label carries: the word after " cycles timing ".
std::string name_from_label(const char* label);

// The ten rows of the run table (footprints computed), then one row per contender.
std::vector<StatsRow> build_rows(std::span<const Contender> contenders);

// The rows --filter selects, by index into rows, in their order. A row is selected when the
// expression matches part of its name. When the expression matches only contenders, the ten
// are selected with them, as the yardstick; when it matches any of the ten, exactly the
// matched rows are. Empty when it matches nothing.
std::vector<std::size_t> select_rows(std::span<const StatsRow> rows, const std::regex& filter);
