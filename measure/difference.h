// Figures that add up: a routine timed by difference, as lamps-stats ranks it.
//
// The report's figure is the ticks of a loop of two calls less those of an empty loop whose
// counter is a chain through memory. On an out-of-order core the two do not add: the calls run
// beside the counter's chain, and what the subtraction leaves is only the part of their work
// that did not fit beside it (on a Zen 5, two calls that only return: 0.8 ticks, against about
// 6 when timed alone). Here each figure comes from loops of the same shape that differ only in
// how many copies of the report's iteration their body holds: the ticks of a loop of many
// copies less those of a loop of few, over the iterations between them. The counter, its
// branch and the serialised reads are the same in both and cancel, whatever runs beside what.
//
// Two figures, each in ticks per iteration of two calls, the report's unit:
// - throughput: the report's iteration as it is, the two values into one buffer, each
//   call free to overlap the others;
// - latency: each call's value made from the text the call before it wrote, so that it cannot
//   start before that text is there. The value of call k of a loop is the XOR of the previous
//   text's eight 4-byte groups (all 32 digits: the text whole, not only the part a routine
//   writes first) and latency_key_step * k: a Weyl sequence, so every routine sees values spread
//   over all 32 bits, the same sequence for every routine that converts right.
//
// Each loop's counter is ebx (a register every routine preserves), not memory, so no chain runs
// through the skeleton; the latency key is esi. Every loop head starts a 64-byte line, and each
// instance of the loops starts a 4096-byte page, as the report's do (measure.h).
#pragma once

#include <cstdint>

#include "convert.h"
#include "platform.h"

// The copies follow one another as the report's iteration follows itself, nothing between them.
// (Each copy started on a 64-byte line, with the assembler's jump over the filler, the pairs of
// more rows disagreed on a Zen 5, not fewer: the latency of 16 rows of 43, against 10 packed.)
//
// Copies of the report's iteration (two calls) in each loop's body, fewest first. The figure is
// the difference of the outer two; each inner pair gives the figure again, and where the two
// pairs disagree the costs do not add. Fewer than four copies run faster on some cores than the
// same copies among more code: on a Zen 5 the latency of the table routines was a third lower
// in loops of one or two copies (Tessivane 25 ticks an iteration, against 36 from four copies
// to sixteen, three between), the vector routines' no different. The loops start where the cost
// of a copy has settled.
#define DIFFERENCE_UNROLL_0 4
#define DIFFERENCE_UNROLL_1 8
#define DIFFERENCE_UNROLL_2 16
inline constexpr int difference_loops = 3;
inline constexpr int difference_unrolls[difference_loops] = {DIFFERENCE_UNROLL_0, DIFFERENCE_UNROLL_1,
                                                             DIFFERENCE_UNROLL_2};

// The text the loops by difference write, a buffer of their own that starts a page, so that its
// place in its page is the same in every build: the report's shared buffer lies wherever the
// program's other data put it, and the latency of some rows moved with it (BIN$ by 9 % on a
// Zen 5, its buffer 0x500 or 0x080 into its page, nothing else changed). The report program
// does not link it.
alignas(4096) inline BinaryText difference_output{};

// The step of the latency loops' key, 2^32 over the golden ratio: consecutive keys fall far apart.
inline constexpr std::uint32_t latency_key_step = 0x9E3779B9u;

// What one run of a routine's loops found: each loop's ticks, from its opening timestamp to its
// closing one, and the trips each loop made (each trip runs its body once).
struct LoopTicks {
    std::int64_t ticks[difference_loops];
    std::int32_t trips;
};

// The loops' own state, static as the measurement's is: the asm addresses it directly.
namespace difference_state {
inline std::int32_t trips;
// Opening and closing timestamp of each loop, low word first.
inline std::uint64_t stamps[difference_loops][2];
}  // namespace difference_state

// push of a symbol's 32-bit address as its bytes (clang's assembler reads `push offset symbol`
// as a 16-bit push), as measure.h spells it.
#define DIFFERENCE_PUSH_ADDRESS(operand) ".byte 0x68\n\t.long %c[" operand "]\n\t"

// A serialised timestamp into stamps[loop][end]: CPUID (EAX = 0), RDTSC, stored.
#define DIFFERENCE_STAMP(loop, end)                                                            \
    "xor eax, eax\n\t"                                                                          \
    "cpuid\n\t"                                                                                \
    "rdtsc\n\t"                                                                                \
    "mov dword ptr [%P[stamps]+" #loop "*16+" #end "*8], eax\n\t"                               \
    "mov dword ptr [%P[stamps]+" #loop "*16+" #end "*8+4], edx\n\t"

// One loop: the opening timestamp, CPUID again so that nothing of the loop starts before it,
// the counter (and the latency key) set, `copies` bodies a trip, the closing timestamp.
#define DIFFERENCE_LOOP(loop, copies, body, start)                                              \
    DIFFERENCE_STAMP(loop, 0)                                                                    \
    "xor eax, eax\n\t"                                                                          \
    "cpuid\n\t"                                                                                \
    "mov ebx, dword ptr %[trips]\n\t"                                                           \
    start                                                                                       \
    ".p2align 6\n"                                                                              \
    ".Ltrip" #loop "%=:\n\t"                                                                    \
    ".rept " #copies "\n\t"                                                                     \
    body                                                                                        \
    ".endr\n\t"                                                                                 \
    "dec ebx\n\t"                                                                               \
    "jnz .Ltrip" #loop "%=\n\t"                                                                 \
    DIFFERENCE_STAMP(loop, 1)

