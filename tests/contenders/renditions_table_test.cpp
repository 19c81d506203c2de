// The rows of the renditions and library calls as lamps-stats reads them.

#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "contenders.h"
#include "the_ten.h"

namespace {

// Names are used in CSV fields and matched by filter patterns: no commas, spaces, quotes or
// pattern characters, and none the same as another contender's or one of the ten's.
TEST(RenditionTable, NamesAreUniqueAndPlain) {
    std::set<std::string> names;
    for (const Routine& routine : the_ten) names.insert(routine.name);
    const std::regex plain("[A-Za-z0-9_/-]+");
    for (const auto table : {rendition_routines(), library_routines()}) {
        for (const Routine& c : table) {
            EXPECT_TRUE(std::regex_match(c.name, plain)) << c.name;
            EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
        }
    }
}

// <algorithm>/<gcc|clang>-<O2|Os> in the family "<g++|clang++> -<O2|Os>"; every algorithm in
// every family that is there, each row with its own routine and measurement.
TEST(RenditionTable, EachAlgorithmByEachBuild) {
    const std::regex name_pattern("([A-Za-z]+)/(gcc|clang)-(O2|Os)");
    std::map<std::string, std::set<std::string>> algorithms_of_family;
    std::set<ConversionRoutine*> routines;
    std::set<Sample (*)(std::int32_t)> measurements;
    for (const Routine& c : rendition_routines()) {
        SCOPED_TRACE(c.name);
        std::cmatch parts;
        ASSERT_TRUE(std::regex_match(c.name, parts, name_pattern));
        EXPECT_EQ(c.family, (parts[2] == "gcc" ? "g++ -" : "clang++ -") + parts[3].str());
        algorithms_of_family[c.family].insert(parts[1]);
        EXPECT_TRUE(routines.insert(c.entry).second);
        EXPECT_TRUE(measurements.insert(c.measure).second);
        ASSERT_TRUE(code_bytes(c));
        EXPECT_GT(*code_bytes(c), 0);
        EXPECT_EQ(footprint(c), *code_bytes(c) + 4 + c.table_bytes);
        EXPECT_EQ(c.cpu_features, 0u);
        EXPECT_FALSE(c.traits.leaves_mmx_state);
        EXPECT_EQ(c.traits.writes_terminator, parts[1] != "byteSwar");  // as dw2binstr: no terminator
    }
    const std::set<std::string> all{"nibbleLoop", "nibbleUnrolled", "byteTable", "byteSwar", "bitLoop"};
    EXPECT_TRUE(algorithms_of_family.count("g++ -O2") && algorithms_of_family.count("g++ -Os"));
    EXPECT_EQ(algorithms_of_family.count("clang++ -O2"), algorithms_of_family.count("clang++ -Os"));
    for (const auto& [family, algorithms] : algorithms_of_family) EXPECT_EQ(algorithms, all) << family;
}

// The tables they read: the nibble digits (64 bytes) or the byte digits (2048); the SWAR and
// the bit loop read none. A constant that a compiler places in read-only data of its own
// counts too, and shows here.
TEST(RenditionTable, TableBytesAreTheDigitTablesRead) {
    const std::map<std::string, std::int32_t> table_bytes{
        {"nibbleLoop", 64}, {"nibbleUnrolled", 64}, {"byteTable", 2048}, {"byteSwar", 0}, {"bitLoop", 0}};
    for (const Routine& c : rendition_routines()) {
        const std::string name = c.name;
        EXPECT_EQ(c.table_bytes, table_bytes.at(name.substr(0, name.find('/')))) << name;
    }
}

TEST(RenditionTable, LibraryCallsHaveNoFootprint) {
    ASSERT_EQ(library_routines().size(), 2u);
    for (const Routine& c : library_routines()) {
        EXPECT_STREQ(c.family, "library");
        EXPECT_FALSE(code_bytes(c));
        EXPECT_FALSE(footprint(c));
        EXPECT_TRUE(c.traits.writes_terminator);
    }
}

}  // namespace
