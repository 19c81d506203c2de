// Decimal text, text length, the LAMPs score and the report's lines.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "capture.h"
#include "console.h"
#include "platform.h"

namespace {

// The '#' fill leaves no zero byte in the buffer beforehand, so the string returned ends where
// int_to_decimal put its terminator.
std::string decimal(std::int32_t value) {
    alignas(4) char out[decimal_buffer_size];
    std::memset(out, '#', sizeof out);
    int_to_decimal(value, out);
    return out;
}

TEST(IntToDecimal, WritesSignedDecimalText) {
    const struct {
        std::int32_t value;
        const char* text;
    } cases[] = {
        {0, "0"},           {-1, "-1"},      {1, "1"},
        {9, "9"},           {10, "10"},      {1000, "1000"},
        {402, "402"},       {-402, "-402"},  {1234567890, "1234567890"},
        {2147483647, "2147483647"},          {-2147483647, "-2147483647"},
        {-2147483647 - 1, "-2147483648"},    {999999999, "999999999"},
    };
    for (const auto& c : cases) EXPECT_EQ(decimal(c.value), c.text) << c.value;
}

TEST(IntToDecimal, TheLongestTextFitsTheBuffer) {
    // The longest text, "-2147483648", takes 11 characters, so its terminator lands at index 11
    // and the bytes from index 12 on must keep their '#'.
    alignas(4) char out[decimal_buffer_size + 4];
    std::memset(out, '#', sizeof out);
    int_to_decimal(-2147483647 - 1, out);
    EXPECT_EQ(out[11], 0);
    EXPECT_EQ(std::string(out + 12, 4), "####");
}

TEST(TextLength, CountsTheBytesBeforeTheTerminator) {
    WORD_PADDED_TEXT(empty, "");
    EXPECT_EQ(text_length(empty), 0u);
    // These counts match the pieces of the printed lines tested below: " bytes\t" is 7 bytes, "
    // LAMPs\r\n" 8, and the legend's "\r\n\n" 3.
    EXPECT_EQ(text_length(footprint_suffix), 7u);
    EXPECT_EQ(text_length(score_suffix), 8u);
    EXPECT_EQ(text_length(legend_lead_in), 3u);
    EXPECT_EQ(text_length(legend_text), 52u);
}

// The terminator in each byte of a word, in each of the four words of a loop round and
// beyond, after plain bytes and after bytes of 0x80 or above; bytes after it do not count.
TEST(TextLength, FindsTheTerminatorInAnyPosition) {
    for (unsigned char filler : {'a', '\x80', '\xFF', '\x81', '\x01'}) {
        // With 16 bytes to a loop round, lengths 0 to 39 cover two whole rounds and half of a
        // third.
        for (std::uint32_t length = 0; length < 40; ++length) {
            alignas(4) char text[44];
            std::memset(text, filler, sizeof text);
            text[length] = 0;
            // Lengths stop at 39, so this second zero always lies after the first. A scan that
            // missed the real terminator would still stop inside the array, with too high a count.
            text[sizeof text - 1] = 0;
            EXPECT_EQ(text_length(text), length) << "filler " << int(filler);
        }
    }
    // A byte 0x80 or above right before the terminator, with other non-zero bytes after it.
    alignas(4) const char mixed[8] = {'\xC0', '\x80', 0, '\x01', 'x', 0, 0, 0};
    EXPECT_EQ(text_length(mixed), 2u);
    // The first word holds no zero byte, so the count must carry on into the second word and stop
    // at its first byte.
    alignas(4) const char high_then_zero[8] = {'\x01', '\x01', '\x01', '\x80', 0, 0, 0, 0};
    EXPECT_EQ(text_length(high_then_zero), 4u);
}

TEST(FailureLine, NamesTheReasonOnOneLine) {
    const std::string longest(reason_buffer_size - 1, 'x');
    // Trailing spaces, periods and line ends are dropped from the reason. When nothing is left, as
    // with " .\r\n", the error number stands in for it.
    const struct {
        std::uint32_t error;
        std::string reason;
        std::string line;
    } cases[] = {
        {28, "No space left on device", "No space left on device"},
        {112, "There is not enough space on the disk.\r\n", "There is not enough space on the disk"},
        {1234, "", "error 1234"},
        {6, " .\r\n", "error 6"},
        {5, longest, longest},
    };
    for (const auto& c : cases) {
        char reason[reason_buffer_size] = {};
        // std::string::copy adds no terminator; the zeroed array supplies it, even for the longest
        // reason.
        c.reason.copy(reason, reason_buffer_size - 1);
        char line[failure_line_size + 4];
        std::memset(line, '#', sizeof line);
        failure_line(c.error, reason, line);
        EXPECT_EQ(std::string(line), "lamps: cannot write the report: " + c.line + message_line_end)
            << c.error;
        EXPECT_EQ(std::string(line + failure_line_size, 4), "####") << "beyond the buffer";
    }
}

TEST(LampsScore, IsCyclesTimesTheRootOfTheFootprint) {
    // Scores round to the nearest integer: 40 * sqrt(101) is 401.995, giving 402. A product
    // outside the signed 32-bit range gives the lowest integer whatever its sign.
    const struct {
        std::int32_t cycles;
        std::int32_t footprint;
        std::int32_t score;
    } cases[] = {
        {40, 101, 402},
        {0, 101, 0},
        {0, 0, 0},
        {10, 0, 141},   // footprint 0 counts as 200: 141.42
        {100, 0, 1414},
        {-40, 101, -402},
        {54, 111, 569},
        {3, 2140, 139},           // 138.78
        {46'421'000, 2140, 2147441682},       // within the signed 32-bit range...
        {46'422'000, 2140, -2147483647 - 1},  // ... and just beyond it
        {-46'422'000, 2140, -2147483647 - 1},
        {2147483647, 1, 2147483647},
        {1, 4, 2},
        {5, 1, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lamps_score(c.cycles, c.footprint), c.score) << c.cycles << " " << c.footprint;
}

TEST(LampsScore, ABeyondRangeScorePrintsAsTheLowestInteger) {
    EXPECT_EQ(decimal(lamps_score(50'000'000, 2140)), "-2147483648");
}

TEST(ResultLine, WritesCyclesLabelFootprintAndScore) {
    WORD_PADDED_TEXT(label, " cycles timing tsDw2Bin\t ");
    // captured_output swaps the file descriptor and does not flush after the action, so text still
    // held in stdio's buffer would be missed here.
    EXPECT_EQ(captured_output([&] { print_result_line(40, label, 101, false, false); }),
              "40 cycles timing tsDw2Bin\t 101 bytes\t402 LAMPs\r\n");
    // Footprint 0 is printed as it is, but the score counts it as 200: -3 * 14.14 is -42.4, giving
    // -42.
    EXPECT_EQ(captured_output([&] { print_result_line(-3, label, 0, false, false); }),
              "-3 cycles timing tsDw2Bin\t 0 bytes\t-42 LAMPs\r\n");
    // The last argument changes nothing in the text; 7 * sqrt(111) is 73.7, giving 74.
    EXPECT_EQ(captured_output([&] { print_result_line(7, label, 111, false, true); }),
              "7 cycles timing tsDw2Bin\t 111 bytes\t74 LAMPs\r\n");
}

TEST(ResultLine, ALabelThatCarriesTheFootprintGetsNoOtherOne) {
    WORD_PADDED_TEXT(label, " cycles timing dw2bin_ex\t 2140 bytes\t");
    // The footprint is still passed because the score needs it: 12 * sqrt(2140) is 555.1.
    const std::string line =
        captured_output([&] { print_result_line(12, label, 2140, true, false); });
    EXPECT_EQ(line, "12 cycles timing dw2bin_ex\t 2140 bytes\t555 LAMPs\r\n");
    // The first and last "bytes" being at the same place means the word occurs once.
    EXPECT_EQ(line.find("bytes"), line.rfind("bytes"));
}

TEST(Legend, FollowsTheLinesAfterABareLineFeed) {
    EXPECT_EQ(captured_output(print_legend),
              "\r\n\nLAMPs = Lean And Mean Points = cycles * sqrt(size)\r\n");
}

}  // namespace
