#include "console.h"

#include <cstring>

#include "platform.h"
#include "routine.h"

std::uint32_t text_length(const char* text) {
    // A word's flags have bit 7 of a byte set where that byte may be zero; the lowest set flag
    // is always exact, since a borrow only runs upwards from a zero byte.
    const auto flags_of = [text](std::uint32_t offset) {
        std::uint32_t word;
        std::memcpy(&word, text + offset, sizeof word);
        return (word - 0x01010101u) & ~word & 0x80808080u;
    };
    std::uint32_t position = 0;
    std::uint32_t flags;
    for (;; position += 16) {
        if ((flags = flags_of(position)) != 0) break;
        if ((flags = flags_of(position + 4)) != 0) { position += 4; break; }
        if ((flags = flags_of(position + 8)) != 0) { position += 8; break; }
        if ((flags = flags_of(position + 12)) != 0) { position += 12; break; }
    }
    if ((flags & 0x8080u) == 0) {
        flags >>= 16;
        position += 2;
    }
    if ((flags & 0x80u) == 0) position += 1;
    return position;
}

namespace {

// The first failed write of the report whose reader had not gone away: a pipe closed by its
// reader (| head -3) leaves the report complete as far as anyone reads it.
bool report_lost = false;
DWORD report_error = 0;

}  // namespace

std::uint32_t write_text(const char* text) {
    DWORD written = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, text_length(text), &written, nullptr)) {
        const DWORD error = GetLastError();
        if (!report_lost && !reader_gone(error)) {
            report_lost = true;
            report_error = error;
        }
    }
    return written;
}

void int_to_decimal(std::int32_t value, char* out) {
    if (value == 0) {
        out[0] = '0';
        out[1] = 0;
        return;
    }
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    char* end = out;
    while (magnitude > 0) {
        const auto quotient =
            static_cast<std::uint32_t>((std::uint64_t{magnitude} * 0xCCCCCCCDu) >> 35);
        *end++ = static_cast<char>('0' + (magnitude - 10 * quotient));
        magnitude = quotient;
    }
    *end = 0;
    for (char* last = end - 1; out < last; ++out, --last) {
        const char digit = *out;
        *out = *last;
        *last = digit;
    }
}

std::int32_t lamps_score(std::int32_t cycles, std::int32_t footprint) {
    const std::int32_t size = scored_footprint(footprint);
    std::int32_t score;
    // Volatile: the x87 state it relies on (emptied by EMMS after an MMX routine) is invisible
    // to the compiler.
    asm volatile(
        "fild dword ptr %[size]\n\t"
        "fsqrt\n\t"
        "fimul dword ptr %[cycles]\n\t"
        "fistp dword ptr %[score]"
        : [score] "=m"(score)
        : [size] "m"(size), [cycles] "m"(cycles)
        : "st");
    return score;
}

void print_result_line(std::int32_t cycles, const char* label, std::int32_t footprint,
                       bool footprint_in_label, bool leaves_mmx_state) {
    alignas(4) char decimal[decimal_buffer_size];
    int_to_decimal(cycles, decimal);
    write_text(decimal);
    write_text(label);
    if (!footprint_in_label) {
        int_to_decimal(footprint, decimal);
        write_text(decimal);
        write_text(footprint_suffix);
    }
    if (leaves_mmx_state)
        asm volatile("emms" ::: "memory", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
                     "st(6)", "st(7)");
    int_to_decimal(lamps_score(cycles, footprint), decimal);
    write_text(decimal);
    write_text(score_suffix);
}

void print_legend() {
    write_text(legend_lead_in);
    write_text(legend_text);
}

KeyPress pause_for_key() {
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    KeyPress press{_getch(), 0};
    if (press.key == 0 || press.key == 0xE0) {
        press.key = _getch();
        press.extended = 1;
    }
    // What the console still holds (the rest of a paste) would otherwise reach the shell.
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    return press;
}

void failure_line(std::uint32_t error, const char* reason, char* out) {
    std::size_t length = 0;
    while (length < reason_buffer_size - 1 && reason[length] != 0) ++length;
    while (length > 0 && std::strchr("\r\n .", reason[length - 1]) != nullptr) --length;
    const std::uint32_t lead_in = text_length(failure_lead_in);
    std::memcpy(out, failure_lead_in, lead_in);
    char* end = out + lead_in;
    if (length == 0) {
        std::memcpy(end, "error ", 6);
        int_to_decimal(static_cast<std::int32_t>(error), end + 6);
        end += 6 + std::strlen(end + 6);
    } else {
        std::memcpy(end, reason, length);
        end += length;
    }
    std::memcpy(end, message_line_end, sizeof message_line_end);
}

std::uint32_t finish_report() {
    if (!report_lost) return 0;
    char reason[reason_buffer_size] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       report_error, 0, reason, sizeof reason, nullptr) == 0)
        reason[0] = 0;
    alignas(4) char line[failure_line_size];
    failure_line(report_error, reason, line);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(std::strlen(line)),
              &written, nullptr);
    return 1;
}
