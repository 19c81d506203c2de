// Work in a child process (POSIX, forked): every way a child can end, named as it ended, with
// what it wrote, and the parent untouched by what the child did; the signal mask's check. On
// Windows a child is the program started again, which lamps-stats' planted program shows.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "children.h"

namespace {

using Way = ChildEnding::Way;

int counter_in_the_parent = 0;

TEST(RunChildren, NameHowEachChildEndedAndWhatItWrote) {
    const struct {
        const char* name;
        std::function<std::string()> work;
        Way way;
        std::uint32_t code;
        std::string output;
    } cases[] = {
        {"answers", [] { return std::string("verdict"); }, Way::exited, 0, "verdict"},
        {"answers nothing", [] { return std::string(); }, Way::exited, 0, ""},
        {"exits with 0 before answering", []() -> std::string { _exit(0); }, Way::exited, 0, ""},
        {"exits with 7", []() -> std::string { _exit(7); }, Way::exited, 7, ""},
        {"killed by a signal", []() -> std::string { raise(SIGSEGV); return "never"; }, Way::signal, SIGSEGV, ""},
        {"aborts", []() -> std::string { std::abort(); }, Way::signal, SIGABRT, ""},
        {"a throw is no way back into the parent's code", []() -> std::string { throw 1; }, Way::signal, SIGABRT, ""},
        {"spins with SIGALRM blocked", []() -> std::string {
             sigset_t alarm;
             sigemptyset(&alarm);
             sigaddset(&alarm, SIGALRM);
             sigprocmask(SIG_BLOCK, &alarm, nullptr);
             for (;;) asm volatile("" ::: "memory");
         },
         Way::deadline, 0, ""},
        {"stops itself", []() -> std::string { raise(SIGSTOP); return "never"; }, Way::deadline, 0, ""},
        // Read on and dropped past the bound, so that the child is not held up writing it.
        {"writes more than an answer holds", [] { return std::string(3 * most_child_output, 'x'); }, Way::exited, 0,
         std::string(most_child_output, 'x')},
        {"changes the parent's memory in its own copy", [] {
             counter_in_the_parent = 99;
             return std::to_string(counter_in_the_parent);
         },
         Way::exited, 0, "99"},
    };
    std::vector<ChildTask> tasks;
    for (const auto& c : cases) tasks.push_back({c.work, {}});
    const std::vector<ChildEnding> endings = run_children(tasks, 1000);
    ASSERT_EQ(endings.size(), std::size(cases));
    for (std::size_t i = 0; i < endings.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(endings[i].way, c.way) << c.name;
        EXPECT_EQ(endings[i].code, c.code) << c.name;
        EXPECT_EQ(endings[i].output, c.output) << c.name;
    }
    EXPECT_EQ(counter_in_the_parent, 0);
}

TEST(RunChildren, ChildrenPrintNowhere) {
    // The child's standard output is the null device: what it prints does not reach the
    // parent's, which a pipe stands for here.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(ends[1], 1);
    close(ends[1]);
    const ChildTask task{[] {
                             std::printf("printed by the child\n");
                             std::fflush(stdout);
                             return std::string("answer");
                         },
                         {}};
    const std::vector<ChildEnding> endings = run_children({&task, 1}, 1000);
    dup2(saved, 1);
    close(saved);
    char buffer[64];
    const ssize_t got = read(ends[0], buffer, sizeof buffer);  // the write ends closed: at once
    close(ends[0]);
    EXPECT_EQ(got, 0);
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].output, "answer");
}

TEST(EndingCause, NamesTheSignal) {
    const struct {
        std::uint32_t signal;
        const char* cause;
    } cases[] = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGKILL, "SIGKILL"}, {SIGBUS, "SIGBUS"}, {40, "signal 40"}};
    for (const auto& c : cases) EXPECT_EQ(ending_cause({Way::signal, c.signal, "", ""}), c.cause);
    EXPECT_EQ(ending_cause({Way::exited, 0, "", ""}), "");
}

TEST(SignalMask, TellsWhatChangedAndPutsItBack) {
    const SignalMask before;
    EXPECT_EQ(before.restore_if_changed(), std::nullopt);
    sigset_t changed;
    sigemptyset(&changed);
    sigaddset(&changed, SIGALRM);
    sigaddset(&changed, SIGUSR1);
    sigprocmask(SIG_BLOCK, &changed, nullptr);
    // Told, and left as it is; then told and put back.
    EXPECT_EQ(before.changed(), "blocked SIGUSR1, SIGALRM");
    EXPECT_EQ(before.changed(), "blocked SIGUSR1, SIGALRM");
    EXPECT_EQ(before.restore_if_changed(), "blocked SIGUSR1, SIGALRM");
    EXPECT_EQ(before.restore_if_changed(), std::nullopt);

    sigprocmask(SIG_BLOCK, &changed, nullptr);
    const SignalMask blocked;
    sigprocmask(SIG_UNBLOCK, &changed, nullptr);
    sigemptyset(&changed);
    sigaddset(&changed, SIGTERM);
    sigprocmask(SIG_BLOCK, &changed, nullptr);
    EXPECT_EQ(blocked.restore_if_changed(), "blocked SIGTERM; unblocked SIGUSR1, SIGALRM");
    EXPECT_EQ(before.restore_if_changed(), "blocked SIGUSR1, SIGALRM");
}

}  // namespace
