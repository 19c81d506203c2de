// Runs a piece of the driver with standard output sent to a temporary file, and returns the
// bytes it wrote there.
#pragma once

#include <cstdio>
#include <string>

#include <unistd.h>

template <class Action>
std::string captured_output(Action action) {
    std::fflush(stdout);
    std::FILE* file = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    action();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string bytes;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) bytes += static_cast<char>(c);
    std::fclose(file);
    return bytes;
}
