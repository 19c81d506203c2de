// The layout of verify_state, which the call shim (call_shim.S), the fault trap and the checks
// share; plain defines so that the assembly can include it too.
#pragma once

#define VS_SAVED_ESP 0    // esp before the arguments are pushed; a fault resumes there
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
#define VS_SIZE 88

// Guard words between the arguments and the shim's own saved registers: a routine that writes
// above its arguments changes them instead of its caller's stack.
#define STACK_GUARD_BYTES 256
#define STACK_GUARD_WORD 0x6A6A6A6A

// The values the shim loads before the call: the callee-saved ones must come back unchanged;
// eax, ecx and edx get junk, so a routine cannot rely on what they held.
#define KNOWN_EBX 0x6B0C3A51
#define KNOWN_ESI 0x5E1D2C97
#define KNOWN_EDI 0xD1E4F00D
#define KNOWN_EBP 0xB9A8C7E6
#define JUNK_EAX 0x8BADF00D
#define JUNK_ECX 0xFEEDFACE
#define JUNK_EDX 0xC0FFEE11
