/* The race program: laid out so its functions and data sit where the game
   plugins expect the game's. Main program and helpers at 0x80010000; the
   functions the plugins hook at their fixed entries (each in a section of
   its own, placed by address); the game's data words as absolute symbols;
   the "overlay" race handlers are copied to 0x80114a38, 0x80114c30 and
   0x8011729c at run time. A call site a plugin checks by its return address is a
   section too (race_detail.S), placed 16 or 24 bytes before it. The
   program's own data and BSS follow the last fixed function, below the
   game's data at 0x8009ebcc. Structures of further plugins join
   as more fixed sections and symbols here, each from a file of its own. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PHDRS { image PT_LOAD FLAGS(7); }

SECTIONS {
  . = 0x80010000;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  } :image
  ASSERT(. <= 0x80014a84, "race: main code runs into the fixed functions")

  . = 0x80014a84;
  .race.race_fn_draw_31 : { KEEP(*(.race.race_fn_draw_31)) } :image
  . = 0x80014a90;
  .race.race_fn_env : { KEEP(*(.race.race_fn_env)) } :image
  . = 0x80015f60;
  .race.race_fn_after_lod : { KEEP(*(.race.race_fn_after_lod)) } :image
  . = 0x80016114;
  .race.race_call_rand_guard_a : { KEEP(*(.race.race_call_rand_guard_a)) } :image
  . = 0x80016510;
  .race.race_call_rand_guard_b : { KEEP(*(.race.race_call_rand_guard_b)) } :image
  . = 0x8001e754;
  .race.race_call_clear : { KEEP(*(.race.race_call_clear)) } :image
  . = 0x8001e7b8;
  .race.race_call_vsync : { KEEP(*(.race.race_call_vsync)) } :image
  . = 0x80020074;
  .race.race_fn_draw_33 : { KEEP(*(.race.race_fn_draw_33)) } :image
  . = 0x800207d4;
  .race.race_fn_draw_21 : { KEEP(*(.race.race_fn_draw_21)) } :image
  /* The link battle's functions (race_link.S) join where the game has them. */
  . = 0x8002094c;
  .race.link_hud_mode : { KEEP(*(.race.link_hud_mode)) } :image
  . = 0x80020a98;
  .race.race_fn_closer : { KEEP(*(.race.race_fn_closer)) } :image
  . = 0x80021014;
  .race.link_hud_begin : { KEEP(*(.race.link_hud_begin)) } :image
  /* The HUD's producers: the stock pieces (race_hud.c), each at the game's
     entry; the course map and the lap times also draw the edge gauges. */
  . = 0x80021134;
  .race.hud_gauge : { KEEP(*(.race.hud_gauge)) } :image
  . = 0x800212e0;
  .race.hud_needle : { KEEP(*(.race.hud_needle)) } :image
  . = 0x80021614;
  .race.hud_speed : { KEEP(*(.race.hud_speed)) } :image
  . = 0x80021774;
  .race.race_fn_draw_09 : { KEEP(*(.race.race_fn_draw_09)) } :image
  . = 0x80021960;
  .race.hud_gear : { KEEP(*(.race.hud_gear)) } :image
  . = 0x80021a20;
  .race.race_fn_draw_11 : { KEEP(*(.race.race_fn_draw_11)) } :image
  . = 0x80021ba4;
  .race.race_fn_draw_12 : { KEEP(*(.race.race_fn_draw_12)) } :image
  . = 0x80021c38;
  .race.hud_laps : { KEEP(*(.race.hud_laps)) } :image
  . = 0x80021ddc;
  .race.race_fn_hud_map : { KEEP(*(.race.race_fn_hud_map)) } :image
  . = 0x80022048;
  .race.race_fn_hud_more : { KEEP(*(.race.race_fn_hud_more)) } :image
  . = 0x80022340;
  .race.race_fn_draw_16 : { KEEP(*(.race.race_fn_draw_16)) } :image
  . = 0x8002258c;
  .race.race_fn_draw_18 : { KEEP(*(.race.race_fn_draw_18)) } :image
  . = 0x8002961c;
  .race.pad : { KEEP(*(.race.pad)) } :image
  . = 0x8002a464;
  .race.handler_a : { KEEP(*(.race.handler_a)) } :image
  . = 0x8002bea4;
  .race.race_fn_hud_times : { KEEP(*(.race.race_fn_hud_times)) } :image
  . = 0x8002c0f8;
  .race.race_fn_draw_04 : { KEEP(*(.race.race_fn_draw_04)) } :image
  . = 0x8002c194;
  .race.race_fn_draw_05 : { KEEP(*(.race.race_fn_draw_05)) } :image
  . = 0x8002dc00;
  .race.race_fn_car_draw : { KEEP(*(.race.race_fn_car_draw)) } :image
  . = 0x8002e1a8;
  .race.race_call_lod_near : { KEEP(*(.race.race_call_lod_near)) } :image
  . = 0x8002e4a4;
  .race.race_call_lod_far : { KEEP(*(.race.race_call_lod_far)) } :image
  . = 0x8002e554;
  .race.race_fn_world : { KEEP(*(.race.race_fn_world)) } :image
  . = 0x8002f890;
  .race.link_call_check : { KEEP(*(.race.link_call_check)) } :image
  . = 0x80033974;
  .race.link_cam_start : { KEEP(*(.race.link_cam_start)) } :image
  . = 0x800340ec;
  .race.link_cam : { KEEP(*(.race.link_cam)) } :image
  . = 0x80034444;
  .race.race_fn_hud_done : { KEEP(*(.race.race_fn_hud_done)) } :image
  . = 0x8003535c;
  .race.link_detect : { KEEP(*(.race.link_detect)) } :image
  . = 0x80035ea0;
  .race.link_setup : { KEEP(*(.race.link_setup)) } :image
  . = 0x800374f8;
  .race.race_fn_draw_labels : { KEEP(*(.race.race_fn_draw_labels)) } :image
  . = 0x80039c04;
  .race.race_fn_draw_02 : { KEEP(*(.race.race_fn_draw_02)) } :image
  . = 0x8003c4b4;
  .race.race_fn_hud_placed : { KEEP(*(.race.race_fn_hud_placed)) } :image
  . = 0x8004c8bc;
  .race.race_fn_draw_38 : { KEEP(*(.race.race_fn_draw_38)) } :image
  . = 0x8004cbac;
  .race.race_fn_draw_35 : { KEEP(*(.race.race_fn_draw_35)) } :image
  . = 0x8004cc40;
  .race.race_fn_draw_39 : { KEEP(*(.race.race_fn_draw_39)) } :image
  . = 0x8004f520;
  .race.race_fn_main_0 : { KEEP(*(.race.race_fn_main_0)) } :image
  . = 0x8004f5e0;
  .race.race_fn_main_1 : { KEEP(*(.race.race_fn_main_1)) } :image
  . = 0x80051840;
  .race.race_fn_main_2 : { KEEP(*(.race.race_fn_main_2)) } :image
  . = 0x80051b00;
  .race.race_fn_main_3 : { KEEP(*(.race.race_fn_main_3)) } :image
  . = 0x800558e8;
  .race.race_fn_draw_32 : { KEEP(*(.race.race_fn_draw_32)) } :image
  . = 0x80055968;
  .race.race_fn_draw_20 : { KEEP(*(.race.race_fn_draw_20)) } :image
  . = 0x800559bc;
  .race.race_fn_draw_19 : { KEEP(*(.race.race_fn_draw_19)) } :image
  . = 0x80059e24;
  .race.race_fn_draw_36 : { KEEP(*(.race.race_fn_draw_36)) } :image
  . = 0x8005e118;
  .race.handler_b : { KEEP(*(.race.handler_b)) } :image
  . = 0x80060f94;
  .race.race_fn_course : { KEEP(*(.race.race_fn_course)) } :image
  . = 0x80062000;
  .race.race_fn_in_range : { KEEP(*(.race.race_fn_in_range)) } :image
  . = 0x8006e4d0;
  .race.view_setup : { KEEP(*(.race.view_setup)) } :image
  . = 0x8006edec;
  .race.race_fn_mirror_list : { KEEP(*(.race.race_fn_mirror_list)) } :image
  . = 0x8006f00c;
  .race.race_fn_mirror_view : { KEEP(*(.race.race_fn_mirror_view)) } :image
  . = 0x8006f01c;
  .race.race_call_list_built : { KEEP(*(.race.race_call_list_built)) } :image
  . = 0x8006f0ec;
  .race.race_call_mirror_limit : { KEEP(*(.race.race_call_mirror_limit)) } :image
  . = 0x8006f118;
  .race.race_call_mirror_list : { KEEP(*(.race.race_call_mirror_list)) } :image
  . = 0x8006f160;
  .race.race_fn_xf_entry : { KEEP(*(.race.race_fn_xf_entry)) } :image
  . = 0x8006f1d8;
  .race.race_call_set_trans : { KEEP(*(.race.race_call_set_trans)) } :image
  . = 0x8006f2b0;
  .race.race_fn_draw_blocks : { KEEP(*(.race.race_fn_draw_blocks)) } :image
  . = 0x8006f584;
  .race.race_fn_pvs_lookup : { KEEP(*(.race.race_fn_pvs_lookup)) } :image
  . = 0x8006f5c0;
  .race.race_call_pvs_lookup : { KEEP(*(.race.race_call_pvs_lookup)) } :image
  . = 0x80070a58;
  .race.race_fn_mirror_draw : { KEEP(*(.race.race_fn_mirror_draw)) } :image
  . = 0x8007166c;
  .race.race_fn_list_built : { KEEP(*(.race.race_fn_list_built)) } :image
  . = 0x80071704;
  .race.race_fn_mirror_limit : { KEEP(*(.race.race_fn_mirror_limit)) } :image
  . = 0x800738c4;
  .race.view_done : { KEEP(*(.race.view_done)) } :image
  . = 0x80074ad8;
  .race.race_fn_draw_env : { KEEP(*(.race.race_fn_draw_env)) } :image
  . = 0x8008b330;
  .race.race_fn_vsync : { KEEP(*(.race.race_fn_vsync)) } :image
  . = 0x80090600;
  .race.race_fn_draw_34 : { KEEP(*(.race.race_fn_draw_34)) } :image
  . = 0x80091320;
  .race.race_fn_set_trans : { KEEP(*(.race.race_fn_set_trans)) } :image
  . = 0x800914b0;
  .race.race_fn_draw_30 : { KEEP(*(.race.race_fn_draw_30)) } :image
  . = 0x80092bb0;
  .race.link_serial_a : { KEEP(*(.race.link_serial_a)) } :image
  . = 0x80092e94;
  .race.link_serial_b : { KEEP(*(.race.link_serial_b)) } :image
  . = 0x80093418;
  .race.race_fn_clear : { KEEP(*(.race.race_fn_clear)) } :image
  . = 0x80093520;
  .race.race_fn_draw : { KEEP(*(.race.race_fn_draw)) } :image
  . = 0x80093590;
  .race.race_fn_frame_done : { KEEP(*(.race.race_fn_frame_done)) } :image
  . = 0x8009375c;
  .race.race_fn_frame_start : { KEEP(*(.race.race_fn_frame_start)) } :image
  . = 0x80096640;
  .race.race_fn_rand : { KEEP(*(.race.race_fn_rand)) } :image
  . = 0x80096660;
  .race.race_fn_draw_37 : { KEEP(*(.race.race_fn_draw_37)) } :image
  /* Only the link program has these: the race's data stays where it was. */
  . = DEFINED(link_poll) ? 0x80097060 : .;
  .race.link_sio_send : { KEEP(*(.race.link_sio_send)) } :image
  . = DEFINED(link_poll) ? 0x800970a0 : .;
  .race.link_sio_recv : { KEEP(*(.race.link_sio_recv)) } :image
  . = DEFINED(link_poll) ? 0x8009b088 : .;
  .race.link_poll : { KEEP(*(.race.link_poll)) } :image

  .rodata : { *(.rodata .rodata.* .rodata1) } :image
  .data : { *(.data .data.*) } :image
  . = ALIGN(16);
  _gp = . + 0x7FF0;
  .sdata : { *(.sdata .sdata.*) } :image
  . = ALIGN(4);
  __bss_start = .;
  .bss (NOLOAD) : {
    *(.sbss .sbss.* .scommon)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
  } :image
  __bss_end = .;
  ASSERT(. <= 0x8009e000, "race: program data runs into the game's data")
  _stack_top = 0x801FFF00;

  /* The game's words (race.h names them). */
  race_rand_state = 0x80008548;
  race_handler_tables = 0x8009ebcc;
  race_center_x = 0x800a3d5c;
  race_center_y = 0x800a3d6c;
  race_proj_table = 0x800a3d7c;
  race_vblank_counter = 0x800a6548;
  race_frame_counter = 0x800ac064;
  race_sun_dir = 0x800ac088;
  race_player1_car = 0x800ac0b0;
  race_car_count = 0x800ac754;
  race_view_index = 0x800ac790;
  race_game_state = 0x800ac794;
  race_state_index = 0x800f3bd6;
  race_state_flag = 0x800f4e18;
  race_state_group = 0x800f4e1a;
  race_game_mode = 0x800ff860;
  race_car_pointers = 0x800ffdd0;
  race_player2_car = 0x800ac3d0;
  race_laps = 0x800f3be0;
  race_record_ms = 0x800f4e24;
  race_lap_times = 0x800f4e30;
  race_split_word = 0x8010c0b8;
  race_split_timer = 0x8010c244;
  race_splits_blocked = 0x800f4ef4;
  race_label_slots0 = 0x800d0328;
  race_label_slots1 = 0x800f2aa0;
  race_ot_head0 = 0x800add10;
  race_ot_head1 = 0x800d0488;
  race_scenario = 0x800ff900;
  race_overlay_b = 0x80114a38;
  race_overlay_a = 0x8011729c;
  race_overlay_c = 0x80114c30;
  race_frame_count = 0x800f2f94;
  race_buffer_index = 0x800f4da0;
  race_second_table = 0x800acdb0;
  race_mirror_word = 0x8010e860;
  race_pad_positions = 0x80118520;
  /* 0x80108000..0x801080af: the extra packets a widescreen mod tags and
     their switch (race_extras.c, linked last in .text; race.toml names them). */

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*)
    *(.gnu.attributes) *(.mdebug*) *(.eh_frame*) *(.gcc_compiled_long32)
  }
}
