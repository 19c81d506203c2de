// Every conversion routine the project has, for the tests that run them all.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "contender.h"
#include "convert.h"

struct RoutineUnderTest {
    const char* name;
    ConversionRoutine* routine;
    bool writes_terminator;
    std::uint32_t cpu_features = 0;  // what it needs to run (cpu_features.h); the ten need none
};

inline const RoutineUnderTest routines_under_test[] = {
    {"BIN$", BIN_dollar, true},
    {"pbin2", pbin2, true},
    {"tsDw2Bin", tsDw2Bin, true},
    {"tsDw2BinKR", tsDw2BinKR, true},
    {"Tessivane", Tessivane, true},
    {"BinTolvo", BinTolvo, true},
    {"b2aHarnuAt", b2aHarnuAt, true},
    {"QwordMmx", QwordMmx, true},
    {"dw2binstr", dw2binstr, false},
    {"dw2bin_ex", dw2bin_ex, true},
};

// The contenders of the given tables, in their order, as routines under test.
inline std::vector<RoutineUnderTest> contenders_under_test(
    std::initializer_list<std::span<const Contender>> tables) {
    std::vector<RoutineUnderTest> routines;
    for (const auto table : tables)
        for (const Contender& c : table)
            routines.push_back({c.name, c.routine, c.writes_terminator, c.cpu_features});
    return routines;
}

// The plain model every routine must agree with: bit 31 first.
inline std::string reference_text(std::uint32_t value) {
    std::string text(32, '0');
    for (int i = 0; i < 32; ++i) text[i] = static_cast<char>('0' + (value >> (31 - i) & 1));
    return text;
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

// Calls routine(value, out) from assembly with ebx, esi, edi and ebp holding known values, the
// arguments on the stack only (eax, ecx and edx hold junk) and a guard word above them, and
// returns a mask of what the routine did not preserve: 1 ebx, 2 esi, 4 edi, 8 ebp, 16 esp
// (the arguments not removed, or too much removed), 32 the direction flag left set, 64 the
// guard word. Clears the MMX state after the call.
extern "C" std::uint32_t call_preserving(ConversionRoutine* routine, std::uint32_t value,
                                         BinaryText* out);
