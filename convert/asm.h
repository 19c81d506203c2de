// Included by the routine sources (.S). One source serves both targets: the macros give each
// routine the symbol its C++ declaration expects (stdcall names carry their argument bytes on
// Windows) and place read-only data in the target's own section.
//
//   ROUTINE name       16-byte-aligned global entry of a ConversionRoutine
//   ROUTINE_END name   global end marker right after the last instruction; on ELF it also
//                      gives the routine its .size, so nm and objdump agree with the program
//   SAVE reg           push reg, a register the routine must preserve
//   RESTORE reg        pop reg
//   TAKE_ARGUMENTS value, out, spare
//                      pops the return address into spare and the arguments into value and
//                      out, and pushes the return address back where a plain ret takes it:
//                      5 bytes with that ret, for the 11 of two loads and ret 8. The return
//                      predictor still pairs the ret with its call. Ends the routine with ret.
//   RODATA             switch to read-only data
//   TABLE name         a constant table of the source's own: read-only data, 64-byte aligned,
//                      and a label local to the source
//   TABLE_END name     its end; on ELF it also gives the table its .size, so that nm and the
//                      tests read how many bytes it holds
//   DATA_SYMBOL(name)  the assembler name of a C++ data symbol (a table)
//
// A routine carries unwind information (.eh_frame, on ELF and PE alike), so that debuggers and
// profilers can walk out of it: ROUTINE and ROUTINE_END open and close its frame description,
// and SAVE and RESTORE record each push and pop. None of it adds a byte of code.

        .intel_syntax noprefix

// Each source's code starts a 4096-byte page: where a routine sits within its 64-byte line
// (which can move its figure by a tick or more) and within its page, relative to the loop that
// calls it (which moved a routine from 22 to 72 ticks on an AMD Zen 1, with nothing of its
// code changed), then follows from its source alone, the same in every program that links it,
// whatever the linker places before it. The measurement's loops start pages too (measure.h).
        .text
        .p2align 12

        .macro SAVE reg
        push    \reg
        .cfi_adjust_cfa_offset 4
        .cfi_rel_offset \reg, 0
        .endm

        .macro RESTORE reg
        pop     \reg
        .cfi_adjust_cfa_offset -4
        .cfi_restore \reg
        .endm

// The arguments popped, the return address pushed back over the text pointer's place, which
// belongs to the routine: esp ends 12 bytes up, as after ret 8. In between the return address
// is in spare, then 4 bytes above the frame's top (the unwind information says so).
        .macro TAKE_ARGUMENTS value, out, spare
        pop     \spare
        .cfi_adjust_cfa_offset -4
        .cfi_register eip, \spare
        pop     \value
        .cfi_adjust_cfa_offset -4
        pop     \out
        .cfi_adjust_cfa_offset -4
        push    \spare
        .cfi_adjust_cfa_offset 4
        .cfi_offset eip, 4
        .endm

#ifdef _WIN32

#define DATA_SYMBOL(name) _##name

        .macro ROUTINE name
        .text
        .p2align 4
        .globl _\name\()@8
        .def _\name\()@8; .scl 2; .type 32; .endef
_\name\()@8:
        .cfi_startproc
        .endm

        .macro ROUTINE_END name
        .globl _\name\()_end
_\name\()_end:
        .cfi_endproc
        .endm

        .macro RODATA
        .section .rdata,"dr"
        .endm

        .macro TABLE name
        RODATA
        .p2align 6
\name:
        .endm

        .macro TABLE_END name
        .endm

#else

#define DATA_SYMBOL(name) name

        .macro ROUTINE name
        .text
        .p2align 4
        .globl \name
        .type \name, @function
\name:
        .cfi_startproc
        .endm

        .macro ROUTINE_END name
        .globl \name\()_end
\name\()_end:
        .size \name, \name\()_end - \name
        .cfi_endproc
        .endm

        .macro RODATA
        .section .rodata
        .endm

        .macro TABLE name
        RODATA
        .p2align 6
        .type \name, @object
\name:
        .endm

        .macro TABLE_END name
        .size \name, . - \name
        .endm

        .section .note.GNU-stack,"",@progbits

#endif
