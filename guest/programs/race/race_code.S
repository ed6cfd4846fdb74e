# The race program's functions at the game's fixed entries (race.ld places
# each section), and the three "overlay" race handlers the program copies into
# place at run time, as the game loads them with a race.
        .set noreorder

# The title loop and the attract demo: the race's frame behind their own
# counts (race_modes.c).
        .section .race.handler_a, "ax"
        .globl race_handler_a
race_handler_a:
        j       race_title_body
        nop

        .section .race.handler_b, "ax"
        .globl race_handler_b
race_handler_b:
        j       race_demo_body
        nop

# The view set-up: its entry is what the plugins hook; the work is in C.
        .section .race.view_setup, "ax"
        .globl race_view_setup
race_view_setup:
        j       race_view_setup_body
        nop

# Called when the view's drawing is done (the look-around restores there).
        .section .race.view_done, "ax"
        .globl race_view_done
race_view_done:
        jr      $ra
        nop

# Five of the stock HUD's pieces at the game's entries (the race HUD filters
# them, the widescreen plugin anchors what they draw); the course map and the
# lap times are in race_detail.S with the other HUD producers, and the work
# of all of them is in race_hud.c.
        .macro  stub section, name, body
        .section \section, "ax"
        .globl  \name
\name:
        j       \body
        nop
        .endm
        stub    .race.hud_gauge, race_hud_gauge, race_hud_gauge_body
        stub    .race.hud_needle, race_hud_needle, race_hud_needle_body
        stub    .race.hud_speed, race_hud_speed, race_hud_speed_body
        stub    .race.hud_gear, race_hud_gear, race_hud_gear_body
        stub    .race.hud_laps, race_hud_laps, race_hud_laps_body
# The pads, once a game frame (race_pad.c).
        stub    .race.pad, race_pad_read, race_pad_body

# The overlay handlers' code, copied to 0x8011729c (the race), 0x80114a38
# (split screen) and 0x80114c30 (the pad-driven race); their first six words
# are what a plugin checks before it trusts the handler: they read the tick
# word and the race mode word and open the handler's frame.
        .section .rodata
        .align 2
        .globl race_overlay_a_image
        .globl race_overlay_a_words
race_overlay_a_image:
        lui     $a0, 0x800f
        lui     $v1, 0x8010
        lw      $v0, 0x2f94($a0)
        lw      $v1, -0x7a0($v1)
        addiu   $sp, $sp, -40
        sw      $ra, 36($sp)
        jal     race_step
        nop
        lw      $ra, 36($sp)
        jr      $ra
        addiu   $sp, $sp, 40
race_overlay_a_words:
        .word   11

        .globl race_overlay_b_image
        .globl race_overlay_b_words
race_overlay_b_image:
        addiu   $sp, $sp, -56
        lui     $v1, 0x800f
        lw      $v0, 0x2f94($v1)
        addu    $a0, $zero, $zero
        sw      $ra, 48($sp)
        sw      $s5, 44($sp)
        jal     race_step
        nop
        lw      $s5, 44($sp)
        lw      $ra, 48($sp)
        jr      $ra
        addiu   $sp, $sp, 56
race_overlay_b_words:
        .word   12

        .globl race_overlay_c_image
        .globl race_overlay_c_words
race_overlay_c_image:
        lui     $a0, 0x800f
        lui     $v1, 0x8010
        lw      $v0, 0x2f94($a0)
        lw      $v1, -0x7a0($v1)
        addiu   $sp, $sp, -56
        sw      $ra, 52($sp)
        jal     race_step
        nop
        lw      $ra, 52($sp)
        jr      $ra
        addiu   $sp, $sp, 56
race_overlay_c_words:
        .word   11
