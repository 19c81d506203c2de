// The POSIX layer's console services: keys read from a pseudo-terminal as the console reports
// them, input without a terminal, discarding pending input, and failed writes with their
// reasons.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "console.h"
#include "platform.h"

namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A pseudo-terminal standing in for standard input while it lives.
class TerminalInput {
public:
    TerminalInput() {
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        saved_stdin_ = dup(STDIN_FILENO);
        dup2(slave_, STDIN_FILENO);
    }
    ~TerminalInput() {
        dup2(saved_stdin_, STDIN_FILENO);
        close(saved_stdin_);
        close(slave_);
        close(master_);
    }
    void type(const std::string& keys) const {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        pause_ms(30);  // through the terminal's line discipline
    }
    // Types the keys once `reading` waits for them, as a person at the keyboard does: keys
    // typed before the terminal is in raw mode would meet its line editing and flow control.
    // A reading that wants more than the keys fails, fed with Enter until it returns. at_wait
    // runs once raw mode is on, before the keys are typed.
    template <class Reading>
    void type_while(Reading reading, const std::string& keys,
                    const std::function<void()>& at_wait = {}) const {
        std::atomic<bool> done{false};
        std::thread typist([&] {
            using std::chrono::steady_clock;
            const auto raw_deadline = steady_clock::now() + std::chrono::seconds(20);
            while (modes().c_lflag & ICANON && steady_clock::now() < raw_deadline) pause_ms(2);
            if (at_wait) at_wait();
            type(keys);
            const auto deadline = steady_clock::now() + std::chrono::seconds(10);
            for (bool failed = false; !done; pause_ms(10)) {
                if (steady_clock::now() < deadline) continue;
                if (!failed) ADD_FAILURE() << "still waiting for input after the keys";
                failed = true;
                type("\r");
            }
        });
        reading();
        done = true;
        typist.join();
    }
    int unread() const {
        int count = -1;
        ioctl(slave_, FIONREAD, &count);
        return count;
    }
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
        std::vector<int> codes;
    } cases[] = {
        {"letter", "a", {'a'}},
        {"Enter", "\r", {13}},
        {"Ctrl-C", "\x03", {3}},
        {"Ctrl-S", "\x13", {0x13}},
        {"Ctrl-Z", "\x1a", {0x1A}},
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
        // Ctrl-@ or Ctrl-Space sends a zero byte; the console reports it as an extended key.
        {"zero byte", std::string(1, '\0'), {0, 3}},
        // What arrives with the key is discarded: nothing of it is left for the shell.
        {"paste of two lines", "echo one\recho two\r", {'e'}},
        {"flag emoji", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", {0xF0}},
        {"letter and combining accent", "e\xcc\x81", {'e'}},
        {"Up and a letter", "\x1b[Aq", {0xE0, 0x48}},
    };
    for (const auto& c : cases) {
        TerminalInput terminal;
        const termios before = terminal.modes();
        std::vector<int> codes;
        terminal.type_while([&] {
            for (std::size_t i = 0; i < c.codes.size(); ++i) codes.push_back(_getch());
        }, c.typed);
        EXPECT_EQ(codes, c.codes) << c.name;
        EXPECT_EQ(terminal.unread(), 0) << c.name << ": part of the key left unread";
        EXPECT_TRUE(same_modes(terminal.modes(), before)) << c.name << ": modes not restored";
    }
}

TEST(GetchOnATerminal, ReadsTheKeyTypedAfterWhatItDiscarded) {
    TerminalInput terminal;
    std::vector<int> codes;
    terminal.type_while([&] {
        for (int i = 0; i < 2; ++i) codes.push_back(_getch());
    }, "\x1b[Bq");
    terminal.type_while([&] { codes.push_back(_getch()); }, "z");
    EXPECT_EQ(codes, (std::vector<int>{0xE0, 0x50, 'z'}));
    EXPECT_EQ(terminal.unread(), 0);
}

std::atomic<int> handled_signals{0};
void count_signal(int) { ++handled_signals; }

using SignalHandler = void (*)(int);
SignalHandler handler_of(int signal_number) {
    struct sigaction action {};
    sigaction(signal_number, nullptr, &action);
    return action.sa_handler;
}

