# The one kernel call the probe makes: printf through the A0 table.
        .set noreorder
        .text
        .globl k_printf
        .ent k_printf
k_printf:
        li      $t2, 0xA0
        jr      $t2
        li      $t1, 0x3F
        .end k_printf
