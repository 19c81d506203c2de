/*
 * Describes the reference routines as Routine records and hands out those that this processor can
 * run. The row for the bare call goes in without a check; the stores follow in table order, widest
 * first, where missing_cpu_features reports nothing lacking. Callers get a vector of their own,
 * which they may extend or reorder.
 */
#include "floor.h"

#include "cpu.h"

extern "C" {
CONVERSION_ROUTINE(floorCall);
CONVERSION_ROUTINE(floorStoreYmm);
CONVERSION_ROUTINE(floorStoreXmm);
CONVERSION_ROUTINE(floorStoreDword);
}

namespace {

// The table bytes a footprint would count are their text's 33, where they read it.
constexpr Routine floor_call =
    measured<floorCall>({.name = "floorCall", .family = floor_family,
                         .code = CodeSpan::to_marker(floorCall_end)});
constexpr Routine stores[] = {
    measured<floorStoreYmm>({.name = "floorStore/ymm", .family = floor_family,
                             .code = CodeSpan::to_marker(floorStoreYmm_end), .table_bytes = 33,
                             .cpu_features = cpu_avx}),
    measured<floorStoreXmm>({.name = "floorStore/xmm", .family = floor_family,
                             .code = CodeSpan::to_marker(floorStoreXmm_end), .table_bytes = 33,
                             .cpu_features = cpu_sse2}),
    measured<floorStoreDword>({.name = "floorStore/dword", .family = floor_family,
                               .code = CodeSpan::to_marker(floorStoreDword_end)}),
};

}  // namespace

std::vector<Routine> floor_routines() {
    std::vector<Routine> rows = {floor_call};
    // Without this test a processor lacking AVX would be handed floorStore/ymm and stop on an
    // illegal instruction when running it.
    for (const Routine& store : stores)
        if (missing_cpu_features(store.cpu_features) == 0) rows.push_back(store);
    return rows;
}
