/*
 * Tells a program about the machine and system it runs on, pins it to one CPU, and cleans up when
 * a signal ends it, with Windows and POSIX branches where the two differ. Pinning checks that the
 * CPU exists, then that the process may use it, then asks the system, so each kind of refusal has
 * its own text. The cleanup works through state at file scope: UndoOnEndingSignal's constructor
 * installs a handler, write_to_stderr and remove_file say what it has to do, and the destructor
 * takes it out. Two such objects alive at once would overwrite each other's state.
 */
#include "host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace {

// "0-3,8" from a membership test over CPUs 0 to count - 1.
template <class Member>
std::string cpu_list(int count, Member member) {
    std::string list;
    for (int cpu = 0; cpu < count; ++cpu) {
        if (!member(cpu)) continue;
        // With members 0 to 3 and 8 of 16 CPUs, the run from 0 stretches to last = 3 and gives
        // "0-3"; 8 has no neighbour and adds ",8".
        int last = cpu;
        while (last + 1 < count && member(last + 1)) ++last;
        if (!list.empty()) list += ',';
        list += std::to_string(cpu);
        if (last > cpu) list += '-' + std::to_string(last);
        // The loop's own ++cpu then moves past the run, to a CPU already known to be no member or
        // to the end.
        cpu = last;
    }
    return list.empty() ? "none" : list;
}

std::string no_such_cpu(int count) {
    return "no such CPU: this machine has CPUs 0 to " + std::to_string(count - 1);
}

}  // namespace

#ifdef _WIN32

int current_cpu() { return static_cast<int>(GetCurrentProcessorNumber()); }

std::optional<std::string> pin_to_cpu(int cpu) {
    DWORD_PTR process_mask = 0, system_mask = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask);
    constexpr int mask_bits = 8 * sizeof(DWORD_PTR);
    // Counts the unbroken ones from bit 0, for the message alone: a mask of 0xFF gives 8. The
    // bound is tested before the shift, as shifting by the full width is undefined.
    int count = 0;
    while (count < mask_bits && (system_mask >> count & 1)) ++count;
    if (cpu < 0 || cpu >= mask_bits || !(system_mask >> cpu & 1)) return no_such_cpu(count);
    if (!(process_mask >> cpu & 1))
        return "not allowed for this process (allowed: " +
               cpu_list(mask_bits, [&](int c) { return (process_mask >> c & 1) != 0; }) + ")";
    // The 1 is as wide as the mask; a plain int would lose CPUs numbered 32 and up.
    if (!SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu))
        return "the system refused to pin the thread to it (error " +
               std::to_string(GetLastError()) + ")";
    return std::nullopt;
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

namespace {

// ntdll's own exports, looked up by name: RtlGetVersion tells the version GetVersionEx hides
// from a program without a manifest; the wine_ ones exist only under Wine.
template <class Function>
Function ntdll_export(const char* name) {
    // GetModuleHandleA adds no reference, so there is nothing to free. An export that is not there
    // comes back as null, which callers test before calling.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
}

}  // namespace

OperatingSystem operating_system() {
    OperatingSystem system{"Windows", "unknown", std::nullopt};
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    if (const auto get_version = ntdll_export<GetVersion>("RtlGetVersion")) {
        OSVERSIONINFOW info{};
        // RtlGetVersion reads this size to know which structure it was given, so it is set before
        // the call. If the call fails, version stays "unknown".
        info.dwOSVersionInfoSize = sizeof info;
        if (get_version(&info) == 0)
            system.version = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
                             "." + std::to_string(info.dwBuildNumber);
    }
    using WineVersion = const char*(CDECL*)();
    using WineHost = void(CDECL*)(const char**, const char**);
    if (const auto wine_version = ntdll_export<WineVersion>("wine_get_version")) {
        std::string wine = wine_version();
        if (const auto wine_host = ntdll_export<WineHost>("wine_get_host_version")) {
            // Both start as null, so a name that is not filled in is left out of the text.
            const char* sysname = nullptr;
            const char* release = nullptr;
            wine_host(&sysname, &release);
            if (sysname) wine += std::string(" on ") + sysname + (release ? std::string(" ") + release : "");
        }
        system.wine = wine;
    }
    return system;
}

