/* The race's link battle, a program of its own on the link disc: the
 * players' consoles joined by a serial cable, each car driven by the pad
 * words the link exchange leaves, and one view per player in split screen
 * (the game draws two; the netplay link plugin widens the loop to one per
 * seat). Every view is drawn in its player's colour: the sky is filled
 * with it, the ground is a darker shade, the HUD's place badge and name
 * plate use it, so a picture shows whose view it is.
 *
 * Its functions sit where the plugin expects the game's (race.ld,
 * race_link.S); the battle's own code is an "overlay" copied in once the
 * link is up. Without a link partner (no netplay) it waits for the link and
 * shows a grey screen.
 *
 * This shows that the program reaches the plugin's hooks and that its
 * rules hold; it is not the game. */
#include "../exact/exact.h"
#include "guest_io.h"
#include "race_link.h"

#define PROJ_FULL 256
#define PROJ_SPLIT 200
#define CHASE_DISTANCE 700
#define CHASE_HEIGHT 100
#define HEAP_END 0x22600u /* the label sprites follow */
#define HUD_ENTRY 1
#define HUD_ENV_ENTRY 2

/* The fixed functions (race_link.S). */
int link_detect(void);
unsigned int link_call_check(unsigned int a0, unsigned int a1);
void link_setup(void);
void link_fn_clear(unsigned int* ot, int n);
void link_pass_point(void);
void link_first_list(unsigned int last);
void link_hud_list(unsigned int last);
void link_labels(int players);
void link_mirror_view(int view);
void link_view_setup(int unused);
void link_camera(unsigned int car);
extern const unsigned int link_overlay_image[], link_overlay_words;
#define OVERLAY_BASE 0x80114a38u
typedef unsigned int (*GuestFn)(unsigned int, unsigned int);
#define CALL(addr) ((GuestFn)(addr))

/* The players' colours, as GPU words (blue, green, red, yellow). */
static const unsigned int k_seat_colour[4] = {0xe04020u, 0x40c020u, 0x2040e0u, 0x20c0e0u};
static unsigned int s_car2[LINK_CAR_BYTES / 4], s_car3[LINK_CAR_BYTES / 4];
static int s_view;         /* the split view being drawn */
static unsigned int s_view_car;
static int s_told_players;
/* What the view set-up took from the view's table (as it loads the
 * geometry unit's offset and distance): the world draws with it. */
static struct {
  int cx, cy, proj, x0, x1, y1;
  unsigned int car;
} s_latch;

/* sin(a) x 4096 for a game angle (4096 to the turn). */
static int lsin(int a) {
  int sign = 1, p;
  a &= 4095;
  if (a >= 2048) {
    a -= 2048;
    sign = -1;
  }
  p = a * (2048 - a);
  return sign * ((16 * p) / ((20971520 - 4 * p) >> 12));
}
static int lcos(int a) { return lsin(a + 1024); }

static unsigned int car(int i) { return LW(LINK_CAR_TABLE + 4u * (unsigned)i); }
static int players(void) {
  const int n = LH(LINK_PLAYERS);
  return n < 1 ? 1 : n > 4 ? 4 : n;
}
static unsigned int shade(unsigned int c) { return (c >> 1) & 0x7f7f7fu; }

static void wait_vblank(void) {
  while (!(I_STAT & 1u)) {
  }
  I_STAT = ~1u;
}

/* ---- packets -------------------------------------------------------------------------- */

static unsigned int* alloc(int words) {
  const unsigned int b = LW(LINK_CUR_BUFFER), p = LW(LINK_HEAP);
  if (p < b + LINK_HEAP_START || p + 4u * (unsigned)words > b + HEAP_END) return 0;
  LW(LINK_HEAP) = p + 4u * (unsigned)words;
  return (unsigned int*)p;
}
static void link_in(volatile unsigned int* entry, unsigned int* p, int len) {
  p[0] = ((unsigned)len << 24) | (*entry & 0xffffffu);
  *entry = (*entry & 0xff000000u) | ((unsigned)p & 0xffffffu);
}
static volatile unsigned int* ot_entry(unsigned int ot, int i) { return (volatile unsigned int*)(ot + 4u * (unsigned)i); }
static unsigned int buffer_y(void) { return LW(LINK_BUFFER_INDEX) ? 240u : 0u; }
static unsigned int hud_ot(void) { return LW(LINK_CUR_BUFFER) + LINK_OT2; }

