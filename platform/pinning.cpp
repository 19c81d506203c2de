// Pinning the process to one CPU, and the CPU it runs on.

#include "host.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sched.h>
#include <unistd.h>
#endif

namespace {

// "0-3,8" from a membership test over CPUs 0 to count - 1.
template <class Member>
std::string cpu_list(int count, Member member) {
    std::string list;
    for (int cpu = 0; cpu < count; ++cpu) {
        if (!member(cpu)) continue;
        // Extends the run while the next CPU is a member too, so CPUs 2, 3 and 4 become "2-4" and
        // a lone 6 stays "6".
        int last = cpu;
        while (last + 1 < count && member(last + 1)) ++last;
        if (!list.empty()) list += ',';
        list += std::to_string(cpu);
        if (last > cpu) list += '-' + std::to_string(last);
        cpu = last;
    }
    return list.empty() ? "none" : list;
}

// Takes a count and names the highest CPU, one less: 16 gives "0 to 15".
std::string no_such_cpu(int count) {
    return "no such CPU: this machine has CPUs 0 to " + std::to_string(count - 1);
}

}  // namespace

#ifdef _WIN32

int current_cpu() { return static_cast<int>(GetCurrentProcessorNumber()); }

std::optional<std::string> pin_to_cpu(int cpu) {
    DWORD_PTR process_mask = 0, system_mask = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask);
    constexpr int mask_bits = 8 * sizeof(DWORD_PTR);
    int count = 0;
    while (count < mask_bits && (system_mask >> count & 1)) ++count;
    // The range tests come first because shifting by a negative number or by the mask's width or
    // more is undefined.
    if (cpu < 0 || cpu >= mask_bits || !(system_mask >> cpu & 1)) return no_such_cpu(count);
    if (!(process_mask >> cpu & 1))
        return "not allowed for this process (allowed: " +
               cpu_list(mask_bits, [&](int c) { return (process_mask >> c & 1) != 0; }) + ")";
    if (!SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu))
        return "the system refused to pin the thread to it (error " +
               std::to_string(GetLastError()) + ")";
    return std::nullopt;
}

#else

int current_cpu() {
    // sched_getcpu gives -1 on failure, which is reported as CPU 0.
    const int cpu = sched_getcpu();
    return cpu < 0 ? 0 : cpu;
}

std::optional<std::string> pin_to_cpu(int cpu) {
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    // Capped at CPU_SETSIZE, since a cpu_set_t has no bits beyond it and cpu indexes one below.
    // The cap also serves as the count where sysconf gives none.
    const int count = configured > 0 && configured <= CPU_SETSIZE ? static_cast<int>(configured) : CPU_SETSIZE;
    if (cpu < 0 || cpu >= count) return no_such_cpu(count);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Asked before pinning so that the message can list the CPUs that would work; the system's own
    // refusal gives only an error text.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && !CPU_ISSET(cpu, &allowed))
        return "not allowed for this process (allowed: " +
               cpu_list(count, [&](int c) { return CPU_ISSET(c, &allowed) != 0; }) + ")";
    // The new set replaces the old one whole, so it is emptied first and holds the one CPU alone.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0)
        return std::string("the system refused to pin the process to it: ") +
               std::strerror(errno);
    return std::nullopt;
}

#endif
