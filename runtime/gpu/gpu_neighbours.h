// What the GPU calls in neighbouring subsystems: the guest machine core
// (memory reads, interrupts, timing, exception state), the geometry engine's
// precision records, the OpenGL renderer and rendering enhancements, the mod
// runtime, texture replacement, netplay, memory cards and diagnostics.
// Until each owner lands, gpu_standins.cpp gives weak stand-ins; the owner's
// strong definition replaces them at link time.
#pragma once
#include <cstdint>

#include "diag/diag_marks.h"
#include "runtime/core/mod_arena.h"  // psx_mod_gpu_dma_resolve_address
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gpu/gpu_projected.h"

struct GpuRenderBackend;

// Guest machine core.
// Load/store shadow mode and data-shard recording: while either is on, guest
// reads go through psx_read_* so that they are noted (or replayed).
// The guest cycle count, charged cycles included.
// Crash note of fatal guest faults: the message and a newline into
// "psx_crash.txt", then psx_fatal_halt.

// Rendering enhancements.
int gl_renderer_pgxp_render_wanted();
int gl_renderer_frame_generation();

// OpenGL renderer.
const GpuRenderBackend* gl_backend_get();
const GpuRenderBackend* vk_backend_get();
int gl_renderer_texture_banks_supported();
int gl_renderer_select_texture_bank(int bank);
void gl_renderer_note_wide_triangle_recovery(int flag);

// Frame-generation source map (GteFgSource, gte_fg_source_set,
// gte_fg_source_lookup) comes from the GTE's header.

// What the renderer is told of a triangle for frame interpolation: each
// vertex's chosen source (valid flag 0 when it has none) and its final
// integer position.
struct GpuFgTriangle {
  GteFgSource source[3];
  int32_t valid[3];
  int32_t x[3], y[3];
};
void gl_renderer_fg_source(const GpuFgTriangle* record);

// The triangle detail record handed to the precision diagnostics. Bytes 0-7,
// 17 and 80-83 belong to the receiver (sequence number, checkpoint flag,
// guest frame).
struct GpuTriangleDetail {
  uint64_t seq;
  uint32_t packet;
  uint8_t opcode;
  uint8_t precise_mask;  // bit k: vertex k had precise data
  uint8_t depth_ok;      // all three depths known
  uint8_t backend;
  uint8_t pass;          // 0 the main picture, 1 a render pass, 2 a replayed list
  uint8_t checkpoint_open;
  uint16_t word_index;   // bits 4k..4k+3: vertex k's word within the packet
  int32_t x[3], y[3];    // final integer vertices
  int32_t px[3], py[3];  // precise positions, 16.16
  float z[3];
  uint32_t frame;
  uint32_t words[3];     // the packet's vertex words as the guest wrote them
};
static_assert(sizeof(GpuTriangleDetail) == 96);

// Mod runtime.
int mod_texture_packet_bank(uint32_t packet_address, const uint32_t* words, int word_count);
// Physical bounds of the mods' packet arenas (span 0: none), published by
// the mod runtime: the game's own packets, every textured triangle the GPU
// completes, are turned away by one compare without a call.
extern uint32_t g_gpu_mod_packet_low, g_gpu_mod_packet_span;
inline int gpu_mod_packet_bank(uint32_t packet_address, const uint32_t* words, int word_count) {
  if ((packet_address & 0x1FFFFFFFu) - g_gpu_mod_packet_low >= g_gpu_mod_packet_span) return 0;
  return mod_texture_packet_bank(packet_address, words, word_count);
}
// Three perspective values and six positions (x1, y1 .. x3, y3, relative to
// the drawing offset) of the packet's precision block; 1 when valid.
int mod_texture_packet_precision(uint32_t packet_address, float* perspective, float* positions);

// Texture replacement.
struct GpuHdUvBox {
  int u_min, v_min, u_max, v_max;
};
void gpu_hd_textures_set_vram(uint16_t* vram);
int gpu_hd_textures_active();
int gpu_hd_textures_dump_enabled();
void gpu_hd_textures_observe_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                  GpuHdUvBox box, uint32_t texture_window, int semi);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy();

// Netplay and memory cards.
int psx_netplay_active();
uint32_t psx_netplay_rb_sticky_bb_pc();

// Diagnostics: the GPU timeline (gpu_timeline_note: 1 vblank, 2 display
// start, 3 drawing area, 9 fill).
#include "diag/gpu_timeline.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/input/sio.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/precise_slice.h"

