// The cycle measurement, shared by the report and the statistics program: a routine's empty
// and timed loops, serialised, at high priority, of the report's 10,000,000 iterations
// (run_timed_loops) or of a count of the caller's (run_counted_loops); the sample they give,
// and the report's figure rounded from it on the x87 unit.
//
// The figures count time-stamp-counter ticks. The counter runs at a fixed rate on every x86 of
// the last fifteen years, which need not be the rate the core runs at just then: where the core
// changes speed, or a virtual machine shares its host, a whole run's figures rise or fall
// together. Compare routines within one run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert.h"
#include "platform.h"

inline constexpr std::int32_t report_iterations = 10'000'000;

// The four serialised timestamps of one measurement: t0 and t1 around the empty loop, t2 and
// t3 around the timed loop.
struct LoopTimestamps {
    std::uint64_t t0, t1, t2, t3;
};
// The asm block stores them at these offsets, low word first.
static_assert(offsetof(LoopTimestamps, t1) == 8 && offsetof(LoopTimestamps, t2) == 16 &&
              offsetof(LoopTimestamps, t3) == 24);

// The measurement's own state, static as the method has it: the loops address it directly.
// Callers take the Sample that a measurement returns; only the measurement's own tests look
// in here. The counter lives in memory: both loops decrement it there, so the empty loop costs
// what the timed loop's own skeleton costs.
namespace measurement_state {
inline std::int32_t loop_count;
inline std::uint32_t iteration_counter;
inline LoopTimestamps loop_timestamps;
}  // namespace measurement_state

// What one measurement found: the ticks of the timed loop less those of the empty loop, the
// iterations they cover, and the empty loop's own ticks. The report rounds the first over the
// second to whole ticks on the x87 unit (measure_cycles); the statistics program keeps its
// decimals (ticks_per_iteration), and can take the least empty loop of many samples instead
// of each sample's own.
struct Sample {
    std::int64_t ticks;
    std::int32_t iterations;
    std::int64_t empty_ticks = 0;
};

// The timed loop's ticks less the empty loop's: (t3 - t2) - (t1 - t0), modulo 2^64, read as
// signed. Negative when the empty loop happened to cost more.
inline std::int64_t measured_total(const LoopTimestamps& t) {
    return static_cast<std::int64_t>((t.t3 - t.t2) - (t.t1 - t.t0));
}

// The empty loop's ticks: t1 - t0, modulo 2^64.
inline std::int64_t empty_loop_ticks(const LoopTimestamps& t) { return static_cast<std::int64_t>(t.t1 - t.t0); }

// The sample of the measurement's last timestamps, over the count it ran.
inline Sample last_sample() {
    const LoopTimestamps& t = measurement_state::loop_timestamps;
    return {measured_total(t), measurement_state::loop_count, empty_loop_ticks(t)};
}

// The sample's quotient before rounding: the fastest routines sit at a few ticks, where an
// integer hides the differences.
inline double ticks_per_iteration(const Sample& sample) {
    return static_cast<double>(sample.ticks) / sample.iterations;
}

// total / loop_count on the x87 unit after FINIT (all exceptions masked, round to nearest
// even, 64-bit significand), rounded to a 64-bit integer; returns its low 32 bits. FINIT also
// empties the register tags an MMX routine left in use.
inline std::int32_t cycles_per_iteration(std::int64_t total, std::int32_t count) {
    std::int64_t quotient;
    asm volatile(
        "finit\n\t"
        "fild qword ptr %[total]\n\t"
        "fidiv dword ptr %[count]\n\t"
        "fistp qword ptr %[quotient]"
        : [quotient] "=m"(quotient)
        : [total] "m"(total), [count] "m"(count)
        : "st");
    return static_cast<std::int32_t>(quotient);
}

// push of a symbol's 32-bit address, an "i" operand, spelled as its bytes (opcode 0x68 and the
// address): clang's assembler reads `push offset symbol` as a 16-bit push.
#define PUSH_ADDRESS(operand) ".byte 0x68\n\t.long %c[" operand "]\n\t"

