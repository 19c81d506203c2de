#include "faults.h"

#include <cstddef>

namespace {

// The recovery of the trap that lives now (one at a time), or none.
FaultRecovery current{};
const FaultRecovery* recovery = nullptr;

// The watchdog looks every tick; a call is stopped when it has run for the whole of
// watchdog_seconds (a tick more at most).
constexpr int tick_ms = 100;
constexpr int ticks_per_timeout = FaultTrap::watchdog_seconds * 1000 / tick_ms;

constexpr std::uint32_t trap_flag = 0x100;
// Cleared on resuming too: with it set, the checker's own misaligned accesses would fault.
constexpr std::uint32_t alignment_check_flag = 0x40000;
constexpr std::uint32_t resume_clears = trap_flag | alignment_check_flag;

// The one-byte instructions whose trap leaves eip past them: into (0xCE), icebp (0xF1).
constexpr unsigned char into_opcode = 0xCE, icebp_opcode = 0xF1;
bool follows(std::uint32_t eip, unsigned char opcode) {
    return *reinterpret_cast<const volatile unsigned char*>(eip - 1) == opcode;
}

// A deadline's timer that expires this much before the deadline last armed is an older one's,
// come as the deadline was set again.
constexpr std::int64_t deadline_slack_ms = 500;
constexpr std::uintptr_t page_bytes = 4096;

// The trace being followed, or none.
StepTrace* volatile step_trace = nullptr;

// A single step of a followed trace: recorded, and true while the trap flag is to stay set.
bool traced_step(std::uint32_t eip) {
    StepTrace& trace = *step_trace;
    if (eip == trace.stop) {
        step_trace = nullptr;
        return false;
    }
    if (eip - trace.from < trace.to - trace.from) {
        trace.before_last = trace.last;
        trace.last = eip;
    }
    return true;
}

// Whether an address lies in the stack limit's page.
bool at_stack_limit(std::uintptr_t address) {
    const auto limit = reinterpret_cast<std::uintptr_t>(current.stack_limit);
    return current.stack_limit != nullptr && address - limit < page_bytes;
}

}  // namespace

void follow_steps(StepTrace* trace) { step_trace = trace; }

#ifdef _WIN32

#include <cstring>
#include <windows.h>

