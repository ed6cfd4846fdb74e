/* The first overlay of the ovl disc, linked at 0x800A0000 and loaded there
   by CD-ROM DMA. Four routines at fixed offsets (the program calls them by
   address; guest/programs/ovl/ovl_translations.c has their native
   translations):
     0x00 sum(a0 words, a1 count)   the words' sum; its loop head 0x04 is
                                    also entered with v0 preset
     0x40 apply(a0 fn, a1 x, a2 y)  fn(x, y) + 1: a call back into the
                                    program, or into sum's loop head, whose
                                    return comes back to apply's 0x58
     0x80 wait(a0 flag, a1 limit)   spins until an interrupt handler sets
                                    *flag, or limit rounds; the rounds
     0xC0 patch(a0 value)           stores value into its own word at 0xE0
                                    and reads it back */
        .set noreorder
        .text
        .globl _start
_start:
        addiu   $v0, $zero, 0
1:      beq     $a1, $zero, 2f
        nop
        lw      $t0, 0($a0)
        addiu   $a0, $a0, 4
        addiu   $a1, $a1, -1
        beq     $zero, $zero, 1b
        addu    $v0, $v0, $t0
2:      jr      $ra
        nop

        .org 0x40
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        addu    $t9, $a0, $zero
        addu    $a0, $a1, $zero
        jalr    $t9
        addu    $a1, $a2, $zero
        lw      $ra, 4($sp)
        addiu   $sp, $sp, 8
        jr      $ra
        addiu   $v0, $v0, 1

        .org 0x80
        addiu   $v0, $zero, 0
1:      lw      $t0, 0($a0)
        nop
        bne     $t0, $zero, 2f
        nop
        bne     $v0, $a1, 1b
        addiu   $v0, $v0, 1
2:      jr      $ra
        nop

        .org 0xC0
        lui     $t0, 0x800A
        sw      $a0, 0xE0($t0)
        lw      $v0, 0xE0($t0)
        jr      $ra
        nop
        .org 0xE0
        .word   0