static void rect(unsigned int ot, int entry, int x, int y, int w, int h, unsigned int colour) {
  unsigned int* p = alloc(4);
  if (!p || w <= 0 || h <= 0) return;
  p[1] = 0x60000000u | colour;
  p[2] = ((unsigned)y << 16) | ((unsigned)x & 0xffffu);
  p[3] = ((unsigned)h << 16) | (unsigned)w;
  link_in(ot_entry(ot, entry), p, 3);
}

/* A HUD sprite (raw texture, 15-bit texels) behind its draw-mode packet. */
static void hud_sprite(int x, int y, int w, int h, int u) {
  unsigned int* s = alloc(5);
  unsigned int* m = alloc(3);
  if (!s || !m) return;
  s[1] = 0x65808080u;
  s[2] = ((unsigned)y << 16) | ((unsigned)x & 0xffffu);
  s[3] = (unsigned)u & 0xffu;
  s[4] = ((unsigned)h << 16) | (unsigned)w;
  link_in(ot_entry(hud_ot(), HUD_ENTRY), s, 4);
  m[1] = HUD_TPAGE;
  m[2] = 0;
  link_in(ot_entry(hud_ot(), HUD_ENTRY), m, 2);
}
static int band(int k) { return 24 * k; }
static int seat_of(unsigned int c) { return (int)(LW(c + CAR_SEAT) & 3u); }

/* ---- the game's fixed functions --------------------------------------------------------- */

void link_clear_body(unsigned int* ot, int n) {
  int i;
  if (n <= 0 || n > LINK_OT_ENTRIES) n = LINK_OT_ENTRIES;
  ot[0] = 0x00ffffffu;
  for (i = 1; i < n; ++i) ot[i] = (unsigned int)&ot[i - 1] & 0xffffffu;
}

void link_draw_body(unsigned int last) {
  DPCR |= 0x800u;
  GP1 = 0x04000002u;
  D2_MADR = last & 0xffffffu;
  D2_BCR = 0;
  D2_CHCR = 0x01000401u;
  while (D2_CHCR & 0x01000000u) {
  }
}

void link_vsync_body(unsigned int wait) {
  if (wait) wait_vblank();
}

/* The chase camera behind a car: position and angles into the scratchpad. */
void link_camera_body(unsigned int c) {
  const int h = LW(c + CAR_HEADING) & 4095;
  LW(LINK_CAM_POS) = (unsigned)((int)LW(c + CAR_X) - ((CHASE_DISTANCE * lsin(h)) >> 12));
  LW(LINK_CAM_POS + 4) = (unsigned)((int)LW(c + CAR_Y) - CHASE_HEIGHT);
  LW(LINK_CAM_POS + 8) = (unsigned)((int)LW(c + CAR_Z) - ((CHASE_DISTANCE * lcos(h)) >> 12));
  LW(LINK_CAM_ANGLES) = 100;
  LW(LINK_CAM_ANGLES + 4) = (unsigned)h;
  LW(LINK_CAM_ANGLES + 8) = 0;
}

/* Which table index and car the view being set up draws with: a split view
 * its own index, the full screen index 0 and player 1's record. */
static int view_index(void) { return LH(LINK_SPLIT) ? s_view + 2 : 0; }
static unsigned int view_car(void) { return LH(LINK_SPLIT) ? s_view_car : LINK_CAR0; }

/* The view's environment: its clip, the buffer's offset and the sky in the
 * player's colour, at the top of table 1 (even views, the full screen) or
 * table 2 (odd views). */