// The wait takes over only the signals left at their default action, and gives them back: an
// ignored signal stays ignored (nohup's SIGHUP), a handler of the program's own still runs.
TEST(GetchOnATerminal, LeavesOtherSignalActionsAlone) {
    const SignalHandler usr1 = std::signal(SIGUSR1, count_signal);
    const SignalHandler usr2 = std::signal(SIGUSR2, SIG_IGN);
    handled_signals = 0;
    TerminalInput terminal;
    int key = 0;
    terminal.type_while([&] { key = _getch(); }, "a", [] {
        kill(getpid(), SIGUSR2);
        kill(getpid(), SIGUSR1);
        pause_ms(30);
    });
    EXPECT_EQ(key, 'a');
    EXPECT_EQ(handled_signals, 1);
    EXPECT_EQ(handler_of(SIGUSR1), count_signal);
    EXPECT_EQ(handler_of(SIGUSR2), SIG_IGN);
    for (int s : {SIGTERM, SIGINT, SIGALRM, SIGTSTP, SIGCONT})
        EXPECT_EQ(handler_of(s), SIG_DFL) << "signal " << s << " not given back";
    std::signal(SIGUSR1, usr1);
    std::signal(SIGUSR2, usr2);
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
        terminal.type_while([&] { press = pause_for_key(); }, c.typed);
        EXPECT_EQ(press.key, c.key);
        EXPECT_EQ(press.extended, c.extended);
        EXPECT_EQ(terminal.unread(), 0);
    }
}

TEST(PauseForKey, DiscardsWhatWasTypedBefore) {
    TerminalInput terminal;
    terminal.type("abc\x1b[A");
    KeyPress press{};
    terminal.type_while([&] { press = pause_for_key(); }, "z");
    EXPECT_EQ(press.key, 'z');
    EXPECT_EQ(press.extended, 0);
}

// A standard descriptor pointed elsewhere while it lives: at `fd`, which it takes over, or
// closed where `fd` is -1.
class Redirected {
public:
    Redirected(int standard, int fd) : standard_(standard), saved_(dup(standard)) {
        if (fd >= 0) {
            dup2(fd, standard);
            close(fd);
        } else {
            close(standard);
        }
    }
    ~Redirected() {
        dup2(saved_, standard_);
        close(saved_);
    }
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;

private:
    int standard_, saved_;
};

// What is left to read on standard input, without waiting.
std::string unread_input() {
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    std::string bytes;
    char block[64];
    for (ssize_t count; (count = read(STDIN_FILENO, block, sizeof block)) > 0;)
        bytes.append(block, count);
    fcntl(STDIN_FILENO, F_SETFL, flags);
    return bytes;
}

// Only a terminal supplies a key: from anything else nothing is read, and the call returns at
// once even where a read would wait (a pipe whose writer stays silent).
TEST(GetchWithoutATerminal, ReadsNothingAndReturnsAtOnce) {
    int held_writer = -1;  // the open end of the silent pipe
    const struct {
        const char* name;
        std::function<int()> open;
        std::string left;
    } cases[] = {
        {"pipe with keys", [] {
             int ends[2];
             EXPECT_EQ(pipe(ends), 0);
             EXPECT_EQ(write(ends[1], "q\x1b[A", 4), 4);
             close(ends[1]);
             return ends[0];
         }, "q\x1b[A"},
        {"open pipe without data", [&] {
             int ends[2];
             EXPECT_EQ(pipe(ends), 0);
             held_writer = ends[1];
             return ends[0];
         }, ""},
        {"file", [] {
             char path[] = "/tmp/lamps-input-XXXXXX";
             const int fd = mkstemp(path);
             unlink(path);
             EXPECT_EQ(write(fd, "abc", 3), 3);
             lseek(fd, 0, SEEK_SET);
             return fd;
         }, "abc"},
        {"/dev/null", [] { return open("/dev/null", O_RDONLY); }, ""},
    };
    for (const auto& c : cases) {
        Redirected input(STDIN_FILENO, c.open());
        auto call = std::async(std::launch::async, [] {
            const int first = _getch();
            return first == -1 && _getch() == -1;
        });
        if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": waits for input";
            if (held_writer >= 0) {
                EXPECT_EQ(write(held_writer, "x", 1), 1);  // frees the call
            }
        }
        EXPECT_TRUE(call.get()) << c.name;
        if (held_writer >= 0) close(held_writer);
        held_writer = -1;
        EXPECT_EQ(unread_input(), c.left) << c.name << ": input consumed";
    }
}

