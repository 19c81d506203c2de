// Undoing what a signal that ends the process would leave behind.

#include "ending_signal.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

// What the handler undoes; written before the handler can run, read by it alone.
const char* volatile erase_text = nullptr;
char file_to_remove[4096];
volatile bool removing = false;

std::size_t length_of(const char* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

}  // namespace

void UndoOnEndingSignal::write_to_stderr(const char* text) { erase_text = text; }

void UndoOnEndingSignal::remove_file(const char* path) {
    removing = false;
    if (path == nullptr) return;
    std::size_t length = length_of(path);
    if (length >= sizeof file_to_remove) length = sizeof file_to_remove - 1;
    std::memcpy(file_to_remove, path, length);
    file_to_remove[length] = 0;
    removing = true;
}

#ifdef _WIN32

namespace {

BOOL WINAPI undo_on_ending(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (const char* text = erase_text) {
        DWORD written;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length_of(text)), &written, nullptr);
    }
    if (removing) DeleteFileA(file_to_remove);
    return FALSE;  // the next handler, in the end the system's, ends the process
}

}  // namespace

UndoOnEndingSignal::UndoOnEndingSignal() { SetConsoleCtrlHandler(undo_on_ending, TRUE); }

UndoOnEndingSignal::~UndoOnEndingSignal() {
    SetConsoleCtrlHandler(undo_on_ending, FALSE);
    erase_text = nullptr;
    removing = false;
}

#else

namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previous_actions[sizeof ending_signals / sizeof *ending_signals];
bool taken[sizeof ending_signals / sizeof *ending_signals];

// Async-signal-safe calls only. The signal is blocked while this runs, so the one raised at its
// default action is delivered on return.
void undo_and_reraise(int signal_number) {
    if (const char* text = erase_text) {
        [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, text, length_of(text));
    }
    if (removing) unlink(file_to_remove);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
}

}  // namespace

UndoOnEndingSignal::UndoOnEndingSignal() {
    struct sigaction action {};
    action.sa_handler = undo_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int s : ending_signals) sigaddset(&action.sa_mask, s);
    for (std::size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; ++i) {
        // One that is ignored (nohup) or handled by someone else stays so.
        taken[i] = sigaction(ending_signals[i], nullptr, &previous_actions[i]) == 0 &&
                   previous_actions[i].sa_handler == SIG_DFL;
        if (taken[i]) sigaction(ending_signals[i], &action, nullptr);
    }
}

UndoOnEndingSignal::~UndoOnEndingSignal() {
    for (std::size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; ++i)
        if (taken[i]) sigaction(ending_signals[i], &previous_actions[i], nullptr);
    erase_text = nullptr;
    removing = false;
}

#endif
