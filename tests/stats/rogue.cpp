/*
 * Builds constant records for the assembled rogues and returns a view of that static array, valid
 * for the whole run.
 */
#include "rogue.h"

namespace {

template <ConversionRoutine* Entry>
constexpr TimedRoutine rogue(const char* name, const unsigned char* end) {
    return timed<Entry>({.name = name, .family = "hand-written", .code = CodeSpan::to_marker(end), .table_bytes = 64});
}

// One token gives the entry, row name and end marker: rogueExit becomes "rogueExit" and
// rogueExit_end, so each routine needs a matching _end symbol.
#define ROGUE(name) rogue<name>(#name, name##_end)

constexpr TimedRoutine records[] = {
    ROGUE(rogueExit),     ROGUE(rogueUnstoppable), ROGUE(rogueMasksAlarm), ROGUE(rogueStosd),
    ROGUE(rogueStore320), ROGUE(rogueLateUd2),     ROGUE(rogueLateLoop),   ROGUE(rogueLateIdle),
    ROGUE(rogueAbort),
};

}  // namespace

std::span<const TimedRoutine> rogue_routines() { return records; }
