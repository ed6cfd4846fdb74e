/* A synthetic race for the game plugins: the game's words where the
 * plugins read them (race.ld, race.h), 8 scripted cars going round a
 * course of circles with gear changes, a chase camera behind player 1's
 * car written into the scratchpad, and a view set-up at the game's entry
 * that draws a marker per car from the scratchpad camera and logs the
 * camera it drew with. The race runs through the game's handler table; its
 * handler lies in "overlay" code copied in after a few loading frames, so
 * a plugin that checks the handler's code words finds them only then.
 * A digital pad's Cross hands player 1's car to the pad (and player 2's to
 * the second pad): the pad-driven race, whose handler is the third overlay
 * one. Each loop ends with the vsync wait, a second vsync call after the
 * frame (the tick's query, where the frame-rate plugin also draws its extra
 * pictures, re-running the frame's drawing routines) and the next frame's
 * start (race_call_vsync).
 *
 * This shows that the program reaches each plugin and the plugins' rules
 * hold; it is not the game. */
#include "../exact/exact.h"
#include "guest_io.h"
#include "race.h"
#include "race_detail.h"

#define LOADING_FRAMES 10
#define CHASE_DISTANCE 900 /* units behind the car: a chase camera (> 409) */
#define CHASE_HEIGHT 250
#define PROJ 256
#define HOLD_FRAME 200 /* where scenario 3 holds the race: no engine event for 2 s before */
#define HEAVY_ROUNDS 70000 /* scenario 7's extra work a frame: about 2.2 fields at the stock clock */

extern const unsigned int race_overlay_a_image[], race_overlay_b_image[], race_overlay_c_image[];
extern const unsigned int race_overlay_a_words, race_overlay_b_words, race_overlay_c_words;
void race_view_setup(void);
void race_view_done(void);
void race_handler_a(void);
void race_handler_b(void);

#define PAD_CROSS 0x4000u
#define PAD_RIGHT 0x0020u
#define PAD_LEFT 0x0080u
#define PAD_TOP_SPEED 160 /* units a frame */
#define PAD_TURN 32      /* angle units a frame */
#define PAD_RACE_INDEX 7 /* the pad-driven race's handler in the state table */

static RaceCar s_cars[RACE_CARS - 1];
static unsigned int s_phase[RACE_CARS];
static int s_overlay_loaded;

/* A car that follows its pad: where it is, where it heads, how fast, the
 * course point it is nearest and how many points it passed along the
 * course (towards lower point numbers). */
typedef struct {
  int on, x, z, heading, speed, node, progress;
} PadCar;
static PadCar s_pad[2];

/* sin(a) x 4096 for a game angle (4096 to the turn), Bhaskara's form. */
int sin4096(int a) {
  int sign = 1;
  a &= 4095;
  if (a >= 2048) {
    a -= 2048;
    sign = -1;
  }
  {
    const int p = a * (2048 - a);
    return sign * ((16 * p) / ((20971520 - 4 * p) >> 12));
  }
}
int cos4096(int a) { return sin4096(a + 1024); }

static void gte_on(void) {
  unsigned int sr;
  __asm__ volatile("mfc0 %0, $12; nop" : "=r"(sr));
  sr |= 0x40000000u;
  __asm__ volatile("mtc0 %0, $12; nop" : : "r"(sr));
  {
    unsigned int h = PROJ;
    __asm__ volatile("ctc2 %0, $26" : : "r"(h)); /* the projection distance the game uses */
  }
}

static volatile RaceCar* car(int i) { return race_car_pointers[i]; }

/* Car i goes round its circle; speed rises and falls, the gear follows. */
static void drive(int i) {
  volatile RaceCar* c = car(i);
  const int radius = 6000 + 400 * i;
  int speed, gear;
  const unsigned int t = s_phase[i];
  const int wave = (int)(t % 240u);
  s_phase[i] = t + 1;
  speed = 300 + 12 * (wave < 120 ? wave : 240 - wave); /* 300..1740 */
  gear = 1 + speed / 400;
  {
    const int angle = (int)((t * (unsigned)(4 + i)) & 4095u);
    c->pos[0] = (radius * sin4096(angle)) >> 12;
    c->pos[1] = -40 * i;
    c->pos[2] = (radius * cos4096(angle)) >> 12;
    c->heading = (angle + 1024) & 4095; /* along the circle */
    c->map_x = c->pos[0];
    c->map_z = c->pos[2];
    c->travel_dir = (unsigned short)((angle + 1024 + 8 * (wave & 7)) & 4095);
  }
  c->speed = (short)speed;
  c->gear = (short)gear;
  c->engine = speed * 7;
  c->race_position = (short)i;
  c->raw_30 = (int)t;
}

