# The kernel's strcpy (A0 call 0x19), called from C.
  .set noreorder
  .text
  .globl k_strcpy
k_strcpy:
  li $t2, 0xA0
  jr $t2
  li $t1, 0x19
