// What lamps-stats needs of the machine and the system beyond the benchmark's own services:
// the CPU's name, pinning to one CPU, whether standard error is a terminal, and writing a
// results file whole or not at all.
#pragma once

#include <optional>
#include <string>

// The CPUID brand string (leaves 0x80000002 to 0x80000004), trimmed; "unknown x86" without.
std::string cpu_brand();

// The CPU the calling thread runs on now.
int current_cpu();

// Pins the process's one thread to the CPU: none on success, else why not ("no such CPU: this
// machine has CPUs 0 to 15", "not allowed for this process (allowed: 0-1)", or what the system
// said when it refused).
std::optional<std::string> pin_to_cpu(int cpu);

bool stderr_is_terminal();

// None when a file can be created in the folder that path names (probed with a temporary file
// that is removed at once), or when path is an existing device or named pipe that can be
// written; else why not. A symbolic link is followed.
std::optional<std::string> check_output_path(const std::string& path);

// Writes the text to a temporary file in path's folder and renames it to path: a reader never
// sees half a file, and a failure leaves no file. A symbolic link is followed (the file it
// points to is replaced, the link stays); a device or named pipe (/dev/null, a FIFO, NUL) is
// written in place. None on success, else why not.
std::optional<std::string> write_file_whole(const std::string& path, const std::string& text);

// Writes the text to standard output (in binary on Windows, so the bytes are those of a file);
// none on success, else why not.
std::optional<std::string> write_stdout(const std::string& text);