// The copies' counts reach the # of DIFFERENCE_LOOP through one more macro, which expands them.
#define DIFFERENCE_LOOP_OF(loop, copies, body, start) DIFFERENCE_LOOP(loop, copies, body, start)
#define DIFFERENCE_LOOPS(body, start)                                                          \
    DIFFERENCE_LOOP_OF(0, DIFFERENCE_UNROLL_0, body, start)                                     \
    DIFFERENCE_LOOP_OF(1, DIFFERENCE_UNROLL_1, body, start)                                     \
    DIFFERENCE_LOOP_OF(2, DIFFERENCE_UNROLL_2, body, start)                                     \
    "emms" /* the x87 registers empty again after an MMX routine, as after the report's loops */

// CPUID and the routines; the MMX registers are the x87 registers.
#define DIFFERENCE_CLOBBERS                                                                    \
    "eax", "ebx", "ecx", "edx", "esi", "edi", "cc", "memory", "st", "st(1)", "st(2)", "st(3)",  \
        "st(4)", "st(5)", "st(6)", "st(7)"

// The report's iteration: each value pushed, then the buffer, as the report's loop does.
#define THROUGHPUT_BODY                                                                        \
    DIFFERENCE_PUSH_ADDRESS("out")                                                              \
    "push %[value_1]\n\t"                                                                       \
    "call %P[routine]\n\t"                                                                      \
    DIFFERENCE_PUSH_ADDRESS("out")                                                              \
    "push %[value_2]\n\t"                                                                       \
    "call %P[routine]\n\t"

// One chained call: the previous text's eight groups XORed in a tree (every load waits for the
// previous call's stores; four XORs deep), the key XORed in, the key stepped, the call.
#define LATENCY_CALL                                                                           \
    "mov eax, dword ptr [%P[out]]\n\t"                                                          \
    "xor eax, dword ptr [%P[out]+4]\n\t"                                                        \
    "mov ecx, dword ptr [%P[out]+8]\n\t"                                                        \
    "xor ecx, dword ptr [%P[out]+12]\n\t"                                                       \
    "mov edx, dword ptr [%P[out]+16]\n\t"                                                       \
    "xor edx, dword ptr [%P[out]+20]\n\t"                                                       \
    "mov edi, dword ptr [%P[out]+24]\n\t"                                                       \
    "xor edi, dword ptr [%P[out]+28]\n\t"                                                       \
    "xor eax, ecx\n\t"                                                                          \
    "xor edx, edi\n\t"                                                                          \
    "xor eax, esi\n\t"                                                                          \
    "xor eax, edx\n\t"                                                                          \
    "add esi, %[key_step]\n\t"                                                                  \
    DIFFERENCE_PUSH_ADDRESS("out")                                                              \
    "push eax\n\t"                                                                              \
    "call %P[routine]\n\t"

#define LATENCY_BODY LATENCY_CALL LATENCY_CALL

// Ticks of each loop of the last run, and the trips they made.
inline LoopTicks last_loop_ticks() {
    LoopTicks result{};
    for (int loop = 0; loop < difference_loops; ++loop)
        result.ticks[loop] = static_cast<std::int64_t>(difference_state::stamps[loop][1] -
                                                       difference_state::stamps[loop][0]);
    result.trips = difference_state::trips;
    return result;
}

// The throughput loops of Routine, `trips` trips each (at least 1), at high priority.
template <ConversionRoutine* Routine>
__attribute__((noinline, aligned(4096))) LoopTicks measure_throughput(std::int32_t trips) {
    difference_state::trips = trips;
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    asm volatile(DIFFERENCE_LOOPS(THROUGHPUT_BODY, "")
                 : "=m"(difference_state::stamps)
                 : [stamps] "i"(&difference_state::stamps), [trips] "m"(difference_state::trips),
                   [routine] "i"(Routine), [out] "i"(&difference_output), [value_1] "i"(benchmark_value_1),
                   [value_2] "i"(benchmark_value_2)
                 : DIFFERENCE_CLOBBERS);
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    return last_loop_ticks();
}

// The latency loops of Routine, `trips` trips each (at least 1), at high priority. Each loop's
// key starts at 0.
template <ConversionRoutine* Routine>
__attribute__((noinline, aligned(4096))) LoopTicks measure_latency(std::int32_t trips) {
    difference_state::trips = trips;
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    asm volatile(DIFFERENCE_LOOPS(LATENCY_BODY, "xor esi, esi\n\t")
                 : "=m"(difference_state::stamps)
                 : [stamps] "i"(&difference_state::stamps), [trips] "m"(difference_state::trips),
                   [routine] "i"(Routine), [out] "i"(&difference_output), [key_step] "i"(latency_key_step)
                 : DIFFERENCE_CLOBBERS);
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    return last_loop_ticks();
}

#undef LATENCY_BODY
#undef LATENCY_CALL
#undef THROUGHPUT_BODY
#undef DIFFERENCE_CLOBBERS
#undef DIFFERENCE_LOOPS
#undef DIFFERENCE_LOOP_OF
#undef DIFFERENCE_LOOP
#undef DIFFERENCE_STAMP
#undef DIFFERENCE_PUSH_ADDRESS