namespace {

PVOID handler;
HANDLE watched_thread, stop_watching, watchdog;
// The stack limit's guard page opens when touched; it is closed again before the next call.
volatile bool limit_open = false;

void close_stack_limit() {
    DWORD before;
    if (current.stack_limit != nullptr)
        VirtualProtect(current.stack_limit, page_bytes, PAGE_READWRITE | PAGE_GUARD, &before);
    limit_open = false;
}

// An x87 exception: its kind, and where the unit's record says the instruction that raised it is.
FaultKind x87_fault(Fault& fault, std::uint32_t flags, const EXCEPTION_POINTERS* exception) {
    fault.address = flags;
    fault.eip = exception->ContextRecord->FloatSave.ErrorOffset;
    return FaultKind::x87_exception;
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    if (step_trace != nullptr && record.ExceptionCode == EXCEPTION_SINGLE_STEP) {
        CONTEXT& context = *exception->ContextRecord;
        if (traced_step(context.Eip)) context.EFlags |= trap_flag;
        else context.EFlags &= ~trap_flag;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (recovery == nullptr || *recovery->armed == 0) return EXCEPTION_CONTINUE_SEARCH;
    Fault& fault = *recovery->fault;
    FaultKind kind;
    switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
        kind = FaultKind::access_violation;
        // Information[0]: 0 read, 1 write, 8 execution; [1]: the address.
        fault.write = record.ExceptionInformation[0] == 1;
        fault.address = static_cast<std::uint32_t>(record.ExceptionInformation[1]);
        // A general protection fault (a misaligned movdqa, say) reads as an access violation
        // of the address 0xFFFFFFFF.
        if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && fault.address == 0xFFFFFFFFu)
            kind = FaultKind::protection;
        break;
    case EXCEPTION_ILLEGAL_INSTRUCTION: kind = FaultKind::illegal_instruction; break;
    case EXCEPTION_PRIV_INSTRUCTION: kind = FaultKind::protection; break;
    case EXCEPTION_DATATYPE_MISALIGNMENT: kind = FaultKind::bus_error; break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO: kind = FaultKind::arithmetic; break;
    case EXCEPTION_INT_OVERFLOW: kind = FaultKind::overflow; break;
    case EXCEPTION_STACK_OVERFLOW: kind = FaultKind::stack_overflow; break;
    case STATUS_GUARD_PAGE_VIOLATION:
        // The stack limit, touched: the page is open now, for the report to be made on it.
        if (!at_stack_limit(static_cast<std::uintptr_t>(record.ExceptionInformation[1])))
            return EXCEPTION_CONTINUE_SEARCH;
        kind = FaultKind::stack_overflow;
        fault.address = static_cast<std::uint32_t>(record.ExceptionInformation[1]);
        fault.write = record.ExceptionInformation[0] == 1;
        limit_open = true;
        break;
    case EXCEPTION_SINGLE_STEP:
        // icebp reports as a single step too. The context need not show the trap flag of a
        // single step (Wine's does not): icebp is told by its byte, right before eip.
        kind = !(exception->ContextRecord->EFlags & trap_flag) &&
                       follows(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress)),
                               icebp_opcode)
                   ? FaultKind::debug_trap
                   : FaultKind::single_step;
        break;
    case EXCEPTION_BREAKPOINT: kind = FaultKind::breakpoint; break;
    // The x87 unit's exceptions by their kind; its record of the instruction that raised one
    // (the exception itself comes at the next x87 instruction).
    case EXCEPTION_FLT_INVALID_OPERATION: kind = x87_fault(fault, fp_invalid, exception); break;
    case EXCEPTION_FLT_DENORMAL_OPERAND: kind = x87_fault(fault, fp_denormal, exception); break;
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: kind = x87_fault(fault, fp_divide_by_zero, exception); break;
    case EXCEPTION_FLT_OVERFLOW: kind = x87_fault(fault, fp_overflow, exception); break;
    case EXCEPTION_FLT_UNDERFLOW: kind = x87_fault(fault, fp_underflow, exception); break;
    case EXCEPTION_FLT_INEXACT_RESULT: kind = x87_fault(fault, fp_inexact, exception); break;
    case EXCEPTION_FLT_STACK_CHECK: kind = x87_fault(fault, fp_invalid | fp_stack, exception); break;
    // SSE's, as one code for all: MXCSR says which, its flags raised where unmasked.
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS: {
        kind = FaultKind::sse_exception;
        const CONTEXT& context = *exception->ContextRecord;
        fault.address = 0;
        if ((context.ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS) {
            DWORD mxcsr;
            std::memcpy(&mxcsr, context.ExtendedRegisters + 24, sizeof mxcsr);  // FXSAVE's layout
            fault.address = mxcsr & 0x3F & ~(mxcsr >> 7);
        }
        break;
    }
    default: return EXCEPTION_CONTINUE_SEARCH;
    }
    fault.kind = kind;
    if (kind != FaultKind::x87_exception)
        fault.eip = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
    // The traps of into and icebp report the instruction after them.
    if ((kind == FaultKind::overflow && follows(fault.eip, into_opcode)) ||
        (kind == FaultKind::debug_trap && follows(fault.eip, icebp_opcode)))
        --fault.eip;
    exception->ContextRecord->Eip = reinterpret_cast<DWORD>(recovery->resume);
    exception->ContextRecord->Esp = *recovery->esp;
    exception->ContextRecord->EFlags &= ~resume_clears;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Suspends the guarded thread and, if it is still in the call counted `calls`, moves it to the