// Both loops of one measurement of Routine, at high priority, into the timestamps of the
// measurement's state. They are one asm block: every timestamp read follows CPUID (EAX = 0),
// so does each counter reload, and each loop head starts a 64-byte line, so that each loop
// (the timed one is 38 bytes) lies within one line. Each instance starts a 4096-byte page, as
// each routine source does (asm.h), so that where a loop and its routine sit relative to each
// other is the same in every build and program, whatever code comes before them. The timed
// loop calls the routine directly by its address. The opening timestamp of each loop waits in
// esi:edi (CPUID does not touch them, the routines preserve them) and both are stored after
// the closing one, so each timed interval holds the same two register moves and no store of a
// timestamp. EMMS after the last read empties the x87 registers that an MMX routine left in
// use: every call that follows expects them empty.
// RELOAD sets the iteration counter; it stands in both timed intervals alike, so its cost
// cancels with the rest of the skeleton's.
#define TIMED_LOOPS(RELOAD)                                                                    \
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);                                \
    asm volatile(                                                                              \
        "xor eax, eax\n\t"                                                                      \
        "cpuid\n\t"                                                                            \
        "rdtsc\n\t" /* t0 */                                                                    \
        "mov esi, eax\n\t"                                                                      \
        "mov edi, edx\n\t"                                                                      \
        RELOAD                                                                                 \
        "xor eax, eax\n\t"                                                                      \
        "cpuid\n\t"                                                                            \
        ".p2align 6\n"                                                                          \
        ".Lempty_loop%=:\n\t"                                                                   \
        "dec dword ptr %[counter]\n\t"                                                          \
        "jnz .Lempty_loop%=\n\t"                                                                \
        "xor eax, eax\n\t"                                                                      \
        "cpuid\n\t"                                                                            \
        "rdtsc\n\t" /* t1 */                                                                    \
        "mov dword ptr [%P[stamps]+0], esi\n\t"                                                 \
        "mov dword ptr [%P[stamps]+4], edi\n\t"                                                 \
        "mov dword ptr [%P[stamps]+8], eax\n\t"                                                 \
        "mov dword ptr [%P[stamps]+12], edx\n\t"                                                \
        "xor eax, eax\n\t"                                                                      \
        "cpuid\n\t"                                                                            \
        "rdtsc\n\t" /* t2 */                                                                    \
        "mov esi, eax\n\t"                                                                      \
        "mov edi, edx\n\t"                                                                      \
        RELOAD                                                                                 \
        "xor eax, eax\n\t"                                                                      \
        "cpuid\n\t"                                                                            \
        ".p2align 6\n"                                                                          \
        ".Ltimed_loop%=:\n\t"                                                                   \
        PUSH_ADDRESS("out")                                                                    \
        "push %[value_1]\n\t"                                                                   \
        "call %P[routine]\n\t"                                                                  \
        PUSH_ADDRESS("out")                                                                    \
        "push %[value_2]\n\t"                                                                   \
        "call %P[routine]\n\t"                                                                  \
        "dec dword ptr %[counter]\n\t"                                                          \
        "jnz .Ltimed_loop%=\n\t"                                                                \
        "xor eax, eax\n\t"                                                                      \
        "cpuid\n\t"                                                                            \
        "rdtsc\n\t" /* t3 */                                                                    \
        "emms\n\t"                                                                             \
        "mov dword ptr [%P[stamps]+16], esi\n\t"                                                \
        "mov dword ptr [%P[stamps]+20], edi\n\t"                                                \
        "mov dword ptr [%P[stamps]+24], eax\n\t"                                                \
        "mov dword ptr [%P[stamps]+28], edx"                                                    \
        : [counter] "+m"(measurement_state::iteration_counter),                                \
          "=m"(measurement_state::loop_timestamps)                                             \
        : [stamps] "i"(&measurement_state::loop_timestamps), [iterations] "i"(report_iterations),     \
          [count] "m"(measurement_state::loop_count), [routine] "i"(Routine),                  \
          [out] "i"(&shared_output), [value_1] "i"(benchmark_value_1),                         \
          [value_2] "i"(benchmark_value_2)                                                     \
        /* CPUID and the routines; the MMX registers are the x87 registers. */                 \
        : "eax", "ebx", "ecx", "edx", "esi", "edi", "cc", "memory",                            \
          "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");               \
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS)

// The report's loops: 10,000,000 iterations, the count an immediate of each reload.
template <ConversionRoutine* Routine>
__attribute__((noinline, aligned(4096))) void run_timed_loops() {
    TIMED_LOOPS("mov dword ptr %[counter], %[iterations]\n\t");
}

// The same loops with the count of the measurement's state (loop_count), for samples sized to
// their routine: one load more in each interval.
template <ConversionRoutine* Routine>
__attribute__((noinline, aligned(4096))) void run_counted_loops() {
    TIMED_LOOPS("mov eax, dword ptr %[count]\n\t"
                "mov dword ptr %[counter], eax\n\t");
}

#undef TIMED_LOOPS
#undef PUSH_ADDRESS

// One measurement of Routine in the report's loops: the loop count set, both loops run, their
// sample. Inlined into measure_cycles, so that the report's frames run from the routine through
// run_timed_loops and measure_cycles to the start procedure.
template <ConversionRoutine* Routine>
__attribute__((always_inline)) inline Sample report_sample() {
    measurement_state::loop_count = report_iterations;
    run_timed_loops<Routine>();
    return last_sample();
}

// The report's figure: cycles of one loop iteration of two calls of Routine, less the cost of
// the empty loop, rounded on the x87 unit.
template <ConversionRoutine* Routine>
__attribute__((noinline)) std::int32_t measure_cycles() {
    const Sample sample = report_sample<Routine>();
    return cycles_per_iteration(sample.ticks, sample.iterations);
}

// One measurement of Routine over `count` iterations (at least 1): the report's own loops
// where count is theirs, else the same loops with the count read from the measurement's state.
// Each routine's instance is a function of its own, which its record points to (registry).
template <ConversionRoutine* Routine>
__attribute__((noinline)) Sample measure_sample(std::int32_t count) {
    if (count == report_iterations) return report_sample<Routine>();
    measurement_state::loop_count = count;
    run_counted_loops<Routine>();
    return last_sample();
}