void link_view_setup_body(void) {
  const int e = view_index();
  const unsigned int b = LW(LINK_CUR_BUFFER), y = buffer_y(), c = view_car();
  const unsigned int x0 = (unsigned short)LH(VT_X0 + 2u * e), y0 = (unsigned short)LH(VT_Y0 + 2u * e);
  const unsigned int x1 = (unsigned short)LH(VT_X1 + 2u * e), y1 = (unsigned short)LH(VT_Y1 + 2u * e);
  const unsigned int rx = (unsigned short)LH(VT_RECT + 8u * e), ry = (unsigned short)LH(VT_RECT + 8u * e + 2);
  const unsigned int rw = (unsigned short)LH(VT_RECT + 8u * e + 4), rh = (unsigned short)LH(VT_RECT + 8u * e + 6);
  const unsigned int top = (LH(LINK_SPLIT) && (s_view & 1)) ? b + LINK_OT2 : b + LINK_OT1;
  unsigned int* p = alloc(7);
  s_latch.cx = LH(VT_CX + 2u * e);
  s_latch.cy = LH(VT_CY + 2u * e);
  s_latch.proj = (int)LW(VT_PROJ + 4u * e);
  s_latch.x0 = (int)x0;
  s_latch.x1 = (int)x1;
  s_latch.y1 = (int)y1;
  s_latch.car = c;
  if (!p || x1 <= x0 || y1 <= y0) return;
  p[1] = 0xe3000000u | ((y0 + y) << 10) | x0;
  p[2] = 0xe4000000u | ((y1 - 1u + y) << 10) | (x1 - 1u);
  p[3] = 0xe5000000u | (y << 11);
  p[4] = 0x02000000u | k_seat_colour[seat_of(c)];
  p[5] = ((ry + y) << 16) | rx;
  p[6] = (rh << 16) | rw;
  link_in(ot_entry(top, LINK_OT_ENTRIES - 1), p, 6);
}

/* The world from the scratchpad camera: the ground in a darker shade of
 * the view's colour, each car a marker in its player's colour (the viewed
 * car white), nearer ones later in the table. */
void link_world_body(void) {
  const unsigned int ot = LW(LINK_OT), me = s_latch.car, colour = k_seat_colour[seat_of(me)];
  const int cx = s_latch.cx, cy = s_latch.cy, proj = s_latch.proj;
  const int x0 = s_latch.x0, x1 = s_latch.x1, y1 = s_latch.y1;
  const int yaw = (int)LW(LINK_CAM_ANGLES + 4), sy = lsin(yaw), cyw = lcos(yaw);
  const int ex = (int)LW(LINK_CAM_POS), ey = (int)LW(LINK_CAM_POS + 4), ez = (int)LW(LINK_CAM_POS + 8);
  int i;
  rect(ot, LINK_OT_ENTRIES - 2, x0, cy + 8, x1 - x0, y1 - (cy + 8), shade(colour));
  for (i = 0; i < players(); ++i) {
    const unsigned int c = car(i);
    const int dx = ((int)LW(c + CAR_X) - ex) >> 2, dy = ((int)LW(c + CAR_Y) - ey) >> 2;
    const int dz = ((int)LW(c + CAR_Z) - ez) >> 2;
    const int zc = (dx * sy + dz * cyw) >> 12, xc = (dx * cyw - dz * sy) >> 12;
    int size, entry;
    if (zc < 16) continue;
    size = 6 + 3000 * proj / (256 * zc);
    if (size > 40) size = 40;
    entry = 3 + zc / 8;
    if (entry > LINK_OT_ENTRIES - 3) entry = LINK_OT_ENTRIES - 3;
    rect(ot, entry, cx + xc * proj / zc - size / 2, cy + dy * proj / zc - size / 2, size, size,
         c == me ? 0xf0f0f0u : k_seat_colour[seat_of(c)]);
  }
}

/* The HUD's pieces: player p's panel in the top half (p = 0) or the bottom
 * half (p = 1), as the two-player game lays them out. */
static int hud_top(unsigned int p) { return (p & 1u) ? 120 : 0; }
void link_hud_needle_body(int value, unsigned int p) { hud_sprite(250, hud_top(p) + 84, 8 + (value & 31), 6, band(0)); }
void link_hud_speed_body(int px, unsigned int p) {
  if (px < 2) px = 2;
  if (px > 140) px = 140;
  hud_sprite(240, hud_top(p) + 100, px / 2, 8, band(0));
}
void link_hud_gear_body(int gear, unsigned int p) { hud_sprite(298, hud_top(p) + 84, 10 + 2 * (gear & 3), 12, band(5)); }
void link_hud_place_body(int place, unsigned int p) { hud_sprite(8, hud_top(p) + 96, 24, 14, band((place & 3) + 1)); }
void link_hud_laps_body(unsigned int p, int lap) { hud_sprite(260, hud_top(p) + 8, 12 * ((lap & 3) + 1), 8, band(0)); }

/* The players' name plates: six sprites each in the player's colour, the
 * third the place badge, in the buffer's label slots, linked to the HUD. */
