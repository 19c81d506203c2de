// The system's time as the statistics program writes it: the text of given times, and now
// against the system's clock.

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "host.h"

namespace {

// Times whose day and month differ, and the places where a calendar goes wrong: a leap day,
// the turn of a year, the last second a signed 32-bit count holds.
TEST(UtcText, IsIsoDateAndTimeInUtc) {
    const struct {
        std::time_t time;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1'000'000'000, "2001-09-09T01:46:40Z"},
        {1'709'251'199, "2024-02-29T23:59:59Z"},
        {1'709'251'200, "2024-03-01T00:00:00Z"},
        {1'797'615'600, "2026-12-18T17:40:00Z"},
        {1'798'761'599, "2026-12-31T23:59:59Z"},
        {2'147'483'647, "2038-01-19T03:14:07Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(utc_text(c.time), c.text) << c.time;
}

// Read back as a date and a time of day, now is the system clock's now within minutes.
TEST(UtcNow, IsTheSystemsTimeWithinMinutes) {
    const std::string text = utc_now();
    int year, month, day, hour, minute, second;
    char zone = 0;
    ASSERT_EQ(text.size(), 20u) << text;
    ASSERT_EQ(std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                          &second, &zone), 7)
        << text;
    EXPECT_EQ(zone, 'Z') << text;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    ASSERT_TRUE(date.ok()) << text;
    const sys_seconds read = sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
    const auto apart = floor<seconds>(system_clock::now()) - read;
    EXPECT_LE(abs(apart), minutes{2}) << text << " is " << apart.count() << " s from the system's time";
}

}  // namespace
