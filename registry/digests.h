// The digest of each routine's bytes, as the build reads them from the object files a program
// links (digests.cmake): the routine's machine code before linking, with its relocations by
// symbol, the read-only data of its source and of the sources whose tables it reads. It stays
// the same from one build to the next while none of those bytes change, wherever the linker
// puts the routine and its tables, so that two saved runs tell the routines that changed from
// those that did not. Beside each digest, the routine's symbol, which the build read with it.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "routine.h"

struct RoutineDigest {
    ConversionRoutine* entry;
    const char* symbol;  // the routine's C name, as its source and an ELF symbol table give it
    const char* digest;  // SHA-256, hexadecimal
};

// The digests of the routines this program links: generated for each program that lists them
// (add_routine_digests, digests.cmake).
std::span<const RoutineDigest> program_digests();

// The routine's line in the program's list, or none.
inline const RoutineDigest* digest_line(std::span<const RoutineDigest> digests, const Routine& routine) {
    for (const RoutineDigest& d : digests)
        if (d.entry == routine.entry) return &d;
    return nullptr;
}

// The routine's digest in the program's list, or none.
inline std::optional<std::string> digest_of(std::span<const RoutineDigest> digests, const Routine& routine) {
    const RoutineDigest* line = digest_line(digests, routine);
    return line ? std::optional<std::string>(line->digest) : std::nullopt;
}

// The routine's symbol in the program's list, or none.
inline std::optional<std::string> symbol_of(std::span<const RoutineDigest> digests, const Routine& routine) {
    const RoutineDigest* line = digest_line(digests, routine);
    return line ? std::optional<std::string>(line->symbol) : std::nullopt;
}