void link_labels_body(int n) {
  const unsigned int b = LW(LINK_CUR_BUFFER);
  int p, i;
  if (n > 2) n = 2;
  for (p = 0; p < n; ++p) {
    const unsigned int c = p ? LINK_CAR1 : LINK_CAR0;
    unsigned int* s = (unsigned int*)(b + (p ? LINK_LABELS1 : LINK_LABELS0));
    unsigned int* m = alloc(3);
    for (i = 0; i < 6; ++i, s += 5) {
      const int u = i == 2 ? band((LH(c + CAR_PLACE) & 3) + 1) : band(seat_of(c) + 1);
      s[1] = 0x65808080u;
      s[2] = ((unsigned)(8 + 120 * p) << 16) | (unsigned)(8 + 18 * i);
      s[3] = (unsigned)u;
      s[4] = (12u << 16) | 16u;
      link_in(ot_entry(hud_ot(), HUD_ENTRY), s, 4);
    }
    if (m) {
      m[1] = HUD_TPAGE;
      m[2] = 0;
      link_in(ot_entry(hud_ot(), HUD_ENTRY), m, 2);
    }
  }
}

/* The link set-up step: the two consoles of a cable are players 1 and 2. */
void link_setup_body(void) {
  int i;
  if (LH(LINK_SETUP_STEP) != 3) return;
  for (i = 0; i < 4; ++i) LB(LINK_PRESENT + (unsigned)i) = i < 2;
  LH(LINK_SETUP_STEP) = 2;
}

/* ---- the view loop's C side (called from the overlay's loop) -------------------------------- */

/* Car c's chase camera into the view's camera blocks, then the view's
 * environment. */
void link_view_begin(int view, unsigned int c, unsigned int angles, unsigned int position) {
  int i;
  s_view = view;
  s_view_car = c;
  LH(LINK_SPLIT) = 1;
  /* An odd view draws after its environment in table 2. */
  LW(LINK_OT) = LW(LINK_CUR_BUFFER) + ((view & 1) ? LINK_OT2 : LINK_OT1);
  link_camera(c);
  for (i = 0; i < 3; ++i) {
    LW(angles + 4u * i) = LW(LINK_CAM_ANGLES + 4u * i);
    LW(position + 4u * i) = LW(LINK_CAM_POS + 4u * i);
  }
  link_mirror_view(view);
  link_view_setup(0);
}
void link_view_world(int view, unsigned int c) {
  s_view = view;
  s_view_car = c;
  CALL(0x8002e554)(0, 0);
}
int link_speed_px(unsigned int c) { return (int)(short)LH(c + CAR_SPEED) * 160 / 1168; }

/* ---- the race ---------------------------------------------------------------------------- */

static void car_init(unsigned int c, int seat) {
  const int a = 1024 * seat + 300;
  unsigned int i;
  for (i = 0; i < LINK_CAR_BYTES; i += 4) LW(c + i) = 0;
  LW(c + CAR_X) = (unsigned)((3000 * lsin(a)) >> 12);
  LW(c + CAR_Y) = (unsigned)(-40 * seat);
  LW(c + CAR_Z) = (unsigned)((3000 * lcos(a)) >> 12);
  LW(c + CAR_HEADING) = (unsigned)((a + 1024) & 4095);
  LH(c + CAR_PLACE) = (short)seat;
  LH(c + CAR_GEAR) = 1;
  LW(c + CAR_SEAT) = (unsigned)seat;
}

/* One car from its pad word: accelerator and brake bytes, the steering
 * byte (0x81 up: left, below 0x80: right) or the digital left/right bits. */
static void drive(unsigned int c, unsigned int w, int seat) {
  int speed = LH(c + CAR_SPEED), turn = 0, heading = (int)LW(c + CAR_HEADING);
  const int accel = (int)((w >> 8) & 0xffu), brake = (int)((w >> 16) & 0xffu), s = (int)(w & 0xffu);
  speed += accel / 8 - brake / 8 - speed / 16;
  if (speed < 0) speed = 0;
  if (s >= 0x81)
    turn = -(s - 0x80) / 4;
  else if (s > 0)
    turn = s / 4;
  else if (w & (1u << 24))
    turn = -24;
  else if (w & (1u << 25))
    turn = 24;
  if (speed > 0) heading = (heading + turn) & 4095;
  LW(c + CAR_HEADING) = (unsigned)heading;
  LW(c + CAR_X) = (unsigned)((int)LW(c + CAR_X) + ((speed * lsin(heading)) >> 14));
  LW(c + CAR_Z) = (unsigned)((int)LW(c + CAR_Z) + ((speed * lcos(heading)) >> 14));
  LH(c + CAR_SPEED) = (short)speed;
  LH(c + CAR_GEAR) = (short)(1 + speed / 300);
  LH(LINK_NEEDLE + 2u * (unsigned)seat) = (short)(speed / 40);
}

