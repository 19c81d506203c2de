// The system services the report program uses, under their Windows names. On Windows these are
// the real kernel32 services and the C runtime's _getch; elsewhere the POSIX layer in posix.cpp
// provides them with the effects the benchmark relies on. What the other programs need of the
// system beyond these is in cpu.h, host.h, files.h and faults.h; the tests' seams in seams.h.
#pragma once

#ifdef _WIN32

#include <windows.h>
#include <conio.h>

#else

#include <cerrno>
#include <cstdint>

using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using HANDLE = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPDWORD = DWORD*;
using LPOVERLAPPED = void*;

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
inline constexpr DWORD HIGH_PRIORITY_CLASS = 0x80;

// Error codes are errno values; the ones the driver tells apart carry their Windows names.
inline constexpr DWORD ERROR_BROKEN_PIPE = EPIPE;  // the reader has gone away
inline constexpr DWORD ERROR_NO_DATA = EPIPE;      // the same, as Windows' pipes say it
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = EPIPE;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

// Handles are file descriptors; GetCurrentProcess is this process.
HANDLE GetStdHandle(DWORD which);
// Fails, with the reason for GetLastError, when the write fails or stops short.
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written, LPOVERLAPPED overlapped);
// The reason of the last failed WriteFile.
DWORD GetLastError();
// The system's text for an error code (from the system only, no inserts), cut to fit the
// buffer; returns its length.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                     LPSTR buffer, DWORD size, void* arguments);
BOOL FlushConsoleInputBuffer(HANDLE input);
HANDLE GetCurrentProcess();
BOOL SetPriorityClass(HANDLE process, DWORD priority_class);
void Sleep(DWORD milliseconds);
[[noreturn]] void ExitProcess(UINT exit_code);
extern "C" int _getch();

#endif

// Whether a failed write's error code (GetLastError) says that its reader has gone away, as
// with | head -3: no failure of the output. Windows says it as ERROR_NO_DATA or
// ERROR_BROKEN_PIPE; Wine, writing to a host pipe whose reader has closed it, as
// ERROR_PIPE_NOT_CONNECTED; the POSIX layer as EPIPE, which all three names stand for there.
inline bool reader_gone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

// How a line of the program's own messages on standard error ends on this system (the report's
// lines end in CR LF everywhere).
#ifdef _WIN32
inline constexpr char message_line_end[] = "\r\n";
#else
inline constexpr char message_line_end[] = "\n";
#endif
