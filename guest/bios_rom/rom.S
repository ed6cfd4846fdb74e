# A BIOS ROM of our own for the BIOS-module tests: linked at 0xBFC00000 and
# padded to 512 KiB by make_rom_image.py, which also sets the last word so
# that the image's CRC-32 is the one of a known console model. Its functions
# sit at fixed offsets; rom_translations.c holds their translations, written
# by hand to the translation contract, which the BIOS translator matches to
# these bytes.
#
# It boots as a console's BIOS does, for a program the host has already put
# in RAM: reset; the small kernel below copied from the ROM into low RAM with
# the exception and call vectors and an event table; the intro (the shell:
# 180 vblanks, 3 seconds); then a jump to the program named by the hand-over
# record the host wrote. The kernel answers a few table calls: putchar and
# puts (A0 3C/3E, B0 3D/3F) on the debug port's transmit register, and the
# B0 event calls OpenEvent, DeliverEvent, TestEvent and EnableEvent on the
# event table at 0x120/0x124 (28-byte blocks: class, status, spec, mode,
# handler). Interrupts stay off; exceptions (BREAK, system calls the runtime
# does not answer) return past the instruction that raised them.
#
# RAM: 0x0080 exception vector, 0x00A0/B0/C0 call vectors, 0x0100 hand-over
# record (+0 "KEXE", +4 entry, +8 gp, +C stack or 0), 0x0120/0x0124 the event
# table and its size, 0x0500..0x0900 the kernel (its code runs only from
# there; see KERNEL below), 0x0900 the event table (16 blocks).
#include "rom_layout.h"

        .set noreorder
        .set noat
        .text
        .globl _start
_start:                         # the reset vector
        j       rom_boot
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

        .org    ROM_BOOT
rom_boot:
        mtc0    $0, $12                 # kernel mode, interrupts off, RAM exception vector
        lui     $29, 0x801F
        ori     $29, $29, 0xFF00
        # The kernel: its image from the ROM into the window.
        lui     $8, 0xBFC0
        ori     $8, $8, ROM_KERNEL
        lui     $9, 0x8000
        ori     $9, $9, KERNEL_LO
        li      $10, (KERNEL_HI - KERNEL_LO) / 4
1:      lw      $11, 0($8)
        addiu   $8, $8, 4
        sw      $11, 0($9)
        addiu   $10, $10, -1
        bnez    $10, 1b
        addiu   $9, $9, 4
        # The vectors, 0x80..0xCF.
        la      $8, rom_vectors
        lui     $9, 0x8000
        ori     $9, $9, 0x80
        li      $10, 20
2:      lw      $11, 0($8)
        addiu   $8, $8, 4
        sw      $11, 0($9)
        addiu   $10, $10, -1
        bnez    $10, 2b
        addiu   $9, $9, 4
        # The event table, every block free, and where the kernel keeps it.
        lui     $8, 0x8000
        ori     $8, $8, EVENT_TABLE
        li      $10, EVENT_BYTES / 4
3:      sw      $0, 0($8)
        addiu   $10, $10, -1
        bnez    $10, 3b
        addiu   $8, $8, 4
        lui     $8, 0x8000
        ori     $9, $8, EVENT_TABLE
        sw      $9, 0x120($8)
        li      $9, EVENT_BYTES
        sw      $9, 0x124($8)
        # The intro.
        jal     rom_shell
        nop
        # The program the host loaded, as its hand-over record names it.
        lui     $8, 0x8000
        lw      $9, 0x100($8)
        lui     $10, 0x4558
        ori     $10, $10, 0x454B        # "KEXE"
        bne     $9, $10, 5f
        lw      $11, 0x104($8)
        lw      $28, 0x108($8)
        lw      $12, 0x10C($8)
        nop
        beqz    $12, 4f
        nop
        move    $29, $12
4:      jr      $11
        nop
5:      b       5b                      # nothing to start
        nop

        .org    ROM_SHELL
rom_shell:                              # the intro: 180 vblanks
        lui     $8, 0x1F80
        li      $9, 180
1:      lw      $10, 0x1070($8)         # I_STAT
        nop
        andi    $10, $10, 1
        beqz    $10, 1b
        nop
        li      $10, -2
        sw      $10, 0x1070($8)         # acknowledge the vblank
        addiu   $9, $9, -1
        bnez    $9, 1b
        nop
        jr      $31
        nop

        .org    ROM_EXCEPTION
rom_exception:                          # go on after the instruction that raised it
        mfc0    $26, $14
        nop
        addiu   $26, $26, 4
        jr      $26
        rfe

        .org    ROM_VECTORS
rom_vectors:                            # copied to 0x80..0xCF
        lui     $26, 0xBFC0             # 0x80: the exception handler in the ROM
        ori     $26, $26, ROM_EXCEPTION
        jr      $26
        nop
        .word   0, 0, 0, 0              # 0x90
        lui     $8, 0x8000              # 0xA0
        ori     $8, $8, K_A0
        jr      $8
        nop
        lui     $8, 0x8000              # 0xB0
        ori     $8, $8, K_B0
        jr      $8
        nop
        jr      $31                     # 0xC0: no C0 calls
        move    $2, $0
        nop
        nop

# ---- the kernel: assembled here, run from RAM at KERNEL_LO + (its offset) ----
# Only PC-relative branches and register jumps; RAM addresses are built
# from the layout's constants.
        .org    ROM_KERNEL
k_a0:                                   # KERNEL_LO + 0x000
        addiu   $8, $0, 0x3C
        beq     $9, $8, k_putchar
        nop
        addiu   $8, $0, 0x3E
        beq     $9, $8, k_puts
        nop
        jr      $31
        or      $2, $0, $0

        .org    ROM_KERNEL + (K_B0 - KERNEL_LO)
