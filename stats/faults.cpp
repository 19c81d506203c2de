/*
 * Turns a fault inside a verified call into a record and a resumed shim: through a vectored
 * exception handler on Windows, through signal handlers elsewhere. Both handlers read in_call in
 * verify_state to tell whether the fault is theirs, store its kind and eip there, then point the
 * interrupted context at verify_recover with saved_esp as its stack pointer. So saved_esp has to
 * be valid whenever in_call is set. What the guard must undo is kept in globals, so two guards
 * must not overlap.
 */
#include "faults.h"

#include <cstdint>

#include "verify.h"

#ifdef _WIN32

#include <windows.h>

namespace {

PVOID handler;

// An exception outside a call, or with a code not listed here, is passed on untouched to the next
// handler. fault_write and fault_address are filled for the two memory cases; the other kinds
// leave them as they were.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* exception) {
    if (!verify_state.in_call) return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    FaultKind kind;
    switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
        kind = FaultKind::access_violation;
        // Information[0]: 0 read, 1 write, 8 execution; [1]: the address.
        verify_state.fault_write = record.ExceptionInformation[0] == 1;
        verify_state.fault_address = static_cast<std::uint32_t>(record.ExceptionInformation[1]);
        break;
    case EXCEPTION_ILLEGAL_INSTRUCTION: kind = FaultKind::illegal_instruction; break;
    case EXCEPTION_PRIV_INSTRUCTION: kind = FaultKind::protection; break;
    case EXCEPTION_DATATYPE_MISALIGNMENT: kind = FaultKind::bus_error; break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW: kind = FaultKind::arithmetic; break;
    case EXCEPTION_STACK_OVERFLOW: kind = FaultKind::stack_overflow; break;
    default: return EXCEPTION_CONTINUE_SEARCH;
    }
    verify_state.fault = kind;
    verify_state.fault_eip = exception->ContextRecord->Eip;
    // Both registers have to change together: the routine may have left esp anywhere, and
    // verify_recover needs the stack that the shim saved.
    exception->ContextRecord->Eip = reinterpret_cast<DWORD>(&verify_recover);
    exception->ContextRecord->Esp = verify_state.saved_esp;
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

FaultGuard::FaultGuard() { handler = AddVectoredExceptionHandler(1, on_exception); }

FaultGuard::~FaultGuard() { RemoveVectoredExceptionHandler(handler); }

#else

#include <csignal>
#include <ucontext.h>

namespace {

constexpr int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction previous[sizeof signals / sizeof *signals];
stack_t previous_stack;
// The handler's own stack: the routine's esp may point anywhere.
alignas(16) char handler_stack[64 * 1024];

// The x86 exception the kernel saw: 13 general protection, 14 page fault.
constexpr int general_protection = 13;

void on_fault(int signal, siginfo_t* info, void* context) {
    auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    if (!verify_state.in_call) {
        // Not the routine's: the handler that was there before takes it when it recurs.
        for (std::size_t i = 0; i < sizeof signals / sizeof *signals; ++i)
            if (signals[i] == signal) sigaction(signal, &previous[i], nullptr);
        return;
    }
    FaultKind kind = FaultKind::access_violation;
    if (signal == SIGILL) kind = FaultKind::illegal_instruction;
    if (signal == SIGBUS) kind = FaultKind::bus_error;
    if (signal == SIGFPE) kind = FaultKind::arithmetic;
    // A general protection fault arrives as SIGSEGV too, but the processor gives no address with
    // it, so the trap number is what tells it from a page fault.
    if (signal == SIGSEGV && registers[REG_TRAPNO] == general_protection) kind = FaultKind::protection;
    verify_state.fault = kind;
    verify_state.fault_address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
    // Bit 1 of a page fault's error code: the access was a write.
    verify_state.fault_write = (registers[REG_ERR] & 2) != 0;
    verify_state.fault_eip = static_cast<std::uint32_t>(registers[REG_EIP]);
    registers[REG_EIP] = static_cast<greg_t>(reinterpret_cast<std::uintptr_t>(&verify_recover));
    registers[REG_ESP] = static_cast<greg_t>(verify_state.saved_esp);
}

}  // namespace

FaultGuard::FaultGuard() {
    stack_t stack{};
    stack.ss_sp = handler_stack;
    stack.ss_size = sizeof handler_stack;
    // The stack is set before the handlers are, since SA_ONSTACK has no effect without an
    // alternate stack.
    sigaltstack(&stack, &previous_stack);
    struct sigaction action{};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof signals / sizeof *signals; ++i)
        sigaction(signals[i], &action, &previous[i]);
}

// Undoes the constructor in reverse: the handlers go first, so on_fault is no longer installed
// when its stack is withdrawn.
FaultGuard::~FaultGuard() {
    for (std::size_t i = 0; i < sizeof signals / sizeof *signals; ++i)
        sigaction(signals[i], &previous[i], nullptr);
    sigaltstack(&previous_stack, nullptr);
}

#endif
