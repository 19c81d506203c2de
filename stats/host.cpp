#include "host.h"

#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <process.h>
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// CPUID of one leaf. The instruction alone, with register operands only, reads the same in
// either assembler syntax (the build uses Intel's, which the compilers' <cpuid.h> does not).
void cpuid(unsigned leaf, unsigned registers[4]) {
    asm volatile("cpuid"
                 : "=a"(registers[0]), "=b"(registers[1]), "=c"(registers[2]), "=d"(registers[3])
                 : "a"(leaf), "c"(0u));
}

}  // namespace

std::string cpu_brand() {
    unsigned registers[12];
    cpuid(0x80000000u, registers);
    if (registers[0] < 0x80000004u) return "unknown x86";
    for (unsigned leaf = 0; leaf < 3; ++leaf) cpuid(0x80000002u + leaf, &registers[4 * leaf]);
    char text[49];
    std::memcpy(text, registers, 48);
    text[48] = 0;
    std::string brand = text;
    const auto first = brand.find_first_not_of(' ');
    const auto last = brand.find_last_not_of(' ');
    return first == std::string::npos ? "unknown x86" : brand.substr(first, last - first + 1);
}

namespace {

// "0-3,8" from a membership test over CPUs 0 to count - 1.
template <class Member>
std::string cpu_list(int count, Member member) {
    std::string list;
    for (int cpu = 0; cpu < count; ++cpu) {
        if (!member(cpu)) continue;
        int last = cpu;
        while (last + 1 < count && member(last + 1)) ++last;
        if (!list.empty()) list += ',';
        list += std::to_string(cpu);
        if (last > cpu) list += '-' + std::to_string(last);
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
    int count = 0;
    while (count < mask_bits && (system_mask >> count & 1)) ++count;
    if (cpu < 0 || cpu >= mask_bits || !(system_mask >> cpu & 1)) return no_such_cpu(count);
    if (!(process_mask >> cpu & 1))
        return "not allowed for this process (allowed: " +
               cpu_list(mask_bits, [&](int c) { return (process_mask >> c & 1) != 0; }) + ")";
    if (!SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu))
        return "the system refused to pin the thread to it (error " +
               std::to_string(GetLastError()) + ")";
    return std::nullopt;
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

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

#endif

namespace {

#ifdef _WIN32
constexpr int exclusive_create = _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY;
int open_new(const std::string& path) { return _open(path.c_str(), exclusive_create, _S_IREAD | _S_IWRITE); }
int open_existing(const std::string& path) { return _open(path.c_str(), _O_WRONLY | _O_BINARY); }
int close_file(int fd) { return _close(fd); }
long write_some(int fd, const char* data, std::size_t length) {
    return _write(fd, data, static_cast<unsigned>(length));
}
int process_id() { return _getpid(); }
#else
int open_new(const std::string& path) { return open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666); }
int open_existing(const std::string& path) { return open(path.c_str(), O_WRONLY); }
int close_file(int fd) { return close(fd); }
long write_some(int fd, const char* data, std::size_t length) { return write(fd, data, length); }
int process_id() { return getpid(); }
#endif

fs::path folder_of(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The file the results go to: a symbolic link is followed, so that they land where it points
// and the link stays a link.
std::string target_of(const std::string& path) {
    std::error_code error;
    if (!fs::is_symlink(path, error)) return path;
    const fs::path target = fs::weakly_canonical(path, error);
    return error ? path : target.string();
}

// An existing file that is not a regular one, such as /dev/null or a named pipe, is written in
// place: renaming a new file over it would put a plain file where the device or pipe was.
bool written_in_place(const std::string& path) {
#ifdef _WIN32
    // Windows' devices (NUL, CON) and pipes are nothing std::filesystem can tell: ask the handle.
    const int fd = open_existing(path);
    if (fd < 0) return false;
    const DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    close_file(fd);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
#else
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_regular_file(status) &&
           !fs::is_directory(status);
#endif
}

bool is_fifo(const std::string& path) {
    std::error_code error;
    return fs::is_fifo(path, error);
}

// Writes all of the text to fd; 0, or the errno of the failure.
int write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const long count = write_some(fd, text.data() + done, text.size() - done);
        if (count <= 0) return count < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(count);
    }
    return 0;
}

// A new file in path's folder, hidden and named after the process; -1 and errno on failure.
int create_temporary(const std::string& path, std::string& temporary) {
    std::string stem(1, '.');
    stem += fs::path(path).filename().string();
    stem += '.';
    stem += std::to_string(process_id());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = (folder_of(path) / (stem + "-" + std::to_string(attempt) + ".tmp")).string();
        const int fd = open_new(temporary);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

std::optional<std::string> check_output_path(const std::string& given) {
    std::error_code error;
    const std::string path = target_of(given);
    const fs::path folder = folder_of(path);
    if (fs::path(given).filename().empty()) return "--out " + given + ": names a folder, not a file";
    if (!fs::is_directory(folder, error))
        return "--out " + given + ": the folder " + folder.string() + " does not exist";
    if (fs::is_directory(path, error)) return "--out " + given + ": is a folder, not a file";
    if (written_in_place(path)) {
        // A named pipe is opened when the results are ready: opening it now would wait for
        // its reader before anything is measured.
        if (is_fifo(path)) return std::nullopt;
        const int fd = open_existing(path);
        if (fd < 0) return "--out " + given + ": cannot write to it: " + std::strerror(errno);
        close_file(fd);
        return std::nullopt;
    }
    std::string temporary;
    const int fd = create_temporary(path, temporary);
    if (fd < 0)
        return "--out " + given + ": cannot write in the folder " + folder.string() + ": " +
               std::strerror(errno);
    close_file(fd);
    fs::remove(temporary, error);
    return std::nullopt;
}

std::optional<std::string> write_file_whole(const std::string& given, const std::string& text) {
    const std::string path = target_of(given);
    if (written_in_place(path)) {
        const int fd = open_existing(path);
        int error = fd < 0 ? errno : write_all(fd, text);
        if (fd >= 0 && close_file(fd) != 0 && !error) error = errno;
        if (error) return "cannot write " + given + ": " + std::strerror(error);
        return std::nullopt;
    }
    std::string temporary;
    const int fd = create_temporary(path, temporary);
    if (fd < 0) return "cannot create a file in " + folder_of(path).string() + ": " + std::strerror(errno);
    int error = write_all(fd, text);
    if (close_file(fd) != 0 && !error) error = errno;
    std::error_code renamed;
    if (!error) fs::rename(temporary, path, renamed);
    if (error || renamed) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return "cannot write " + given + ": " + (error ? std::strerror(error) : renamed.message());
    }
    return std::nullopt;
}

std::optional<std::string> write_stdout(const std::string& text) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    errno = 0;
    const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) == 0 && written == text.size() && !std::ferror(stdout))
        return std::nullopt;
    // A reader that has gone away (| head -3, | true) took what it wanted: no failure, as in
    // the report program. The C library says it as EPIPE; on Windows the system's own code
    // tells it too.
    if (errno == EPIPE) return std::nullopt;
#ifdef _WIN32
    if (reader_gone(GetLastError())) return std::nullopt;
#endif
    return std::string("cannot write to standard output: ") +
           (errno ? std::strerror(errno) : "short write");
}
