// What the statistics program needs of the system to run: pinning to one CPU, the CPU it runs
// on, whether standard error is a terminal, and the time.
#pragma once

#include <optional>
#include <string>

// The CPU the calling thread runs on now.
int current_cpu();

// Pins the process's one thread to the CPU: none on success, else why not ("no such CPU: this
// machine has CPUs 0 to 15", "not allowed for this process (allowed: 0-1)", or what the system
// said when it refused).
std::optional<std::string> pin_to_cpu(int cpu);

bool stderr_is_terminal();

// Now, in UTC, as ISO 8601: "2026-12-18T17:40:00Z".
std::string utc_now();
