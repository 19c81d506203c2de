// The calling contract, checked: a routine is called from a shim that gives it a caller's
// registers it must preserve, junk where it must not look and guard words above its arguments,
// into a text between guard bands, with a fault trap and a watchdog armed; what the call left
// is judged, and a broken rule is one line a hand-tuner can act on. lamps-stats verifies every routine this way
// before it times it; the tests check the routines through the same shim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "call_layout.h"
#include "convert.h"
#include "faults.h"
#include "routine.h"

// The state the shim and the fault trap share (layout in call_layout.h; the values a call is
// given, contract_values.h).
extern "C" {
struct VerifyState {
    std::uint32_t saved_esp;
    std::uint32_t in_call;
    ConversionRoutine* routine;
    std::uint32_t ebx, esi, edi, ebp;
    std::uint32_t esp_after;
    std::uint32_t eflags;
    std::uint32_t fpu_env[7];
    std::uint32_t control;
    Fault fault;
    std::uint32_t stack_write;
    std::uint32_t caller_esp, caller_eflags;
    std::uint32_t mxcsr_before, mxcsr_after;
    std::uint32_t xinuse;
    std::uint32_t usable;  // the state the shim may read and load (USABLE_ bits)
    std::uint32_t calls;
    std::uint16_t segments[4];  // ds, es, fs, gs before the call
    std::uint16_t segments_after[4];
    std::uint32_t padding[3];  // what the routine is given 16-byte aligned
    // What the routine is given (CallChecker::call fills it before each call).
    CallGiven given;
};
extern VerifyState verify_state;
extern unsigned char verify_stack_limit[4096];
// The routine's esp before its arguments; the guard words lie above it, then the closed pages.
extern unsigned char verify_stack_top[STACK_GUARD_BYTES];
// Closed while a CallChecker lives: above the guard words, and before the text's page (one
// run of 2 * CLOSED_BYTES); after the text's page.
extern unsigned char verify_closed_above[2 * CLOSED_BYTES];
extern unsigned char verify_text_page[TEXT_PAGE_BYTES];
extern unsigned char verify_closed_after[CLOSED_BYTES];
void verify_call(ConversionRoutine* routine, std::uint32_t value, BinaryText* out);
void verify_recover();
// Where the routine returns to.
void verify_returned();
}

// Where a stray access that faulted landed: in the closed pages above the guard words (the
// caller's stack), or in those around the text's page.
enum class StrayAccess : std::uint32_t { none, stack, text };

// What one call left behind, read from verify_state.
struct CallRecord {
    std::uint32_t ebx, esi, edi, ebp;
    std::int32_t esp_change;  // esp after the call less esp before the arguments were pushed
    std::uint32_t stack_write;  // 0, or the offset from esp at entry of a write above the arguments
    std::uint32_t eflags;
    std::uint16_t tag_word;   // 0xFFFF when every x87 register is empty
    FaultKind fault;
    std::uint32_t fault_address, fault_eip;
    bool fault_write;
    // MXCSR before and after the call; the same where the processor has none (no SSE).
    std::uint32_t mxcsr_before, mxcsr_after;
    // The upper vector halves left in use (XINUSE bits); 0 where the processor cannot tell.
    std::uint32_t upper_halves;
    // The x87 control word before and after the call.
    std::uint16_t x87_control_before, x87_control_after;
    // ds, es, fs and gs before and after the call.
    std::uint16_t segments_before[4], segments_after[4];
    // What the call was given: ebx, esi, edi and ebp (the values they must come back with),
    // and the junk in eax, ecx and edx.
    std::uint32_t known[4] = {KNOWN_EBX, KNOWN_ESI, KNOWN_EDI, KNOWN_EBP};
    std::uint32_t junk[3] = {JUNK_EAX, JUNK_ECX, JUNK_EDX};
    // A fault in the closed pages: where, and its offset there, from esp at entry (the caller's
    // stack) or from the text's first byte.
    StrayAccess stray = StrayAccess::none;
    std::int32_t stray_offset = 0;
    // A trap-flag trap that came after the routine had returned: where the routine set the flag
    // (the instruction before its last, found by stepping through the call again); 0 unknown.
    std::uint32_t trap_set_at = 0;
};

