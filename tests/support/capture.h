// Runs a piece of the driver with standard output sent to a temporary file, and returns the
// bytes it wrote there.
#pragma once

#include <cstdio>
#include <string>

#ifdef _WIN32

#include <windows.h>

// The driver writes through WriteFile(GetStdHandle(STD_OUTPUT_HANDLE)), fetched anew for each
// text, so the standard output handle is pointed at the file for the action.
template <class Action>
std::string captured_output(Action action) {
    std::fflush(stdout);
    char directory[MAX_PATH];
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, directory);
    GetTempFileNameA(directory, "out", 0, path);
    const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    action();
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    std::string bytes;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char block[4096];
    for (DWORD count; ReadFile(file, block, sizeof block, &count, nullptr) && count > 0;)
        bytes.append(block, count);
    CloseHandle(file);
    return bytes;
}

#else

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

#endif
