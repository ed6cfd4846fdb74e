/* The ovl program's assembly helpers: its interrupt handler (root counter 0
   sets the flag word and stops), the vector that reaches it, a call into an
   overlay with v0 preset, and the status register. */
#include "../interp/kt_asm.h"
        .text

        .globl ovl_install_vector
        .ent ovl_install_vector
ovl_install_vector:
        INSTALL_VECTOR ovl_handler
        jr      $ra
        nop
        .end ovl_install_vector

        /* a0 the overlay's apply, a1 the function it calls, a2/a3 that
           function's arguments, 16(sp) the value v0 starts with */
        .globl ovl_apply_v0
        .ent ovl_apply_v0
ovl_apply_v0:
        lw      $v0, 16($sp)
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        addu    $t9, $a0, $zero
        addu    $a0, $a1, $zero
        addu    $a1, $a2, $zero
        jalr    $t9
        addu    $a2, $a3, $zero
        lw      $ra, 4($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 8
        .end ovl_apply_v0

        .globl ovl_set_sr
        .ent ovl_set_sr
ovl_set_sr:
        mtc0    $a0, $12
        jr      $ra
        nop
        .end ovl_set_sr

        .ent ovl_handler
ovl_handler:
        la      $k1, ovl_irq_flag
        lw      $k0, 0($k1)
        nop
        addiu   $k0, $k0, 1
        sw      $k0, 0($k1)
        lui     $k1, 0x1F80
        sw      $zero, 0x1104($k1)          /* counter 0: no more requests */
        li      $k0, ~0x10
        sw      $k0, 0x1070($k1)            /* acknowledge line 4 */
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
        .end ovl_handler
