/* What the draw plugins work on in the race program: the two drawing
 * buffers' ordering tables and packet heaps (the HUD, race_hud.c, draws
 * into them through the game's producer functions), the track's visibility
 * table, blocks and course points with the frame's draw list (a marker per
 * listed block, so blocks a plugin adds show), the car detail table with
 * the far-car path and its guarded random calls, a far landmark through
 * the far transform, the mirror's list, the reflection word and the vsync
 * wait. Every call a plugin checks goes through its call site
 * (race_detail.S). It shows the plugins' rules at work; it is not the game. */
#include "../exact/exact.h"
#include "guest_io.h"
#include "race.h"
#include "race_detail.h"

#define WORD(a) (*(volatile unsigned int*)(a))
#define HALF(a) (*(volatile short*)(a))

#define POINTS RACE_COURSE_POINTS
#define SECTIONS (POINTS / 5)
#define TRACK_RADIUS 6000
#define SIDE_OFFSET 1200
#define OT_ENTRIES 704
#define DRAW_REACH 6000 /* the stock draw distance of a block, world units */

#define HEAP_POINTER 0x1f800000u
#define OT_CURRENT 0x800acdcc
#define VIS_TABLE 0x800f39d0
#define BLOCK_ARRAY 0x800f3064
#define DRAW_COUNT 0x8010e3c0
#define DRAW_LIST 0x8010e3c4
#define COURSE_COUNT 0x800ac084
#define COURSE_ARRAY 0x800ac05c
#define CAR_LOD 0x8009f228
#define ENV_WORD 0x8009e288
#define MATRIX 0x1f800028

/* Buffer b's record (its ordering tables follow at +0x70) and heap start. */
static const unsigned int k_record[2] = {0x800adca0u, 0x800d0418u};
static const unsigned int k_heap[2] = {0x800af310u, 0x800d1a88u};

#define STUB_SCRATCH 0x1f800300u /* 32 words the drawing stubs keep */

/* The drawing functions at the entries nothing else of the program has
 * (race_detail.S), by their index in the draw-isolation mode's list. */
#define STUBS(X)                                                                                             \
  X(02) X(04) X(05) X(09) X(11) X(12) X(16) X(18) X(19) X(20) X(21) X(30) X(31) X(32) X(33) X(34) X(35) \
  X(36) X(37) X(38) X(39)
#define DECLARE_STUB(n) void race_fn_draw_##n(void);
STUBS(DECLARE_STUB)
/* The frame's drawing, each at an entry of its own so that every packet
 * the frame links in comes from one of the game's drawing functions. */
void race_fn_draw_blocks(void);
void race_fn_draw_env(void);
void race_fn_draw_labels(void);
void race_fn_world(void);
void race_fn_main_0(void);
void race_fn_main_1(void);
void race_fn_main_2(void);
void race_fn_main_3(void);

/* Calls of the main-state functions, which the game's own state owns. */
volatile unsigned int race_main_calls[4];
static unsigned int s_stub_calls[40];

static const short k_lod_stock[5][3] = {
    {672, 3200, 8704}, {-1, 2560, 4096}, {4096, 8192, 8704}, {320, 3200, 8704}, {160, 2560, 8704}};

/* 60-byte course points, x at +8 and z at +12 (the HUD maps the course
 * from them too: the game's centre line). */
static int s_course[POINTS][15];
/* 80-byte blocks: x, z and colour at the start, the polygon kind words
 * (0x10..0x38) zero: a block of markers, no polygons. */
static int s_blocks[SECTIONS * 3][20];
static unsigned int s_vis[SECTIONS * 8] __attribute__((aligned(4)));
static unsigned int s_lists[SECTIONS * 8][4] __attribute__((aligned(4)));
static int s_far_record[16];
static int s_far_position[3];
static unsigned int s_last_count = 0xFFFFFFFFu;
static unsigned int s_mirror_count;
static int s_frame_late;
static volatile unsigned int s_ot_draws;
static volatile unsigned int s_mirror_views;

static unsigned int* ot_entry(int buffer, int entry) {
  return (unsigned int*)(k_record[buffer] + 0x70u) + entry;
}

/* n words from the buffer's heap, linked in at the ordering-table entry. */
static unsigned int* packet(int entry, unsigned int n) {
  unsigned int* p = (unsigned int*)WORD(HEAP_POINTER);
  const int buffer = WORD(OT_CURRENT) == k_record[1];
  unsigned int* ot = ot_entry(buffer, entry);
  WORD(HEAP_POINTER) = (unsigned int)(p + n + 1);
  p[0] = (n << 24) | (*ot & 0xFFFFFFu);
  *ot = (*ot & 0xFF000000u) | ((unsigned int)p & 0xFFFFFFu);
  return p + 1;
}

