/* The branch checks of branch.S run again and again, a pause apart, so a
   client attached after the start still sees them: main here calls
   branch.S's main (renamed branch_main) through a register, a JALR that
   links into ra (the call/return watch notes such calls; branch.S's own
   JALR links into t5 and is a jump to it). call_site labels that JALR. */
#define main branch_main
#include "branch.S"
#undef main
        .text
        .globl main
        .ent main
main:
loop:   la      $t3, branch_main
        .globl call_site
call_site:
        jalr    $t3                         /* branch.S keeps no s register */
        nop
        li      $t0, 200000                 /* a pause between the runs */
wait:   bnez    $t0, wait
        addiu   $t0, $t0, -1
        b       loop
        nop
        .end main
