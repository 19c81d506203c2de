#include "faults.h"

#include <cstddef>

namespace {

// The recovery of the trap that lives now (one at a time), or none.
FaultRecovery current{};
const FaultRecovery* recovery = nullptr;

}  // namespace

#ifdef _WIN32

#include <windows.h>

namespace {

PVOID handler;

LONG CALLBACK on_exception(EXCEPTION_POINTERS* exception) {
    if (recovery == nullptr || *recovery->armed == 0) return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    Fault& fault = *recovery->fault;
    FaultKind kind;
    switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
        kind = FaultKind::access_violation;
        // Information[0]: 0 read, 1 write, 8 execution; [1]: the address.
        fault.write = record.ExceptionInformation[0] == 1;
        fault.address = static_cast<std::uint32_t>(record.ExceptionInformation[1]);
        break;
    case EXCEPTION_ILLEGAL_INSTRUCTION: kind = FaultKind::illegal_instruction; break;
    case EXCEPTION_PRIV_INSTRUCTION: kind = FaultKind::protection; break;
    case EXCEPTION_DATATYPE_MISALIGNMENT: kind = FaultKind::bus_error; break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW: kind = FaultKind::arithmetic; break;
    case EXCEPTION_STACK_OVERFLOW: kind = FaultKind::stack_overflow; break;
    default: return EXCEPTION_CONTINUE_SEARCH;
    }
    fault.kind = kind;
    fault.eip = exception->ContextRecord->Eip;
    exception->ContextRecord->Eip = reinterpret_cast<DWORD>(recovery->resume);
    exception->ContextRecord->Esp = *recovery->esp;
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

FaultTrap::FaultTrap(const FaultRecovery& armed_recovery) {
    current = armed_recovery;
    recovery = &current;
    handler = AddVectoredExceptionHandler(1, on_exception);
}

FaultTrap::~FaultTrap() {
    RemoveVectoredExceptionHandler(handler);
    recovery = nullptr;
}

#else

#include <csignal>
#include <ucontext.h>

namespace {

constexpr int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction previous[sizeof signals / sizeof *signals];
stack_t previous_stack;
// The handler's own stack: the faulting code's esp may point anywhere.
alignas(16) char handler_stack[64 * 1024];

// The x86 exception the kernel saw: 13 general protection, 14 page fault.
constexpr int general_protection = 13;

void on_fault(int signal, siginfo_t* info, void* context) {
    auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    if (recovery == nullptr || *recovery->armed == 0) {
        // Not the guarded code's: the handler that was there before takes it when it recurs.
        for (std::size_t i = 0; i < sizeof signals / sizeof *signals; ++i)
            if (signals[i] == signal) sigaction(signal, &previous[i], nullptr);
        return;
    }
    FaultKind kind = FaultKind::access_violation;
    if (signal == SIGILL) kind = FaultKind::illegal_instruction;
    if (signal == SIGBUS) kind = FaultKind::bus_error;
    if (signal == SIGFPE) kind = FaultKind::arithmetic;
    if (signal == SIGSEGV && registers[REG_TRAPNO] == general_protection) kind = FaultKind::protection;
    Fault& fault = *recovery->fault;
    fault.kind = kind;
    fault.address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
    // Bit 1 of a page fault's error code: the access was a write.
    fault.write = (registers[REG_ERR] & 2) != 0;
    fault.eip = static_cast<std::uint32_t>(registers[REG_EIP]);
    registers[REG_EIP] = static_cast<greg_t>(reinterpret_cast<std::uintptr_t>(recovery->resume));
    registers[REG_ESP] = static_cast<greg_t>(*recovery->esp);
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
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof signals / sizeof *signals; ++i)
        sigaction(signals[i], &action, &previous[i]);
}

FaultTrap::~FaultTrap() {
    for (std::size_t i = 0; i < sizeof signals / sizeof *signals; ++i)
        sigaction(signals[i], &previous[i], nullptr);
    sigaltstack(&previous_stack, nullptr);
    recovery = nullptr;
}

#endif
