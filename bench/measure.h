// The cycle measurement: a calibrated, serialised loop of 10,000,000 iterations per routine.
#pragma once

#include <cstdint>

#include "convert.h"
#include "platform.h"

inline constexpr std::int32_t iterations = 10'000'000;

// Measurement state. The counter lives in memory: both loops decrement it there, so the
// empty loop costs what the timed loop's own skeleton costs.
inline std::int32_t loop_count;
inline std::uint32_t iteration_counter;

// total / loop_count on the x87 unit after FINIT (all exceptions masked, round to nearest
// even, 64-bit significand), rounded to a 64-bit integer; returns its low 32 bits. FINIT also
// empties the register tags an MMX routine left in use.
inline std::int32_t cycles_per_iteration(std::int64_t total, std::int32_t count) {
    std::int64_t quotient;
    asm volatile(
        "finit\n\t"
        "fild %[total]\n\t"
        "fidiv %[count]\n\t"
        "fistp %[quotient]"
        : [quotient] "=m"(quotient)
        : [total] "m"(total), [count] "m"(count)
        : "st");
    return static_cast<std::int32_t>(quotient);
}

// Cycles of one loop iteration of two calls of Routine, less the cost of the empty loop.
// Both loops are one asm block: every timestamp read follows CPUID (EAX = 0), so does each
// counter reload, and each loop head starts on a 16-byte boundary. The timed loop calls the
// routine directly by its address. esi:edi accumulates t0 - t1 - t2 + t3: CPUID does not
// touch it and the routines preserve it.
template <ConversionRoutine* Routine>
__attribute__((noinline)) std::int32_t measure_cycles() {
    loop_count = iterations;
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    std::int64_t total;
    asm volatile(
        "xor eax, eax\n\t"
        "cpuid\n\t"
        "rdtsc\n\t"                     // t0
        "mov esi, eax\n\t"
        "mov edi, edx\n\t"
        "mov %[counter], %[iterations]\n\t"
        "xor eax, eax\n\t"
        "cpuid\n\t"
        ".p2align 4\n"
        "1:\n\t"
        "dec %[counter]\n\t"
        "jnz 1b\n\t"
        "xor eax, eax\n\t"
        "cpuid\n\t"
        "rdtsc\n\t"                     // t1
        "sub esi, eax\n\t"
        "sbb edi, edx\n\t"
        "xor eax, eax\n\t"
        "cpuid\n\t"
        "rdtsc\n\t"                     // t2
        "sub esi, eax\n\t"
        "sbb edi, edx\n\t"
        "mov %[counter], %[iterations]\n\t"
        "xor eax, eax\n\t"
        "cpuid\n\t"
        ".p2align 4\n"
        "2:\n\t"
        "push %[out]\n\t"
        "push %[value_1]\n\t"
        "call %P[routine]\n\t"
        "push %[out]\n\t"
        "push %[value_2]\n\t"
        "call %P[routine]\n\t"
        "dec %[counter]\n\t"
        "jnz 2b\n\t"
        "xor eax, eax\n\t"
        "cpuid\n\t"
        "rdtsc\n\t"                     // t3
        "add eax, esi\n\t"
        "adc edx, edi"
        : "=&A"(total), [counter] "+m"(iteration_counter)
        : [iterations] "i"(iterations), [routine] "i"(Routine), [out] "i"(&shared_output),
          [value_1] "i"(benchmark_value_1), [value_2] "i"(benchmark_value_2)
        // CPUID and the routines; the MMX registers are the x87 registers.
        : "ebx", "ecx", "esi", "edi", "cc", "memory",
          "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    return cycles_per_iteration(total, loop_count);
}
