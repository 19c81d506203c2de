// The calling contract's values, in one place for every checker that calls a routine on it:
// lamps-stats' shim (call_shim.S, contract.cpp), the bare machine's check (tests/bare) and the
// tests. Freestanding: plain defines for the assembly, and for C++ (hosted or not, as the bare
// image is) the sequence that makes a call's junk and the lists that need an array.
#pragma once

// What a call is given, the first call of a checker: the callee-saved ebx, esi, edi and ebp
// must come back unchanged; eax, ecx and edx hold junk, so a routine cannot rely on what they
// held. Every later call gets values of its own, from next_random seeded with JUNK_SEED, so
// that a failure names the same values on every run and a routine cannot recognise the checker.
#define KNOWN_EBX 0x6B0C3A51
#define KNOWN_ESI 0x5E1D2C97
#define KNOWN_EDI 0xD1E4F00D
#define KNOWN_EBP 0xB9A8C7E6
#define JUNK_EAX 0x8BADF00D
#define JUNK_ECX 0xFEEDFACE
#define JUNK_EDX 0xC0FFEE11
#define JUNK_SEED 0x9E3779B9

// The flags a routine is given junk in: CF, PF, AF, ZF, SF and OF. The direction, trap and
// alignment-check flags are clear on entry; FLAGS_CLEAR is every flag clear (bit 1 is always
// set).
#define JUNK_FLAGS_MASK 0x8D5
#define FLAGS_CLEAR 0x2

// The layout of what a call is given (CallGiven), which a shim loads before the call.
#define GIVEN_KNOWN 0       // ebx, esi, edi, ebp
#define GIVEN_JUNK 16       // eax, ecx, edx
#define GIVEN_FLAGS 28      // the flags, junk in JUNK_FLAGS_MASK
#define GIVEN_BELOW 32      // the word that fills the stack below the return address
#define GIVEN_VECTORS 48    // 128 bytes: xmm0-7; mm0-7 take the first 64, k0-7 the first 16
#define GIVEN_SIZE 176

// The word every guard word above the routine's arguments holds; a routine must leave them
// alone.
#define STACK_GUARD_WORD 0x6A6A6A6A

// The text's places: these offsets past a 64-byte boundary, in turn (63: a text across two
// lines). The bytes around it hold TEXT_FILL, or TEXT_FILL_OTHER on every other call where a
// checker alternates them: neither a digit nor zero, so every byte a routine writes shows.
#define TEXT_OFFSETS 0, 1, 17, 63
#define TEXT_FILL 0xA5
#define TEXT_FILL_OTHER 0x5A

// The caller's control bits, which a routine must put back: the x87 control word's rounding,
// precision and exception masks (the reserved bits aside), and MXCSR's masks, rounding, flush to
// zero and denormals are zero (the exception flags below them are anyone's to raise).
#define X87_CONTROL_BITS 0x1F3F
#define MXCSR_CONTROL_BITS 0xFFC0

// XINUSE bits of the upper vector halves: of ymm (2), of zmm (6), zmm16-31 (7). VZEROUPPER
// clears them.
#define UPPER_HALVES 0xC4

// The values lamps-stats' checker converts (verification_values, contract.h): these, each
// single bit and its complement, each single nibble and its complement, then
// VERIFICATION_RANDOM_VALUES of next_random from VERIFICATION_SEED.
#define VERIFICATION_FIXED_VALUES                                                                  \
    0xF700FF00, 0x08FF00FF, 0x23FC03FC, 0xAAAAAAAA, 0x00000000, 0xFFFFFFFF, 0xF83E0FF0, 0x0F83E0FF
#define VERIFICATION_RANDOM_VALUES 4096
#define VERIFICATION_SEED 0x2545F491

// The bare machine's list (tests/bare/check.cpp), longer since it is the only check of the
// routines neither this machine nor qemu-user can run, and kept as its lines have always named
// its values: these, each single bit set then each clear, each nibble value at each place, then
// BARE_RANDOM_VALUES of a linear congruential sequence from VERIFICATION_SEED.
#define BARE_FIXED_VALUES                                                                          \
    0xF83E0FF0, 0x0F83E0FF, 0, 0xFFFFFFFF, 0x80000000, 1, 0xAAAAAAAA, 0x55555555, 0x12345678,      \
        0x87654321, 0xF700FF00, 0x00FF00FF
#define BARE_RANDOM_VALUES 10000

#ifndef __ASSEMBLER__
#include <cstdint>

inline constexpr int text_offsets[] = {TEXT_OFFSETS};
inline constexpr int text_offset_count = sizeof text_offsets / sizeof *text_offsets;

// xorshift32: a fixed sequence, so a failure names the same value on every run.
constexpr std::uint32_t next_random(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// What a call is given (layout GIVEN_*).
struct alignas(16) CallGiven {
    std::uint32_t known[4];  // ebx, esi, edi, ebp
    std::uint32_t junk[3];   // eax, ecx, edx
    std::uint32_t flags;
    std::uint32_t below;
    std::uint32_t padding[3];  // the vector junk 16-byte aligned
    std::uint32_t vectors[32];
};
static_assert(__builtin_offsetof(CallGiven, junk) == GIVEN_JUNK);
static_assert(__builtin_offsetof(CallGiven, flags) == GIVEN_FLAGS);
static_assert(__builtin_offsetof(CallGiven, below) == GIVEN_BELOW);
static_assert(__builtin_offsetof(CallGiven, vectors) == GIVEN_VECTORS);
static_assert(sizeof(CallGiven) == GIVEN_SIZE);

// The values a checker's next call is given: on its first call the known values and junk
// above and every flag clear, on every later one new values from state (seeded JUNK_SEED);
// the stack's junk and the vector registers' new on every call.
constexpr void next_given(CallGiven& given, std::uint32_t& state, bool first) {
    if (first) {
        const std::uint32_t known[] = {KNOWN_EBX, KNOWN_ESI, KNOWN_EDI, KNOWN_EBP};
        const std::uint32_t junk[] = {JUNK_EAX, JUNK_ECX, JUNK_EDX};
        for (int i = 0; i < 4; ++i) given.known[i] = known[i];
        for (int i = 0; i < 3; ++i) given.junk[i] = junk[i];
        given.flags = FLAGS_CLEAR;
    } else {
        for (std::uint32_t& word : given.known) word = next_random(state);
        for (std::uint32_t& word : given.junk) word = next_random(state);
        given.flags = (next_random(state) & JUNK_FLAGS_MASK) | FLAGS_CLEAR;
    }
    given.below = next_random(state);
    for (std::uint32_t& word : given.vectors) word = next_random(state);
}
#endif
