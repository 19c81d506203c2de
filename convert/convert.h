// The binary text record, the digit tables and the contract of the conversion routines.
#pragma once

#include <cstdint>

// 32 digit characters, most significant bit first, then the zero terminator.
struct BinaryText {
    char text[33];
};

// value, text to fill. stdcall: the routine removes its two arguments (ret 8), preserves
// ebx, esi, edi, ebp and esp, and may change eax, ecx, edx and the flags. contract.h checks it.
using ConversionRoutine = void __attribute__((stdcall))(std::uint32_t value, BinaryText* out);

// The two inputs of every timed loop iteration; the second is the first rotated right by 4.
inline constexpr std::uint32_t benchmark_value_1 = 0xF83E0FF0u;
inline constexpr std::uint32_t benchmark_value_2 = 0x0F83E0FFu;

// Every timed call writes here; nothing reads it.
alignas(64) inline BinaryText shared_output{};

extern "C" {

// 16 entries of 4 characters: entry n is the binary text of n, at byte offset 4n.
extern const char NibbleDigits[64];

// 256 entries of 8 characters: entry b is the binary text of b, at byte offset 8b.
extern const char ByteDigits[2048];

// The run-time copies of ByteDigits that BIN$ and pbin2 each build on their first call: all
// zero until then (the first word tells), never changed afterwards. Written by the routines.
extern char BIN_dollar_digits[2048];
extern char pbin2_digits[2048];

// Declares a routine and its end marker, placed right after its last instruction; the code
// span is the marker's address minus the routine's.
#define CONVERSION_ROUTINE(name) \
    ConversionRoutine name;      \
    extern const unsigned char name##_end[]

// In report order. Their records, with the names the report prints, their footprint rules and
// their traits, are the registry's (the_ten.h).
CONVERSION_ROUTINE(BIN_dollar);
CONVERSION_ROUTINE(pbin2);
CONVERSION_ROUTINE(tsDw2Bin);
CONVERSION_ROUTINE(tsDw2BinKR);
CONVERSION_ROUTINE(Tessivane);
CONVERSION_ROUTINE(BinTolvo);
CONVERSION_ROUTINE(b2aHarnuAt);
CONVERSION_ROUTINE(QwordMmx);
CONVERSION_ROUTINE(dw2binstr);
CONVERSION_ROUTINE(dw2bin_ex);

}  // extern "C"

// Bytes of machine code from the routine's entry to its end marker: two addresses of one
// section, compared as numbers (the routine and its marker are not one C++ object).
inline std::int32_t code_span(ConversionRoutine* routine, const unsigned char* end) {
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(end) -
                                     reinterpret_cast<std::uintptr_t>(routine));
}
