// What the GPU asks of the layers above it and tells them, as tables and
// flags it owns: the renderer's backends and its per-primitive operations,
// the renderer's switches the primitive paths read (flags the renderer keeps
// current, so a primitive reads a word instead of making a call), texture
// replacement's observer of VRAM writes and its two switches, and the mods'
// packet queries. The host fills the tables once at start-up; until then
// every entry answers "nothing there" (no OpenGL, no banks, no observer).
#pragma once
#include <cstdint>

#include "runtime/gte/gte.h"  // GteFgSource

struct GpuRenderBackend;

// What the renderer is told of a triangle for frame interpolation: each
// vertex's chosen source (valid flag 0 when it has none) and its final
// integer position.
struct GpuFgTriangle {
  GteFgSource source[3];
  int32_t valid[3];
  int32_t x[3], y[3];
};

// ---- renderer ----------------------------------------------------------------------------------

struct GpuRendererOps {
  // The backend tables by renderer; null when it cannot be used now.
  const GpuRenderBackend* (*opengl_backend)();
  const GpuRenderBackend* (*vulkan_backend)();
  int (*texture_banks_supported)();
  // 1 when the renderer takes the bank for the triangles that follow (0 puts
  // the game's own textures back).
  int (*select_texture_bank)(int bank);
  // An oversized triangle native-wide rendering kept.
  void (*note_wide_triangle_recovery)(int flag);
  // Frame generation's vertex sources of the triangle about to be drawn.
  void (*fg_source)(const GpuFgTriangle* triangle);
  // 1 when projective triangles can be drawn now.
  int (*projective_supported)();
  // Each vertex: x and y with the drawing offset applied, w (homogeneous
  // screen position), u, v, and red, green, blue divided by 255. `texpage`
  // is the 9-bit texture page, `semi` the semi-transparency mode or -1 for
  // opaque, `perspective` the perspective-correct texturing flag.
  void (*draw_projected_triangle)(const double v[3][8], int texpage, int clut_x, int clut_y, int raw, int semi,
                                  int perspective);
};
extern GpuRendererOps g_gpu_renderer_ops;
// Copies the table; null entries (or a null table) answer "nothing there".
void gpu_set_renderer_ops(const GpuRendererOps* ops);

// The renderer's switches, written by the renderer where they change.
struct GpuRendererFlags {
  int pgxp_render_wanted;  // it draws with precise depth or perspective
  int frame_generation;    // frame generation is on
};
extern GpuRendererFlags g_gpu_renderer_flags;

// ---- texture replacement -----------------------------------------------------------------------

struct GpuHdUvBox {
  int u_min, v_min, u_max, v_max;
};

// What a draw, fill, copy or upload does to VRAM, for the texture
// replacement session. Called only while g_gpu_hd.active is set (set_vram:
// at the GPU's start and when the observer is installed).
struct GpuUploadObserver {
  void (*set_vram)(uint16_t* vram);
  void (*observe_draw)(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, GpuHdUvBox box, uint32_t texture_window,
                       int semi);
  void (*invalidate)(int x, int y, int w, int h);
  void (*begin_upload)(int x, int y, int w, int h);
  void (*track_upload)(int x, int y, int w, int h, const uint16_t* pixels);
  void (*begin_copy)(int sx, int sy, int dx, int dy, int w, int h);
  void (*end_copy)();
};
extern GpuUploadObserver g_gpu_upload_observer;
// Copies the observer (null entries do nothing) and hands it the VRAM the
// GPU already renders into.
void gpu_set_upload_observer(const GpuUploadObserver* observer);

// Texture replacement's switches, written by its session where they change.
struct GpuHdFlags {
  int active;  // replacements or dumping on: VRAM writes are observed
  int dump;    // dumping on: textured draws are observed too
};
extern GpuHdFlags g_gpu_hd;

// ---- mods --------------------------------------------------------------------------------------

struct GpuModPackets {
  // The mod texture bank a packet asks for (0: the game's own textures).
  int (*bank)(uint32_t packet_address, const uint32_t* words, int word_count);
  // Three perspective values and six positions (x1, y1 .. x3, y3, relative
  // to the drawing offset) of the packet's precision block; 1 when valid.
  int (*precision)(uint32_t packet_address, float* perspective, float* positions);
};
extern GpuModPackets g_gpu_mod_packets;
// Copies the table; null entries answer 0.
void gpu_set_mod_packets(const GpuModPackets* packets);

// Physical bounds of the mods' packet arenas (span 0: none), published by
// the mod runtime: the game's own packets, every textured triangle the GPU
// completes, are turned away by one compare without a call.
extern uint32_t g_gpu_mod_packet_low, g_gpu_mod_packet_span;
inline int gpu_mod_packet_bank(uint32_t packet_address, const uint32_t* words, int word_count) {
  if ((packet_address & 0x1FFFFFFFu) - g_gpu_mod_packet_low >= g_gpu_mod_packet_span) return 0;
  return g_gpu_mod_packets.bank(packet_address, words, word_count);
}
