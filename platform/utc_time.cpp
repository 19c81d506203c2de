// The time in UTC, as the statistics program writes it.

#include "host.h"

#include <ctime>

std::string utc_text(std::time_t time) {
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &time);
#else
    gmtime_r(&time, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string utc_now() { return utc_text(std::time(nullptr)); }
