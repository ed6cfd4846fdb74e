/* Guest programs of ours: one image linked at 0x80010000 (KSEG0, above the
   kernel area), text first so the entry is the first instruction. Code in
   .text.fixed follows crt0 before all other code, so its addresses do not
   move when the rest of the program changes (code that has translations);
   _etext_translated ends it. When there is such code the rest starts on the
   next 4 KiB page: code is told clean (translated) from written at run time
   (interpreted) by whole pages. BSS comes last and is cleared by crt0; the
   loader only copies the file bytes. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PHDRS { image PT_LOAD FLAGS(7); }

SECTIONS {
  . = 0x80010000;
  .text : {
    KEEP(*(.text.start))
    _ftext_fixed = .;
    KEEP(*(.text.fixed))
    _etext_translated = .;
    . = _etext_translated > _ftext_fixed ? ALIGN(4096) : .;
    *(.text .text.*)
  } :image
  .rodata : { *(.rodata .rodata.* .rodata1) } :image
  .data : { *(.data .data.*) } :image
  . = ALIGN(16);
  _gp = . + 0x7FF0;
  .sdata : { *(.sdata .sdata.*) } :image
  . = ALIGN(4);
  __bss_start = .;
  .bss (NOLOAD) : {
    *(.sbss .sbss.* .scommon)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
  } :image
  __bss_end = .;
  _stack_top = 0x801FFF00;

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*)
    *(.gnu.attributes) *(.mdebug*) *(.eh_frame*) *(.gcc_compiled_long32)
  }
}
