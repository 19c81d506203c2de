// What the tests of the routines share: the records they run (the ten and the contenders'
// tables, from the registry), a call that leaves the x87 unit as the tests' own code needs it,
// and a look at the x87 tag word.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "routine.h"

// A record as a test's name prints it.
inline void PrintTo(const Routine& routine, std::ostream* out) { *out << routine.name; }

// The case name of a routine's record: its name with every character that is no letter or
// digit as '_' (BIN$ is BIN_).
inline std::string case_name(const testing::TestParamInfo<Routine>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9')) c = '_';
    return name;
}

// The records of the given tables, in their order.
template <class Record>
std::vector<Routine> records_of(std::initializer_list<std::span<const Record>> tables) {
    std::vector<Routine> records;
    for (const auto table : tables) records.insert(records.end(), table.begin(), table.end());
    return records;
}

// Calls the routine, then clears the MMX state that QwordMmx leaves in use: the tests' own
// code may use the x87 unit (a 32-bit double is an x87 value).
inline void call_routine(ConversionRoutine* routine, std::uint32_t value, BinaryText* out) {
    routine(value, out);
    asm volatile("emms");
}

// The x87 tag word: 0xFFFF when every register is empty, as it must be between statements.
inline std::uint16_t x87_tag_word() {
    struct {
        std::uint32_t control, status, tags, rest[4];
    } environment;
    // FNSTENV masks every exception; FLDENV puts the control word back.
    asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(environment));
    return static_cast<std::uint16_t>(environment.tags);
}
