/* DMA: clears an 8-entry ordering table with channel 6, links a fill and a
   flat triangle into it, sends it to the GPU with channel 2 in linked-list
   mode and waits for channel 2's flag in DICR. The host checks the pixels. */
#include "../interp/kt_asm.h"
        .set noreorder
#define OT 0x80100000
#define PKT 0x80100100
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        lui     $s0, 0x1F80                 /* I/O base */
        sw      $zero, 0x1814($s0)          /* GP1 reset */
        li      $t0, 0x04000002             /* GP1 DMA direction: to GP0 */
        sw      $t0, 0x1814($s0)
        li      $t0, 0xE1000400             /* drawing to the display area allowed */
        sw      $t0, 0x1810($s0)
        li      $t0, 0xE3000000             /* draw area 0,0 .. 1023,511 */
        sw      $t0, 0x1810($s0)
        li      $t0, 0xE407FFFF
        sw      $t0, 0x1810($s0)
        li      $t0, 0xE5000000             /* offset 0 */
        sw      $t0, 0x1810($s0)
        lw      $t0, 0x10F0($s0)            /* DPCR: enable channels 2 and 6 */
        li      $t1, 0x08000800
        or      $t0, $t0, $t1
        sw      $t0, 0x10F0($s0)
        li      $t0, 0x00840000             /* DICR: master enable, channel 2 */
        sw      $t0, 0x10F4($s0)

        /* OTC: 8 entries ending at OT + 28 */
        li      $s1, OT
        addiu   $t0, $s1, 28
        sw      $t0, 0x10E0($s0)
        li      $t0, 8
        sw      $t0, 0x10E4($s0)
        li      $t0, 0x11000002
        sw      $t0, 0x10E8($s0)
        li      $t2, 100000
1:      lw      $t0, 0x10E8($s0)
        lui     $t1, 0x0100
        and     $t0, $t0, $t1
        beqz    $t0, 2f
        addiu   $t2, $t2, -1
        bnez    $t2, 1b
        nop
2:      CHECK   1, $t0, 0                   /* channel 6 finished */
        lw      $t0, 0($s1)
        nop
        CHECK   2, $t0, 0x00FFFFFF          /* first entry ends the list */
        lw      $t0, 28($s1)
        nop
        CHECK   3, $t0, 0x00100018          /* last entry points at the one below */
        lw      $t0, 12($s1)
        nop
        CHECK   4, $t0, 0x00100008

        /* fill packet (3 words) linked at entry 7, drawn first */
        li      $s2, PKT
        li      $t0, 0x020000FF             /* fill, red */
        sw      $t0, 4($s2)
        li      $t0, 0x00200040             /* y 32, x 64 */
        sw      $t0, 8($s2)
        li      $t0, 0x00100020             /* 32 x 16 */
        sw      $t0, 12($s2)
        lw      $t0, 28($s1)
        lui     $t1, 0x0300
        or      $t0, $t0, $t1
        sw      $t0, 0($s2)
        li      $t0, 0x00FFFFFF
        and     $t0, $s2, $t0
        sw      $t0, 28($s1)
        /* flat triangle (4 words) linked at entry 3 */
        addiu   $s3, $s2, 0x40
        li      $t0, 0x2000FF00             /* flat triangle, green */
        sw      $t0, 4($s3)
        li      $t0, 0x006400C8             /* 200,100 */
        sw      $t0, 8($s3)
        li      $t0, 0x00640104             /* 260,100 */
        sw      $t0, 12($s3)
        li      $t0, 0x00A000C8             /* 200,160 */
        sw      $t0, 16($s3)
        lw      $t0, 12($s1)
        lui     $t1, 0x0400
        or      $t0, $t0, $t1
        sw      $t0, 0($s3)
        li      $t0, 0x00FFFFFF
        and     $t0, $s3, $t0
        sw      $t0, 12($s1)

        /* DMA2 linked list from the last entry */
        addiu   $t0, $s1, 28
        sw      $t0, 0x10A0($s0)
        sw      $zero, 0x10A4($s0)
        li      $t0, 0x01000401
        sw      $t0, 0x10A8($s0)
        li      $t2, 1000000
3:      lw      $t0, 0x10F4($s0)
        lui     $t1, 0x0400
        and     $t0, $t0, $t1
        bnez    $t0, 4f
        addiu   $t2, $t2, -1
        bnez    $t2, 3b
        nop
4:      lw      $t0, 0x10F4($s0)
        nop
        srl     $t0, $t0, 24
        CHECK   5, $t0, 0x84                /* master flag and channel 2 flag */
        lw      $t0, 0x10A8($s0)
        lui     $t1, 0x0100
        and     $t0, $t0, $t1
        CHECK   6, $t0, 0                   /* channel 2 finished */
        li      $t0, 0x04840000             /* acknowledge channel 2 */
        sw      $t0, 0x10F4($s0)
        lw      $t0, 0x10F4($s0)
        nop
        CHECK   7, $t0, 0x00840000
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main
