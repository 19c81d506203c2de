// Surviving a fault in code under test. While a FaultTrap lives, a processor fault (an access
// violation, an illegal instruction, a bus error, a division fault) that happens while its
// recovery is armed is recorded, and execution resumes at the recovery's address with the
// recovery's esp, instead of the process dying. A fault at any other time is left to the
// handler that was there before. POSIX: sigaction with SA_SIGINFO | SA_ONSTACK on an alternate
// stack (the faulting code's esp may be anything), editing the interrupted context's eip and
// esp. Windows: a vectored exception handler editing the CONTEXT and continuing execution.
#pragma once

#include <cstdint>

enum class FaultKind : std::uint32_t {
    none = 0,
    access_violation,     // a read or write of an address the process may not touch
    illegal_instruction,  // including an instruction this CPU lacks
    bus_error,            // a misaligned or otherwise unserviceable access
    arithmetic,           // a division by zero or an overflowing division
    protection,           // a general protection fault: privileged instruction, bad segment
    stack_overflow,
};

// One recorded fault, as the handler writes it: four 32-bit words, so that assembly can lay it
// out too.
struct Fault {
    FaultKind kind;
    std::uint32_t address;  // the address accessed, where the fault has one
    std::uint32_t eip;      // the instruction that faulted
    std::uint32_t write;    // 1 when the access violation was a write
};

// Where and how to recover. The words are the guarded code's own (a shim in assembly sets them
// around the call it guards).
struct FaultRecovery {
    const volatile std::uint32_t* armed;  // non-zero while the guarded code runs
    const volatile std::uint32_t* esp;    // the esp to resume with
    void (*resume)();                     // where to resume
    Fault* fault;                         // where the fault is recorded
};

class FaultTrap {
public:
    explicit FaultTrap(const FaultRecovery& recovery);
    ~FaultTrap();
    FaultTrap(const FaultTrap&) = delete;
    FaultTrap& operator=(const FaultTrap&) = delete;
};
