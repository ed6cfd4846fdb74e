/* A counting loop with two labels that are one resume point: entering the
   loop at rb_fold_a or at rb_fold_b leads to the same end (every register
   the loop reads is its counter or recomputed). A game.toml for this
   program folds the pair, so a rollback snapshot taken at the first label
   resumes at the second. It counts to 0x00400000 (a few dozen vblanks) and
   checks its counter. */
#include "../interp/kt_asm.h"
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        move    $s0, $zero
        lui     $s1, 0x0040
        .globl  rb_fold_a
rb_fold_a:
        nop
        .globl  rb_fold_b
rb_fold_b:
        addiu   $s0, $s0, 1
        sltu    $t0, $s0, $s1
        bnez    $t0, rb_fold_a
        nop
        CHECK   1, $s0, 0x00400000
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main