int race_car_pad_driven(int i) { return i >= 0 && i < 2 && s_pad[i].on; }
int race_car_pad_laps(int i) {
  return race_car_pad_driven(i) && s_pad[i].progress > 0 ? s_pad[i].progress / RACE_COURSE_POINTS : 0;
}

/* Car i (0 or 1) from its pad: Cross accelerates, left and right turn
 * while it moves; it starts where its script left it, facing along the
 * course. */
static void drive_by_pad(int i) {
  volatile RaceCar* c = car(i);
  PadCar* p = &s_pad[i];
  const unsigned int b = race_pad_buttons((unsigned int)i);
  int n;
  if (!(b & PAD_CROSS)) {
    if (p->speed < PAD_TOP_SPEED) p->speed += 2;
  } else if (p->speed > 0) {
    p->speed -= 1;
  }
  if (p->speed > 0) {
    if (!(b & PAD_RIGHT)) p->heading += PAD_TURN;
    if (!(b & PAD_LEFT)) p->heading -= PAD_TURN;
    p->heading += race_pad_steering((unsigned int)i) * PAD_TURN / 127; /* a rotary pad steers by degrees */
    p->heading &= 4095;
  }
  p->x += p->speed * sin4096(p->heading) / 4096;
  p->z += p->speed * cos4096(p->heading) / 4096;
  n = race_course_node(p->x, p->z);
  {
    const int laps = race_car_pad_laps(i);
    if (n == (p->node + RACE_COURSE_POINTS - 1) % RACE_COURSE_POINTS) ++p->progress;
    if (n == (p->node + 1) % RACE_COURSE_POINTS) --p->progress;
    if (race_car_pad_laps(i) != laps) k_printf("race: car %d drove %d laps\n", i, race_car_pad_laps(i));
  }
  p->node = n;
  c->pos[0] = p->x;
  c->pos[1] = -40 * i;
  c->pos[2] = p->z;
  c->heading = p->heading;
  c->map_x = p->x;
  c->map_z = p->z;
  c->travel_dir = (unsigned short)p->heading;
  c->speed = (short)(20 * p->speed);
  c->gear = (short)(1 + p->speed / 20);
  c->engine = 140 * p->speed;
  c->raw_30 = (int)s_phase[i]++;
}

static void start_pad_car(int i) {
  volatile RaceCar* c = car(i);
  PadCar* p = &s_pad[i];
  p->on = 1;
  p->x = c->pos[0];
  p->z = c->pos[2];
  p->heading = (c->heading + 2048) & 4095; /* the script drives against the course */
  p->speed = 0;
  p->node = race_course_node(p->x, p->z);
  p->progress = 0;
  k_printf("race: car %d follows pad %d\n", i, i);
}

/* The first press of Cross on a digital pad in port 1 hands car 0 to it
 * and makes the race the pad-driven one; port 2's press then takes car 1. */
static void pad_takeover(void) {
  if (!s_overlay_loaded || race_split_word == RACE_SPLIT_VALUE) return;
  if (!s_pad[0].on && !(race_pad_buttons(0) & PAD_CROSS)) {
    start_pad_car(0);
    race_state_index = PAD_RACE_INDEX;
  }
  if (s_pad[0].on && !s_pad[1].on && !(race_pad_buttons(1) & PAD_CROSS)) start_pad_car(1);
}

/* The game's camera logic: behind a player's car, looking along it. */
static void chase_camera(int player) {
  volatile RaceCar* c = car(player);
  const int h = c->heading & 4095;
  RACE_CAM[0] = c->pos[0] - ((CHASE_DISTANCE * sin4096(h)) >> 12);
  RACE_CAM[1] = c->pos[1] - CHASE_HEIGHT;
  RACE_CAM[2] = c->pos[2] - ((CHASE_DISTANCE * cos4096(h)) >> 12);
  RACE_CAM[4] = 100; /* a little down */
  RACE_CAM[5] = h;
  RACE_CAM[6] = 0;
}

static void marker(int x, int y, int size, unsigned int colour) {
  if (x < -size || x > 320 + size || y < -size || y > 240 + size) return;
  GP0 = 0x60000000u | colour;
  GP0 = ((unsigned int)(y - size / 2) << 16) | ((unsigned int)(x - size / 2) & 0xFFFFu);
  GP0 = ((unsigned int)size << 16) | (unsigned int)size;
}

static const unsigned int k_colours[RACE_CARS] = {0x2020E0u, 0x20E020u, 0xE02020u, 0xE0E020u,
                                                  0xE020E0u, 0x20E0E0u, 0xE0E0E0u, 0x808080u};

