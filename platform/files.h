// Writing a results file whole or not at all, and writing standard output, as the statistics
// program and the scripts' users expect of a file: no half file, links and devices respected.
#pragma once

#include <optional>
#include <string>

// None when a file can be created in the folder that path names (probed with a temporary file
// that is removed at once), or when path is an existing device or named pipe that can be
// written; else why not. A symbolic link is followed.
std::optional<std::string> check_output_path(const std::string& path);

// Writes the text to a temporary file in path's folder and renames it to path: a reader never
// sees half a file, and a failure leaves no file. A file replaced keeps its permissions; a new
// one has those of any new file. A symbolic link is followed (the file it points to is
// replaced, the link stays); a device or named pipe (/dev/null, a FIFO, NUL) is written in
// place. None on success, else why not.
std::optional<std::string> write_file_whole(const std::string& path, const std::string& text);

// Writes the text to standard output (in binary on Windows, so the bytes are those of a file);
// none on success, else why not. A reader that has gone away (| head -3) is no failure.
std::optional<std::string> write_stdout(const std::string& text);
