// What a program would call instead of a conversion routine of its own, wrapped as one, and
// their records.

#include <bitset>
#include <charconv>
#include <cstring>
#include <string>

#include "contenders.h"

extern "C" {

void __attribute__((stdcall)) library_bitset(std::uint32_t value, BinaryText* out) {
    const std::string text = std::bitset<32>(value).to_string();
    std::memcpy(out->text, text.data(), 32);
    out->text[32] = 0;
}

// to_chars writes no leading zeros: the digits go to the end of the text, zeros before them.
// Thirty-two places always hold them, so it cannot fail.
void __attribute__((stdcall)) library_to_chars(std::uint32_t value, BinaryText* out) {
    char digits[32];
    const std::size_t length = std::to_chars(digits, digits + sizeof digits, value, 2).ptr - digits;
    std::memset(out->text, '0', 32 - length);
    std::memcpy(out->text + 32 - length, digits, length);
    out->text[32] = 0;
}

}  // extern "C"

namespace {

// Their code is the library's: no span, so no footprint and no LAMPs.
constexpr TimedRoutine library_calls[] = {
    timed<library_bitset>({.name = "bitset", .family = "library", .code = CodeSpan::unknown()}),
    timed<library_to_chars>({.name = "to_chars", .family = "library", .code = CodeSpan::unknown()}),
};

}  // namespace

std::span<const TimedRoutine> library_routines() { return library_calls; }
