// The start of a bare-machine image that a PC's BIOS boots from a floppy: the boot sector
// reads the rest of the image into memory right after itself, enters 32-bit protected mode
// with flat segments, and the 32-bit entry turns on the x87, SSE, AVX and AVX-512 state
// (whatever the processor offers), installs fault handlers, runs bare_main and asks the
// emulator to shut down. A fault inside a checked call goes back to the check (checked_call.S);
// any other is reported and ends the run. The image is linked at 0x7C00, where the BIOS puts
// the boot sector.

        .intel_syntax noprefix

        .section .boot, "ax"
        .code16
        .globl boot_start
boot_start:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     ss, ax
        mov     sp, 0x7C00
        mov     [boot_drive], dl
        // The A20 line, through the system control port: addresses above 1 MB do not wrap.
        in      al, 0x92
        or      al, 2
        and     al, 0xFE                        // bit 0 would reset the machine
        out     0x92, al
        mov     word ptr [next_sector], 1
.Lread:
        // One sector at a time, by cylinder, head and sector (a 1.44 MB floppy: 18 sectors a
        // track, 2 heads), to segment 0x7C0 + 32 per sector.
        mov     ax, [next_sector]
        cmp     ax, offset load_sectors
        jae     .Lloaded
        xor     dx, dx
        mov     bx, 18
        div     bx
        mov     cl, dl
        inc     cl                              // sectors count from 1
        xor     dx, dx
        mov     bx, 2
        div     bx
        mov     ch, al                          // cylinder
        mov     dh, dl                          // head
        mov     dl, [boot_drive]
        mov     ax, [next_sector]
        shl     ax, 5
        add     ax, 0x7C0
        mov     es, ax
        xor     bx, bx
        mov     ax, 0x0201                      // read one sector
        int     0x13
        jc      .Lread_failed
        inc     word ptr [next_sector]
        jmp     .Lread
.Lread_failed:
        mov     si, offset read_failed_text
        mov     cx, offset read_failed_end - read_failed_text
        mov     dx, 0xE9
        cld
        rep outsb
        mov     si, offset shutdown_word
        mov     cx, 8
        mov     dx, 0x8900
        rep outsb
.Lstop:
        cli
        hlt
        jmp     .Lstop
.Lloaded:
        lgdt    [gdt_descriptor]
        mov     eax, cr0
        or      eax, 1
        mov     cr0, eax
        ljmp    0x08, offset protected_entry

        .p2align 3
gdt:
        .quad   0
        .quad   0x00CF9A000000FFFF              // 0x08: code, base 0, 4 GB, 32-bit
        .quad   0x00CF92000000FFFF              // 0x10: data, base 0, 4 GB
gdt_descriptor:
        .word   3 * 8 - 1
        .long   gdt
read_failed_text:
        .ascii  "fault: the boot sector could not read the image\n"
read_failed_end:
// Bochs ends the simulation when "Shutdown" is written to port 0x8900.
shutdown_word:
        .ascii  "Shutdown"
boot_drive:
        .byte   0
next_sector:
        .word   0

        .text
        .code32
protected_entry:
        mov     ax, 0x10
        mov     ds, ax
        mov     es, ax
        mov     fs, ax
        mov     gs, ax
        mov     ss, ax
        mov     esp, 0x90000
        // What the boot sector did not read: zeros.
        mov     edi, offset load_end
        mov     ecx, offset image_end
        sub     ecx, edi
        xor     eax, eax
        cld
        rep stosb
        // The x87 and SSE: no emulation, native error reporting, FXSAVE and SSE exceptions.
        mov     eax, cr0
        and     eax, ~(1 << 2)
        or      eax, (1 << 1) | (1 << 5)
        mov     cr0, eax
        fninit
        mov     eax, cr4
        or      eax, (1 << 9) | (1 << 10)
        mov     cr4, eax
        // XSAVE's state, where there is XSAVE: x87, SSE, AVX, and AVX-512's opmask and upper
        // registers, as far as the processor has them.
        mov     eax, 1
        cpuid
        test    ecx, 1 << 26
        jz      .Lno_xsave
        mov     eax, cr4
        or      eax, 1 << 18
        mov     cr4, eax
        mov     eax, 0xD
        xor     ecx, ecx
        cpuid
        and     eax, 0xE7
        xor     edx, edx
        xor     ecx, ecx
        xsetbv
.Lno_xsave:
        call    install_fault_handlers
        call    bare_main
        .globl  shut_down
shut_down:
        mov     dx, 0x8900
        mov     esi, offset shutdown_word
        mov     ecx, 8
        cld
        rep outsb
.Lhalt:
        cli
        hlt
        jmp     .Lhalt

// Each of the 32 exception vectors pushes its number (and a zero where the processor pushes
// no error code) and reports through fault_report, which does not return.
install_fault_handlers:
        mov     edi, offset idt
        mov     esi, offset fault_stubs
        mov     ecx, 32
.Lgate:
        mov     eax, esi
        mov     [edi], ax                       // offset 0-15
        mov     word ptr [edi+2], 0x08
        mov     word ptr [edi+4], 0x8E00        // present, 32-bit interrupt gate
        shr     eax, 16
        mov     [edi+6], ax                     // offset 16-31
        add     edi, 8
        add     esi, 32
        loop    .Lgate
        lidt    [idt_descriptor]
        ret

// Each stub keeps its number in memory as well, where a routine's wild esp cannot lose it.
        .p2align 5
fault_stubs:
        .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        .p2align 5
        mov     dword ptr [fault_vector], \vector
        // 8, 10 to 14, 17, 21, 29 and 30 come with an error code.
        .if (\vector == 8) || (\vector >= 10 && \vector <= 14) || (\vector == 17) || (\vector == 21) || (\vector == 29) || (\vector == 30)
        .else
        push    0
        .endif
        push    \vector
        jmp     fault_common
        .endr

fault_common:
        mov     ax, 0x10
        mov     ds, ax
        mov     es, ax
        // A fault of a routine under a checked call: recorded, and the check goes on with the
        // next routine (checked_call.S). The processor's record lies where esp pointed, which
        // the report judges; the vector is the stub's.
        cmp     byte ptr [in_checked_call], 0
        je      .Lnot_checked
        mov     eax, [fault_vector]
        mov     [call_fault], eax
        mov     eax, [esp+4]
        mov     [call_fault+4], eax             // error code
        mov     eax, [esp+8]
        mov     [call_fault+8], eax             // eip
        lea     eax, [esp+20]
        mov     [call_fault+12], eax            // esp at the fault
        jmp     checked_recover
.Lnot_checked:
        // A fault while reporting one ends the run at once.
        cmp     byte ptr [in_fault], 0
        jne     shut_down
        mov     byte ptr [in_fault], 1
        mov     eax, esp
        mov     esp, 0x98000                    // a fresh stack, whatever the routine did to esp
        lea     ecx, [eax+20]
        push    ecx                             // esp at the fault
        push    [eax+8]                         // eip
        push    [eax+4]                         // error code
        push    [fault_vector]
        call    fault_report
        jmp     shut_down

        .section .rodata
idt_descriptor:
        .word   32 * 8 - 1
        .long   idt

        .bss
        .p2align 3
idt:
        .skip   32 * 8
in_fault:
        .skip   1
        .p2align 2
fault_vector:
        .skip   4

        .section .note.GNU-stack,"",@progbits
