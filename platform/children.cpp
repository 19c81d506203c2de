#include "children.h"

#include <cstdio>

namespace {

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

#ifdef _WIN32

#include <windows.h>

namespace {

// Starting a process costs tens of milliseconds (30 under Wine), a row's verification a few:
// so many children at once keep a run's verification within a second.
constexpr std::size_t children_at_once = 8;

// A child's time counts from the byte become_child writes first, not from its start: under a
// loaded Wine, whose one server process every start goes through, starting takes seconds. It
// must begin within this.
constexpr ULONGLONG most_start_ms = 60'000;
constexpr char begun_byte = '\x06';

// Set in each child's environment: a child starts no children of its own, so that a program
// that, started again, does not take the child's arguments (it runs as it did) cannot multiply.
constexpr const wchar_t* child_variable = L"LAMPS_VERIFICATION_CHILD";

bool is_a_child() { return GetEnvironmentVariableW(child_variable, nullptr, 0) != 0; }

// The children's job: closing its last handle, as the system does when the parent ends, kills
// every child still in it.
HANDLE children_job() {
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created == nullptr) return created;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return created;
    }();
    return job;
}

std::string error_text(const char* what) {
    return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

// A command-line word as the C runtime's parser reads it back: in quotes, with the
// backslashes before a quote doubled.
std::wstring quoted(const std::wstring& word) {
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(2 * backslashes, L'\\');
    return result + L"\"";
}

std::wstring widened(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(length > 0 ? length - 1 : 0);
    return wide;
}

struct Running {
    HANDLE process = nullptr;
    HANDLE pipe = nullptr;  // the read end
    ULONGLONG started = 0;
    ChildEnding ending;
};

void start(const ChildTask& task, Running& child) {
    child.started = GetTickCount64();
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (length == 0 || length == MAX_PATH) {
        child.ending.problem = error_text("GetModuleFileName");
        return;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&child.pipe, &write_end, &inherited, most_child_output)) {
        child.ending.problem = error_text("CreatePipe");
        child.pipe = nullptr;
        return;
    }
    SetHandleInformation(child.pipe, HANDLE_FLAG_INHERIT, 0);
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                              OPEN_EXISTING, 0, nullptr);
    std::wstring command = quoted(program);
    for (const std::string& argument : task.arguments) command += L" " + quoted(widened(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = write_end;
    startup.hStdError = null;
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so that it cannot outlive the parent from its first
    // instruction on.
    SetEnvironmentVariableW(child_variable, L"1");  // for the child alone: taken back below
    const BOOL started = CreateProcessW(program, command.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    if (!started) child.ending.problem = error_text("CreateProcess");
    SetEnvironmentVariableW(child_variable, nullptr);
    CloseHandle(write_end);
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (!started) return;
    if (HANDLE job = children_job()) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    child.process = process.hProcess;
}

// What the pipe holds now, without waiting: a grandchild may hold its write end open.
void read_available(Running& child) {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(child.pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(child.pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) ||
            got == 0)
            return;
        const std::size_t room = most_child_output - child.ending.output.size();
        child.ending.output.append(buffer, got < room ? got : room);
    }
}

bool is_exception_code(DWORD code) {
    // Errors (0xC...) and the warnings an unhandled trap ends with (breakpoint 0x80000003,
    // single step 0x80000004, misalignment 0x80000002).
    return code >= 0xC0000000u || (code >= 0x80000001u && code <= 0x80000004u);
}

// Waits, looking every 10 ms, until the child has written its first byte or ended, or
// most_start_ms have passed since it was started; whether it began. The byte is taken off.
bool await_beginning(Running& child) {
    for (;;) {
        const bool ended = WaitForSingleObject(child.process, 10) != WAIT_TIMEOUT;
        read_available(child);
        if (!child.ending.output.empty()) {
            if (child.ending.output.front() == begun_byte) child.ending.output.erase(0, 1);
            return true;
        }
        if (ended) return false;
        if (GetTickCount64() - child.started >= most_start_ms) return false;
    }
}

void finish(Running& child, std::uint32_t deadline_ms) {
    if (child.process == nullptr) {
        child.ending.way = ChildEnding::Way::not_started;
        return;
    }
    if (!await_beginning(child)) {
        DWORD code = 0;
        if (WaitForSingleObject(child.process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(child.process, 1);
            WaitForSingleObject(child.process, INFINITE);
            child.ending.problem = "it did not begin within " + std::to_string(most_start_ms / 1000) + " s";
        } else {
            GetExitCodeProcess(child.process, &code);
            child.ending.problem = "it ended before it began, with status " + hex32(code);
        }
        child.ending.way = ChildEnding::Way::not_started;
        CloseHandle(child.process);
        CloseHandle(child.pipe);
        return;
    }
    if (WaitForSingleObject(child.process, deadline_ms) == WAIT_TIMEOUT) {
        TerminateProcess(child.process, 1);
        WaitForSingleObject(child.process, INFINITE);
        child.ending.way = ChildEnding::Way::deadline;
    } else {
        DWORD code = 0;
        GetExitCodeProcess(child.process, &code);
        child.ending.code = code;
        child.ending.way = is_exception_code(code) ? ChildEnding::Way::exception : ChildEnding::Way::exited;
    }
    read_available(child);
    CloseHandle(child.process);
    CloseHandle(child.pipe);
}

LONG WINAPI end_with_the_exception(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

std::vector<ChildEnding> run_children(std::span<const ChildTask> tasks, std::uint32_t deadline_ms) {
    if (is_a_child()) {
        std::vector<ChildEnding> refused(tasks.size());
        for (ChildEnding& ending : refused) ending.problem = "a child process starts none of its own";
        return refused;
    }
    std::vector<Running> children(tasks.size());
    std::size_t started = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // Each started while the one children_at_once before it is waited for; each one's write
        // end is closed here before the next starts, so no child inherits another's.
        for (; started < tasks.size() && started < i + children_at_once; ++started) start(tasks[started], children[started]);
        finish(children[i], deadline_ms);
    }
    std::vector<ChildEnding> endings;
    for (Running& child : children) endings.push_back(std::move(child.ending));
    return endings;
}

void become_child() {
    // Wine and Windows would otherwise start a debugger or show a dialog, and take their time.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_with_the_exception);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &begun_byte, 1, &written, nullptr);
}

void answer_parent(std::string_view answer) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    bool whole = true;
    while (!answer.empty()) {
        DWORD written = 0;
        if (!WriteFile(out, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr) || written == 0) {
            whole = false;
            break;
        }
        answer.remove_prefix(written);
    }
    ExitProcess(whole ? 0 : 1);
}

std::string ending_cause(const ChildEnding& ending) {
    static const struct {
        std::uint32_t code;
        const char* name;
    } known[] = {
        {0xC0000005, "an access violation"},
        {0xC000001D, "an illegal instruction"},
        {0xC0000096, "a privileged instruction"},
        {0x80000002, "a misaligned access"},
        {0xC0000094, "an integer division by zero"},
        {0xC0000095, "an integer overflow"},
        {0xC00000FD, "a stack overflow"},
        {0x80000003, "a breakpoint"},
        {0x80000004, "a single step"},
        {0xC000008C, "an array bound exceeded"},
        {0xC000008D, "a denormal x87 operand"},
        {0xC000008E, "an x87 division by zero"},
        {0xC000008F, "an inexact x87 result"},
        {0xC0000090, "an invalid x87 operation"},
        {0xC0000091, "an x87 overflow"},
        {0xC0000092, "an x87 stack check"},
        {0xC0000093, "an x87 underflow"},
        {0xC00002B4, "an unmasked SSE exception (a fault)"},
        {0xC00002B5, "an unmasked SSE exception (a trap)"},
        {0xC0000409, "a fast fail"},
        {0xC0000374, "a corrupted heap"},
    };
    if (ending.way != ChildEnding::Way::exception) return "";
    for (const auto& entry : known)
        if (entry.code == ending.code) return "exception " + hex32(ending.code) + " (" + entry.name + ")";
    return "exception " + hex32(ending.code);
}

SignalMask::SignalMask() {}

std::optional<std::string> SignalMask::changed() const { return std::nullopt; }

std::optional<std::string> SignalMask::restore_if_changed() const { return std::nullopt; }

#else

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::int64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

bool write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The forked child: it ends with the parent, prints nowhere, does the work and answers.
[[noreturn]] void be_child(const ChildTask& task, int read_end, int write_end, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);  // the parent ended before the line above
    close(read_end);
    // Out of the way of the three below, where a parent started without them got the pipe there.
    if (write_end <= 2) write_end = fcntl(write_end, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0)
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    std::string answer;
    try {
        answer = task.work();
    } catch (...) {
        // Never back into the parent's code: a copy of it would go on running here.
        std::abort();
    }
    _exit(write_whole(write_end, answer) ? 0 : 1);
}