// While a CallChecker lives, its calls go through the shim with the fault trap armed and the
// closed pages closed: a routine that faults, or runs for FaultTrap::watchdog_seconds without
// returning, is recorded as such, and the caller goes on. Its first call gives the routine the
// values contract_values.h names (KNOWN_EBX, JUNK_EAX...), each later call others, from a
// sequence that is the same for every checker (next_given), so that a failure names the same
// values on every run.
class CallChecker {
public:
    CallChecker();
    ~CallChecker();
    CallRecord call(ConversionRoutine* routine, std::uint32_t value, BinaryText* out);
    CallChecker(const CallChecker&) = delete;
    CallChecker& operator=(const CallChecker&) = delete;

private:
    // One call through the shim, the trap flag set at its start where trace.
    void shim_call(ConversionRoutine* routine, std::uint32_t value, BinaryText* out, bool trace);

    FaultTrap trap_;
    std::uint32_t calls_ = 0;
    std::uint32_t junk_state_ = JUNK_SEED;
};

// Where a routine's code lies, for naming the instruction that faulted.
struct CodeRange {
    std::string name;
    std::uintptr_t start;
    std::optional<std::int32_t> bytes;
};

// The fault or broken contract a call record shows ("changed ebx: 0x6B0C3A51 before the
// call, 0x00000000 after"), or none.
std::optional<std::string> call_problem(const CallRecord& record, const CodeRange& code,
                                        bool leaves_mmx_state);

// Bytes of a produced text as a message quotes them: printable ones as they are (but " and \),
// anything else as \xHH.
std::string shown_text(const unsigned char* text, int length);

// Text bytes [-guard, 33 + after) around the text after a call into a buffer filled with `fill`
// (byte 32 with byte_32_before): a write outside the 33 bytes, a wrong byte 32, or a wrong
// text, or none. area points at the first guard byte, the text starts guard bytes later.
std::optional<std::string> text_problem(const unsigned char* area, int guard, int after,
                                        std::uint32_t value, bool writes_terminator,
                                        unsigned char fill, unsigned char byte_32_before);
inline std::optional<std::string> text_problem(const unsigned char* area, int guard, int after,
                                               std::uint32_t value, bool writes_terminator,
                                               unsigned char fill) {
    return text_problem(area, guard, after, value, writes_terminator, fill, fill);
}

// A text at a 64-byte boundary, as the shared output buffer is, or a given number of bytes past
// one, between guard bands, filled with a byte that is neither a digit nor zero, so that every
// byte a routine writes shows. Its own bands of 256 bytes on either side, or (in_checker_page)
// the shim's text page, between pages closed to the routine while a CallChecker lives, whose
// every byte is a guard byte.
class GuardedText {
public:
    static constexpr int guard = 256;

    explicit GuardedText(unsigned char fill = TEXT_FILL);
    static GuardedText in_checker_page(unsigned char fill = TEXT_FILL);
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;
    // Where the text starts: offset bytes past the 64-byte boundary, 0 to 63; refill after.
    void place(int offset) { offset_ = offset; }
    // Every byte, guard bands and text, to `fill`.
    void refill(unsigned char fill);
    // The 33 bytes of the text to another byte (the guard bands keep theirs): the byte 32 that a
    // routine which writes no terminator must leave as it is.
    void fill_text(unsigned char fill);
    // The text's 33 bytes as a routine may find them: another value's text.
    void put_text(const std::string& bytes);
    BinaryText* text() { return reinterpret_cast<BinaryText*>(area_ + line_ + offset_); }
    // The 33 bytes of the text.
    std::string bytes() const;
    // What text_problem finds in the whole area.
    std::optional<std::string> problem(std::uint32_t value, bool writes_terminator) const;

private:
    GuardedText(unsigned char* area, int size, int line, unsigned char fill);
    alignas(64) unsigned char own_[guard + 64 + guard];
    unsigned char* area_;
    int size_, line_;  // the area's bytes, and where the text's line starts
    int offset_ = 0;
    unsigned char fill_, byte_32_before_;
};

// The 32 digits of value, bit 31 first: the plain reference every routine must agree with.
std::string reference_text(std::uint32_t value);

// The values every routine converts: the reference texts and the two benchmark values, every
// single-bit and single-nibble value and their complements, then 4096 pseudo-random values
// (the same on every run; the list's parameters are contract_values.h's).
std::vector<std::uint32_t> verification_values();

// Runs the routine over every verification value through the shim, into texts at the offsets
// text_offsets in turn (contract_values.h; 63: a text across two 64-byte lines), in the shim's
// text page;
// the text holds a fill byte, or now and then the previous value's text, as the shared buffer
// does between two calls. The first failure as one line ("converting 0xF700FF00: returned with
// ret, not ret 8: ..."), or none. A failure that only a text off the 64-byte boundary shows
// names the text's place. The fault trap is armed for the calls only.
std::optional<std::string> check_routine(const Routine& routine);