/* The frame's pad words, once the exchange has delivered a new set. */
static void exchange(void) {
  unsigned int w[4];
  int i;
  CALL(0x80115198)(0, 0);
  CALL(0x80115310)(0, 0);
  CALL(0x80115520)(0, 0);
  CALL(0x801155c4)(0, 0);
  if (LB(LINK_SEQ) == LB(LINK_SEQ_ACK)) return;
  {
    const unsigned int first = LH(LINK_PAD_SELECT) ? LINK_PADS_B : LINK_PADS_A;
    const unsigned int second = LH(LINK_PAD_SELECT) ? LINK_PADS_A : LINK_PADS_B;
    w[0] = LW(first);
    w[1] = LW(first + 4);
    w[2] = LW(second);
    w[3] = LW(second + 4);
  }
  LB(LINK_SEQ_ACK) = LB(LINK_SEQ);
  for (i = 0; i < players(); ++i) drive(car(i), w[i], i);
}

static void upload_hud_texels(void) {
  static const unsigned int bands[6] = {0xf0f0f0u, 0, 0, 0, 0, 0x909090u};
  int x, y;
  GP0 = 0xa0000000u;
  GP0 = (unsigned)HUD_TEX_X;
  GP0 = ((unsigned)HUD_TEX_ROWS << 16) | 256u;
  for (y = 0; y < HUD_TEX_ROWS; ++y)
    for (x = 0; x < 256; x += 2) {
      unsigned int t[2];
      int k;
      for (k = 0; k < 2; ++k) {
        const int b = (x + k) / 24;
        const int edge = y < 2 || (x + k) % 24 < 2; /* a white edge shows a badge on its own colour */
        const unsigned int c = edge ? 0xf0f0f0u : b >= 1 && b <= 4 ? k_seat_colour[b - 1] : b < 6 ? bands[b] : 0x404040u;
        /* A GPU word is 0xBBGGRR; a texel 5 bits each, red low. Never 0 (clear). */
        t[k] = ((c & 0xf8u) >> 3) | ((c & 0xf800u) >> 6) | ((c & 0xf80000u) >> 9) | 0x8000u;
      }
      GP0 = t[0] | (t[1] << 16);
    }
}

static void view_tables(void) {
  static const short k[6][10] = {
      /* cx, cy, x0, y0, x1, y1, rect x, y, w, h */
      {160, 120, 0, 0, 320, 240, 0, 0, 320, 240}, {160, 120, 0, 0, 320, 240, 0, 0, 320, 240},
      {160, 60, 0, 0, 320, 120, 0, 0, 320, 120},  {160, 180, 0, 120, 320, 240, 0, 120, 320, 120},
      {160, 60, 0, 0, 320, 120, 0, 0, 320, 120},  {160, 180, 0, 120, 320, 240, 0, 120, 320, 120},
  };
  int e, f;
  for (e = 0; e < 6; ++e) {
    const unsigned int one[6] = {VT_CX, VT_CY, VT_X0, VT_Y0, VT_X1, VT_Y1};
    for (f = 0; f < 6; ++f) LH(one[f] + 2u * e) = k[e][f];
    for (f = 0; f < 4; ++f) LH(VT_RECT + 8u * e + 2u * f) = k[e][6 + f];
    LW(VT_PROJ + 4u * e) = e < 2 ? PROJ_FULL : PROJ_SPLIT;
  }
}

static void show(unsigned int y) { GP1 = 0x05000000u | (y << 10); }

/* A frame while the link is not up: the whole screen grey. */
static void waiting_frame(void) {
  GP0 = 0xe3000000u;
  GP0 = 0xe4000000u | (479u << 10) | 319u;
  GP0 = 0x02000000u | 0x606060u;
  GP0 = 0;
  GP0 = (480u << 16) | 320u;
  show(0);
}

