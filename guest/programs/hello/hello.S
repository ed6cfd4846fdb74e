# The smallest self-checking program: one passing case, written by hand, and
# a return value of 0 for crt0 to record.
        .set noreorder
        .text
        .globl main
        .ent main
main:
        lui     $t0, 0x8000
        li      $t1, 0x3152544B         # "KTR1"
        sw      $t1, 0x0F00($t0)
        li      $t1, 1
        sw      $t1, 0x0F04($t0)        # pass = 1
        sw      $zero, 0x0F08($t0)      # fail = 0
        sw      $zero, 0x0F0C($t0)      # first_fail = none
        jr      $ra
        move    $v0, $zero
        .end main
