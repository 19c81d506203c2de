/* The bare-machine image: the boot sector at 0x7C00 where the BIOS loads it, its signature at
   byte 510, then the code and data, which the boot sector reads in, then .bss, which the
   32-bit entry clears. It must end by 0x80000: the stacks grow down from 0x90000 (the check's)
   and 0x98000 (the fault report's). The routines' stack is far above, at 2 MB, with nothing of
   the check's above it (checked_call.S). */
OUTPUT_FORMAT(elf32-i386)
ENTRY(boot_start)
SECTIONS
{
    . = 0x7C00;
    .boot : { *(.boot) }
    . = 0x7C00 + 510;
    .signature : { SHORT(0xAA55) }
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    . = ALIGN(512);
    load_end = .;
    load_sectors = (load_end - 0x7C00) / 512;
    .bss : { *(.bss .bss.* COMMON) }
    image_end = .;
    routine_stack_top = 0x200000;
    ASSERT(image_end <= 0x80000, "the image reaches the boot sector's limit at 0x80000")
    /DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) *(.init_array*) *(.ctors*) }
}
