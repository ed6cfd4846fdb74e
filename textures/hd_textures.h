// The texture-replacement session: at most one open texture pack on a root
// folder, with two switches, "replacements" (draws may be given HD images)
// and "dump" (what the game draws is written out in the kind-2 dump layout).
//
// The GPU core reports every VRAM change through the tracking hooks below
// (its upload observer, runtime/gpu/gpu_wiring.h, which
// hd_textures_wire_gpu fills) while the session is active; renderers ask
// for a replacement image per textured draw (the OpenGL renderer's neighbour
// header declares those entries). Everything else the
// host, the mod runtime and the debug server call is here.
//
// Threads: the session is created, replaced and closed on the main thread,
// only after the OpenGL render thread was stopped at a named hold point;
// hooks and draw queries run on the thread that executes GPU commands, in
// command order. There is no lock here; the packs guard their own workers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/gpu/gpu_wiring.h"  // GpuHdUvBox

struct GpuHdTextureDiag {
  const char* root;  // "" without a session
  int32_t active;
  int32_t replacements;
  int32_t dump;    // switched on and not failed
  int32_t format;  // 1 kind-1 pack, else 2
  uint64_t draw_queries;
  uint64_t matched_draws;
  uint64_t ready_draws;
  uint64_t applied_draws;
  uint64_t dumped_textures;
  uint64_t replacement_count;
  const char* diagnostic;  // valid while the session lives
  uint64_t pending_dump_sources;
  uint64_t composition_hits;
  uint64_t composition_builds;
  uint64_t composition_pixels;
  uint64_t gl_uploads;
  uint64_t gl_evictions;
  uint64_t decoded_images;
  uint64_t decode_evictions;
  uint64_t decoded_bytes;
};

// Opens (or replaces) the session: 1, or 0 with the reason in err and any
// earlier session untouched. An empty root with both switches off closes
// the session.
int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* err, size_t err_size);
// Configures the session's own root again with its switches; tracking is
// carried over. 0 with "No texture-pack session is active." without one.
int gpu_hd_textures_reload(char* err, size_t err_size);
// Closes the session (its dumps written first).
void gpu_hd_textures_shutdown();
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out);

int gpu_hd_textures_replacements_enabled();
int gpu_hd_textures_dump_enabled();
int gpu_hd_textures_active();
void gpu_hd_textures_set_dump_enabled(int on);
// While set, draws are not dumped (frames being replayed).
void gpu_hd_textures_suppress_dumps(int on);
// The VRAM tracking reads: set_vram also drops all tracking (a GPU reset),
// bind_vram keeps it (the renderer switching between two copies of the same
// contents).
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_bind_vram(uint16_t* vram);
// The tracking hooks: what a draw samples (while dumping), and what a draw,
// fill, upload or copy overwrites.
void gpu_hd_textures_observe_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, GpuHdUvBox box,
                                  uint32_t texture_window, int semi);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy();
// Installs the hooks as the GPU's upload observer; the host calls it once at
// start-up. The session keeps the GPU's two switches (g_gpu_hd) itself.
void hd_textures_wire_gpu();
// Moves whenever a cached replacement may have become wrong.
uint64_t gpu_hd_textures_tracking_generation();
int gpu_hd_textures_invalidation_changes(int x, int y, int w, int h);
void gpu_hd_textures_reset_tracking();
// After VRAM was restored (a state load, a rollback): all tracking is
// dropped and the remembered rectangles whose words are still a known
// kind-1 texture are tracked again.
void gpu_hd_textures_restage();

// The slot's residency block: the kind-1 pack's upload tracking tied to the
// pack's identity and the CRC-32 of the bound VRAM. Save: 1 with a block
// from malloc (the caller frees it), 0 with none (no kind-1 pack, no VRAM,
// or tracking the loader would refuse). Load: 1 restored, 0 refused with
// tracking unchanged (another pack, other VRAM, a damaged block).
int gpu_hd_textures_residency_save(uint8_t** block, size_t* len);
int gpu_hd_textures_residency_load(const uint8_t* block, size_t len);

// The replacement image of one textured draw.
struct GpuHdTextureImage {
  const uint8_t* pixels;  // RGBA8
  int width, height, stride;
  uint64_t key, generation;
  int origin_u, origin_v;  // where the draw's texels start inside the image
  int covered_w, covered_h;
  int kind;  // 1..4
  void* owner;
};
// The draw query for renderers without a replacement cache of their own
// (bounds {u start, v start, u end, v end}).
int gpu_hd_textures_acquire_draw(uint16_t texpage, int clut_x, int clut_y, const int bounds[4], uint32_t window,
                                 int semi, GpuHdTextureImage* image);