/* One frame of the battle: show what the last frame drew, run the game,
 * draw every view into the other buffer, let the own view be presented
 * over the shown buffer, then draw this frame's tables. */
static void battle_frame(void) {
  const unsigned int stamp = LW(LINK_FRAME_STAMP);
  unsigned int b, y;
  show((stamp & 1u) ? 240u : 0u);
  LW(LINK_FRAME_STAMP) = stamp + 1;
  LW(LINK_FRAME_COUNT) = LW(LINK_FRAME_COUNT) + 1;
  b = ((stamp + 1) & 1u) ? LINK_BUFFER1 : LINK_BUFFER0;
  LW(LINK_CUR_BUFFER) = b;
  LW(LINK_BUFFER_INDEX) = (stamp + 1) & 1u;
  exchange();
  LW(LINK_HEAP) = b + LINK_HEAP_START;
  LW(LINK_OT) = b + LINK_OT1;
  link_fn_clear((unsigned int*)(b + LINK_OT1), LINK_OT_ENTRIES);
  link_fn_clear((unsigned int*)(b + LINK_OT2), LINK_OT_ENTRIES);
  y = buffer_y();
  {
    /* The HUD draws over the whole screen, whichever view's clip came before. */
    unsigned int* p = alloc(4);
    if (p) {
      p[1] = 0xe3000000u | (y << 10);
      p[2] = 0xe4000000u | ((239u + y) << 10) | 319u;
      p[3] = 0xe5000000u | (y << 11);
      link_in(ot_entry(b + LINK_OT2, HUD_ENV_ENTRY), p, 3);
    }
  }
  CALL(0x80115770)(0, 0);
  link_labels(2);
  if (!s_told_players) {
    s_told_players = 1;
    k_printf("race link: battle of %d players\n", players());
  }
  link_pass_point();
  link_first_list(b + LINK_OT1 + 4u * (LINK_OT_ENTRIES - 1));
  link_hud_list(b + LINK_OT2 + 4u * (LINK_OT_ENTRIES - 1));
}

int main(void) {
  unsigned int i;
  unsigned int frames = 0;
  GP1 = 0x00000000u;
  GP1 = 0x08000001u;
  GP1 = 0x06c60260u;
  GP1 = 0x07040010u;
  GP1 = 0x03000000u;
  I_MASK = 0;
  upload_hud_texels();
  view_tables();
  LW(LINK_CAR_TABLE) = LINK_CAR0;
  LW(LINK_CAR_TABLE + 4) = LINK_CAR1;
  LW(LINK_CAR_TABLE + 8) = (unsigned int)s_car2;
  LW(LINK_CAR_TABLE + 12) = (unsigned int)s_car3;
  for (i = 0; i < 4; ++i) car_init(car((int)i), (int)i);
  LW(LINK_PHASE) = 1;
  LB(LINK_INHIBIT) = 0;
  LW(LINK_SECOND_TABLE) = 1;
  LH(LINK_HUD_LAYOUT) = 2;
  LH(LINK_PAD_SELECT) = 0;
  LH(LINK_STATE) = 0;
  k_printf("race link: waiting for the link\n");
  /* The cable: is a console there, and does it answer the poll? */
  while (!(link_detect() == 1 && link_call_check(0, 0) == 0x100)) {
    waiting_frame();
    wait_vblank();
    ++frames;
  }
  k_printf("race link: link up after %u frames\n", frames);
  for (i = 0; i < link_overlay_words; ++i) LW(OVERLAY_BASE + 4u * i) = link_overlay_image[i];
  LW(LINK_OVERLAY) = 9;
  LH(LINK_STATE) = 4;
  LH(LINK_PLAYERS) = 4;
  LH(LINK_SETUP_STEP) = 3;
  while (LH(LINK_SETUP_STEP) == 3) link_setup();
  CALL(0x80114c28)(0, 0);
  CALL(0x80114ab8)(0, 0);
  if (CALL(0x80114b90)(0, 0) != 1) {
    k_printf("race link: no answer on the cable\n");
    for (;;) {
      waiting_frame();
      wait_vblank();
    }
  }
  for (;;) {
    wait_vblank();
    battle_frame();
  }
  return 0;
}
