// The byte digit tables: the constant one of dw2bin_ex, and the two that BIN$ and pbin2 each
// build on their first call and keep for the life of the process. Every test that needs a
// table unbuilt runs in a child process of its own, a fresh start of this executable, so its
// outcome does not depend on what ran before it in this process.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "contract.h"
#include "routines.h"

namespace {

std::string entry(const char* table, int b) { return std::string(table + 8 * b, 8); }

bool all_zero(const char* bytes, int count = 2048) {
    for (int i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// The bytes as text, every unprintable one shown as '.'.
std::string printable(const char* text, int count) {
    std::string shown(text, count);
    for (char& c : shown)
        if (c < 0x20 || c > 0x7E) c = '.';
    return shown;
}

bool is_byte_digits(const char* table) { return std::memcmp(table, ByteDigits, 2048) == 0; }

TEST(ByteDigits, HoldsTheDigitsOfEveryByteMostSignificantFirst) {
    EXPECT_EQ(entry(ByteDigits, 0), "00000000");
    EXPECT_EQ(entry(ByteDigits, 255), "11111111");
    EXPECT_EQ(entry(ByteDigits, 0x5A), "01011010");
    for (int b = 0; b < 256; ++b) EXPECT_EQ(entry(ByteDigits, b), reference_text(b).substr(24)) << b;
}

TEST(ByteDigits, AllThreeTablesAre64ByteAligned) {
    for (const char* table : {ByteDigits, static_cast<const char*>(BIN_dollar_digits),
                              static_cast<const char*>(pbin2_digits)})
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table) % 64, 0u);
}

// A routine with a run-time table, and the other one.
struct RuntimeTable {
    const char* name;
    ConversionRoutine* routine;
    char* table;
    ConversionRoutine* other_routine;
    char* other_table;
};

void PrintTo(const RuntimeTable& table, std::ostream* out) { *out << table.name; }

const RuntimeTable runtime_tables[] = {
    {"BIN_dollar", BIN_dollar, BIN_dollar_digits, pbin2, pbin2_digits},
    {"pbin2", pbin2, pbin2_digits, BIN_dollar, BIN_dollar_digits},
};

// The failures a scenario collects in its child process, one line each.
class Failures {
public:
    void check(bool ok, const std::string& what) {
        if (!ok) text_ += what + "\n";
    }
    // Converts value into a buffer full of 0xA5 and checks all 33 bytes against `expected`
    // and the terminator.
    void converts(ConversionRoutine* routine, std::uint32_t value, const std::string& expected,
                  const std::string& when) {
        BinaryText out;
        std::memset(&out, '\xA5', sizeof out);
        routine(value, &out);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
        check(std::string(out.text, sizeof out.text) == expected + '\0',
              when + ": " + hex + " gives " + printable(out.text, sizeof out.text));
    }
    [[noreturn]] void exit() const {
        std::fputs(text_.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(text_.empty() ? 0 : 1);
    }

private:
    std::string text_;
};

class RuntimeTableTest : public testing::TestWithParam<RuntimeTable> {
protected:
    // Runs scenario in a fresh process that runs only this test: "threadsafe" starts the
    // executable anew rather than forking this process with its tables as they are now.
    template <typename Scenario>
    static void in_a_fresh_process(Scenario scenario) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                Failures failures;
                scenario(GetParam(), failures);
                failures.exit();
            },
            testing::ExitedWithCode(0), "");
    }
};

const std::uint32_t reference_values[] = {0xF700FF00, 0x08FF00FF, 0x23FC03FC, 0xAAAAAAAA,
                                          0x00000000, 0xFFFFFFFF, 0xF83E0FF0, 0x0F83E0FF};

TEST_P(RuntimeTableTest, TheFirstCallBuildsItsOwnTableOnly) {
    in_a_fresh_process([](const RuntimeTable& t, Failures& failures) {
        failures.check(all_zero(t.table) && all_zero(t.other_table), "a table built at start");
        failures.converts(t.routine, 0xF700FF00, "11110111000000001111111100000000",
                          "first call");
        failures.check(is_byte_digits(t.table), "its table is not ByteDigits after its call");
        failures.check(entry(t.table, 0) == "00000000" && entry(t.table, 255) == "11111111" &&
                           entry(t.table, 0x5A) == "01011010",
                       "entries 0, 255, 0x5A of its table");
        failures.check(all_zero(t.other_table), "the other table changed by its call");
        for (std::uint32_t value : reference_values)
            failures.converts(t.routine, value, reference_text(value), "later call");
        failures.check(all_zero(t.other_table), "the other table changed by later calls");
        // The other routine then builds its own table and leaves this one as it is.
        failures.converts(t.other_routine, 0x08FF00FF, "00001000111111110000000011111111",
                          "the other routine's first call");
        failures.check(is_byte_digits(t.other_table), "the other table not built by its call");
        failures.check(is_byte_digits(t.table), "its table changed by the other routine");
    });
}

TEST_P(RuntimeTableTest, LooksUpItsOwnTableAndNeverRebuildsIt) {
    in_a_fresh_process([](const RuntimeTable& t, Failures& failures) {
        failures.converts(t.routine, 0, reference_text(0), "first call");
        // A built table is used as it stands: a changed entry shows in the text and stays.
        std::memcpy(t.table + 8 * 0x5A, "ABCDEFGH", 8);
        failures.converts(t.routine, 0x5A5A5A5A, "ABCDEFGHABCDEFGHABCDEFGHABCDEFGH",
                          "changed entry");
        failures.converts(t.routine, 0x015AFF00, "00000001ABCDEFGH1111111100000000",
                          "changed entry");
        failures.check(entry(t.table, 0x5A) == "ABCDEFGH", "the changed entry was rebuilt");
        failures.check(std::memcmp(t.table, ByteDigits, 8 * 0x5A) == 0 &&
                           std::memcmp(t.table + 8 * 0x5B, ByteDigits + 8 * 0x5B,
                                       2048 - 8 * 0x5B) == 0,
                       "the other entries changed");
        failures.converts(t.other_routine, 0x5A5A5A5A, "01011010010110100101101001011010",
                          "the other routine");
    });
}

TEST_P(RuntimeTableTest, ItsFirstWordAloneMarksTheTableBuilt) {
    in_a_fresh_process([](const RuntimeTable& t, Failures& failures) {
        // A non-zero first word passes for a built table: nothing is built, and the lookups
        // find entry 1 still zero.
        std::memcpy(t.table, "0000", 4);
        failures.converts(t.routine, 0x01010101, std::string(32, '\0'), "marked built");
        failures.check(std::memcmp(t.table, "0000", 4) == 0 && all_zero(t.table + 4, 2044),
                       "a table marked built was changed");
        // A zero first word marks it empty: the next call builds the whole table, over
        // whatever else it holds.
        std::memset(t.table, 0, 4);
        std::memcpy(t.table + 8 * 0x5A, "ABCDEFGH", 8);
        failures.converts(t.routine, 0x5A5A5A5A, "01011010010110100101101001011010",
                          "marked empty");
        failures.check(is_byte_digits(t.table), "a table marked empty was not built");
    });
}

INSTANTIATE_TEST_SUITE_P(Both, RuntimeTableTest, testing::ValuesIn(runtime_tables),
                         [](const testing::TestParamInfo<RuntimeTable>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