k_b0:
        addiu   $8, $0, 0x3D
        beq     $9, $8, k_putchar
        nop
        addiu   $8, $0, 0x3F
        beq     $9, $8, k_puts
        nop
        addiu   $8, $0, 0x07
        beq     $9, $8, k_deliver
        nop
        addiu   $8, $0, 0x08
        beq     $9, $8, k_open
        nop
        addiu   $8, $0, 0x0B
        beq     $9, $8, k_test
        nop
        addiu   $8, $0, 0x0C
        beq     $9, $8, k_enable
        nop
        jr      $31
        or      $2, $0, $0

        .org    ROM_KERNEL + (K_PUTCHAR - KERNEL_LO)
k_putchar:                              # a0: the character; v0 = a0
        lui     $8, 0x1F80
        sb      $4, 0x2023($8)          # the debug port's transmit register
        lui     $9, 0x8000
        lw      $10, K_COUNT($9)
        nop
        addiu   $10, $10, 1
        sw      $10, K_COUNT($9)
        jr      $31
        or      $2, $4, $0
        .org    ROM_KERNEL + (K_COUNT - KERNEL_LO)
k_count:                                # characters sent (the kernel rewrites it)
        .word   0

        .org    ROM_KERNEL + (K_PUTS - KERNEL_LO)
k_puts:                                 # a0: a string, sent with a line feed; v0 = 0
        lui     $8, 0x1F80
1:      lbu     $9, 0($4)
        nop
        beqz    $9, 2f
        addiu   $4, $4, 1
        b       1b
        sb      $9, 0x2023($8)
2:      li      $9, 10
        sb      $9, 0x2023($8)
        jr      $31
        or      $2, $0, $0

        .org    ROM_KERNEL + (K_DELIVER - KERNEL_LO)
k_deliver:                              # a0 class, a1 spec: every enabled block of theirs
        addiu   $29, $29, -24
        sw      $31, 20($29)
        sw      $16, 16($29)
        sw      $17, 12($29)
        sw      $18, 8($29)
        sw      $19, 4($29)
        lui     $8, 0x8000
        lw      $16, 0x120($8)
        lw      $17, 0x124($8)
        move    $18, $4
        move    $19, $5
        addu    $17, $16, $17
1:      beq     $16, $17, 4f
        nop
        lw      $9, 4($16)              # status
        li      $10, 0x2000
        bne     $9, $10, 3f
        nop
        lw      $9, 0($16)
        nop
        bne     $9, $18, 3f
        nop
        lw      $9, 8($16)
        nop
        bne     $9, $19, 3f
        nop
        lw      $9, 12($16)             # mode
        li      $10, 0x2000
        bne     $9, $10, 2f
        li      $10, 0x4000
        b       3f
        sw      $10, 4($16)             # ready
2:      li      $10, 0x1000
        bne     $9, $10, 3f
        nop
        lw      $9, 16($16)             # the handler
        nop
        beqz    $9, 3f
        nop
        jalr    $9
        nop
        .globl  k_deliver_ret
k_deliver_ret:                          # where a handler returns into the kernel
3:      b       1b
        addiu   $16, $16, 28
4:      lw      $31, 20($29)
        lw      $16, 16($29)
        lw      $17, 12($29)
        lw      $18, 8($29)
        lw      $19, 4($29)
        or      $2, $0, $0
        jr      $31
        addiu   $29, $29, 24

        .org    ROM_KERNEL + (K_OPEN - KERNEL_LO)
k_open:                                 # a0..a3 class, spec, mode, handler
        lui     $8, 0x8000
        lw      $9, 0x120($8)
        lw      $10, 0x124($8)
        or      $2, $0, $0
        addu    $10, $9, $10
1:      beq     $9, $10, 3f
        nop
        lw      $11, 4($9)
        nop
        beqz    $11, 2f
        nop
        addiu   $9, $9, 28
        b       1b
        addiu   $2, $2, 1
2:      sw      $4, 0($9)
        sw      $5, 8($9)
        sw      $6, 12($9)
        sw      $7, 16($9)
        li      $11, 0x1000             # disabled until enabled
        sw      $11, 4($9)
        lui     $11, 0xF100
        jr      $31
        or      $2, $2, $11
3:      jr      $31
        addiu   $2, $0, -1

        .org    ROM_KERNEL + (K_TEST - KERNEL_LO)
k_test:                                 # a0 event: 1 (and enabled again) when ready
        lui     $8, 0x8000
        lw      $9, 0x120($8)
        andi    $10, $4, 0xFFFF
        sll     $11, $10, 5
        sll     $10, $10, 2
        subu    $11, $11, $10
        addu    $9, $9, $11
        lw      $10, 4($9)
        li      $11, 0x4000
        bne     $10, $11, 1f
        or      $2, $0, $0
        li      $11, 0x2000
        sw      $11, 4($9)
        li      $2, 1
1:      jr      $31
        nop

        .org    ROM_KERNEL + (K_ENABLE - KERNEL_LO)
k_enable:                               # a0 event: enabled unless free; v0 = 1
        lui     $8, 0x8000
        lw      $9, 0x120($8)
        andi    $10, $4, 0xFFFF
        sll     $11, $10, 5
        sll     $10, $10, 2
        subu    $11, $11, $10
        addu    $9, $9, $11
        lw      $10, 4($9)
        nop
        beqz    $10, 1f
        li      $2, 1
        li      $11, 0x2000
        sw      $11, 4($9)
1:      jr      $31
        nop

        .org    ROM_KERNEL + (KERNEL_HI - KERNEL_LO)
