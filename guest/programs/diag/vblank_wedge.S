/* A guest that wedges the machine: it takes the vblank interrupt in its own
   RAM handler and never leaves it. Inside the handler interrupts are off,
   so no later vblank is delivered and the frame counter stands still, with
   the interpreter running the handler's loop for ever. */
#include "../interp/kt_asm.h"
        .text
        .globl main
        .ent main
main:   INSTALL_VECTOR handler
        lui     $t7, 0x1F80
        ori     $t7, $t7, 0x1000
        li      $t1, ~0x01
        sw      $t1, 0x70($t7)              /* clear a stale vblank */
        li      $t1, 0x01
        sw      $t1, 0x74($t7)              /* I_MASK: vblank only */
        li      $t1, 0x401                  /* IM2 and IEc */
        mtc0    $t1, $12
wait:   b       wait                        /* until the next vblank */
        nop
        .end main

        .globl handler
        .ent handler
handler:
stuck:  b       stuck                       /* never acknowledges, never returns */
        nop
        .end handler
