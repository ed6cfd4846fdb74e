# Start-up for our guest programs: stack and gp from the linker script, BSS
# cleared, main called; its return value and the done flag go into the result
# block at 0x80000F00 (see kelvane_test.h), then BREAK and spin so a runner
# that ignores the break still sees a program that has stopped moving.
        .set noreorder
        .section .text.start, "ax"
        .globl _start
        .ent _start
_start:
        la      $sp, _stack_top
        la      $gp, _gp
        la      $t0, __bss_start
        la      $t1, __bss_end
1:      beq     $t0, $t1, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4
2:      jal     main
        nop
        lui     $t0, 0x8000
        sw      $v0, 0x0F14($t0)        # exit_code
        li      $t1, 1
        sw      $t1, 0x0F10($t0)        # done
        break   0
3:      b       3b
        nop
        .end _start
