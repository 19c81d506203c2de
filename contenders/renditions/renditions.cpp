#include "renditions.h"

#include <string_view>

#include "library_calls.h"
#include "measure.h"

// rendition_list.h, generated from the objects, holds one
// RENDITION_ROW(algorithm, symbol, name, family, code bytes, table bytes) per rendition built.
#define RENDITION_ROW(algorithm, symbol, name, family, code_bytes, table_bytes) \
    extern "C" ConversionRoutine symbol;
#include "rendition_list.h"
#undef RENDITION_ROW

namespace {

// The SWAR of dw2binstr writes bytes 0 to 31 only, as dw2binstr does.
constexpr bool writes_terminator(std::string_view algorithm) { return algorithm != "byteSwar"; }

constexpr Contender renditions[] = {
#define RENDITION_ROW(algorithm, symbol, name, family, code_bytes, table_bytes) \
    {name,          family, symbol, measure_cycles<symbol>, code_bytes, table_bytes, 0, false, \
     writes_terminator(#algorithm)},
#include "rendition_list.h"
#undef RENDITION_ROW
};

constexpr Contender library_calls[] = {
    {"bitset", "library", library_bitset, measure_cycles<library_bitset>, -1, 0, 0, false, true},
    {"to_chars", "library", library_to_chars, measure_cycles<library_to_chars>, -1, 0, 0, false, true},
};

}  // namespace

std::span<const Contender> rendition_contenders() { return renditions; }
std::span<const Contender> library_contenders() { return library_calls; }
