# The kernel calls tty_hello makes besides printf (probe_calls.S): abs
# through the A0 table, putchar through the B0 table.
        .set noreorder
        .text
        .globl k_abs
        .ent k_abs
k_abs:
        li      $t2, 0xA0
        jr      $t2
        li      $t1, 0x0E
        .end k_abs

        .globl k_putchar
        .ent k_putchar
k_putchar:
        li      $t2, 0xB0
        jr      $t2
        li      $t1, 0x3D
        .end k_putchar
