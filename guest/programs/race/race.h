/* The game's words in the race program, at the addresses race.ld gives
 * them (the game plugins read and change them there). */
#ifndef RACE_H
#define RACE_H

#define RACE_CARS 8

/* The game's car record, as far as the plugins read it. */
typedef struct {
  unsigned char pad0[0x10];
  int pos[3]; /* 0x10 */
  unsigned char pad1c[0x20 - 0x1c];
  int map_x; /* 0x20: where the HUD's course map places the car */
  int pad24;
  int map_z; /* 0x28 */
  unsigned char pad2c[0x30 - 0x2c];
  int raw_30; /* 0x30 */
  unsigned char pad34[0x50 - 0x34];
  int rot_x;   /* 0x50 */
  int heading; /* 0x54 */
  int rot_z;   /* 0x58 */
  unsigned char pad5c[0x1d4 - 0x5c];
  unsigned short travel_dir; /* 0x1d4 */
  unsigned short pad1d6;
  short speed; /* 0x1d8 */
  unsigned char pad1da[0x1ea - 0x1da];
  short wrong_way;     /* 0x1ea: 1 while driving the wrong way */
  short pad1ec;
  short race_position; /* 0x1ee */
  unsigned char pad1f0[0x27a - 0x1f0];
  short gear;      /* 0x27a */
  int engine;      /* 0x27c */
  unsigned char pad280[0x2aa - 0x280];
  short lap; /* 0x2aa */
} RaceCar;

extern volatile unsigned int race_rand_state;
extern volatile unsigned int race_handler_tables[5];
extern volatile short race_center_x[3];
extern volatile short race_center_y[3];
extern volatile int race_proj_table[3];
extern volatile unsigned int race_vblank_counter;
extern volatile unsigned int race_frame_counter;
extern volatile short race_sun_dir[3];
extern volatile RaceCar race_player1_car;
extern volatile short race_car_count;
extern volatile short race_view_index;
extern volatile unsigned short race_game_state;
extern volatile unsigned short race_state_index;
extern volatile unsigned char race_state_flag;
extern volatile unsigned short race_state_group;
extern volatile unsigned int race_game_mode;
extern volatile RaceCar* volatile race_car_pointers[RACE_CARS];
extern volatile unsigned int race_overlay_a[4];
extern volatile unsigned int race_overlay_b[6];
extern volatile RaceCar race_player2_car;
extern volatile unsigned int race_overlay_c[11];
/* The frame loop's words the plugins read: the game frame count (the
 * race's tick, one a game frame), the buffer being drawn (0 or 1; the view
 * set-up draws there), whether the second ordering table is drawn, and the
 * mirror's switch word; the pad-driven race's position blocks: x at +0, z
 * at +8 for player 1, the same at +0x10 for player 2, in quarter units. */
extern volatile unsigned int race_frame_count;
extern volatile unsigned int race_buffer_index;
extern volatile unsigned int race_second_table;
extern volatile unsigned int race_mirror_word;
extern volatile int race_pad_positions[8];

/* The race HUD's words (race_hud.c). */
extern volatile unsigned int race_laps;
extern volatile int race_record_ms;
extern volatile int race_lap_times[8];
extern volatile unsigned int race_split_word;
extern volatile unsigned int race_split_timer;
extern volatile short race_splits_blocked;
extern volatile unsigned int race_label_slots0[60];
extern volatile unsigned int race_label_slots1[60];
extern volatile unsigned int race_ot_head0[2];
extern volatile unsigned int race_ot_head1[2];
/* Written by tests through the debug server: 2 plays split screen, 3
 * holds the race once it reaches game frame 200, 4 runs the attract demo,
 * 5 the title loop and 6 the third overlay race (race_modes.c); 7 makes
 * every frame's work longer than two fields at the stock clock. */
extern volatile unsigned char race_scenario;

#define RACE_SPLIT_VALUE 0x800ae810u

/* sin(a) and cos(a) x 4096 for a game angle (4096 to the turn). */
int sin4096(int a);
int cos4096(int a);

/* race_hud.c: the texels and the race's words at start, the lap progress
 * once a frame, and the HUD of a view into the buffer's ordering table. */
void race_hud_init(void);
void race_hud_progress(void);
void race_hud_draw(int buffer);
void race_hud_and_extras(int buffer); /* the HUD, then the extra packets a mod asks for */

/* race_pad.c: the pads and the vibration, once a game frame through the
 * game's entry (race_pad_read); the settings the plugins read at start. */
void race_pad_init(void);
void race_pad_read(void);
/* The buttons (active low) port p read this frame; 0xFFFF without a
 * digital pad there (or port 2's accepted rotary pad). */
unsigned int race_pad_buttons(unsigned int p);
/* Port 2's rotary pad, once the pad-kind word accepts it: its steering,
 * -128..127 (0 for any other pad). */
int race_pad_steering(unsigned int p);

/* race.c: 1 while car i (0 or 1) follows its pad, and the laps it drove. */
int race_car_pad_driven(int i);
int race_car_pad_laps(int i);

/* The scratchpad camera the view set-up draws from. */
#define RACE_CAM ((volatile int*)0x1f800008u) /* x, y, z, -, pitch, yaw, roll */

#endif