// Counts across all processor groups, so the number can exceed the CPUs that one affinity mask in
// pin_to_cpu has bits for.
int logical_cpus() { return static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)); }

#else

int current_cpu() {
    const int cpu = sched_getcpu();
    return cpu < 0 ? 0 : cpu;
}

std::optional<std::string> pin_to_cpu(int cpu) {
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    const int count = configured > 0 && configured <= CPU_SETSIZE ? static_cast<int>(configured) : CPU_SETSIZE;
    if (cpu < 0 || cpu >= count) return no_such_cpu(count);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // If the allowed set cannot be read, this test is passed over and sched_setaffinity below
    // decides.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && !CPU_ISSET(cpu, &allowed))
        return "not allowed for this process (allowed: " +
               cpu_list(count, [&](int c) { return CPU_ISSET(c, &allowed) != 0; }) + ")";
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0)
        return std::string("the system refused to pin the process to it: ") +
               std::strerror(errno);
    return std::nullopt;
}

bool stderr_is_terminal() { return isatty(2) != 0; }

OperatingSystem operating_system() {
    utsname names{};
    if (uname(&names) != 0) return {"unknown", "unknown", std::nullopt};
    return {names.sysname, names.release, std::nullopt};
}

int logical_cpus() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 0;
}

#endif

std::string utc_text(std::time_t time) {
    std::tm utc{};
#ifdef _WIN32
    // gmtime_s takes the result first and the time second, the reverse of gmtime_r.
    gmtime_s(&utc, &time);
#else
    gmtime_r(&time, &utc);
#endif
    // A four-digit year gives 20 characters and the ending zero, so 32 is enough.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string utc_now() { return utc_text(std::time(nullptr)); }

namespace {

// What the handler undoes; written before the handler can run, read by it alone.
const char* volatile erase_text = nullptr;
// Holds a copy, so the caller's string may change or go away while the handler is installed.
char file_to_remove[4096];
volatile bool removing = false;

// A plain loop that takes no locks and no memory, since the handlers call it too.
std::size_t length_of(const char* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

}  // namespace

// Keeps the pointer, not a copy: the text has to live until it is replaced or the object is
// destroyed. Null means nothing is written.
void UndoOnEndingSignal::write_to_stderr(const char* text) { erase_text = text; }

// Replaces any earlier path; null just withdraws it. The flag is down while the buffer is
// rewritten, so that the handler does not act on half a path.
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

// Windows calls this on a separate thread, while the program's own threads go on running.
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

// The two arrays below run parallel to this one: index i means the same signal in all three.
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
    // With the default action back in place, the raised signal really ends the process, and its
    // parent sees a death by that signal instead of an ordinary exit code.
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
}

}  // namespace

UndoOnEndingSignal::UndoOnEndingSignal() {
    struct sigaction action {};
    action.sa_handler = undo_and_reraise;
    sigemptyset(&action.sa_mask);
    // All four are blocked while the handler runs, so a SIGTERM arriving during a SIGINT cannot
    // start it a second time halfway through.
    for (int s : ending_signals) sigaddset(&action.sa_mask, s);
    for (std::size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; ++i) {
        // One that is ignored (nohup) or handled by someone else stays so.
        taken[i] = sigaction(ending_signals[i], nullptr, &previous_actions[i]) == 0 &&
                   previous_actions[i].sa_handler == SIG_DFL;
        if (taken[i]) sigaction(ending_signals[i], &action, nullptr);
    }
}

UndoOnEndingSignal::~UndoOnEndingSignal() {
    // Only signals the constructor took are given back. Handlers go before the state they read is
    // cleared.
    for (std::size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; ++i)
        if (taken[i]) sigaction(ending_signals[i], &previous_actions[i], nullptr);
    erase_text = nullptr;
    removing = false;
}

#endif