int race_course_node(int x, int z) {
  int i, best = 0;
  unsigned int best_d = 0xFFFFFFFFu;
  for (i = 0; i < POINTS; ++i) {
    const int dx = (s_course[i][2] - x) >> 2, dz = (s_course[i][3] - z) >> 2;
    const unsigned int d = (unsigned int)(dx * dx) + (unsigned int)(dz * dz);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

void race_rect(int entry, int x, int y, int w, int h, unsigned int colour) {
  unsigned int* p = packet(entry, 3);
  p[0] = 0x60000000u | colour;
  p[1] = ((unsigned int)y << 16) | ((unsigned int)x & 0xFFFFu);
  p[2] = ((unsigned int)h << 16) | (unsigned int)w;
}

static int octant_of(int yaw) { return (((yaw & 0xFFF) + 256) >> 9) & 7; }

void race_detail_init(void) {
  int s, i, o;
  for (i = 0; i < POINTS; ++i) {
    const int a = i * 4096 / POINTS;
    s_course[i][2] = (TRACK_RADIUS * sin4096(a)) >> 12;
    s_course[i][3] = (TRACK_RADIUS * cos4096(a)) >> 12;
  }
  /* Each section: a block on the track and one either side of it. */
  for (s = 0; s < SECTIONS; ++s) {
    const int a = (5 * s + 2) * 4096 / POINTS;
    for (i = 0; i < 3; ++i) {
      const int r = TRACK_RADIUS + (i - 1) * SIDE_OFFSET;
      int* b = s_blocks[3 * s + i];
      b[0] = (r * sin4096(a)) >> 12;
      b[1] = (r * cos4096(a)) >> 12;
      b[2] = i == 1 ? 0x30A0F0 : 0xF0A030;
    }
  }
  /* The view along the track at a section sees its block and the next
   * one; the neighbouring octants see the side blocks. */
  for (s = 0; s < SECTIONS; ++s) {
    const int along = octant_of((5 * s + 2) * 4096 / POINTS + 1024);
    const int next = (s + 1) % SECTIONS;
    for (o = 0; o < 8; ++o) {
      unsigned int* list = s_lists[8 * s + o];
      unsigned short* h = (unsigned short*)(list + 1);
      if (o == ((along + 1) & 7) || o == ((along + 7) & 7)) {
        list[0] = 4;
        h[0] = (unsigned short)(3 * s);
        h[1] = (unsigned short)(3 * s + 2);
        h[2] = (unsigned short)(3 * next);
        h[3] = (unsigned short)(3 * next + 2);
      } else {
        list[0] = 2;
        h[0] = (unsigned short)(3 * s + 1);
        h[1] = (unsigned short)(3 * next + 1);
      }
      s_vis[8 * s + o] = (unsigned int)list;
    }
  }
  WORD(VIS_TABLE) = (unsigned int)s_vis;
  WORD(BLOCK_ARRAY) = (unsigned int)s_blocks;
  WORD(COURSE_COUNT) = POINTS;
  WORD(COURSE_ARRAY) = (unsigned int)s_course;
  for (i = 0; i < 5; ++i)
    for (o = 0; o < 3; ++o) HALF(CAR_LOD + 6 * i + 2 * o) = k_lod_stock[i][o];
  WORD(ENV_WORD) = 0xFFFFFFFFu; /* reflections off */
  s_far_position[0] = 0;
  s_far_position[1] = -400;
  s_far_position[2] = 60000;
}

/* ---- the game's functions (entered through race_detail.S) ---- */

/* Clears n entries (both tables of a buffer at once, or one table of 704
 * entries as the frame-rate plugin's passes ask), each table reverse-linked
 * to its first entry, the terminator. */
void race_clear_body(unsigned int* ot, int n) {
  int i;
  if (n <= 0 || n > 2 * OT_ENTRIES) n = 2 * OT_ENTRIES;
  for (i = 0; i < n; ++i)
    ot[i] = (i == 0 || i == OT_ENTRIES) ? 0x00FFFFFFu : ((unsigned int)&ot[i - 1] & 0xFFFFFFu);
}

void race_draw_body(unsigned int* last) {
  DPCR |= 0x800u;
  GP1 = 0x04000002u;
  D2_MADR = (unsigned int)last & 0xFFFFFFu;
  D2_BCR = 0;
  D2_CHCR = 0x01000401u;
  while (D2_CHCR & 0x01000000u) {
  }
}

/* The world's environment routine only decides the reflections (its hook
 * may switch them on); the band is drawn by the overlay routine at the
 * frame's end, once in a frame and once in each of the frame-rate
 * plugin's passes. */
void race_env_body(void) {}
void race_env_draw_body(void) {
  if ((int)WORD(ENV_WORD) >= 0) race_rect(2, 0, 232, 320, 4, 0x806040u); /* the reflection band */
}

unsigned int race_rand_body(void) {
  race_rand_state = race_rand_state * 1103515245u + 12345u;
  return race_rand_state >> 16;
}

/* Cars 0..4: the detail table's far threshold picks the model; a far car
 * in detail draws sparks from the game's random numbers. */
void race_car_draw_body(volatile RaceCar* c, int index) {
  const int dx = (c->pos[0] - RACE_CAM[0]) >> 2, dz = (c->pos[2] - RACE_CAM[2]) >> 2;
  const int distance = (dx < 0 ? -dx : dx) + (dz < 0 ? -dz : dz);
  const int far = HALF(CAR_LOD + 6 * index + 4);
  if (distance > 1000 && distance <= far) {
    race_call_lod_far();
    race_call_rand_guard_a();
    race_call_rand_guard_b();
  } else {
    race_call_lod_near();
  }
}

/* The mirror shows what the game leaves of the list: at most two blocks. */
void race_mirror_limit_body(void) {
  if (WORD(DRAW_COUNT) > 2) WORD(DRAW_COUNT) = 2;
}
/* The mirror's list keeps the count; the mirror routine draws it. */
void race_mirror_list_body(void) { s_mirror_count = WORD(DRAW_COUNT); }

void race_vsync_body(unsigned int wait) {
  if (!wait) {
    s_frame_late = 1;
    return;
  }
  race_wait_vblank();
  race_wait_vblank();
}

/* A drawing function's work as drawing code does it: a packet from the
 * heap linked into the ordering table (two GPU no-ops, so nothing shows),
 * a scratchpad word, two GTE registers and a word of its own; some call a
 * main-state function on the way. */
void race_stub_body(unsigned int unused, unsigned int index) {
  unsigned int* p;
  const unsigned int v = race_frame_counter ^ (index << 8);
  (void)unused;
  s_stub_calls[index % 40u] += 1;
  /* Functions 30 and up draw in the game's other modes; in a race they
   * only count their call. */
  if (index >= 30) return;
  p = packet(8 + (int)index, 2);
  p[0] = 0;
  p[1] = v & 0x00FFFFFFu;
  WORD(STUB_SCRATCH + 4u * (index & 31u)) = v;
  __asm__ volatile("mtc2 %0, $9; mtc2 %1, $10; nop" : : "r"(v & 0x7FFFu), "r"(index));
  if (index % 9u == 2u) {
    switch ((index / 9u) & 3u) {
      case 0: race_fn_main_0(); break;
      case 1: race_fn_main_1(); break;
      case 2: race_fn_main_2(); break;
      default: race_fn_main_3(); break;
    }
  }
}

void race_main_body(unsigned int unused, unsigned int index) {
  (void)unused;
  race_main_calls[index & 3u] = race_main_calls[index & 3u] + 1;
}

#define CALL_STUB(n) race_fn_draw_##n();
static void draw_stubs(void) { STUBS(CALL_STUB) }

/* ---- one frame ---- */

static void put_matrix(int yaw) {
  const int s = sin4096(yaw), c = cos4096(yaw);
  const int m[9] = {c, 0, -s, 0, 4096, 0, s, 0, c};
  int i;
  for (i = 0; i < 9; ++i) HALF(MATRIX + 2 * i) = (short)m[i];
}

void race_blocks_body(void) {
  const unsigned int n = WORD(DRAW_COUNT);
  unsigned int i;
  if (n != s_last_count) {
    k_printf("race: draw list %u\n", n);
    s_last_count = n;
  }
  for (i = 0; i < n && i < 255; ++i) {
    const int* b = (const int*)WORD(DRAW_LIST + 4 * i);
    const int dx = b[0] - RACE_CAM[0], dz = b[1] - RACE_CAM[2];
    const int distance = (dx < 0 ? -dx : dx) + (dz < 0 ? -dz : dz);
    int sx, sy, size;
    if (!race_fn_in_range(distance, DRAW_REACH)) continue;
    if (race_project(b[0], 0, b[1], &sx, &sy, &size) && sx > -size && sx < 320 + size)
      race_rect(600, sx - size / 2, sy - size, size, size, (unsigned int)b[2]);
  }
}

/* The far landmark: the game's 16-bit translation wraps beyond 32767
 * units; the far transform puts it right or behind the camera. */
static void draw_landmark(void) {
  int d[3], t[3], r;
  const short* m = (const short*)MATRIX;
  d[0] = s_far_position[0] - RACE_CAM[0];
  d[1] = s_far_position[1] - RACE_CAM[1];
  d[2] = s_far_position[2] - RACE_CAM[2];
  for (r = 0; r < 3; ++r)
    t[r] = (m[3 * r] * (short)d[0] + m[3 * r + 1] * (short)d[1] + m[3 * r + 2] * (short)d[2]) >> 12;
  for (r = 0; r < 3; ++r) s_far_record[2 + r] = s_far_record[11 + r] = t[r];
  race_fn_xf_entry(s_far_record, s_far_position);
  race_call_set_trans(s_far_record + 6);
  if (s_far_record[4] > 256) {
    const int sx = 160 + s_far_record[2] * 256 / s_far_record[4];
    if (sx > -8 && sx < 328) race_rect(700, sx - 4, 100, 8, 20, 0x40F0A0u);
  }
}

/* The world of a view: the track, the mirror's list, the cars' detail and
 * the landmark (the game's routine at 0x8002e554: one drawing function to
 * the draw-isolation mode, called again by the frame-rate plugin's
 * passes). */
void race_world(void) {
  const int yaw = RACE_CAM[5];
  /* The view's car: player 2's in the lower view of split screen. */
  const unsigned int angle = ((unsigned int)race_car_pointers[race_view_index == 2]->heading - 1024u) & 4095u;
  const unsigned int section = (angle * POINTS / 4096u) / 5u;
  unsigned int view[8];
  int i;
  put_matrix(yaw);
  race_fn_course();
  race_fn_env();

  /* The track: the lookup, the game's list for the section and octant,
   * then the hook point after the list is built. */
  view[5] = (unsigned int)yaw;
  race_call_pvs_lookup(view, section);
  {
    const unsigned int* list = (const unsigned int*)s_vis[8 * section + octant_of(yaw)];
    const unsigned short* h = (const unsigned short*)(list + 1);
    unsigned int k;
    WORD(DRAW_COUNT) = list[0];
    for (k = 0; k < list[0]; ++k) WORD(DRAW_LIST + 4 * k) = (unsigned int)s_blocks[h[k]];
  }
  race_call_list_built();
  race_fn_draw_blocks();
  race_call_mirror_limit();
  race_call_mirror_list();

  for (i = 0; i < 5; ++i) race_fn_car_draw(race_car_pointers[i], i);
  race_fn_rand();
  draw_landmark();
}

/* The rear-view mirror: its frame at the top of the screen and the blocks
 * its list kept, drawn by the game's mirror routine while its list and its
 * switch word are set (hiding the mirror skips the routine); the routine
 * then does the drawing-function work of its slot (stub 29). */
void race_mirror_draw_body(const unsigned int* list) {
  if (list && WORD(0x8010e860)) {
    unsigned int i;
    race_rect(2, 116, 2, 88, 10, 0x705030u);
    for (i = 0; i < s_mirror_count && i < 32; ++i) race_rect(1, 120 + 6 * (int)i, 4, 4, 4, 0xA0A0A0u);
  }
  race_stub_body(0, 29);
}
void race_mirror_view_body(void) {
  static const unsigned int k_list[2] = {1, 0};
  race_mirror_word = 1;
  race_fn_mirror_draw(k_list);
  s_mirror_views = s_mirror_views + 1; /* a call, not a tail jump: hooks see its entry */
}

/* The second HUD routine: the lap count, then the drawing-function work of
 * its slot (the labels come with the frame's end, 0x800374f8). */
void race_hud_more_body(void) {
  race_hud_laps();
  race_stub_body(0, 15);
}

void race_detail_frame(void) {
  const int buffer = (int)(race_frame_counter & 1u);
  WORD(OT_CURRENT) = k_record[buffer];
  WORD(HEAP_POINTER) = k_heap[buffer];
  race_call_clear(ot_entry(buffer, 0), 2 * OT_ENTRIES);
  race_fn_world();
  race_fn_mirror_view();
  race_fn_draw_env();
  race_hud_and_extras(buffer); /* race_extras.c */
  draw_stubs();

  race_fn_draw(ot_entry(buffer, OT_ENTRIES - 1));
  race_fn_draw(ot_entry(buffer, 2 * OT_ENTRIES - 1));
  s_ot_draws = s_ot_draws + 1; /* hooks see calls (jal), not tail jumps */
}

/* The loop's end: the vsync wait, the vsync call after the frame and the
 * next frame's start. */
void race_detail_vsync(void) { race_call_vsync(0, 1); }
