#include "files.h"

#include "ending_signal.h"
#include "platform.h"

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
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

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
// A file's permissions are its read-only attribute here, and a read-only file is not replaced.
void keep_permissions(int, const std::string&) {}
#else
int open_new(const std::string& path) { return open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666); }
int open_existing(const std::string& path) { return open(path.c_str(), O_WRONLY); }
int close_file(int fd) { return close(fd); }
long write_some(int fd, const char* data, std::size_t length) { return write(fd, data, length); }
int process_id() { return getpid(); }
// The new file fd, about to replace the regular file at path, takes its permissions, as the
// shell's > leaves them: a private results file stays private. Nothing where path is none.
void keep_permissions(int fd, const std::string& path) {
    struct stat old{};
    if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 0777);
}
#endif

fs::path folder_of(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The file the results go to: a symbolic link is followed, so that they land where it points
// and the link stays a link, also where nothing is there yet (the file it names is created).
// None for a loop of links, or a chain as long as the system refuses.
std::optional<std::string> target_of(const std::string& given) {
    constexpr int most_links = 40;
    fs::path path = given;
    for (int hops = 0; hops < most_links; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(path, error)) return path.string();
        const fs::path target = fs::read_symlink(path, error);
        if (error) return path.string();
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::nullopt;
}

std::string link_loop(const std::string& given) {
    return given + ": " + std::strerror(ELOOP) + " (a loop of links?)";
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

// A new file in path's folder, hidden and named after the file and the process, within the
// 255 bytes a name may have (the file's name shortened where needed); -1 and errno on failure.
// undo, where given, removes it if a signal ends the process before it is renamed.
int create_temporary(const std::string& path, std::string& temporary, UndoOnEndingSignal* undo = nullptr) {
    constexpr std::size_t longest_name = 255;
    const std::string name = fs::path(path).filename().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Built by appending: GCC 12 reads "." + a temporary string as an overlapping copy of
        // over 2 GB (a false -Wrestrict) where the chain is inlined.
        std::string tail = ".";
        tail += std::to_string(process_id());
        tail += '-';
        tail += std::to_string(attempt);
        tail += ".tmp";
        std::string hidden = ".";
        hidden.append(name, 0, longest_name - 1 - tail.size());
        hidden += tail;
        temporary = (folder_of(path) / hidden).string();
        if (undo) undo->remove_file(temporary.c_str());
        const int fd = open_new(temporary);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

std::optional<std::string> check_output_path(const std::string& given) {
    std::error_code error;
    const std::optional<std::string> target = target_of(given);
    if (!target) return "--out " + link_loop(given);
    const std::string& path = *target;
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
    const std::optional<std::string> target = target_of(given);
    if (!target) return "cannot write " + link_loop(given);
    const std::string& path = *target;
    if (written_in_place(path)) {
        const int fd = open_existing(path);
        int error = fd < 0 ? errno : write_all(fd, text);
        if (fd >= 0 && close_file(fd) != 0 && !error) error = errno;
        if (error) return "cannot write " + given + ": " + std::strerror(error);
        return std::nullopt;
    }
    std::string temporary;
    UndoOnEndingSignal undo;
    const int fd = create_temporary(path, temporary, &undo);
    if (fd < 0) {
        undo.remove_file(nullptr);
        return "cannot create a file in " + folder_of(path).string() + ": " + std::strerror(errno);
    }
    keep_permissions(fd, path);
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
