/* Self-check helpers for our assembly guest programs. KT_BEGIN writes the
   result block header; CHECK id, reg, value counts case id as passed when
   the register holds the 32-bit value. CHECK clobbers a2, a3, t8, t9 and
   ra, so programs keep their own return address in s7. */
        .set noreorder
        .macro KT_BEGIN
        lui     $t9, 0x8000
        li      $t8, 0x3152544B
        sw      $t8, 0x0F00($t9)
        sw      $zero, 0x0F04($t9)
        sw      $zero, 0x0F08($t9)
        sw      $zero, 0x0F0C($t9)
        .endm
        .macro CHECK id, reg, val
        move    $a2, \reg
        li      $t8, \val
        jal     kt_eq
        li      $a3, \id
        .endm
        /* Exception vector at 0x80000080: LUI/ADDIU k0 to the handler, JR. */
        .macro INSTALL_VECTOR handler
        la      $t0, \handler
        lui     $t1, 0x8000
        srl     $t2, $t0, 16
        andi    $t3, $t0, 0x8000
        beqz    $t3, 91f
        nop
        addiu   $t2, $t2, 1
91:     lui     $t3, 0x3C1A             /* lui k0, hi */
        or      $t3, $t3, $t2
        sw      $t3, 0x80($t1)
        andi    $t2, $t0, 0xFFFF
        lui     $t3, 0x275A             /* addiu k0, k0, lo */
        or      $t3, $t3, $t2
        sw      $t3, 0x84($t1)
        li      $t3, 0x03400008         /* jr k0 */
        sw      $t3, 0x88($t1)
        sw      $zero, 0x8C($t1)
        .endm
