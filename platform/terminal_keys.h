// The POSIX layer's reading of one key press from the terminal on standard input, for _getch
// (posix.cpp, the one file that includes this, at the place where _getch needs it).
//
// The key is read with echo, line editing and signal keys off (Ctrl-C is the key 3), and the
// terminal is put back as it was, also when a signal ends or stops the process during the wait.
// A cursor or function key arrives as an escape sequence; the whole sequence is read and told
// as the console tells the key, its prefix (0 or 0xE0) and scan code above extended_mark. A
// multi-byte character is read whole and told by its first byte. Whatever arrived with the key
// (the rest of a paste, the later code points of a flag or an accented letter) is discarded, so
// that none of it reaches the shell.
#pragma once

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

termios saved_modes;  // the terminal as the wait found it (_getch reads it first)
termios raw_modes;    // the terminal during the wait

// The signals taken over during the wait, with the actions they had.
struct sigaction saved_actions[NSIG];
bool taken_over[NSIG];
sigset_t wait_signals;

// The bytes of one escape sequence, or of one paste, follow each other at once; a lone Esc has
// nothing after it.
constexpr int sequence_gap_ms = 100;
// Input that goes on arriving (a paste in chunks, a held key's repeats) is discarded until it
// has been quiet for a gap, but for at most this long in all, so that the wait still ends.
constexpr int discard_limit_ms = 3000;

// Every signal whose default action ends the process; the others stop it, continue it or are
// ignored by default.
bool ends_the_process(int signal_number) {
    switch (signal_number) {
        case SIGKILL: case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:
        case SIGCONT: case SIGCHLD: case SIGURG: case SIGWINCH:
            return false;
        default:
            return true;
    }
}

void set_default_action(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal_number, &default_action, nullptr);
}

// Whether the terminal's modes are this process's to set: it is in the terminal's foreground,
// or the terminal is not its controlling one. A job in the background leaves them to the
// shell and the job in front.
bool terminal_is_ours() {
    const pid_t front = tcgetpgrp(STDIN_FILENO);
    return front < 0 || front == getpgrp();
}

void set_modes(const termios& modes) {
    if (terminal_is_ours()) tcsetattr(STDIN_FILENO, TCSANOW, &modes);
}

// The handlers below use only async-signal-safe calls; those that return to the wait keep
// errno as they found it.

// A signal that ends the process: put the terminal back, then end by the same signal. It is
// blocked while this runs, so the raised one is delivered, by its default action, on return.
void restore_terminal_and_reraise(int signal_number) {
    set_modes(saved_modes);
    set_default_action(signal_number);
    raise(signal_number);
}

// SIGTSTP from outside (Ctrl-Z itself is a key here): put the terminal back and stop as the
// default action does; once continued, take the terminal again and go on waiting. In a process
// group that no shell controls the system discards the stop, and the wait just goes on.
void stop_with_terminal_restored(int) {
    const int saved_errno = errno;
    set_modes(saved_modes);
    set_default_action(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    struct sigaction again {};
    again.sa_handler = stop_with_terminal_restored;
    again.sa_mask = wait_signals;
    sigaction(SIGTSTP, &again, nullptr);
    set_modes(raw_modes);
    errno = saved_errno;
}

// Continued after SIGSTOP, or after SIGTSTP: the shell has put its own modes on the terminal
// meanwhile, so raw mode is put back. Continued in the background (bg), the read stops the
// process until fg, and this runs again then.
void resume_raw_mode(int) {
    const int saved_errno = errno;
    set_modes(raw_modes);
    errno = saved_errno;
}

// Installs the wait's handlers, with every signal they handle blocked while one runs. A signal
// that is ignored or has a handler of someone else's is left as it is (nohup's SIGHUP, a
// background job's SIGINT).
void take_over_signals() {
    sigemptyset(&wait_signals);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction current {};
        taken_over[s] = false;
        if (s == SIGKILL || s == SIGSTOP || sigaction(s, nullptr, &current) != 0) continue;
        const bool wanted = s == SIGCONT || (current.sa_handler == SIG_DFL &&
                                             (s == SIGTSTP || ends_the_process(s)));
        if (wanted) {
            sigaddset(&wait_signals, s);
            saved_actions[s] = current;
            taken_over[s] = true;
        }
    }
    for (int s = 1; s < NSIG; ++s) {
        if (!taken_over[s]) continue;
        struct sigaction action {};
        action.sa_handler = s == SIGCONT   ? resume_raw_mode
                            : s == SIGTSTP ? stop_with_terminal_restored
                                           : restore_terminal_and_reraise;
        action.sa_mask = wait_signals;
        sigaction(s, &action, nullptr);
    }
}

void give_back_signals() {
    for (int s = 1; s < NSIG; ++s)
        if (taken_over[s]) sigaction(s, &saved_actions[s], nullptr);
}

int read_byte() {
    unsigned char byte;
    ssize_t count;
    while ((count = read(STDIN_FILENO, &byte, 1)) < 0 && errno == EINTR) {
    }
    return count == 1 ? byte : -1;
}

// Whether input arrives within the time.
bool input_within(int ms) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready;
    while ((ready = poll(&input, 1, ms)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

// The next byte if one arrives within the gap, else -1.
int read_byte_soon() { return input_within(sequence_gap_ms) ? read_byte() : -1; }

long long monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Discards what is pending and whatever follows it until a gap of quiet, for at most the limit
// by the clock, however the input arrives.
void discard_what_came_with_the_key() {
    const long long end = monotonic_ms() + discard_limit_ms;
    for (;;) {
        tcflush(STDIN_FILENO, TCIFLUSH);
        const long long left = end - monotonic_ms();
        if (left <= 0 || !input_within(static_cast<int>(std::min<long long>(left, sequence_gap_ms)))) break;
    }
    tcflush(STDIN_FILENO, TCIFLUSH);
}

// An extended key: a mark above the byte range, then its prefix (0 or 0xE0) and scan code.
constexpr int extended_mark = 0x10000;
constexpr int extended(int prefix, int scan) { return extended_mark | prefix << 8 | scan; }
constexpr int unknown_key = 27;  // a sequence not known here reads as Esc
constexpr int ctrl_at = extended(0, 0x03);  // the zero byte: Ctrl-@, Ctrl-Space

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
    if (byte == 0) return ctrl_at;
    if (byte == 27) return escape_key();
    // The rest of a multi-byte character belongs to this key press.
    const int continuation = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    for (int i = 0; i < continuation && read_byte_soon() >= 0; ++i) {
    }
    return byte;
}

// One key press, the terminal in raw mode for the wait and put back as saved_modes holds it;
// an extended key as extended(prefix, scan).
int key_from_terminal() {
    raw_modes = saved_modes;
    raw_modes.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw_modes.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR);
    raw_modes.c_cc[VMIN] = 1;
    raw_modes.c_cc[VTIME] = 0;

    // The handlers and the terminal change together: no signal comes between them. SIGTTOU
    // stays open, so that a job in the background stops before it changes the modes.
    sigset_t all, before;
    sigfillset(&all);
    sigdelset(&all, SIGTTOU);
    sigdelset(&all, SIGTTIN);
    sigprocmask(SIG_BLOCK, &all, &before);
    take_over_signals();
    tcsetattr(STDIN_FILENO, TCSANOW, &raw_modes);
    sigprocmask(SIG_SETMASK, &before, nullptr);

    const int key = terminal_key();
    discard_what_came_with_the_key();

    sigprocmask(SIG_BLOCK, &all, nullptr);
    set_modes(saved_modes);
    give_back_signals();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return key;
}

}  // namespace