/* The view set-up's work: draws each car as seen from the scratchpad
 * camera (the rotation the race state reader describes) and logs it. */
int race_project(int x, int y, int z, int* sx, int* sy, int* size) {
  const int pitch = RACE_CAM[4], yaw = RACE_CAM[5];
  const int sny = sin4096(yaw), cy = cos4096(yaw), sp = sin4096(pitch), cp = cos4096(pitch);
  const int dx = (x - RACE_CAM[0]) >> 2, dy = (y - RACE_CAM[1]) >> 2, dz = (z - RACE_CAM[2]) >> 2;
  const int flat = (dx * sny + dz * cy) >> 12;
  const int x1 = (dx * cy - dz * sny) >> 12;
  const int y1 = (dy * cp - flat * sp) >> 12;
  const int z1 = (flat * cp + dy * sp) >> 12;
  if (z1 < 16) return 0;
  *sx = 160 + x1 * PROJ / z1;
  *sy = race_center_y[race_view_index == 2 ? 2 : race_view_index == 1] + y1 * PROJ / z1; /* the view's centre */
  *size = 4 + 4000 / z1;
  return 1;
}

void race_view_setup_body(void) {
  const int ex = RACE_CAM[0], ey = RACE_CAM[1], ez = RACE_CAM[2];
  const int pitch = RACE_CAM[4], yaw = RACE_CAM[5];
  const unsigned int oy = (race_buffer_index & 1u) ? 256u : 0u; /* the buffer being drawn */
  /* View 0 fills the screen; split screen stacks views 1 and 2. */
  const int v = race_view_index;
  const unsigned int top = v == 2 ? 120u : 0u, lines = v == 0 ? 240u : 120u;
  int i;
  GP0 = 0xE1000400u;
  GP0 = 0xE3000000u | ((oy + top) << 10);
  GP0 = 0xE4000000u | ((oy + top + lines - 1u) << 10) | 319u;
  GP0 = 0xE5000000u | (oy << 11);
  GP0 = 0x02000000u | 0x203018u;
  GP0 = (oy + top) << 16;
  GP0 = (lines << 16) | 320u;
  /* The horizon: where the camera looks level. */
  GP0 = 0x02000000u | 0x604830u;
  GP0 = ((oy + top + lines / 2u + (unsigned)((pitch * 2) & 63) * lines / 240u) << 16);
  GP0 = ((lines / 2u) << 16) | 320u;
  for (i = 0; i < race_car_count && i < RACE_CARS; ++i) {
    volatile RaceCar* c = car(i);
    int sx, sy, size;
    if (race_project(c->pos[0], c->pos[1], c->pos[2], &sx, &sy, &size)) marker(sx, sy, size, k_colours[i]);
  }
  k_printf("race: view %u eye %d %d %d p %d y %d\n", race_frame_counter, ex, ey, ez, pitch, yaw);
}

void race_draw(void);

/* One game frame of the race (the overlay handlers jump here). */
void race_step(void) {
  int i;
  race_pad_read();
  pad_takeover();
  race_frame_counter = race_frame_counter + 1;
  race_frame_count = race_frame_count + 1;
  race_game_state = 0x180;
  for (i = 0; i < RACE_CARS; ++i) {
    if (race_car_pad_driven(i))
      drive_by_pad(i);
    else
      drive(i);
  }
  for (i = 0; i < 2; ++i) {
    race_pad_positions[4 * i] = 4 * car(i)->pos[0];
    race_pad_positions[4 * i + 2] = 4 * car(i)->pos[2];
  }
  race_rand_state = race_rand_state * 1103515245u + 12345u;
  race_draw();
}

/* The frame's picture: each view with its track and HUD (split screen
 * stacks views 1 and 2, one per player). */
void race_draw(void) {
  int i;
  race_buffer_index = race_frame_counter & 1u;
  race_hud_progress();
  if (race_split_word == RACE_SPLIT_VALUE) {
    for (i = 1; i <= 2; ++i) {
      chase_camera(i - 1);
      race_view_index = (short)i;
      race_view_setup();
      race_detail_frame();
      race_view_done();
    }
  } else {
    chase_camera(0);
    race_view_index = 0;
    race_view_setup();
    race_detail_frame();
    race_view_done();
  }
}

/* Scenario 7: a frame whose physics take longer than the stock CPU has
 * for a frame (two fields), as a crowded race would. */
static volatile unsigned int s_heavy_sum;
static void heavy_work(void) {
  unsigned int i, x = race_frame_counter;
  for (i = 0; i < HEAVY_ROUNDS; ++i) x = x * 1103515245u + 12345u;
  s_heavy_sum = x;
}

