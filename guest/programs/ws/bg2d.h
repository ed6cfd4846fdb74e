/* The streamed 2D background program's numbers (ws_bg2d), shared with the
 * host tests that draw its reference picture: one background layer of
 * 16 x 16 tiles whose engine streams the columns a 4:3 screen shows into a
 * ring of tile entries, then draws the ring's columns as flat quads. The
 * layer record, the ring and the palette sit at fixed addresses (the
 * [widescreen.bg2d] keys of its game.toml name them). */
#ifndef KELVANE_WS_BG2D_H
#define KELVANE_WS_BG2D_H

#define BG_LAYER_ADDR 0x800F0000u   /* the layer record: scroll X (i16) at +10, scroll Y at +14 */
#define BG_LAYER_BYTES 84
#define BG_RING_ADDR 0x800F0100u    /* 32 rows of 64 u16 tile entries */
#define BG_RING_COLS 64
#define BG_PALETTE_ADDR 0x800F1100u /* 8 flat-quad commands (0x28 | colour), by tile value - 1 */
#define BG_STATUS_ADDR 0x80000F80u  /* [0] frames drawn, [1] quads of the last frame */
/* The panning program's view anchor (its camera is the layer's scroll X):
 * the camera's bounds (i16) and the view's switch (u8); and the linked
 * packet list its draw writes (at most BG_LIST_QUADS quads of six words,
 * then the end word). */
#define BG_VIEW_MIN_ADDR 0x800F1188u
#define BG_VIEW_MAX_ADDR 0x800F118Au
#define BG_VIEW_ON_ADDR 0x800F118Cu
#define BG_LIST_ADDR 0x800F2000u
#define BG_LIST_QUADS 500
/* The host-driven program's packet slots (32 bytes each, at most
 * BG_LIST_QUADS and the end word), on a 32-byte boundary. */
#define BG_ARENA_ADDR 0x800F8000u
#define BG_ARENA_BYTES 0x4000u

/* The layer's map as the engine's direct refill reads it: the scratchpad's
 * words +4 and +8 point at the screen map and the tile blocks; the map holds
 * per screen row BG_MAP_WIDTH screen bytes, a layer's rows BG_MAP_STRIDE
 * bytes from the previous layer's; screen byte s selects the 512-byte block
 * of 16 x 16 tile entries at tiles + s * 512. Screen row 0 holds screens
 * 0..3 (blocks 0..3), row 1 (tile rows 16..31, below the layer) the empty
 * block BG_EMPTY_BLOCK. */
#define BG_SCRATCH_MAP 0x1F800004u
#define BG_SCRATCH_TILES 0x1F800008u
#define BG_MAP_SIZE_ADDR 0x800F1180u   /* the map width byte */
#define BG_MAP_STRIDE_ADDR 0x800F1184u /* the per-layer map stride half-word */
#define BG_MAP_ADDR 0x800F1200u
#define BG_MAP_WIDTH 4
#define BG_MAP_STRIDE 8
#define BG_TILES_ADDR 0x800F1400u
#define BG_EMPTY_BLOCK 4
/* The panning programs' map is 16 screens wide: the tile rule repeats every
 * two screens, so screen s uses block s & 3. */
#define BG_PAN_MAP_WIDTH 16

#define BG_SCROLL_X 300 /* the camera: not on a tile edge */
#define BG_ROWS 15
#define BG_COLS 21      /* the columns a 320-wide screen shows at most */
#define BG_QUAD_CAP 320 /* the engine's own cap on quads a frame */

/* The panning program's camera by frame: it rests at its start (X 24, less
 * than the wide picture's side from the layer's left end), then moves
 * 8 pixels a frame from stop to stop and rests BG_PAN_REST frames at each:
 * right to X 736, right to 1400 (further than the ring is wide, so the
 * ring's columns are reused), back left to 736, left to 200, where it stays.
 * The tile rule bg_tile gives the map however wide. The leg is the move it
 * is on or has just ended (0 while at the start). */
#define BG_PAN_STEP 8
#define BG_PAN_REST 60
#define BG_PAN_STOPS 5
static const int bg_pan_stops[BG_PAN_STOPS] = {24, 736, 1400, 736, 200};
static inline int bg_pan_x(unsigned f, int* leg) {
  int i;
  *leg = 0;
  if (f < BG_PAN_REST) return bg_pan_stops[0];
  f -= BG_PAN_REST;
  for (i = 1; i < BG_PAN_STOPS; ++i) {
    const int d = bg_pan_stops[i] - bg_pan_stops[i - 1];
    const unsigned n = (unsigned)(d < 0 ? -d : d) / BG_PAN_STEP;
    *leg = i;
    if (f < n) return bg_pan_stops[i - 1] + (d < 0 ? -1 : 1) * (int)f * BG_PAN_STEP;
    f -= n;
    if (f < BG_PAN_REST) return bg_pan_stops[i];
    f -= BG_PAN_REST;
  }
  return bg_pan_stops[BG_PAN_STOPS - 1];
}

/* The engine's routines (bg2d_native.S) and the shared set-up (bg2d_setup.c);
 * the host side includes this header for the numbers alone. */
#ifdef __mips__
void bg_setup(int scroll_x, int map_width);
/* The panning programs' set-up: bg_setup at the first stop on a 16-screen
 * layer, the view's anchor named (bg_view_init) and DMA to GP0 on. */
void bg_pan_setup(void);
void bg_send_list(volatile unsigned int* list); /* by DMA, as a linked list; returns when sent */
void bg_next_frame(void);                       /* counts the frame, waits for the vblank */
void bg_stream(volatile unsigned char* layer, volatile unsigned short* ring);
unsigned bg_draw(volatile unsigned char* layer, volatile unsigned short* ring, const unsigned int* palette);
void bg_edge(volatile unsigned char* layer, volatile unsigned short* ring, int dir);
void bg_fill(volatile unsigned char* layer, volatile unsigned short* ring);
void bg_redge(volatile unsigned char* layer, volatile unsigned short* ring, int dir);
void bg_view_init(volatile short* camera, volatile short* min, volatile short* max, volatile unsigned char* on);
void bg_view_begin(volatile unsigned int* list);
unsigned bg_pdraw(volatile unsigned char* layer, volatile unsigned short* ring, const unsigned int* palette,
                  volatile unsigned int* list);
void bg_arena_init(volatile unsigned int* slots, unsigned bytes);
void bg_refresh(void);
void bg_rcol(volatile unsigned char* layer, volatile unsigned short* ring);
unsigned bg_hdraw(volatile unsigned char* layer, const unsigned int* palette, volatile unsigned int* slots);
#endif

/* The tile at column c and row r of the layer's map: 1..8. */
static inline unsigned bg_tile(int c, int r) { return 1u + (unsigned)((c * 5 + r * 3 + (c >> 2)) & 7); }

/* The ring's cell of tile row r and map column c (row stride 64 entries). */
#define BG_RING_CELL(c, r) (BG_RING_ADDR + (unsigned)(r) * (BG_RING_COLS * 2u) + ((unsigned)(c) % BG_RING_COLS) * 2u)

/* The eight tile colours as GP0 takes them (0xBBGGRR), each channel a
 * multiple of 8 so that the 15-bit picture holds it exactly. */
static const unsigned int bg_colours[8] = {0x2040F8u, 0xF84020u, 0x20F840u, 0xF8F820u,
                                           0x8020F8u, 0x20F8F8u, 0xF820A0u, 0xA0A0A0u};

#endif
