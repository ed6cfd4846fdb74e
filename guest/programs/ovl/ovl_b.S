/* The second overlay of the ovl disc, loaded over the first at 0x800A0000:
   at the same entry a routine that sums the words doubled, so the first
   overlay's native sum no longer matches the bytes there. */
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
        sll     $t0, $t0, 1
        beq     $zero, $zero, 1b
        addu    $v0, $v0, $t0
2:      jr      $ra
        nop
