/* The race program's HUD, drawn into the ordering table of the buffer being
 * filled through the game's HUD producers (each a function at the game's
 * entry: race_code.S, race_detail.S), so the race HUD plugin can hold back
 * a stock piece and the widescreen plugin can anchor what a producer drew.
 * Seven stock pieces, each a plain square in one colour across the middle
 * of the screen so a picture shows at once which of them ran; the course
 * map and the lap times, being the game's left and right producers, also
 * draw the gauges near the 4:3 edges, and the placed pieces follow; the
 * rank and lap-time labels as textured sprites in the game's 12-slot
 * arrays, linked in at the table's head entry (drawn last); and the words
 * the HUD reads: laps, lap and record times, the section-split words. */
#include "guest_io.h"
#include "race.h"
#include "race_detail.h"

#define STOCK_COLOUR 0x8000F8u /* GP0 BGR: red 248, green 0, blue 128 */
#define LAP_FRAMES 400
#define HUD_ENTRY 1 /* in front of the track; only the labels come later */

void race_hud_gauge(void);
void race_hud_needle(void);
void race_hud_speed(void);
void race_hud_gear(void);
void race_hud_laps(void);

/* Each buffer's texture-page packet ahead of its labels (15-bit texels at
 * x 640); the labels' chain follows it. */
static unsigned int s_tpage[2][2];

static void hud_square(int x) { race_rect(HUD_ENTRY, x, 110, 12, 12, STOCK_COLOUR); }

void race_hud_needle_body(void) { hud_square(100); }
void race_hud_gauge_body(void) { hud_square(116); }
void race_hud_speed_body(void) { hud_square(132); }
void race_hud_gear_body(void) { hud_square(148); }
void race_hud_laps_body(void) { hud_square(164); }

/* The course map: a left producer, so its gauges hug the left edge. */
void race_hud_map_body(void) {
  hud_square(196);
  race_rect(HUD_ENTRY, 8, 200, 24, 24, 0x2020F0u);
  race_rect(HUD_ENTRY, 36, 212, 12, 12, 0x20F020u);
}
/* The lap times: a right producer. */
void race_hud_times_body(void) {
  hud_square(180);
  race_rect(HUD_ENTRY, 288, 200, 24, 24, 0xF02020u);
  race_rect(HUD_ENTRY, 272, 212, 12, 12, 0xF0F020u);
}
/* Pieces anchored by where they sit. */
void race_hud_placed_body(void) {
  race_rect(HUD_ENTRY, 12, 12, 16, 8, 0xF0F0F0u);
  race_rect(HUD_ENTRY, 152, 12, 16, 8, 0xF0F0F0u);
  race_rect(HUD_ENTRY, 292, 12, 16, 8, 0xF0F0F0u);
}

/* Rank labels (four) then the two lap-time labels: x, y, width, height. */
static const unsigned short k_labels[6][4] = {{12, 14, 56, 12}, {12, 26, 24, 24},  {32, 26, 8, 24},
                                             {44, 32, 16, 16}, {230, 14, 84, 12}, {231, 28, 12, 12}};

/* The labels go in front of what the head entry links to, as the game adds
 * a packet to an ordering-table entry. */
void race_hud_labels(int buffer) {
  volatile unsigned int* slots = buffer ? race_label_slots1 : race_label_slots0;
  volatile unsigned int* head = buffer ? race_ot_head1 : race_ot_head0;
  unsigned int* tpage = s_tpage[buffer];
  int i;
  for (i = 0; i < 6; ++i) {
    volatile unsigned int* s = slots + 5 * i;
    const unsigned int next = i < 5 ? (unsigned int)(slots + 5 * (i + 1)) : *head;
    s[0] = (4u << 24) | (next & 0xFFFFFFu);
    s[1] = 0x64808080u;
    s[2] = (unsigned int)k_labels[i][0] | ((unsigned int)k_labels[i][1] << 16);
    s[3] = 0;
    s[4] = (unsigned int)k_labels[i][2] | ((unsigned int)k_labels[i][3] << 16);
  }
  tpage[0] = (1u << 24) | ((unsigned int)slots & 0xFFFFFFu);
  tpage[1] = 0xE100050Au;
  *head = (*head & 0xFF000000u) | ((unsigned int)tpage & 0xFFFFFFu);
}

/* From the heap's owner: the buffer whose ordering tables are being filled. */
void race_hud_labels_of_current(void) {
  race_hud_laps();
  race_hud_labels(*(volatile unsigned int*)0x800acdccu == 0x800d0418u);
}

void race_hud_init(void) {
  int i;
  /* The labels' texels: a 256 x 32 block of the stock colour. */
  GP0 = 0xA0000000u;
  GP0 = (0u << 16) | 640u;
  GP0 = (32u << 16) | 256u;
  for (i = 0; i < 256 * 32 / 2; ++i) GP0 = 0x401F401Fu;
  race_laps = 3;
  race_record_ms = 59000;
  race_split_timer = 0;
  race_splits_blocked = 0;
  for (i = 0; i < 8; ++i) race_lap_times[i] = 0;
}

/* Lap progress for both seats. */
void race_hud_progress(void) {
  const unsigned int f = race_frame_counter;
  unsigned int lap = 1 + f / LAP_FRAMES, k;
  if (lap > race_laps) lap = race_laps;
  for (k = 0; k < 8; ++k)
    race_lap_times[k] = k + 1 < lap ? (int)(61000 + 1234 * k) : k + 1 == lap ? (int)((f % LAP_FRAMES) * 33) : 0;
  race_player1_car.lap = (short)lap;
  race_player2_car.lap = (short)lap;
}

/* A view's HUD: each producer's entry starts what it draws, a closer or
 * the next producer ends it. */
void race_hud_draw(int buffer) {
  race_hud_needle();
  race_hud_gauge();
  race_hud_speed();
  race_hud_gear();
  race_hud_laps();
  race_fn_hud_map();
  race_fn_closer();
  race_fn_hud_times();
  race_fn_closer();
  race_fn_hud_placed();
  race_fn_hud_done();
  race_hud_labels(buffer);
}
