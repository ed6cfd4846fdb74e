# tty_putc(c): the kernel's putchar (B0:3D), called as games call it: a
# jump to 0xB0 with the function number in $t1; it returns to our caller.
        .set noreorder
        .text
        .globl tty_putc
        .ent tty_putc
tty_putc:
        li      $t2, 0xB0
        jr      $t2
        li      $t1, 0x3D
        .end tty_putc
