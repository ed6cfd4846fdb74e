# A BIOS ROM of our own for the BIOS-module tests: linked at 0xBFC00000 and
# padded to 512 KiB by make_rom_image.py, which also sets the last word so
# that the image's CRC-32 is the one of a known console model. Its functions
# sit at fixed offsets; rom_translations.c holds their translations, written
# by hand to the translation contract, which the BIOS translator matches to
# these bytes.
        .set noreorder
        .set noat
        .text
        .globl _start
_start:                         # the reset vector: nothing to boot
        b       _start
        nop

        .org    0x100
rom_add3:                       # v0 = a0 + a1 + a2
        addu    $2, $4, $5
        jr      $31
        addu    $2, $2, $6

        .org    0x140
rom_sum_words:                  # v0 = sum of the a1 words at a0
        move    $2, $0
1:      beqz    $5, 2f
        nop
        lw      $8, 0($4)
        addiu   $4, $4, 4
        addiu   $5, $5, -1
        b       1b
        addu    $2, $2, $8
2:      jr      $31
        nop

        .org    0x200
rom_apply_twice:                # v0 = f(f(a1)) for the guest function f = a0
        addiu   $29, $29, -24
        sw      $31, 16($29)
        sw      $16, 20($29)
        move    $16, $4
        jalr    $16
        move    $4, $5
        jalr    $16
        move    $4, $2
        lw      $31, 16($29)
        lw      $16, 20($29)
        jr      $31
        addiu   $29, $29, 24
