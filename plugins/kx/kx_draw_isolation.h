// The draw-isolation debug mode ("kx.draw-isolation"): while a race runs,
// the game's drawing functions and the frame's ordering-table clear run as
// nested calls from their own entry hooks, inside the isolated segment of
// the draw-isolation machinery (render/enhance/draw_isolation.h), so what
// each writes to RAM, the scratchpad and its GTE block stays private and is
// measured. At every game tick the finished ordering tables and the memory
// views are hashed into one CSV line; per-function statistics and maps of
// written bytes go to a summary file; one tick's merged memory can be
// dumped; an autodrive steers the player's car along the course so that
// runs repeat without a player.
//
// Modes: option "mode" of feature "draw-isolation" (package
// "kx.debug.draw-isolation"), or KX_DRAW_ISO_MODE when set and not empty:
// "nest" 1 (nested calls only), "iso" 2 (nested and isolated), "poison" 3
// (isolated, owned bytes read publicly as poison), anything else 0 (the tick
// log only). The other KX_DRAW_ISO_* switches and KX_AUTODRIVE are read at
// activation (docs/debugging.md lists them). Guest reads go through the
// isolated view while isolation is enabled.
//
// Threads: every hook runs on the main thread inside guest execution, the
// autodrive in the host frame on the main thread; files are written from
// those and from the exit handler.
#pragma once
#include <cstdint>

struct CPUState;

enum : int { KX_DRAW_ISO_FNS = 40, KX_DRAW_ISO_RECORDS = 41 };
extern const uint32_t k_draw_fns[KX_DRAW_ISO_FNS];
extern const uint32_t kx_draw_iso_main_fns[5];

// The mode a text names (0 for anything but the three names).
int kx_draw_iso_mode_from_text(const char* text);
// A list of hexadecimal addresses, each followed by one separator
// character; at most `capacity` are kept (address OR 0x80000000). Returns
// the count.
int kx_draw_iso_parse_skip(const char* text, uint32_t* out, int capacity);
// "ADDR" or "ADDR,COUNT": 1 with the address and count (default 4), 0 for
// no address.
int kx_draw_iso_parse_watch(const char* text, uint32_t* address, uint64_t* ticks);
// "LO-HI" ranges, each followed by one separator character: calls fn for
// every range with LO below HI (at most 64 ranges are read).
void kx_draw_iso_parse_public(const char* text, void (*fn)(uint32_t lo, uint32_t hi, void* user), void* user);
// The autodrive's button word (active low) for a steering angle in radians
// and whether the car is moving.
uint16_t kx_autodrive_buttons(bool moving, double angle);

// What a run has counted, for tests and the summary.
struct KXDrawIsoCounts {
  int enabled, mode, race_active, race_mode;
  uint32_t race_handler;
  uint64_t ticks, sp_mismatches, nested_failures;
  uint64_t calls[KX_DRAW_ISO_RECORDS];
  int skip_count;
  uint32_t skip[16];
};
void kx_draw_iso_counts(KXDrawIsoCounts* out);

// The hooks and handlers (registered by the unit's constructor); tests call
// them directly.
void kx_draw_iso_activate();
void kx_draw_iso_on_clear_otag(CPUState* cpu, uint32_t pc);
void kx_draw_iso_on_draw_fn(CPUState* cpu, uint32_t pc);
void kx_draw_iso_on_main_fn(CPUState* cpu, uint32_t pc);
void kx_draw_iso_on_vsync(CPUState* cpu, uint32_t pc);
void kx_draw_iso_autodrive_input();
void kx_draw_iso_autodrive_reset();
// The exit handler's work: logs flushed, the summary written.
void kx_draw_iso_at_exit();
// Tests: marks a nested call as running (a main-state function entered on
// another CPU state while the segment is live cannot be reached otherwise).
void kx_draw_iso_set_in_call_for_tests(int in_call);
// Tests: KX_AUTODRIVE is read again at the next reset.
void kx_draw_iso_forget_autodrive_switch_for_tests();
// Tests: the run ends without a summary (its files closed, isolation ended).
void kx_draw_iso_stop_for_tests();
