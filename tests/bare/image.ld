/* The bare-machine image: the boot sector at 0x7C00 where the BIOS loads it, its signature at
   byte 510, then everything else, read in by the boot sector. Nothing of it may reach 0x80000,
   below which the boot sector's reads and the stacks stay. */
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
    .bss : { *(.bss .bss.* COMMON) }
    . = ALIGN(512);
    image_end = .;
    image_sectors = (image_end - 0x7C00) / 512;
    ASSERT(image_end <= 0x80000, "the image reaches the boot sector's limit at 0x80000")
    /DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) *(.init_array*) *(.ctors*) }
}
