// The gate of the hand-written contenders' rows in lamps-stats: the program's whole run over
// their records (stats_main, as stats/main.cpp runs it), as on a processor without a feature a
// row needs. The row is refused, naming what is missing, and a row this processor runs is
// verified and measured. Where verification's child is the program started again (Windows),
// this test program is that child: its main takes the child's arguments.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contenders.h"
#include "cpu.h"
#include "hidden_features.h"
#include "stats.h"
#include "verification.h"

namespace {

// The CSV line of the row named, from one short run of lamps-stats over the hand-written
// contenders with --filter selecting it (and so the ten and the floor beside it), its results
// written to a file; empty where the run has none.
std::string row_of_run(const std::string& name) {
    // A name of its own, as other builds' tests may run beside it.
    const std::filesystem::path results = std::filesystem::temp_directory_path() /
                                          ("lamps_gate_test_" + std::to_string(std::random_device{}()) + ".csv");
    // The report's figure over a loop of 1000 iterations: the shortest run that times a row.
    std::vector<std::string> arguments = {"lamps-stats", "--format", "csv", "--repetitions", "1",
                                          "--figures", "report", "--iterations", "1000",
                                          "--filter", "^" + name + "$", "--out", results.string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    EXPECT_EQ(stats_main(static_cast<int>(arguments.size()), argv.data(), hand_written_routines(), {}), 0);
    std::ifstream file(results);
    std::string found;
    for (std::string line; std::getline(file, line);) {
        if (line.ends_with('\r')) line.pop_back();
        if (line.starts_with(name + ",")) found = line;
    }
    file.close();
    std::filesystem::remove(results);
    return found;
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

// The tests, or, started again by the gate test's run to verify one of its rows, that row's
// verification over the same records.
int main(int argc, char** argv) {
    if (is_child_command(argc, argv)) return stats_main(argc, argv, hand_written_routines(), {});
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
