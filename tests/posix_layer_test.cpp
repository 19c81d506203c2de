// The POSIX layer's console services: keys read from a pseudo-terminal as the console reports
// them, input without a terminal, discarding pending input, and writes to a closed pipe.

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console.h"
#include "platform.h"

namespace {

// Swaps the process's standard input or output for a pseudo-terminal or a pipe, calls the console
// functions, and checks both what they return and what they leave behind. The two input classes
// make the swap in their constructors and undo it in their destructors, so a test reads the
// substitute just as long as the object is in scope. With a terminal, the reading runs on the
// test's own thread while a second thread types into the master side. The output tests swap the
// descriptor by hand.
void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A pseudo-terminal standing in for standard input while it lives.
class TerminalInput {
public:
    // The original input is duplicated before dup2 replaces descriptor 0; in the other order there
    // would be nothing left to restore.
    TerminalInput() {
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        saved_stdin_ = dup(STDIN_FILENO);
        dup2(slave_, STDIN_FILENO);
    }
    // Restoring descriptor 0 also drops its copy of the slave, so the closes that follow release
    // the terminal's last descriptors here.
    ~TerminalInput() {
        dup2(saved_stdin_, STDIN_FILENO);
        close(saved_stdin_);
        close(slave_);
        close(master_);
    }
    void type(const std::string& keys) const {
        // Bytes written to the master arrive as input on the slave, which descriptor 0 now refers
        // to.
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        pause_ms(30);  // through the terminal's line discipline
    }
    // Types the keys once `reading` waits for them, as a person at the keyboard does: keys
    // typed before the terminal is in raw mode would meet its line editing and flow control.
    template <class Reading>
    void type_while(Reading reading, const std::string& keys) const {
        std::thread typist([&] {
            // The head start is by time alone: much shorter, and the keys could arrive before the
            // reader has set its modes.
            pause_ms(100);
            type(keys);
        });
        reading();
        // The thread uses this call's arguments by reference, so it must end before they go.
        // Joining also waits out the pause in type(), so a later unread() counts the whole key.
        typist.join();
    }
    int unread() const {
        // Stays -1 if the ioctl fails, so a comparison with 0 fails too.
        int count = -1;
        ioctl(slave_, FIONREAD, &count);
        return count;
    }
    // Modes belong to the terminal, not to a descriptor, so the slave shows changes made through
    // standard input.
    termios modes() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

private:
    int master_ = -1, slave_ = -1, saved_stdin_ = -1;
};

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(GetchOnATerminal, ReadsOneKeyAsTheConsoleReportsIt) {
    const struct {
        const char* name;
        std::string typed;
        // Results of successive _getch calls: an extended key takes two, a prefix of 0 or 0xE0 and
        // then its code.
        std::vector<int> codes;
    } cases[] = {
        {"letter", "a", {'a'}},
        {"Enter", "\r", {13}},
        {"Ctrl-C", "\x03", {3}},
        {"Ctrl-S", "\x13", {0x13}},
        {"lone Esc", "\x1b", {27}},
        {"Up", "\x1b[A", {0xE0, 0x48}},
        {"Down", "\x1b[B", {0xE0, 0x50}},
        {"Right", "\x1b[C", {0xE0, 0x4D}},
        {"Left", "\x1b[D", {0xE0, 0x4B}},
        {"Up, application mode", "\x1bOA", {0xE0, 0x48}},
        {"Ctrl-Up", "\x1b[1;5A", {0xE0, 0x48}},
        {"Home", "\x1b[H", {0xE0, 0x47}},
        {"End", "\x1b[4~", {0xE0, 0x4F}},
        {"Insert", "\x1b[2~", {0xE0, 0x52}},
        {"Delete", "\x1b[3~", {0xE0, 0x53}},
        {"Page Up", "\x1b[5~", {0xE0, 0x49}},
        {"Page Down", "\x1b[6~", {0xE0, 0x51}},
        {"F1", "\x1bOP", {0, 0x3B}},
        {"F4", "\x1bOS", {0, 0x3E}},
        {"F1, Linux console", "\x1b[[A", {0, 0x3B}},
        {"F5", "\x1b[15~", {0, 0x3F}},
        {"F10", "\x1b[21~", {0, 0x44}},
        {"F12", "\x1b[24~", {0xE0, 0x86}},
        {"unknown sequence", "\x1b[99~", {27}},
        {"two-byte character", "\xc3\xa9", {0xC3}},
        {"three-byte character", "\xe2\x82\xac", {0xE2}},
    };
    for (const auto& c : cases) {
        TerminalInput terminal;
        const termios before = terminal.modes();
        std::vector<int> codes;
        terminal.type_while([&] {
            // Calls exactly as often as codes are expected, since one more would wait for a key
            // that never comes. For the three-byte character that is one call returning 0xE2; the
            // unread count then shows whether the other two bytes were consumed with it.
            for (std::size_t i = 0; i < c.codes.size(); ++i) codes.push_back(_getch());
        }, c.typed);
        EXPECT_EQ(codes, c.codes) << c.name;
        EXPECT_EQ(terminal.unread(), 0) << c.name << ": part of the key left unread";
        EXPECT_TRUE(same_modes(terminal.modes(), before)) << c.name << ": modes not restored";
    }
}

TEST(GetchOnATerminal, LeavesTheNextKeyForTheNextCall) {
    TerminalInput terminal;
    std::vector<int> codes;
    // Four bytes typed, three calls: the arrow's three bytes give 0xE0 and 0x50, and the q must
    // survive for the third.
    terminal.type_while([&] {
        for (int i = 0; i < 3; ++i) codes.push_back(_getch());
    }, "\x1b[Bq");
    EXPECT_EQ(codes, (std::vector<int>{0xE0, 0x50, 'q'}));
    EXPECT_EQ(terminal.unread(), 0);
}

TEST(PauseForKey, ReadsAnExtendedKeyAsOnePress) {
    const struct {
        std::string typed;
        std::int32_t key;
        std::int32_t extended;
    } cases[] = {
        {"\x1b[A", 0x48, 1},
        {"\x1bOP", 0x3B, 1},
        {"x", 'x', 0},
        {"\x1b", 27, 0},
    };
    for (const auto& c : cases) {
        TerminalInput terminal;
        KeyPress press{};
        // One call takes the whole key: Up, which _getch reports as 0xE0 then 0x48, comes back as
        // key 0x48 with extended set to 1.
        terminal.type_while([&] { press = pause_for_key(); }, c.typed);
        EXPECT_EQ(press.key, c.key);
        EXPECT_EQ(press.extended, c.extended);
        EXPECT_EQ(terminal.unread(), 0);
    }
}

TEST(PauseForKey, DiscardsWhatWasTypedBefore) {
    TerminalInput terminal;
    // The pause inside type() lets these bytes reach the input queue before pause_for_key starts;
    // the z follows only once it is waiting.
    terminal.type("abc\x1b[A");
    KeyPress press{};
    terminal.type_while([&] { press = pause_for_key(); }, "z");
    EXPECT_EQ(press.key, 'z');
    EXPECT_EQ(press.extended, 0);
}

// Standard input from a pipe, as in a script.
class PipedInput {
public:
    explicit PipedInput(const std::string& bytes) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // With a write end still open, a reader would block after the last byte instead of seeing
        // end of input. The bytes are written before anyone reads, so they must fit in the pipe's
        // buffer.
        close(ends[1]);
        saved_stdin_ = dup(STDIN_FILENO);
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
    }
    ~PipedInput() {
        dup2(saved_stdin_, STDIN_FILENO);
        close(saved_stdin_);
    }

private:
    int saved_stdin_ = -1;
};

