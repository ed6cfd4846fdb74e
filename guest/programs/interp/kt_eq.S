/* kt_eq: a2 = value, t8 = expected, a3 = case id; records the case in the
   result block at 0x80000F00. */
        .set noreorder
        .text
        .globl kt_eq
        .ent kt_eq
kt_eq:  lui     $t9, 0x8000
        bne     $a2, $t8, 1f
        nop
        lw      $t8, 0x0F04($t9)
        nop
        addiu   $t8, $t8, 1
        jr      $ra
        sw      $t8, 0x0F04($t9)
1:      lw      $t8, 0x0F08($t9)
        nop
        bnez    $t8, 2f
        addiu   $t8, $t8, 1
        sw      $a3, 0x0F0C($t9)
2:      jr      $ra
        sw      $t8, 0x0F08($t9)
        .end kt_eq
