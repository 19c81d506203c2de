// The digest of each routine's bytes, as the build reads them from the object files a program
// links (digests.cmake): the routine's machine code before linking, with its relocations by
// symbol, the read-only data of its source and of the sources whose tables it reads. It stays
// the same from one build to the next while none of those bytes change, wherever the linker
// puts the routine and its tables, so that two saved runs tell the routines that changed from
// those that did not.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "routine.h"

struct RoutineDigest {
    ConversionRoutine* entry;
    const char* digest;  // SHA-256, hexadecimal
};

// The digests of the routines this program links: generated for each program that lists them
// (add_routine_digests, digests.cmake).
std::span<const RoutineDigest> program_digests();

// The routine's digest in the program's list, or none.
inline std::optional<std::string> digest_of(std::span<const RoutineDigest> digests, const Routine& routine) {
    for (const RoutineDigest& d : digests)
        if (d.entry == routine.entry) return std::string(d.digest);
    return std::nullopt;
}
