// The Windows services the benchmark uses, provided on POSIX with the effects it relies on.

#include "platform.h"
#include "seams.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

int descriptor(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

int current_nice() {
    errno = 0;
    const int value = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? value : 0;
}

// A write to a closed pipe must neither kill the run nor change its exit status.
const bool sigpipe_ignored = (std::signal(SIGPIPE, SIG_IGN), true);
// A write beyond the file-size limit (ulimit -f) fails with EFBIG, told as any failed write,
// instead of killing the process.
const bool sigxfsz_ignored = (std::signal(SIGXFSZ, SIG_IGN), true);

// The nice value NORMAL_PRIORITY_CLASS returns to; HIGH_PRIORITY_CLASS asks for a lower one.
const int start_nice = current_nice();
constexpr int high_nice = -10;

PriorityRecord record{start_nice, 0, static_cast<DWORD>(-1), start_nice, start_nice};

DWORD last_error = 0;  // what GetLastError reports

}  // namespace

PriorityRecord priority_record() { return record; }

HANDLE GetStdHandle(DWORD which) {
    const int fd = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : 2;
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written, LPOVERLAPPED) {
    static_cast<void>(sigpipe_ignored);
    const ssize_t count = write(descriptor(file), data, length);
    if (written) *written = count > 0 ? static_cast<DWORD>(count) : 0;
    if (count == static_cast<ssize_t>(length)) return true;
    // A write to a file that stops short has run out of room: it has reached the file-size
    // limit (EFBIG), or the disk is full (ENOSPC), as the next write would say.
    last_error = count < 0 ? static_cast<DWORD>(errno) : ENOSPC;
    rlimit limit;
    const off_t end = lseek(descriptor(file), 0, SEEK_CUR);
    if (count >= 0 && end >= 0 && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(end) >= limit.rlim_cur)
        last_error = EFBIG;
    return false;
}

DWORD GetLastError() { return last_error; }

DWORD FormatMessageA(DWORD, LPCVOID, DWORD message_id, DWORD, LPSTR buffer, DWORD size, void*) {
    if (size == 0) return 0;
    const std::string_view text = std::strerror(static_cast<int>(message_id));
    const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
    text.copy(buffer, length);
    buffer[length] = 0;
    return static_cast<DWORD>(length);
}

HANDLE GetCurrentProcess() { return nullptr; }

BOOL SetPriorityClass(HANDLE, DWORD priority_class) {
    const int target = priority_class == HIGH_PRIORITY_CLASS ? std::min(start_nice, high_nice)
                                                             : start_nice;
    // Refused without root or CAP_SYS_NICE: the priority stays as it is.
    const BOOL done = setpriority(PRIO_PROCESS, 0, target) == 0;
    ++record.calls;
    record.last_class = priority_class;
    (priority_class == HIGH_PRIORITY_CLASS ? record.nice_after_high : record.nice_after_normal) =
        current_nice();
    return done;
}

void Sleep(DWORD milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void ExitProcess(UINT exit_code) { std::exit(static_cast<int>(exit_code)); }

// ---- Keyboard -------------------------------------------------------------------------------
//
// _getch reads one key press as the console does, from a terminal (terminal_keys.h): a cursor
// or function key as its prefix, 0xE0 or 0, and its scan code on the next call. Without a
// terminal nothing is read and -1 is returned at once: only a terminal supplies a key, and a
// file or pipe given as input is left as it was.

namespace {

int pending_code = -1;  // the scan code still owed for an extended key

}  // namespace

#include "terminal_keys.h"

BOOL FlushConsoleInputBuffer(HANDLE input) {
    pending_code = -1;
    return isatty(descriptor(input)) && tcflush(descriptor(input), TCIFLUSH) == 0;
}

extern "C" int _getch() {
    if (pending_code >= 0) {
        const int code = pending_code;
        pending_code = -1;
        return code;
    }
    if (tcgetattr(STDIN_FILENO, &saved_modes) != 0) return -1;
    const int key = key_from_terminal();
    if (key < extended_mark) return key;
    pending_code = key & 0xFF;
    return key >> 8 & 0xFF;
}
