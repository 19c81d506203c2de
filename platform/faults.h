// Surviving a fault in code under test. While a FaultTrap lives, a processor fault (an access
// violation, an illegal instruction, a bus error, a division fault, an x87 or SSE exception, an
// overflow trap, a single-step, breakpoint or icebp trap) that happens while its recovery is armed is recorded, and execution resumes at the
// recovery's address with the recovery's esp and the trap flag clear, instead of the process
// dying. A fault at any other time is left to the handler that was there before. POSIX:
// sigaction with SA_SIGINFO | SA_ONSTACK on an alternate stack (the faulting code's esp may be
// anything), editing the interrupted context's eip, esp and flags. Windows: a vectored
// exception handler editing the CONTEXT and continuing execution.
//
// The trap also has a watchdog: guarded code that runs for watchdog_seconds without a new call
// (the recovery's call count unchanged) is stopped the same way, as a timeout. POSIX: an
// interval timer's SIGALRM. Windows: a thread that suspends the guarded one and edits its
// context. With a deadline per call instead, each call is given its own time, and nothing
// interrupts a call that keeps to it (timed code): POSIX, a one-shot timer; Windows, a
// waitable timer that the watchdog thread alone waits on.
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
    single_step,          // the trap flag set
    breakpoint,           // int3
    timeout,              // ran for watchdog_seconds without returning
    stray_recovery,       // no fault: the guarded code jumped to the recovery itself
    overflow,             // into with the overflow flag set
    x87_exception,        // an unmasked x87 floating-point exception
    sse_exception,        // an unmasked SSE floating-point exception
    debug_trap,           // icebp (int1), not the trap flag
};

// What a floating-point exception was, in Fault::address: the x87 status word's and MXCSR's
// flag bits. Where the system tells underflow and a denormal operand apart from neither
// (Linux's FPE_FLTUND), both bits are set.
inline constexpr std::uint32_t fp_invalid = 1, fp_denormal = 2, fp_divide_by_zero = 4, fp_overflow = 8,
                               fp_underflow = 16, fp_inexact = 32, fp_stack = 64;

// One recorded fault, as the handler writes it: four 32-bit words, so that assembly can lay it
// out too.
struct Fault {
    FaultKind kind;
    std::uint32_t address;  // the address accessed, where the fault has one; the fp_ flags of
                            // a floating-point exception
    std::uint32_t eip;      // the instruction that faulted (of a trap, the one that trapped)
    std::uint32_t write;    // 1 when the access violation was a write
};

// Where and how to recover. The words are the guarded code's own (a shim in assembly sets them
// around the call it guards).
struct FaultRecovery {
    const volatile std::uint32_t* armed;  // non-zero while the guarded code runs
    const volatile std::uint32_t* esp;    // the esp to resume with
    void (*resume)();                     // where to resume
    Fault* fault;                         // where the fault is recorded
    const volatile std::uint32_t* calls;  // counted up by each guarded call
    // A page (4096 bytes, page-aligned) made inaccessible while the trap lives, just below the
    // guarded code's stack: an access there is a stack overflow. None for no such page.
    void* stack_limit;
    // Set: no tick every 100 ms, but a deadline for each call, armed by arm_deadline (calls
    // must be given).
    bool deadline_per_call = false;
};

// Stepping through one call of the guarded code, to find where it set the trap flag when the
// trap came only after it had returned. While a trace is followed, a single-step trap records
// its eip where it lies in [from, to) and sets the trap flag again, until eip reaches stop,
// where the trace ends and the code goes on untraced; the code is started with the trap flag
// set. last is the last eip recorded, before_last the one before it.
struct StepTrace {
    std::uint32_t from, to, stop;
    std::uint32_t last, before_last;
};
// The trace the live FaultTrap follows, or none (nullptr).
void follow_steps(StepTrace* trace);

class FaultTrap {
public:
    static constexpr int watchdog_seconds = 1;

    explicit FaultTrap(const FaultRecovery& recovery);
    ~FaultTrap();
    // Before each guarded call: the stack limit's page made inaccessible again where a stack
    // overflow opened it (Windows' guard pages open when touched).
    void before_call();
    // With a deadline per call: the call guarded next, counted in calls already, is stopped
    // as a timeout if it has not returned within `milliseconds` (a second or more).
    void arm_deadline(std::uint32_t milliseconds);
    FaultTrap(const FaultTrap&) = delete;
    FaultTrap& operator=(const FaultTrap&) = delete;
};
