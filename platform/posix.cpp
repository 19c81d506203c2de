// The Windows services the benchmark uses, provided on POSIX with the effects it relies on.

#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include <poll.h>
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

// The nice value NORMAL_PRIORITY_CLASS returns to; HIGH_PRIORITY_CLASS asks for a lower one.
const int start_nice = current_nice();
constexpr int high_nice = -10;

PriorityRecord record{start_nice, 0, static_cast<DWORD>(-1), start_nice, start_nice};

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
    return count == static_cast<ssize_t>(length);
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
// _getch reads one key press as the console does. On a terminal the key is read with echo,
// line editing and signal keys off (Ctrl-C is the key 3), and the terminal is put back as it
// was, also when a signal ends the process during the wait. A cursor or function key arrives
// as an escape sequence; the whole sequence is read and reported as the console reports the
// key, 0xE0 or 0 followed by its scan code on the next call. A multi-byte character is read
// whole and reported by its first byte. Without a terminal one byte is read, and at end of
// input -1 is returned at once.

namespace {

int pending_code = -1;  // the scan code still owed for an extended key
termios saved_modes;
constexpr int signals_restored[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction saved_actions[std::size(signals_restored)];

// The bytes of one escape sequence follow each other at once; a lone Esc has nothing after it.
constexpr int sequence_gap_ms = 100;

void restore_terminal_and_reraise(int signal_number) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

int read_byte() {
    unsigned char byte;
    ssize_t count;
    while ((count = read(STDIN_FILENO, &byte, 1)) < 0 && errno == EINTR) {
    }
    return count == 1 ? byte : -1;
}

// The next byte if one arrives within the gap, else -1.
int read_byte_soon() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready;
    while ((ready = poll(&input, 1, sequence_gap_ms)) < 0 && errno == EINTR) {
    }
    return ready > 0 ? read_byte() : -1;
}

// An extended key: a mark above the byte range, then its prefix (0 or 0xE0) and scan code.
constexpr int extended_mark = 0x10000;
constexpr int extended(int prefix, int scan) { return extended_mark | prefix << 8 | scan; }
constexpr int unknown_key = 27;  // a sequence not known here reads as Esc

int cursor_key(int final_byte) {
    switch (final_byte) {
        case 'A': return extended(0xE0, 0x48);  // Up
        case 'B': return extended(0xE0, 0x50);  // Down
        case 'C': return extended(0xE0, 0x4D);  // Right
        case 'D': return extended(0xE0, 0x4B);  // Left
        case 'H': return extended(0xE0, 0x47);  // Home
        case 'F': return extended(0xE0, 0x4F);  // End
        case 'P': return extended(0, 0x3B);     // F1
        case 'Q': return extended(0, 0x3C);     // F2
        case 'R': return extended(0, 0x3D);     // F3
        case 'S': return extended(0, 0x3E);     // F4
        default: return unknown_key;
    }
}

int tilde_key(int number) {
    switch (number) {
        case 1: case 7: return extended(0xE0, 0x47);  // Home
        case 2: return extended(0xE0, 0x52);          // Insert
        case 3: return extended(0xE0, 0x53);          // Delete
        case 4: case 8: return extended(0xE0, 0x4F);  // End
        case 5: return extended(0xE0, 0x49);          // Page Up
        case 6: return extended(0xE0, 0x51);          // Page Down
        case 11: case 12: case 13: case 14: case 15:  // F1 to F5
            return extended(0, 0x3B + number - 11);
        case 17: case 18: case 19: case 20: case 21:  // F6 to F10
            return extended(0, 0x40 + number - 17);
        case 23: return extended(0xE0, 0x85);  // F11
        case 24: return extended(0xE0, 0x86);  // F12
        default: return unknown_key;
    }
}

// After an Esc: reads the rest of the sequence, if any, and returns the key it stands for.
int escape_key() {
    const int introducer = read_byte_soon();
    if (introducer == 'O') return cursor_key(read_byte_soon());  // ESC O P: F1, ESC O A: Up
    if (introducer != '[') return 27;  // a lone Esc, or Esc with another key (Alt)
    int byte = read_byte_soon();
    if (byte == '[') {  // the Linux console's F1 to F5: ESC [ [ A to E
        byte = read_byte_soon();
        return byte >= 'A' && byte <= 'E' ? extended(0, 0x3B + byte - 'A') : unknown_key;
    }
    // ESC [ parameters final: the first parameter picks a ~ key; modifiers are ignored.
    int number = 0;
    bool first_parameter = true;
    while (byte >= 0x20 && byte < 0x40) {
        if (byte == ';') first_parameter = false;
        else if (first_parameter && byte >= '0' && byte <= '9') number = number * 10 + byte - '0';
        byte = read_byte_soon();
    }
    if (byte == '~') return tilde_key(number);
    return byte >= 0x40 && byte <= 0x7E ? cursor_key(byte) : unknown_key;
}

int terminal_key() {
    const int byte = read_byte();
    if (byte == 27) return escape_key();
    // The rest of a multi-byte character belongs to this key press.
    const int continuation = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    for (int i = 0; i < continuation && read_byte_soon() >= 0; ++i) {
    }
    return byte;
}

int key_from_terminal() {
    termios raw = saved_modes;
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    struct sigaction restore {};
    restore.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(signals_restored); ++i)
        sigaction(signals_restored[i], &restore, &saved_actions[i]);

    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    const int key = terminal_key();
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);

    for (std::size_t i = 0; i < std::size(signals_restored); ++i)
        sigaction(signals_restored[i], &saved_actions[i], nullptr);
    return key;
}

}  // namespace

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
    if (tcgetattr(STDIN_FILENO, &saved_modes) != 0) return read_byte();
    const int key = key_from_terminal();
    if (key < extended_mark) return key;
    pending_code = key & 0xFF;
    return key >> 8 & 0xFF;
}
