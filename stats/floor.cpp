/*
 * Builds the list of floor rows, the reference routines timed as the limit beside the conversions.
 * The records are compile-time constants; the list is put together at each call, since which
 * stores can run depends on the processor.
 */
#include "floor.h"

#include "cpu.h"

extern "C" {
CONVERSION_ROUTINE(floorCall);
CONVERSION_ROUTINE(floorStoreYmm);
CONVERSION_ROUTINE(floorStoreXmm);
CONVERSION_ROUTINE(floorStoreDword);
CONVERSION_ROUTINE(floorChain);
}

namespace {

// The table bytes a footprint would count are their text's 33, where they read it.
constexpr TimedRoutine floor_call =
    timed<floorCall>({.name = "floorCall", .family = floor_family, .code = CodeSpan::to_marker(floorCall_end)});
// The order here is the order of the rows. With 20 bytes of code, say, a 33-byte text gives a
// footprint of 20 + 4 + 33 = 57, and the dword row, which counts no table, 24.
constexpr TimedRoutine stores[] = {
    timed<floorStoreYmm>({.name = "floorStore/ymm", .family = floor_family,
                          .code = CodeSpan::to_marker(floorStoreYmm_end), .table_bytes = 33,
                          .cpu_features = cpu_avx}),
    timed<floorStoreXmm>({.name = "floorStore/xmm", .family = floor_family,
                          .code = CodeSpan::to_marker(floorStoreXmm_end), .table_bytes = 33,
                          .cpu_features = cpu_sse2}),
    timed<floorStoreDword>({.name = "floorStore/dword", .family = floor_family,
                            .code = CodeSpan::to_marker(floorStoreDword_end)}),
};
constexpr TimedRoutine floor_chain =
    timed<floorChain>({.name = "floorChain", .family = floor_family, .code = CodeSpan::to_marker(floorChain_end)});

}  // namespace

std::vector<TimedRoutine> floor_routines() {
    std::vector<TimedRoutine> rows = {floor_call};
    // A store whose instructions the processor lacks would fault when timed, so its row is left
    // out; the list's length therefore varies, and a row's index doesn't identify it.
    for (const TimedRoutine& store : stores)
        if (missing_cpu_features(store.cpu_features) == 0) rows.push_back(store);
    rows.push_back(floor_chain);
    return rows;
}
