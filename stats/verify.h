// Verification: every row is run against a plain reference before it is timed, from a shim
// that checks the calling contract, into a text with guard bytes on both sides. A failure is
// one line a hand-tuner can act on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rows.h"
#include "verify_layout.h"

enum class FaultKind : std::uint32_t {
    none = 0,
    access_violation,     // a read or write of an address the process may not touch
    illegal_instruction,  // including an instruction this CPU lacks
    bus_error,            // a misaligned or otherwise unserviceable access
    arithmetic,           // a division by zero or an overflowing division
    protection,           // a general protection fault: privileged instruction, bad segment
    stack_overflow,
};

// The state the shim and the fault handlers share (layout in verify_layout.h).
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
    FaultKind fault;
    std::uint32_t fault_address;
    std::uint32_t fault_eip;
    std::uint32_t fault_write;
    std::uint32_t stack_write;
};
extern VerifyState verify_state;
void verify_call(ConversionRoutine* routine, std::uint32_t value, BinaryText* out);
void verify_recover();
}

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

// Text bytes [-guard, 33 + after) around the text after a call into a buffer filled with `fill`:
// a write outside the 33 bytes, a wrong byte 32, or a wrong text, or none. area points at the
// first guard byte, the text starts guard bytes later.
std::optional<std::string> text_problem(const unsigned char* area, int guard, int after,
                                        std::uint32_t value, bool writes_terminator,
                                        unsigned char fill);

// The values every row converts: the reference texts and the two benchmark values, every
// single-bit and single-nibble value and their complements, then 4096 pseudo-random values
// (the same on every run).
std::vector<std::uint32_t> verification_values();

// The 32 digits of value, bit 31 first.
std::string reference_digits(std::uint32_t value);

// Runs the row over every verification value; the first failure as one line, or none. Fault
// handlers are installed for the calls only.
std::optional<std::string> verify_row(const StatsRow& row);