// recovery as a timeout.
void stop_if_still_in(std::uint32_t calls) {
    if (SuspendThread(watched_thread) == static_cast<DWORD>(-1)) return;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    // Still in the same call once suspended: it may have returned meanwhile.
    if (GetThreadContext(watched_thread, &context) && *recovery->armed != 0 && *recovery->calls == calls) {
        Fault& fault = *recovery->fault;
        fault.kind = FaultKind::timeout;
        fault.address = 0;
        fault.eip = context.Eip;
        context.Eip = reinterpret_cast<DWORD>(recovery->resume);
        context.Esp = *recovery->esp;
        context.EFlags &= ~resume_clears;
        SetThreadContext(watched_thread, &context);
    }
    ResumeThread(watched_thread);
}

// Looks at the guarded thread every tick; one that has stayed in the same call for the whole
// timeout is suspended, moved to the recovery and resumed.
DWORD WINAPI watch(void*) {
    std::uint32_t last_calls = 0;
    int quiet_ticks = 0;
    while (WaitForSingleObject(stop_watching, tick_ms) == WAIT_TIMEOUT) {
        if (*recovery->armed == 0 || *recovery->calls != last_calls) {
            last_calls = *recovery->calls;
            quiet_ticks = 0;
            continue;
        }
        if (++quiet_ticks < ticks_per_timeout) continue;
        quiet_ticks = 0;
        stop_if_still_in(last_calls);
    }
    return 0;
}

// With a deadline per call: wakes only when the timer that arm_deadline set expires.
HANDLE deadline_timer;
volatile std::uint32_t deadline_calls;
volatile ULONGLONG deadline_at;

DWORD WINAPI watch_deadlines(void*) {
    const HANDLE events[] = {stop_watching, deadline_timer};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
        // A timer that expired as it was set again is not the new call's (with room for the
        // tick count's coarseness: a deadline is a second or more).
        if (GetTickCount64() + deadline_slack_ms >= deadline_at) stop_if_still_in(deadline_calls);
    return 0;
}

}  // namespace

FaultTrap::FaultTrap(const FaultRecovery& armed_recovery) {
    current = armed_recovery;
    recovery = &current;
    handler = AddVectoredExceptionHandler(1, on_exception);
    close_stack_limit();
    watchdog = nullptr;
    if (current.calls == nullptr) return;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &watched_thread,
                    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, 0);
    stop_watching = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (current.deadline_per_call) deadline_timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    watchdog = CreateThread(nullptr, 0, current.deadline_per_call ? watch_deadlines : watch, nullptr, 0, nullptr);
}

FaultTrap::~FaultTrap() {
    if (watchdog != nullptr) {
        SetEvent(stop_watching);
        WaitForSingleObject(watchdog, INFINITE);
        CloseHandle(watchdog);
        CloseHandle(stop_watching);
        CloseHandle(watched_thread);
        if (current.deadline_per_call) CloseHandle(deadline_timer);
    }
    RemoveVectoredExceptionHandler(handler);
    if (current.stack_limit != nullptr) {
        DWORD before;
        VirtualProtect(current.stack_limit, page_bytes, PAGE_READWRITE, &before);
    }
    recovery = nullptr;
}

void FaultTrap::before_call() {
    if (limit_open) close_stack_limit();
}

void FaultTrap::arm_deadline(std::uint32_t milliseconds) {
    deadline_calls = *current.calls;
    deadline_at = GetTickCount64() + milliseconds;
    LARGE_INTEGER due;
    due.QuadPart = -10'000LL * milliseconds;  // relative, in 100 ns
    SetWaitableTimer(deadline_timer, &due, 0, nullptr, nullptr, FALSE);
}

#else

#include <csignal>
#include <ctime>
#include <sys/mman.h>
#include <sys/time.h>
#include <ucontext.h>