TEST(GetchWithoutATerminal, ReadsBytesAndEndsAtOnceAtEndOfInput) {
    PipedInput input("q\x1b[A");
    EXPECT_EQ(_getch(), 'q');
    EXPECT_EQ(_getch(), 27);  // no terminal, no key decoding: one byte a call
    EXPECT_EQ(_getch(), '[');
    EXPECT_EQ(_getch(), 'A');
    EXPECT_EQ(_getch(), -1);
    // End of input is not used up by being reported: a second call gives -1 again.
    EXPECT_EQ(_getch(), -1);
}

TEST(PauseForKeyWithoutATerminal, ReturnsAtEndOfInput) {
    PipedInput input("");
    const KeyPress press = pause_for_key();
    EXPECT_EQ(press.key, -1);
    EXPECT_EQ(press.extended, 0);
}

TEST(WriteText, ToAClosedPipeFailsQuietly) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With no reader left, a write to the pipe raises SIGPIPE, or fails with EPIPE where the
    // signal is ignored.
    close(ends[0]);
    const int saved = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    const std::uint32_t written = write_text(legend_text);
    // Restored before the expectation, so that a failure message goes to the real output and not
    // into the pipe.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(written, 0u);  // and the process is still here: SIGPIPE is ignored
}

TEST(WriteText, WritesTheWholeText) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int saved = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    const std::uint32_t written = write_text(legend_text);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(ends[1]);
    // Larger than the text and zeroed: excess output would show in the count, and the 52 bytes
    // read are followed by the terminator that EXPECT_STREQ needs.
    char bytes[128] = {};
    EXPECT_EQ(read(ends[0], bytes, sizeof bytes), 52);
    close(ends[0]);
    EXPECT_EQ(written, 52u);
    EXPECT_STREQ(bytes, legend_text);
}

}  // namespace
