// The gate of the hand-written contenders' rows in lamps-stats: the program's whole run over
// their records (stats_main, as stats/main.cpp runs it), as on a processor without a feature a
// row needs. The row is refused, naming what is missing, and a row this processor runs is
// verified and measured.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "contenders.h"
#include "cpu.h"
#include "hidden_features.h"
#include "stats.h"

namespace {

// The CSV line of the row named, from one short run of lamps-stats over the hand-written
// contenders with --filter selecting it (and so the ten and the floor beside it); empty where
// the run has none.
std::string row_of_run(const std::string& name) {
    const std::string filter = "^" + name + "$";
    std::vector<std::string> arguments = {"lamps-stats", "--format",     "csv",    "--repetitions",
                                          "1",           "--iterations", "1000",   "--filter",
                                          filter};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int status = -1;
    const std::string output = captured_output([&] {
        status = stats_main(static_cast<int>(arguments.size()), argv.data(), hand_written_routines(), {});
    });
    EXPECT_EQ(status, 0) << output;
    const std::string start = name + ",";
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end - at);
        if (line.starts_with(start)) return line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

// The status field of a CSV line: the fourth.
std::string status_of(const std::string& line) {
    std::size_t at = 0;
    for (int field = 0; field < 3; ++field) at = line.find(',', at) + 1;
    return line.substr(at, line.find(',', at) - at);
}

TEST(HandWrittenGate, RefusesARowWhoseFeatureIsHiddenAndRunsItOtherwise) {
    int gated = 0;
    for (const Routine& c : hand_written_routines()) {
        if (c.cpu_features == 0) continue;
        ++gated;
        SCOPED_TRACE(c.name);
        if (missing_cpu_features(c.cpu_features) == 0) {
            const std::string line = row_of_run(c.name);
            EXPECT_EQ(status_of(line), "measured") << line;
        }
        // Each feature it needs, hidden alone.
        for (std::uint32_t bits = c.cpu_features; bits != 0; bits &= bits - 1) {
            const std::uint32_t hidden = bits & (0u - bits);
            HidingFeatures hiding(hidden);
            const std::string line = row_of_run(c.name);
            EXPECT_EQ(status_of(line), "unsupported") << line;
            const std::string needs = missing_cpu_features_text(c.cpu_features);
            EXPECT_NE(needs.find(cpu_feature_names(hidden)), std::string::npos) << needs;
            // The problem is the last field, quoted where it holds a comma.
            const bool quoted = needs.find(',') != std::string::npos;
            EXPECT_TRUE(line.ends_with(quoted ? ",\"not supported: " + needs + "\"" : ",not supported: " + needs))
                << line;
        }
    }
    EXPECT_GT(gated, 0) << "no hand-written row needs a feature";
}

}  // namespace