namespace {

constexpr int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGALRM};
struct sigaction previous[sizeof signals / sizeof *signals];
stack_t previous_stack;
itimerval previous_timer;
bool watching = false;
std::uint32_t last_calls;
int quiet_ticks;
// The handler's own stack: the faulting code's esp may point anywhere.
alignas(16) char handler_stack[64 * 1024];

// The x86 exception the kernel saw.
constexpr int debug_exception = 1, overflow_trap = 4, general_protection = 13, x87_error = 16, simd_exception = 19;

// A floating-point exception's kind as SIGFPE's si_code tells it.
std::uint32_t fp_flags(int code) {
    switch (code) {
    case FPE_FLTINV: return fp_invalid;
    case FPE_FLTDIV: return fp_divide_by_zero;
    case FPE_FLTOVF: return fp_overflow;
    case FPE_FLTUND: return fp_underflow | fp_denormal;  // the kernel's one code for both
    case FPE_FLTRES: return fp_inexact;
    case FPE_FLTSUB: return fp_invalid | fp_stack;
    default: return 0;
    }
}

// Moves the interrupted code to the recovery, its trap flag clear.
void resume_at_recovery(greg_t* registers) {
    registers[REG_EIP] = static_cast<greg_t>(reinterpret_cast<std::uintptr_t>(recovery->resume));
    registers[REG_ESP] = static_cast<greg_t>(*recovery->esp);
    registers[REG_EFL] &= ~static_cast<greg_t>(resume_clears);
}

// Records a timeout where the interrupted code stands, and moves it to the recovery.
void stop_as_timeout(greg_t* registers) {
    Fault& fault = *recovery->fault;
    fault.kind = FaultKind::timeout;
    fault.address = 0;
    fault.write = 0;
    fault.eip = static_cast<std::uint32_t>(registers[REG_EIP]);
    resume_at_recovery(registers);
}

// A tick of the watchdog.
void on_tick(greg_t* registers) {
    if (recovery == nullptr || *recovery->armed == 0 || *recovery->calls != last_calls) {
        if (recovery != nullptr) last_calls = *recovery->calls;
        quiet_ticks = 0;
        return;
    }
    if (++quiet_ticks < ticks_per_timeout) return;
    quiet_ticks = 0;
    stop_as_timeout(registers);
}

// With a deadline per call: the one-shot timer that arm_deadline set has expired.
bool deadline_mode = false;
std::uint32_t deadline_calls;
std::int64_t deadline_at;

std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void on_deadline(greg_t* registers) {
    // A signal of a timer that expired as it was set again is not the new call's.
    if (recovery == nullptr || *recovery->armed == 0 || *recovery->calls != deadline_calls ||
        monotonic_ms() + deadline_slack_ms < deadline_at)
        return;
    stop_as_timeout(registers);
}

