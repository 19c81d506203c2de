// While a FaultGuard lives, a fault inside the routine that verify_call runs (an access
// violation, an illegal instruction, a bus error, a division fault) is recorded in
// verify_state and the shim resumes at verify_recover, instead of the process dying. A fault
// anywhere else is left to the handler that was there before. POSIX: sigaction with
// SA_SIGINFO | SA_ONSTACK on an alternate stack (the routine's esp may be anything), editing the
// interrupted context's eip and esp. Windows: a vectored exception handler editing the
// CONTEXT and continuing execution.
#pragma once

class FaultGuard {
public:
    FaultGuard();
    ~FaultGuard();
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;
};
