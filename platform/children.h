// Work done in a process of its own, where nothing it does can reach the process that waits
// for it: a crash, a hang, an exit, a changed signal mask or a stray write end or spoil the
// child alone. The parent reads what the child wrote on a pipe of its own, and how it ended.
//
// POSIX: the child is forked from the parent and runs the task's work there; it is killed if
// the parent dies first (PR_SET_PDEATHSIG), and its standard input, output and error are the
// null device, so nothing it prints mixes with the parent's results. Windows: the program is
// started again with the task's arguments, its standard output the pipe, its input and error
// the null device, in a job that ends it with the parent; what the arguments make it do must
// end in answer_parent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ChildTask {
    // POSIX: run in the forked child; what it returns is the child's answer.
    std::function<std::string()> work;
    // Windows: the arguments the program is started with, after its own name.
    std::vector<std::string> arguments;
};

// How a child ended, and every byte it wrote on its pipe (up to most_child_output).
struct ChildEnding {
    enum class Way {
        exited,       // code: its exit status
        signal,       // POSIX: killed by the signal `code`
        exception,    // Windows: ended by the unhandled exception `code` (0xC0000005 ...)
        deadline,     // killed by the parent when its time was up
        not_started,  // no process: `problem` says why
    };
    Way way = Way::not_started;
    std::uint32_t code = 0;
    std::string output;
    std::string problem;
};

// More than this and the child's output is cut: no answer is that long.
inline constexpr std::size_t most_child_output = 64 * 1024;

// Runs each task in a child process of its own, each killed deadline_ms after it began if it
// has not ended by then; their endings, in the tasks' order. A forked child begins as it is
// forked; one started again (Windows) when it calls become_child, within a minute (starting a
// process under a loaded Wine takes seconds; it is not the work's time), or it was not started.
// Where starting a process costs more than the work (Windows), several run at once; a forked
// child shares the CPU its parent is pinned to, so there one runs at a time. A child started
// again starts none of its own: a program whose main does not take a task's arguments would
// otherwise run as it did and start children in turn.
//
// So on Windows, every program that runs tasks must take their arguments in its main: one that
// calls stats_main takes lamps-stats' (a test program's main too, verification.h).
std::vector<ChildEnding> run_children(std::span<const ChildTask> tasks, std::uint32_t deadline_ms);

// In a child started with a task's arguments (Windows), before the work: tells the parent that
// it has begun, and makes an exception that nothing handles end the process at once with the
// exception's code, with no debugger and no dialog. Nothing to do in a forked child.
void become_child();

// In a child started with a task's arguments: writes the answer to the parent (standard
// output), then ends the process, with status 0 if the answer went out whole.
[[noreturn]] void answer_parent(std::string_view answer);

// What ended a child that did not exit: "SIGSEGV", "signal 40"; "exception 0xC0000005 (an
// access violation)", "exception 0xE06D7363".
std::string ending_cause(const ChildEnding& ending);

// The signals blocked for this thread now, to be compared and put back after code that must
// not change them (POSIX; Windows has none, and nothing ever differs).
class SignalMask {
public:
    SignalMask();  // the mask as it is now
    // None when the mask is as it was; else what changed ("blocked SIGALRM, SIGINT";
    // "unblocked SIGTERM").
    std::optional<std::string> changed() const;
    // The same, and the mask put back. A signal that came while blocked is delivered then:
    // where none may come by its default action, changed() alone.
    std::optional<std::string> restore_if_changed() const;

private:
    std::uint64_t blocked_ = 0;
};