TEST(PauseForKeyWithoutATerminal, ReturnsAtOnce) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[1]);
    Redirected input(STDIN_FILENO, ends[0]);
    const KeyPress press = pause_for_key();
    EXPECT_EQ(press.key, -1);
    EXPECT_EQ(press.extended, 0);
}

TEST(WriteFile, FailsWithTheReason) {
    const struct {
        const char* name;
        std::function<int()> open;
        DWORD reason;
    } cases[] = {
        {"full device", [] { return open("/dev/full", O_WRONLY); }, ENOSPC},
        {"closed descriptor", [] { return -1; }, EBADF},
        {"pipe without reader", [] {
             int ends[2];
             EXPECT_EQ(pipe(ends), 0);
             close(ends[0]);
             return ends[1];
         }, ERROR_BROKEN_PIPE},
        {"read-only descriptor", [] { return open("/dev/null", O_RDONLY); }, EBADF},
    };
    for (const auto& c : cases) {
        BOOL done;
        DWORD written = 99;
        {
            Redirected output(STDOUT_FILENO, c.open());
            done = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "text", 4, &written, nullptr);
        }
        EXPECT_FALSE(done) << c.name;
        EXPECT_EQ(written, 0u) << c.name;
        EXPECT_EQ(GetLastError(), c.reason) << c.name;
    }
}

// A file that takes only part of the text, as one on a disc that fills up does: the bytes that
// went are counted, and the write fails as on a full disc. The file size limit makes the short
// write: three of the four bytes fit under it.
TEST(WriteFile, AWriteThatStopsShortFails) {
    char path[] = "/tmp/lamps-short-write-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    ASSERT_EQ(lseek(fd, 997, SEEK_SET), 997);
    rlimit limit_before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit_before), 0);
    rlimit limit = limit_before;
    limit.rlim_cur = 1000;
    struct sigaction ignore {}, action_before;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &action_before);  // the write beyond the limit would raise it
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    BOOL done;
    DWORD written = 99;
    {
        Redirected output(STDOUT_FILENO, fd);
        done = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "text", 4, &written, nullptr);
    }
    setrlimit(RLIMIT_FSIZE, &limit_before);
    sigaction(SIGXFSZ, &action_before, nullptr);
    EXPECT_FALSE(done);
    EXPECT_EQ(written, 3u);
    // Stopped by the file-size limit, and said so, as the next write would.
    EXPECT_EQ(GetLastError(), DWORD{EFBIG});
}

TEST(FormatMessage, GivesTheSystemsTextCutToTheBuffer) {
    char text[reason_buffer_size];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    EXPECT_EQ(FormatMessageA(flags, nullptr, ENOSPC, 0, text, sizeof text, nullptr),
              std::strlen(std::strerror(ENOSPC)));
    EXPECT_STREQ(text, std::strerror(ENOSPC));
    char small[4];
    EXPECT_EQ(FormatMessageA(flags, nullptr, ENOSPC, 0, small, sizeof small, nullptr), 3u);
    EXPECT_EQ(std::string(small), std::string(std::strerror(ENOSPC), 3));
}

TEST(WriteText, ToAClosedPipeFailsQuietly) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    std::uint32_t written;
    {
        Redirected output(STDOUT_FILENO, ends[1]);
        written = write_text(legend_text);
    }
    EXPECT_EQ(written, 0u);  // and the process is still here: SIGPIPE is ignored
}

TEST(WriteText, WritesTheWholeText) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::uint32_t written;
    {
        Redirected output(STDOUT_FILENO, ends[1]);
        written = write_text(legend_text);
    }
    char bytes[128] = {};
    EXPECT_EQ(read(ends[0], bytes, sizeof bytes), 52);
    close(ends[0]);
    EXPECT_EQ(written, 52u);
    EXPECT_STREQ(bytes, legend_text);
}

}  // namespace
