// The layout of verify_state, which the call shim (call_shim.S), the fault trap and the checks
// share, and the shim's own stack and pages; plain defines so that the assembly can include it
// too. The contract's values (what a call is given, the guard word) are contract_values.h's.
#pragma once

#include "contract_values.h"

#define VS_SAVED_ESP 0    // the routine's stack before the arguments are pushed; a fault resumes
                          // there
#define VS_IN_CALL 4      // 1 while the routine runs
#define VS_ROUTINE 8
#define VS_EBX 12         // the callee-saved registers after the call
#define VS_ESI 16
#define VS_EDI 20
#define VS_EBP 24
#define VS_ESP_AFTER 28   // esp after the call
#define VS_EFLAGS 32      // the flags after the call
#define VS_FPU_ENV 36     // FNSTENV image after the call, 28 bytes: the tag word at +8
#define VS_CONTROL 64     // the caller's x87 control word, put back after the call
#define VS_FAULT 68       // set by the fault trap (a Fault, faults.h): the kind, 0 for none,
#define VS_FAULT_ADDRESS 72 // the address accessed,
#define VS_FAULT_EIP 76   // the instruction,
#define VS_FAULT_WRITE 80 // 1 when the access violation was a write
#define VS_STACK_WRITE 84 // 0, or where the routine wrote above its arguments: the offset from
                          // its esp at entry of the lowest guard word it changed (12 and up)
#define VS_CALLER_ESP 88  // the shim's own frame, on its caller's stack
#define VS_CALLER_EFLAGS 92 // the caller's flags, put back after the call
#define VS_MXCSR_BEFORE 96  // MXCSR before the call, put back after it
#define VS_MXCSR_AFTER 100
#define VS_XINUSE 104     // XGETBV with ECX = 1 after the call: the state components in use
#define VS_USABLE 108     // the state the processor lets the shim read and load (USABLE_ bits)
#define VS_CALLS 112      // calls made, for the watchdog to tell one call from the next
#define VS_SEGMENTS 116   // ds, es, fs and gs before the call, 16 bits each, put back after it
#define VS_SEGMENTS_AFTER 124 // the same after the call
// What the routine is given, new for each call (CallChecker::call fills it): a CallGiven
// (contract_values.h), 16-byte aligned.
#define VS_GIVEN 144
#define VS_SIZE 320

#define USABLE_MXCSR 1    // SSE: STMXCSR and LDMXCSR
#define USABLE_XINUSE 2   // XGETBV with ECX = 1
#define USABLE_MMX 4      // mm0-7
#define USABLE_SSE 8      // xmm0-7
#define USABLE_AVX 16     // VZEROUPPER
#define USABLE_OPMASK 32  // k0-7 (AVX-512, with the system saving them)

// The stack below the return address that the shim fills with GIVEN_BELOW's junk.
#define JUNK_BELOW_BYTES 4096

// The fault kind the recovery records when it is entered with no fault: the routine jumped there
// (FaultKind::stray_recovery, faults.h).
#define FAULT_STRAY_RECOVERY 10

// The routine runs on a stack of the shim's own, so that nothing the shim needs lies where the
// routine can write: ROUTINE_STACK_BYTES below the arguments, and above them guard words
// (STACK_GUARD_WORD), which the routine must leave alone, to the stack's end. Below the stack lies a landing of
// STACK_LANDING_BYTES whose top page the fault trap makes inaccessible (faults.h): a routine that
// overflows its stack faults there, with room below for the system to report the fault.
//
// Above the guard words lie CLOSED_BYTES of pages closed to the routine (pages.h), then as much
// again before the page that holds the text, the text's page and CLOSED_BYTES after it: a store
// far above the arguments, or far from the text, faults where it lands, and the fault's address
// names it. The text's 64-byte line starts TEXT_LINE bytes into its page: the bytes around it up
// to the page's edges are the guard bytes that a write near the text changes.
#define ROUTINE_STACK_BYTES 1048576
#define STACK_LANDING_BYTES 65536
#define STACK_GUARD_BYTES 4096
#define CLOSED_BYTES 262144
#define TEXT_PAGE_BYTES 4096
#define TEXT_LINE 3840
