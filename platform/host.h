// What the statistics program needs of the machine and the system to run: pinning to one CPU
// and the CPU it runs on (pinning.cpp); the system's name and version, its CPUs and whether
// standard error is a terminal (system.cpp); the time (utc_time.cpp). Undoing what a signal
// that ends the process would leave is ending_signal.h's.
#pragma once

#include <ctime>
#include <optional>
#include <string>

// ---- Pinning (pinning.cpp) -------------------------------------------------------------------

// The CPU the calling thread runs on now.
int current_cpu();

// Pins the process's one thread to the CPU: none on success, else why not ("no such CPU: this
// machine has CPUs 0 to 15", "not allowed for this process (allowed: 0-1)", or what the system
// said when it refused).
std::optional<std::string> pin_to_cpu(int cpu);

// ---- The system (system.cpp) -----------------------------------------------------------------

bool stderr_is_terminal();

// The operating system and its version: "Linux" and the kernel's release ("6.1.0-18-amd64");
// "Windows" and major.minor.build ("10.0.19045", as the system itself tells it, not as the
// compatibility layer shows an unmanifested program). Wine says it is Windows; where it is
// Wine, `wine` holds Wine's version and the system beneath it ("8.0 on Linux 6.1.0-18-amd64").
struct OperatingSystem {
    std::string name;
    std::string version;
    std::optional<std::string> wine;
};
OperatingSystem operating_system();

// The logical CPUs the system has online (0 where it does not say). Where Linux's count cannot
// be read (no /sys or /proc, as in a bare chroot), the C library's fallback counts the CPUs the
// process may run on: call it before pinning.
int logical_cpus();

// ---- Time (utc_time.cpp) ---------------------------------------------------------------------

// A time in UTC, as ISO 8601: "2026-12-18T17:40:00Z".
std::string utc_text(std::time_t time);

// Now, as utc_text writes it.
std::string utc_now();
