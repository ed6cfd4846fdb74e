// The unusual-mode word: one word of named bits for every mode under which
// the guest machine's fast paths must leave the work to the full paths. The
// fast paths test the word once: the interpreter's blocks before a chain
// and the plain RAM word store (PSX_UNUSUAL_STORE).
//
// The blocks run under two kinds of bit. The load/store shadow's recording
// they take part in. The modes answered at certain instructions only
// (PSX_UNUSUAL_AT_SITES: widescreen sites, immediate patches, draw-distance
// clamps, the debug server's block watch) they classify their instructions
// against when they are built, leaving each site instruction to the
// executor; those modes' tables bump the code-site generation when they
// change, which builds the blocks again. Any other bit stops them.
//
// A mode's owner keeps its bit: set while the mode is on, clear when it is
// off, through psx_unusual_set, or by changing its own variable and calling
// psx_unusual_refresh, which derives every bit of the modes kept in a
// variable of their own (the list in psx_unusual.cpp). A mode still to come
// takes the next free bit here, sets it from its own switch, and adds it to
// PSX_UNUSUAL_STORE when plain RAM stores must not bypass it; nothing else
// in the fast paths needs to change.
//
// Main thread only, like every mode it mirrors.
#pragma once
#include <cstdint>

enum : uint32_t {
  PSX_UNUSUAL_LS_SHADOW = 1u << 0,       // load/store shadow recording (g_ls_mode) or replay (g_ls_replay_active)
  PSX_UNUSUAL_DATA_SHARDS = 1u << 1,     // data-shard recording (g_ds_recording)
  PSX_UNUSUAL_DMA = 1u << 2,             // a DMA transfer writes guest memory (g_dma_exec_depth)
  PSX_UNUSUAL_HOST_STORE = 1u << 3,      // the host stores into guest memory (g_host_store_depth)
  PSX_UNUSUAL_RENDER_PASS = 1u << 4,     // a render pass journals stores and filters I/O reads
  PSX_UNUSUAL_OVERLAY_FLUSH = 1u << 5,   // overlay capture is called before stores
  PSX_UNUSUAL_STORE_TRACK = 1u << 6,     // the idle skip records the last store (g_psx_track_last_store)
  PSX_UNUSUAL_STORE_WATCH = 1u << 7,     // diagnostics watch RAM stores (g_diag_store_watch)
  PSX_UNUSUAL_RAM_READ_WATCH = 1u << 8,  // the debug server watches RAM reads
  PSX_UNUSUAL_STEP_DEVICES = 1u << 9,    // devices step one cycle at a time (g_event_step_conservative)
  PSX_UNUSUAL_CYCLE_SCALE = 1u << 10,    // guest cycles are scaled
  PSX_UNUSUAL_LOCAL_ACC = 1u << 11,      // charges go to an attached accumulator
  PSX_UNUSUAL_PRECISE = 1u << 12,        // precise slicing (g_precise_mode)
  PSX_UNUSUAL_TIME_FROZEN = 1u << 13,    // guest time is frozen (render pass or uncharged window)
  PSX_UNUSUAL_DRAW_DISTANCE = 1u << 14,  // draw-distance clamps in force (g_psx_draw_distance_clamp_live)
  PSX_UNUSUAL_MOD_IMMEDIATE = 1u << 15,  // immediate patches selected (g_psx_mod_immediate_live)
  PSX_UNUSUAL_WIDESCREEN = 1u << 16,     // widescreen sites are decided at run time (g_psx_ws_sites_live)
  PSX_UNUSUAL_BLOCK_WATCH = 1u << 17,    // the debug server watches every interpreted block (g_debug_block_watch)
  PSX_UNUSUAL_RAM_WRITE_OBSERVER = 1u << 18,  // guest RAM and scratchpad stores are observed (g_psx_ram_write_observer)
  // Bits 19..31: free.
};

// What a plain RAM word store must not bypass.
enum : uint32_t {
  PSX_UNUSUAL_STORE = PSX_UNUSUAL_LS_SHADOW | PSX_UNUSUAL_DATA_SHARDS | PSX_UNUSUAL_DMA | PSX_UNUSUAL_HOST_STORE |
                      PSX_UNUSUAL_RENDER_PASS | PSX_UNUSUAL_OVERLAY_FLUSH | PSX_UNUSUAL_STORE_TRACK |
                      PSX_UNUSUAL_STORE_WATCH | PSX_UNUSUAL_RAM_WRITE_OBSERVER,
};

// The modes a block answers at its site instructions (see above).
enum : uint32_t {
  PSX_UNUSUAL_AT_SITES =
      PSX_UNUSUAL_WIDESCREEN | PSX_UNUSUAL_MOD_IMMEDIATE | PSX_UNUSUAL_DRAW_DISTANCE | PSX_UNUSUAL_BLOCK_WATCH,
};

extern uint32_t g_psx_unusual;
// Bumped by every change of what makes an instruction a site: a widescreen
// table, classifier switch or mode, the immediate-patch sites or selectors,
// the clamp sites or switch, what the block watch watches.
extern uint32_t g_psx_code_site_gen;
void psx_code_sites_changed();
// Widescreen is on and interpreted code has widescreen work at its
// instructions (a site table is filled or an automatic classifier is on):
// the GPU's widescreen configuration sets it (and refreshes the word); the
// executor then asks at its sites, and the blocks leave them to it.
extern int g_psx_ws_sites_live;

static inline void psx_unusual_set(uint32_t bits, int on) {
  if (on)
    g_psx_unusual |= bits;
  else
    g_psx_unusual &= ~bits;
}

// Re-derives the bits of the modes kept in variables of their own; owners
// call it after changing one (tests that poke such a variable do too).
void psx_unusual_refresh();
// The word those variables give now (the checks compare it with the word).
uint32_t psx_unusual_derive();