ChildEnding run_child(const ChildTask& task, std::uint32_t deadline_ms) {
    ChildEnding ending;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ending.problem = std::string("pipe: ") + std::strerror(errno);
        return ending;
    }
    const pid_t parent = getpid();
    const std::int64_t deadline = now_ms() + deadline_ms;
    const pid_t child = fork();
    if (child < 0) {
        ending.problem = std::string("fork: ") + std::strerror(errno);
        close(ends[0]);
        close(ends[1]);
        return ending;
    }
    if (child == 0) be_child(task, ends[0], ends[1], parent);
    close(ends[1]);

    // Read until the pipe's end, which comes when the child ends (or closes it), then wait
    // for the child; either up to the deadline.
    bool open_pipe = true;
    int status = 0;
    bool ended = false;
    while (!ended) {
        const std::int64_t left = deadline - now_ms();
        if (left <= 0) break;
        if (open_pipe) {
            pollfd readable{ends[0], POLLIN, 0};
            const int ready = poll(&readable, 1, static_cast<int>(left));
            if (ready <= 0) continue;  // interrupted, or the deadline: looked at above
            char buffer[4096];
            const ssize_t got = read(ends[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                open_pipe = false;
                continue;
            }
            const std::size_t room = most_child_output - ending.output.size();
            ending.output.append(buffer, static_cast<std::size_t>(got) < room ? static_cast<std::size_t>(got) : room);
            continue;
        }
        const pid_t waited = waitpid(child, &status, WNOHANG);
        if (waited == child) {
            ended = true;
        } else {
            const timespec millisecond{0, 1'000'000};
            nanosleep(&millisecond, nullptr);
        }
    }
    close(ends[0]);
    if (!ended) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ending.way = ChildEnding::Way::deadline;
        return ending;
    }
    if (WIFSIGNALED(status)) {
        ending.way = ChildEnding::Way::signal;
        ending.code = static_cast<std::uint32_t>(WTERMSIG(status));
    } else {
        ending.way = ChildEnding::Way::exited;
        ending.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    return ending;
}

