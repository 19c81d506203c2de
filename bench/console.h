// The report's texts and the console services: text output, decimal text, the LAMPs score,
// the result line, the legend, the final key wait and the exit status of the report.
#pragma once

#include <cstdint>

// A text padded with zeros to whole 32-bit words: text_length reads the whole word that holds
// the terminator, and every text handed to it lies in storage readable to the end of that word.
#define WORD_PADDED_TEXT(name, literal) \
    alignas(4) constexpr char name[(sizeof(literal) + 3) / 4 * 4] = literal

WORD_PADDED_TEXT(footprint_suffix, " bytes\t");
WORD_PADDED_TEXT(score_suffix, " LAMPs\r\n");
WORD_PADDED_TEXT(legend_lead_in, "\r\n\n");
WORD_PADDED_TEXT(legend_text, "LAMPs = Lean And Mean Points = cycles * sqrt(size)\r\n");
WORD_PADDED_TEXT(failure_lead_in, "lamps: cannot write the report: ");

// A minus sign, ten digits and the terminator.
inline constexpr int decimal_buffer_size = 12;

// Bytes before the first zero byte, scanning whole 32-bit words from the first byte.
std::uint32_t text_length(const char* text);

// Writes a zero-terminated text to standard output; returns the bytes written. The first
// failure for a reason other than a reader that has gone away (reader_gone, platform.h) is kept
// for finish_report.
std::uint32_t write_text(const char* text);

// value as signed decimal text with its terminator; out holds decimal_buffer_size bytes.
void int_to_decimal(std::int32_t value, char* out);

// cycles * sqrt(footprint) on the x87 unit, rounded in its current mode; a footprint of 0
// counts as 200, and a product beyond the signed 32-bit range gives -2147483648.
std::int32_t lamps_score(std::int32_t cycles, std::int32_t footprint);

// One line of the report: cycles, label, footprint and " bytes\t" (unless the label carries
// the footprint), the LAMPs score and " LAMPs\r\n". When the row's routine leaves the MMX
// state in use, EMMS runs after the footprint suffix, before the score is computed.
void print_result_line(std::int32_t cycles, const char* label, std::int32_t footprint,
                       bool footprint_in_label, bool leaves_mmx_state);

void print_legend();

struct KeyPress {
    std::int32_t key;
    std::int32_t extended;  // 1 when the key came as 0 or 0xE0 followed by its code
};

// Discards pending console input, then waits for one key.
KeyPress pause_for_key();

// The system's text of an error code, and the line that tells of a lost report.
inline constexpr int reason_buffer_size = 256;
inline constexpr int failure_line_size = sizeof failure_lead_in + reason_buffer_size + 2;

// The lead-in, the reason and "\r\n", zero-terminated, into out (failure_line_size bytes).
// The reason is the system's text with its line end, trailing spaces and full stop dropped, or
// "error <code>" where the system has no text for the code.
void failure_line(std::uint32_t error, const char* reason, char* out);

// Ends the report after the key wait: when a write of the report failed for a reason other
// than a reader that has gone away, one line on standard error names the first such reason and
// the status is 1; otherwise nothing is written and the status is 0.
std::uint32_t finish_report();
