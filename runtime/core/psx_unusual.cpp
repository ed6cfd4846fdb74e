// The unusual-mode word (see psx_unusual.h) and the one list that derives it
// from the modes' own variables.
#include "runtime/core/psx_unusual.h"

#include "diag/psx_diag.h"
#include "runtime/core/interp_neighbours.h"
#include "runtime/core/memory.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_draw_distance.h"
#include "runtime/core/psx_mod_immediate.h"
#include "runtime/core/psx_neighbours.h"

// Folds the modes' separate variables into one word of bits, so that a fast path can test them all
// with a single load. Deriving starts from zero and a refresh stores the whole result, which
// clears the bits of ended modes too. A bit set by hand through psx_unusual_set is therefore lost
// at the next refresh unless its mode's variable agrees.
uint32_t g_psx_unusual = 0;
int g_psx_ws_sites_live = 0;
uint32_t g_psx_code_site_gen = 1;

uint32_t psx_unusual_derive() {
  uint32_t w = 0;
  // Recording and replay share one bit, so it clears only when both are off.
  if (g_ls_mode || g_ls_replay_active) w |= PSX_UNUSUAL_LS_SHADOW;
  if (g_ds_recording) w |= PSX_UNUSUAL_DATA_SHARDS;
  if (g_dma_exec_depth) w |= PSX_UNUSUAL_DMA;
  if (g_host_store_depth) w |= PSX_UNUSUAL_HOST_STORE;
  if (g_psx_render_pass_active) w |= PSX_UNUSUAL_RENDER_PASS;
  if (g_overlay_flush_pending_cycles) w |= PSX_UNUSUAL_OVERLAY_FLUSH;
  if (g_psx_track_last_store) w |= PSX_UNUSUAL_STORE_TRACK;
  // The debug server's store watch keeps to its pages (g_diag_store_pages).
  if (g_diag_store_watch & ~DIAG_STORE_WATCH_DEBUG) w |= PSX_UNUSUAL_STORE_WATCH;
  if (g_psx_ram_write_observer) w |= PSX_UNUSUAL_RAM_WRITE_OBSERVER;
  if (g_ram_read_watch_active) w |= PSX_UNUSUAL_RAM_READ_WATCH;
  if (g_event_step_conservative) w |= PSX_UNUSUAL_STEP_DEVICES;
  // The factor is 16.16 fixed point: 0x10000 is 1.0, and any other value counts as scaling.
  if (g_psx_gcs_recip_q16 != 0x10000u) w |= PSX_UNUSUAL_CYCLE_SCALE;
  if (g_psx_cyc_local_acc) w |= PSX_UNUSUAL_LOCAL_ACC;
  if (g_precise_mode) w |= PSX_UNUSUAL_PRECISE;
  if (g_psx_guest_time_frozen) w |= PSX_UNUSUAL_TIME_FROZEN;
  if (g_psx_draw_distance_clamp_live) w |= PSX_UNUSUAL_DRAW_DISTANCE;
  if (g_psx_mod_immediate_live) w |= PSX_UNUSUAL_MOD_IMMEDIATE;
  if (g_psx_ws_sites_live) w |= PSX_UNUSUAL_WIDESCREEN;
  if (g_debug_block_watch) w |= PSX_UNUSUAL_BLOCK_WATCH;
  return w;
}

// Only a difference from a remembered generation carries meaning, not the number itself.
void psx_code_sites_changed() { ++g_psx_code_site_gen; }

void psx_unusual_refresh() { g_psx_unusual = psx_unusual_derive(); }