void race_wait_vblank(void) {
  while (!(I_STAT & 1u)) {
  }
  I_STAT = ~1u;
  race_vblank_counter = race_vblank_counter + 1;
}

static void copy_words(volatile unsigned int* dst, const unsigned int* src, unsigned int n) {
  unsigned int i;
  for (i = 0; i < n; ++i) dst[i] = src[i];
}

static volatile unsigned int s_handler_table[8];

int main(void) {
  unsigned int frame = 0;
  int i;
  race_car_pointers[0] = &race_player1_car;
  race_car_pointers[1] = &race_player2_car;
  for (i = 1; i < RACE_CARS; ++i) {
    if (i > 1) race_car_pointers[i] = &s_cars[i - 1];
    s_phase[i] = (unsigned int)(37 * i);
  }
  race_car_count = RACE_CARS;
  race_sun_dir[0] = 300;
  race_sun_dir[1] = -800;
  race_sun_dir[2] = 400;
  for (i = 0; i < 3; ++i) {
    race_center_x[i] = 160;
    race_center_y[i] = (short)(i == 0 ? 120 : i == 1 ? 60 : 180);
    race_proj_table[i] = PROJ;
  }
  race_rand_state = 0x1234u;
  /* The game's state: group 2, index 5 is the race; its handler is in the
   * overlay (index 6 the split-screen one), index 4 the attract demo and
   * index 3 the title loop (scenarios 4 and 5; 6 is the third overlay
   * race without the pads). */
  race_game_mode = 1;
  race_state_flag = 0;
  race_state_group = 2;
  race_state_index = 5;
  race_handler_tables[2] = (unsigned int)s_handler_table;
  s_handler_table[3] = (unsigned int)race_handler_a;
  s_handler_table[4] = (unsigned int)race_handler_b;
  s_handler_table[5] = (unsigned int)race_overlay_a;
  s_handler_table[6] = (unsigned int)race_overlay_b;
  s_handler_table[PAD_RACE_INDEX] = (unsigned int)race_overlay_c;
  race_second_table = 1; /* the frame draws both ordering tables */

  I_MASK = 0;
  GP1 = 0x00000000u;
  GP1 = 0x08000001u;
  GP1 = 0x05000000u;
  GP1 = 0x06C60260u;
  GP1 = 0x07040010u;
  gte_on();
  race_split_word = 0; /* race_scenario is the test's: a poke may come before main */
  race_hud_init();
  /* Each buffer's record holds the VRAM area of the other buffer. */
  *(volatile unsigned int*)0x800adcfcu = 256u << 16;
  *(volatile unsigned int*)0x800add00u = (240u << 16) | 320u;
  *(volatile unsigned int*)0x800d0474u = 0;
  *(volatile unsigned int*)0x800d0478u = (240u << 16) | 320u;
  GP1 = 0x03000000u;
  race_detail_init();
  race_pad_init();
  k_printf("race: start\n");
  race_call_frame_start(); /* later frames start at the loop's end */
  for (;;) {
    if (frame == LOADING_FRAMES) {
      copy_words(race_overlay_a, race_overlay_a_image, race_overlay_a_words);
      copy_words(race_overlay_b, race_overlay_b_image, race_overlay_b_words);
      copy_words(race_overlay_c, race_overlay_c_image, race_overlay_c_words);
      s_overlay_loaded = 1;
      k_printf("race: overlay loaded\n");
    }
    /* Two players share the screen once a test asks for it (scenario 2). */
    if (race_scenario == 2 && race_split_word != RACE_SPLIT_VALUE) {
      race_split_word = RACE_SPLIT_VALUE;
      race_state_index = 6;
      k_printf("race: split screen\n");
    }
    if (race_scenario >= 4 && race_scenario <= 6 && s_overlay_loaded && race_state_index == 5) {
      static const unsigned short k_index[3] = {4, 3, PAD_RACE_INDEX};
      race_state_index = k_index[race_scenario - 4];
      k_printf("race: scenario %d\n", race_scenario);
    }
    if (race_scenario == 7 && s_overlay_loaded) {
      static int s_heavy;
      if (!s_heavy) k_printf("race: scenario 7\n");
      s_heavy = 1;
      heavy_work();
    }
    if (race_scenario == 3 && race_frame_counter >= HOLD_FRAME) {
      race_draw(); /* held: the same frame drawn again, the race stands still */
    } else if (frame < LOADING_FRAMES) {
      race_step(); /* the race already runs while its code streams in */
    } else {
      void (*handler)(void) = (void (*)(void))s_handler_table[race_state_index];
      handler();
    }
    GP1 = 0x05000000u | ((race_frame_counter & 1u) ? (256u << 10) : 0u);
    ++frame;
    race_detail_vsync();
  }
  return 0;
}
