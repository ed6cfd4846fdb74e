# Guest code that the hand-written translated functions of the dispatch
# tests stand for. It is placed first in the image (section .text.start,
# linked ahead of crt0), so every address below is fixed at 0x80010000 + n.
        .set noreorder
        .set noat
        .section .text.start, "ax"

# 0x80010000: v0 = leaf(leaf(5)); resume labels after each call.
        .globl caller
caller:
        addiu   $sp, $sp, -8            # 00
        sw      $ra, 4($sp)             # 04
        jal     leaf                    # 08
        addiu   $a0, $zero, 5           # 0C
        jal     leaf                    # 10  <- return label
        move    $a0, $v0                # 14
        lw      $ra, 4($sp)             # 18  <- return label
        addiu   $sp, $sp, 8             # 1C
        jr      $ra                     # 20
        nop                             # 24

# 0x80010028: v0 = a0 + 1.
        .globl leaf
leaf:
        jr      $ra                     # 28
        addiu   $v0, $a0, 1             # 2C

# 0x80010030: leaves whatever call it is in: stack from a0, return address
# from a1, and continues at a2 (0: nowhere, the call is simply abandoned).
        .globl escape
escape:
        move    $sp, $a0                # 30
        move    $ra, $a1                # 34
        jr      $a2                     # 38
        nop                             # 3C

# crt0 wants a main; the tests never start the program at its entry.
        .text
        .globl main
main:
        jr      $ra
        move    $v0, $zero
