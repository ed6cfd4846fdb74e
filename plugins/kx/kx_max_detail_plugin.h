// The maximum detail plugin ("kx.maxdetail"): the game draws more than the
// stock game. Through entry hooks on the game's functions it asks for the
// draw-distance clamp sites, adds the track blocks of the sections ahead and
// behind (and of the neighbouring view octants when the view is wide) to
// each frame's draw list, gated by a bounding-circle test against the view
// cone and an adaptive level that follows the measured frame time, draws the
// other cars in detail farther out without consuming the game's random
// numbers, places far objects correctly, gives each drawing buffer a 1 MiB
// packet heap in 8 MiB mode, lifts the course and split-screen limits,
// keeps the environment reflections on and gives the mirror the full list.
// When the guest CPU runs faster than stock the vsync hook paces the
// game's frame wait up to a fixed deadline after the vblank.
//
// Units: world coordinates (125 to the metre), vertex halves in quarter
// units offset by 32768, angles of 4096 to the turn, guest cycles. One
// record for the main guest (s_main); draw contexts run the draw hooks on
// private copies (s_private) whose changes are discarded with the job.
#pragma once
#include <cstdint>

struct CPUState;
struct PsxCtx;

enum : uint32_t {
  KX_STOCK_HEAP0 = 0x800af310,
  KX_STOCK_HEAP_STRIDE = 0x22778,
  KX_STOCK_HEAP_SIZE = 0x21018,
  KX_BIG_HEAP0 = 0x80200000,
  KX_BIG_HEAP_SIZE = 0x100000,
};
enum : int { KX_MD_HOOKS = 15, KX_MD_DRAW_HOOKS = 13, KX_MD_CACHE = 4096 };

struct MdBlockCircle {
  uint32_t key;  // block address, 0 free
  int32_t cx, cz, radius;
  uint32_t hash;
};

struct MdDiag {
  uint32_t main_calls, course_calls, heap_max, limit_hits, ot1_max, ot2_max;
  uint32_t sections, before_max, after_max, added, merged_frames;
  uint32_t env_on, env_calls, env_off, mirror_before, mirror_after, mirror_lists;
  uint32_t xf_detected, xf_written, xf_behind, car_far;
  int32_t level_min, level_max;
  int64_t level_sum;
  uint32_t level_frames, busy_max, dir_back, dir_fwd, kept, tested;
  uint64_t period_min, period_max;
};

struct MaxDetailState {
  int32_t enabled, trace, draw, course, cars, split_screen, reflections, mirror_full, clamp_sites,
      car_reset_reported;
  int32_t env_sections, env_ahead, env_behind, far_xform_off;
  int32_t pvs_pending;
  uint32_t section, octant, yaw;
  int32_t level, streak, cooldown, frame_started, vsync_seen, widening;
  uint64_t frame_start_cycles;
  uint32_t busy_permille;
  int32_t xf_pending;
  uint32_t xf_base;
  int32_t xf_delta[3];
  int32_t mirror_pending;
  uint32_t mirror_saved_count;
  int32_t env_on_by_plugin;
  // Population census (diagnostics).
  uint32_t census_prev[256];
  uint32_t census_prev_count;
  int32_t census_held;
  uint32_t pops, pop_min, histogram[6];
  MdDiag diag;
  MdBlockCircle cache[KX_MD_CACHE];
  double camera_x, camera_z, view_sin, view_cos, cone_slope;
  uint32_t blocks_kept, blocks_dropped;
  int32_t merged_this_frame;
  uint64_t vblank_cycles;
  int32_t car_override_active;
  uint32_t car_override_entry;
  uint16_t car_saved[3];
  int32_t env_far_cars;
  int32_t rand_armed, rand_saved_valid;
  uint32_t rand_saved;
  int32_t car_far, rand_guard_off;
  int32_t big_heap_active, big_heap;
  // Only in a draw-context copy.
  PsxCtx* ctx;
  int32_t captured_margin;
  int32_t captured_8mb;
};

// Hooks.
void kx_md_course(CPUState* cpu, uint32_t pc);
void kx_md_pvs_octant(CPUState* cpu, uint32_t pc);
void kx_md_pvs_merge(CPUState* cpu, uint32_t pc);
void kx_md_draw_otag(CPUState* cpu, uint32_t pc);
void kx_md_clear_otag(CPUState* cpu, uint32_t pc);
void kx_md_env(CPUState* cpu, uint32_t pc);
void kx_md_mirror_limit(CPUState* cpu, uint32_t pc);
void kx_md_mirror_list(CPUState* cpu, uint32_t pc);
void kx_md_xf_entry(CPUState* cpu, uint32_t pc);
void kx_md_xf_set_trans(CPUState* cpu, uint32_t pc);
void kx_md_car_draw(CPUState* cpu, uint32_t pc);
void kx_md_car_after_lod(CPUState* cpu, uint32_t pc);
void kx_md_rand(CPUState* cpu, uint32_t pc);
void kx_md_frame_start(CPUState* cpu, uint32_t pc);
void kx_md_vsync(CPUState* cpu, uint32_t pc);

void kx_max_detail_activate();
void kx_md_savestate_loaded();
void kx_md_session_reset();
void kx_md_vblank();
// 1 keep, 0 drop: the block's bounding circle against the view cone.
int kx_md_keep_block(uint32_t block);
void kx_md_pop_census(uint32_t yaw);

// The packet heap a drawing buffer (0 or 1) uses now: 1 with the big
// heap's window while it is in force, else 0 (the stock heap).
int kx_md_heap_window(int buffer, uint32_t* base, uint32_t* size);

// Draw contexts.
MaxDetailState* kx_md_draw_capture();
// Puts the main state back as a capture holds it; the trace switch stays.
void kx_md_draw_restore(const MaxDetailState* saved);
int kx_md_draw_entry(MaxDetailState* copy, CPUState* cpu, uint32_t pc);
void kx_md_draw_destroy(MaxDetailState* copy);
// The 13 drawing entries with the draw contexts (through the draw mods' registry).
int kx_md_draw_register_entries(int (*hook)(CPUState*, uint32_t, uint64_t), uint64_t argument);

// For tests and diagnostics.
MaxDetailState* kx_md_main();
int kx_md_hooks_registered();