void on_fault(int signal, siginfo_t* info, void* context) {
    greg_t* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    if (signal == SIGALRM) return deadline_mode ? on_deadline(registers) : on_tick(registers);
    if (signal == SIGTRAP && step_trace != nullptr && registers[REG_EFL] & trap_flag) {
        if (!traced_step(static_cast<std::uint32_t>(registers[REG_EIP])))
            registers[REG_EFL] &= ~static_cast<greg_t>(trap_flag);
        return;
    }
    if (recovery == nullptr || *recovery->armed == 0) {
        // Not the guarded code's: the handler that was there before takes it when it recurs,
        // or now for a trap, which does not recur.
        for (std::size_t i = 0; i < sizeof signals / sizeof *signals; ++i)
            if (signals[i] == signal) sigaction(signal, &previous[i], nullptr);
        if (signal == SIGTRAP) raise(signal);
        return;
    }
    FaultKind kind = FaultKind::access_violation;
    std::uint32_t eip = static_cast<std::uint32_t>(registers[REG_EIP]);
    std::uint32_t address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
    const greg_t trap = registers[REG_TRAPNO];
    if (signal == SIGILL) kind = FaultKind::illegal_instruction;
    if (signal == SIGBUS) kind = FaultKind::bus_error;
    if (signal == SIGSEGV && trap == general_protection) kind = FaultKind::protection;
    if (signal == SIGSEGV && trap == overflow_trap) {
        kind = FaultKind::overflow;
        if (follows(eip, into_opcode)) --eip;
    }
    if (signal == SIGSEGV && at_stack_limit(reinterpret_cast<std::uintptr_t>(info->si_addr)))
        kind = FaultKind::stack_overflow;
    if (signal == SIGFPE) {
        kind = trap == x87_error ? FaultKind::x87_exception
             : trap == simd_exception ? FaultKind::sse_exception
                                      : FaultKind::arithmetic;
        if (kind != FaultKind::arithmetic) address = fp_flags(info->si_code);
        // The x87 exception comes at the next x87 instruction; the unit's record names the one
        // that raised it.
        const auto* fpu = static_cast<ucontext_t*>(context)->uc_mcontext.fpregs;
        if (kind == FaultKind::x87_exception && fpu != nullptr) eip = static_cast<std::uint32_t>(fpu->ipoff);
    }
    if (signal == SIGTRAP) {
        // A single step stops after the instruction, and so does icebp; int3 leaves eip past
        // itself.
        kind = registers[REG_EFL] & trap_flag ? FaultKind::single_step
             : trap == debug_exception         ? FaultKind::debug_trap
                                               : FaultKind::breakpoint;
        if (kind == FaultKind::breakpoint || (kind == FaultKind::debug_trap && follows(eip, icebp_opcode))) --eip;
    }
    Fault& fault = *recovery->fault;
    fault.kind = kind;
    fault.address = address;
    // Bit 1 of a page fault's error code: the access was a write.
    fault.write = (registers[REG_ERR] & 2) != 0;
    fault.eip = eip;
    resume_at_recovery(registers);
}

}  // namespace

FaultTrap::FaultTrap(const FaultRecovery& armed_recovery) {
    current = armed_recovery;
    recovery = &current;
    stack_t stack{};
    stack.ss_sp = handler_stack;
    stack.ss_size = sizeof handler_stack;
    sigaltstack(&stack, &previous_stack);
    struct sigaction action{};
    action.sa_sigaction = on_fault;
    // SA_RESTART: a tick of the watchdog must not fail a system call of the program's.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof signals / sizeof *signals; ++i)
        sigaction(signals[i], &action, &previous[i]);
    if (current.stack_limit != nullptr) mprotect(current.stack_limit, page_bytes, PROT_NONE);
    watching = current.calls != nullptr;
    deadline_mode = current.deadline_per_call;
    if (watching) {
        last_calls = *current.calls;
        quiet_ticks = 0;
        // With a deadline per call, no timer runs until arm_deadline sets one.
        const itimerval every_tick{{0, tick_ms * 1000}, {0, tick_ms * 1000}}, none{};
        setitimer(ITIMER_REAL, deadline_mode ? &none : &every_tick, &previous_timer);
    }
}

FaultTrap::~FaultTrap() {
    if (watching) setitimer(ITIMER_REAL, &previous_timer, nullptr);
    if (current.stack_limit != nullptr) mprotect(current.stack_limit, page_bytes, PROT_READ | PROT_WRITE);
    for (std::size_t i = 0; i < sizeof signals / sizeof *signals; ++i)
        sigaction(signals[i], &previous[i], nullptr);
    sigaltstack(&previous_stack, nullptr);
    recovery = nullptr;
}

void FaultTrap::before_call() {}  // PROT_NONE stays closed

void FaultTrap::arm_deadline(std::uint32_t milliseconds) {
    deadline_calls = *current.calls;
    deadline_at = monotonic_ms() + milliseconds;
    const itimerval once{{0, 0}, {static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)}};
    setitimer(ITIMER_REAL, &once, nullptr);
}

#endif
