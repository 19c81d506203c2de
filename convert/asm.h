// Included by the routine sources (.S). One source serves both targets: the macros give each
// routine the symbol its C++ declaration expects (stdcall names carry their argument bytes on
// Windows) and place read-only data in the target's own section.
//
//   ROUTINE name       16-byte-aligned global entry of a ConversionRoutine
//   ROUTINE_END name   global end marker right after the last instruction; on ELF it also
//                      gives the routine its .size, so nm and objdump agree with the program
//   RODATA             switch to read-only data
//   DATA_SYMBOL(name)  the assembler name of a C++ data symbol (a table)

        .intel_syntax noprefix

#ifdef _WIN32

#define DATA_SYMBOL(name) _##name

        .macro ROUTINE name
        .text
        .p2align 4
        .globl _\name\()@8
        .def _\name\()@8; .scl 2; .type 32; .endef
_\name\()@8:
        .endm

        .macro ROUTINE_END name
        .globl _\name\()_end
_\name\()_end:
        .endm

        .macro RODATA
        .section .rdata,"dr"
        .endm

#else

#define DATA_SYMBOL(name) name

        .macro ROUTINE name
        .text
        .p2align 4
        .globl \name
        .type \name, @function
\name:
        .endm

        .macro ROUTINE_END name
        .globl \name\()_end
\name\()_end:
        .size \name, \name\()_end - \name
        .endm

        .macro RODATA
        .section .rodata
        .endm

        .section .note.GNU-stack,"",@progbits

#endif
