// Undoing what a signal that ends the process would leave behind (ending_signal.cpp).
#pragma once

// What to undo when a signal ends the process (SIGINT, SIGTERM, SIGHUP or SIGQUIT at its
// default action; on Windows Ctrl-C, Ctrl-Break or the console closing) while one lives: a line
// to write to standard error (erasing a progress line), a file to remove (a temporary one).
// Then the process ends as the signal would have ended it. One lives at a time.
class UndoOnEndingSignal {
public:
    UndoOnEndingSignal();
    ~UndoOnEndingSignal();
    UndoOnEndingSignal(const UndoOnEndingSignal&) = delete;
    UndoOnEndingSignal& operator=(const UndoOnEndingSignal&) = delete;
    // The text is kept, not copied; none to write nothing.
    void write_to_stderr(const char* text);
    // The path is copied; none to remove nothing.
    void remove_file(const char* path);
};
