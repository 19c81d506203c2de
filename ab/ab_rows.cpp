// The record of the copy (lamps-ab): one line of ab_rows.def, which scripts/ab.py writes from
// the routine's record at the other revision.
//   AB_HAND_WRITTEN(symbol, "name", table bytes, features, traits...)  a routine in assembly,
//                                            its hand_written.def line at that revision
//   AB_WRITTEN_IN_CPP(symbol, "name", features, traits...)             a routine in C++, its
//                                            code and table bytes read from the copy's object
//   AB_TEN(symbol, "name", "original")       one of the ten: its record here, with the copy's
//                                            code (the ten's tables and rules are constants)

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ab_rows.h"
#include "cpu.h"
#include "hand_written_records.h"
#include "routine_bytes.h"
#include "the_ten.h"

extern "C" {
#define AB_HAND_WRITTEN(symbol, ...) CONVERSION_ROUTINE(symbol);
#define AB_WRITTEN_IN_CPP(symbol, ...) ConversionRoutine symbol;
#define AB_TEN(symbol, ...) CONVERSION_ROUTINE(symbol);
#include "ab_rows.def"
#undef AB_HAND_WRITTEN
#undef AB_WRITTEN_IN_CPP
#undef AB_TEN
}

namespace {

// One of the ten, copied: its record with the copy's name, entry and code.
template <ConversionRoutine* Entry>
[[maybe_unused]] TimedRoutine copy_of_ten(const char* name, const char* original, const unsigned char* end) {
    for (Routine record : the_ten) {
        if (std::strcmp(record.name, original) != 0) continue;
        record.name = name;
        record.code = CodeSpan::to_marker(end);
        return timed<Entry>(record);
    }
    std::abort();  // ab.py names one of the ten
}

}  // namespace

std::vector<TimedRoutine> ab_rows() {
    return {
#define AB_HAND_WRITTEN(...) HAND_WRITTEN_RECORD(__VA_ARGS__),
#define AB_WRITTEN_IN_CPP(...) WRITTEN_IN_CPP_RECORD(__VA_ARGS__),
#define AB_TEN(symbol, row, original) copy_of_ten<symbol>(row, original, symbol##_end),
#include "ab_rows.def"
#undef AB_HAND_WRITTEN
#undef AB_WRITTEN_IN_CPP
#undef AB_TEN
    };
}
