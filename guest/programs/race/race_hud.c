/* The race program's stock HUD: what the race HUD plugin holds back while
 * its own HUD draws. Seven pieces, each a function at the game's entry
 * (race_code.S) drawing a plain rectangle in one colour across the middle
 * of the screen, so a picture shows at once which of them ran; the rank and
 * lap-time labels as textured sprites in the game's 12-slot arrays, chained
 * into each display buffer's ordering table and drawn by the game's
 * ordering-table call; and the words the HUD reads: laps, lap and record
 * times, the section-split words and the course's centre line. */
#include "guest_io.h"
#include "race.h"

#define STOCK_COLOUR 0x8000F8u /* GP0 BGR: red 248, green 0, blue 128 */
#define LAP_FRAMES 400
#define CENTRE_NODES 64

void race_hud_gauge(void);
void race_hud_needle(void);
void race_hud_speed(void);
void race_hud_gear(void);
void race_hud_laps(void);
void race_hud_map(void);
void race_hud_times(void);
void race_draw_ot(unsigned int ot);

static unsigned int s_centre[CENTRE_NODES * 15]; /* 60-byte nodes, x at +8, z at +12 */
static volatile unsigned int s_after[2];         /* the node past each buffer's labels */
static volatile unsigned int s_ot_draws;         /* keeps the draw call a call, not a jump */

static void hud_rect(int x) {
  GP0 = 0x60000000u | STOCK_COLOUR;
  GP0 = (110u << 16) | (unsigned int)x;
  GP0 = (12u << 16) | 12u;
}

void race_hud_needle_body(void) { hud_rect(100); }
void race_hud_gauge_body(void) { hud_rect(116); }
void race_hud_speed_body(void) { hud_rect(132); }
void race_hud_gear_body(void) { hud_rect(148); }
void race_hud_laps_body(void) { hud_rect(164); }
void race_hud_times_body(void) { hud_rect(180); }
void race_hud_map_body(void) { hud_rect(196); }

/* The game's ordering-table call: a0 names the table, drawn from its head
 * entry along the links to the end marker. */
void race_draw_ot_body(unsigned int ot) {
  unsigned int at = ot == 0x800ae80cu ? 0x800add10u : ot == 0x800af30cu ? 0x800ae810u
                  : ot == 0x800d0f84u ? 0x800d0488u : ot == 0x800d1a84u ? 0x800d0f88u : 0;
  int steps;
  for (steps = 0; at && steps < 512; ++steps) {
    const volatile unsigned int* node = (const volatile unsigned int*)at;
    const unsigned int tag = node[0], n = tag >> 24;
    unsigned int i;
    for (i = 1; i <= n; ++i) GP0 = node[i];
    if ((tag & 0xFFFFFFu) == 0xFFFFFFu) break;
    at = 0x80000000u | (tag & 0xFFFFFFu);
  }
}

/* Rank labels (four) then the two lap-time labels: x, y, width, height. */
static const unsigned short k_labels[6][4] = {{12, 14, 56, 12}, {12, 26, 24, 24},  {32, 26, 8, 24},
                                             {44, 32, 16, 16}, {230, 14, 84, 12}, {231, 28, 12, 12}};

static void labels(int buffer) {
  volatile unsigned int* slots = buffer ? race_label_slots1 : race_label_slots0;
  volatile unsigned int* head = buffer ? race_ot_head1 : race_ot_head0;
  int i;
  for (i = 0; i < 6; ++i) {
    volatile unsigned int* s = slots + 5 * i;
    const unsigned int next = i < 5 ? (unsigned int)(slots + 5 * (i + 1)) : (unsigned int)&s_after[buffer];
    s[0] = (4u << 24) | (next & 0xFFFFFFu);
    s[1] = 0x64808080u;
    s[2] = (unsigned int)k_labels[i][0] | ((unsigned int)k_labels[i][1] << 16);
    s[3] = 0;
    s[4] = (unsigned int)k_labels[i][2] | ((unsigned int)k_labels[i][3] << 16);
  }
  s_after[buffer] = 0x00FFFFFFu;
  /* The head carries the labels' texture page (15-bit texels at x 640). */
  head[0] = (1u << 24) | ((unsigned int)slots & 0xFFFFFFu);
  head[1] = 0xE100050Au;
  race_draw_ot(buffer ? 0x800d0f84u : 0x800ae80cu);
  s_ot_draws = s_ot_draws + 1; /* hooks see calls (jal), not tail jumps */
}

void race_hud_init(void) {
  int i;
  /* The labels' texels: a 256 x 32 block of the stock colour. */
  GP0 = 0xA0000000u;
  GP0 = (0u << 16) | 640u;
  GP0 = (32u << 16) | 256u;
  for (i = 0; i < 256 * 32 / 2; ++i) GP0 = 0x401F401Fu;
  /* Player 1's course: the circle of radius 6000 its car drives. */
  for (i = 0; i < CENTRE_NODES; ++i) {
    const int a = i * 4096 / CENTRE_NODES;
    s_centre[15 * i + 2] = (unsigned int)((6000 * sin4096(a)) >> 12);
    s_centre[15 * i + 3] = (unsigned int)((6000 * sin4096(a + 1024)) >> 12);
  }
  race_centre_line = (unsigned int)s_centre;
  race_centre_count = CENTRE_NODES;
  race_laps = 3;
  race_record_ms = 59000;
  race_split_timer = 0;
  race_splits_blocked = 0;
  for (i = 0; i < 8; ++i) race_lap_times[i] = 0;
}

/* One game frame of the HUD: lap progress for both seats, then the stock
 * pieces and the labels of this frame's buffer. */
void race_hud_frame(void) {
  const unsigned int f = race_frame_counter;
  unsigned int lap = 1 + f / LAP_FRAMES, k;
  if (lap > race_laps) lap = race_laps;
  for (k = 0; k < 8; ++k)
    race_lap_times[k] = k + 1 < lap ? (int)(61000 + 1234 * k) : k + 1 == lap ? (int)((f % LAP_FRAMES) * 33) : 0;
  race_player1_car.lap = (short)lap;
  race_player2_car.lap = (short)lap;
  {
    /* The whole screen again after the views' areas. */
    const unsigned int oy = (f & 1u) ? 256u : 0u;
    GP0 = 0xE3000000u | (oy << 10);
    GP0 = 0xE4000000u | ((oy + 239u) << 10) | 319u;
  }
  race_hud_needle();
  race_hud_gauge();
  race_hud_speed();
  race_hud_gear();
  race_hud_laps();
  race_hud_times();
  race_hud_map();
  labels((int)(f & 1u));
}
