// The code and table bytes of the routines compiled from C++, as the build read them from their
// objects (cpp_routine_bytes.cmake writes one CPP_ROUTINE_BYTES(symbol, code, table) line per
// routine), looked up by symbol where a kind's table lists its routines.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct RoutineBytes {
    std::string_view symbol;
    std::int32_t code, table;
};

// The routine's bytes from the list, or code 0 where the list has no such routine.
constexpr RoutineBytes bytes_of(std::span<const RoutineBytes> list, std::string_view symbol) {
    for (const RoutineBytes& r : list)
        if (r.symbol == symbol) return r;
    return {symbol, 0, 0};
}

// Whether the list of names holds the name.
constexpr bool listed(std::span<const std::string_view> names, std::string_view name) {
    for (std::string_view listed_name : names)
        if (listed_name == name) return true;
    return false;
}
