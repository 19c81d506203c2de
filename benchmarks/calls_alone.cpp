// Two calls of a routine that only returns (floorCall), timed alone and by difference, with
// loops of their own: the cross-check of lamps-stats' figure for the same row, which comes from
// other loops (4, 8 and 16 copies, beside every other row). Loops of one and of five copies of
// the report's iteration, a counter in a register, each loop's ticks between serialised reads;
// per round, the least of three runs of each, and the figure (five less one, over four
// iterations a trip); the 10th percentile and the median over the rounds, in ticks per
// iteration of two calls, as JSON on one line.
//
//   calls-alone [--cpu K] [--rounds N]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "host.h"
#include "platform.h"

extern "C" {
CONVERSION_ROUTINE(floorCall);
}

namespace {

std::int32_t trips;
std::uint64_t opened, closed;

#define PUSH_ADDRESS(operand) ".byte 0x68\n\t.long %c[" operand "]\n\t"

template <int Copies>
__attribute__((noinline, aligned(4096))) std::uint64_t loop_ticks() {
    asm volatile(
        "xor eax, eax\n\t"
        "cpuid\n\t"
        "rdtsc\n\t"
        "mov dword ptr [%P[opened]], eax\n\t"
        "mov dword ptr [%P[opened]+4], edx\n\t"
        "xor eax, eax\n\t"
        "cpuid\n\t"
        "mov ebx, dword ptr %[trips]\n\t"
        ".p2align 6\n"
        ".Ltrip%=:\n\t"
        ".rept %c[copies]\n\t" PUSH_ADDRESS("out") "push %[value_1]\n\t"
        "call %P[routine]\n\t" PUSH_ADDRESS("out") "push %[value_2]\n\t"
        "call %P[routine]\n\t"
        ".endr\n\t"
        "dec ebx\n\t"
        "jnz .Ltrip%=\n\t"
        "xor eax, eax\n\t"
        "cpuid\n\t"
        "rdtsc\n\t"
        "mov dword ptr [%P[closed]], eax\n\t"
        "mov dword ptr [%P[closed]+4], edx"
        : "=m"(opened), "=m"(closed)
        : [opened] "i"(&opened), [closed] "i"(&closed), [trips] "m"(trips), [copies] "i"(Copies),
          [routine] "i"(floorCall), [out] "i"(&shared_output), [value_1] "i"(benchmark_value_1),
          [value_2] "i"(benchmark_value_2)
        : "eax", "ebx", "ecx", "edx", "esi", "edi", "cc", "memory");
    return closed - opened;
}

template <int Copies>
double least_of_three() {
    std::uint64_t least = loop_ticks<Copies>();
    for (int i = 0; i < 2; ++i) least = std::min(least, loop_ticks<Copies>());
    return static_cast<double>(least);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const double place = p * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(place);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (place - static_cast<double>(below));
}

int usage(const char* problem) {
    std::fprintf(stderr, "calls-alone: %s (usage: calls-alone [--cpu K] [--rounds N])\n", problem);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int cpu = current_cpu();
    int rounds = 41;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if ((option != "--cpu" && option != "--rounds") || i + 1 == argc) return usage("unknown option or no value");
        char* end = nullptr;
        const long value = std::strtol(argv[++i], &end, 10);
        if (*end != 0 || value < (option == "--cpu" ? 0 : 1) || value > 10'000) return usage("not a count");
        (option == "--cpu" ? cpu : rounds) = static_cast<int>(value);
    }
    if (auto problem = pin_to_cpu(cpu)) return usage(problem->c_str());
    trips = 100'000;  // the loop of five copies: about 3,000,000 ticks
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    least_of_three<5>();  // the core up to speed
    std::vector<double> figures;
    for (int round = 0; round < rounds; ++round) {
        const double one = least_of_three<1>(), five = least_of_three<5>();
        figures.push_back((five - one) / (4.0 * trips));
    }
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    std::printf("{\"row\": \"floorCall\", \"cpu\": %d, \"rounds\": %d, \"trips\": %d, \"p10\": %.4f, \"median\": %.4f}\n",
                cpu, rounds, static_cast<int>(trips), percentile(figures, 0.1), percentile(figures, 0.5));
    return 0;
}
