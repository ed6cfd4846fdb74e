# The routines plugins hook by address (their labels go into modhook.sym):
# two functions whose entries are hooked, a loop over an instruction an
# instruction hook counts, and a load whose address a memory-address hook
# moves. Each leaves a trace a skipped or redirected run would not.
        .set noreorder
        .text

# a0 + 1; marks MH_ENTRY_RAN. An entry hook finishes it (skipped).
        .globl mh_entry_target
        .ent mh_entry_target
mh_entry_target:
        lui     $t0, 0x8000
        li      $t1, 1
        sw      $t1, 0x0FD0($t0)
        jr      $ra
        addiu   $v0, $a0, 1
        .end mh_entry_target

# a0 + 2; marks MH_FILTER_RAN. A filter skips it.
        .globl mh_filter_target
        .ent mh_filter_target
mh_filter_target:
        lui     $t0, 0x8000
        li      $t1, 1
        sw      $t1, 0x0FD4($t0)
        jr      $ra
        addiu   $v0, $a0, 2
        .end mh_filter_target

# Runs mh_count_site a0 times (a0 > 0); returns a0.
        .globl mh_count_loop
        .globl mh_count_site
        .ent mh_count_loop
mh_count_loop:
        move    $v0, $zero
1:
mh_count_site:
        addiu   $v0, $v0, 1
        bne     $v0, $a0, 1b
        nop
        jr      $ra
        nop
        .end mh_count_loop

# The word at 0x80000FE4, unless a hook moves the load.
        .globl mh_load
        .globl mh_load_site
        .ent mh_load
mh_load:
        lui     $t0, 0x8000
mh_load_site:
        lw      $v0, 0x0FE4($t0)
        nop
        jr      $ra
        nop
        .end mh_load

# 3, unless a selector of the game's immediate-operand sites puts another
# immediate in force at mh_immediate_site (addiu v0, zero, 3).
        .globl mh_immediate
        .globl mh_immediate_site
        .ent mh_immediate
mh_immediate:
mh_immediate_site:
        addiu   $v0, $zero, 3
        jr      $ra
        nop
        .end mh_immediate
