// The system the program runs on: its name and version, the CPUs it has online, and whether
// standard error is a terminal.

#include "host.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

#ifdef _WIN32

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

namespace {

// ntdll's own exports, looked up by name: RtlGetVersion tells the version GetVersionEx hides
// from a program without a manifest; the wine_ ones exist only under Wine.
template <class Function>
Function ntdll_export(const char* name) {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
}

}  // namespace

OperatingSystem operating_system() {
    OperatingSystem system{"Windows", "unknown", std::nullopt};
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    if (const auto get_version = ntdll_export<GetVersion>("RtlGetVersion")) {
        OSVERSIONINFOW info{};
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
            const char* sysname = nullptr;
            const char* release = nullptr;
            wine_host(&sysname, &release);
            if (sysname) wine += std::string(" on ") + sysname + (release ? std::string(" ") + release : "");
        }
        system.wine = wine;
    }
    return system;
}

int logical_cpus() { return static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)); }

#else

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