const char* signal_name(int signal) {
    static const struct {
        int number;
        const char* name;
    } names[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},     {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
        {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},     {SIGTERM, "SIGTERM"}, {SIGSTKFLT, "SIGSTKFLT"},
        {SIGCHLD, "SIGCHLD"}, {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},
        {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"},
        {SIGXFSZ, "SIGXFSZ"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"},
        {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},       {SIGSYS, "SIGSYS"},
    };
    for (const auto& entry : names)
        if (entry.number == signal) return entry.name;
    return nullptr;
}

std::string signal_text(int signal) {
    const char* name = signal_name(signal);
    return name != nullptr ? name : "signal " + std::to_string(signal);
}

// Signals 1 to 64, bit n - 1 for signal n.
std::uint64_t mask_bits(const sigset_t& set) {
    std::uint64_t bits = 0;
    for (int signal = 1; signal <= 64; ++signal)
        if (sigismember(&set, signal) == 1) bits |= std::uint64_t{1} << (signal - 1);
    return bits;
}

std::string signal_list(std::uint64_t bits) {
    std::string list;
    for (int signal = 1; signal <= 64; ++signal)
        if (bits >> (signal - 1) & 1) list += (list.empty() ? "" : ", ") + signal_text(signal);
    return list;
}

}  // namespace

std::vector<ChildEnding> run_children(std::span<const ChildTask> tasks, std::uint32_t deadline_ms) {
    std::vector<ChildEnding> endings;
    for (const ChildTask& task : tasks) endings.push_back(run_child(task, deadline_ms));
    return endings;
}

void become_child() {}

void answer_parent(std::string_view answer) { _exit(write_whole(1, answer) ? 0 : 1); }

std::string ending_cause(const ChildEnding& ending) {
    if (ending.way == ChildEnding::Way::signal) return signal_text(static_cast<int>(ending.code));
    if (ending.way == ChildEnding::Way::exception) return "exception " + hex32(ending.code);
    return "";
}

SignalMask::SignalMask() {
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    blocked_ = mask_bits(now);
}

std::optional<std::string> SignalMask::restore_if_changed() const {
    std::optional<std::string> change = changed();
    if (!change) return change;
    sigset_t before;
    sigemptyset(&before);
    for (int signal = 1; signal <= 64; ++signal)
        if (blocked_ >> (signal - 1) & 1) sigaddset(&before, signal);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return change;
}

std::optional<std::string> SignalMask::changed() const {
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    const std::uint64_t bits = mask_bits(now);
    if (bits == blocked_) return std::nullopt;
    std::string change;
    if (const std::uint64_t blocked = bits & ~blocked_) change = "blocked " + signal_list(blocked);
    if (const std::uint64_t unblocked = blocked_ & ~bits)
        change += (change.empty() ? "unblocked " : "; unblocked ") + signal_list(unblocked);
    return change;
}

#endif
