/* The host callback table: every runtime entry point that native code built
 * apart from the program reaches, in one fixed order. Native overlay
 * modules get it through their overlay_init export, BIOS modules as the
 * first argument of psx_bios_module_init; both compile this header, and
 * generated code indexes the table by slot, so the order and the size
 * (54 pointer-sized slots) are binding. Plain C; the runtime checks every
 * offset against its own use.
 *
 * Also here: the CPU record as separately built code sees it (the head of
 * the runtime's CPUState up to the load scoreboard), and the inline cycle
 * step of the translation contract written over that view, so that a
 * module keeps the scoreboard itself and charges whole blocks through
 * slot 3.
 *
 * Slot 7, null on hosts before it, points at the values a module may test
 * inline (KelvaneInlineChecks): a module that finds it checks the
 * instruction cache, the cycle charge and the interrupt check in a few
 * instructions and calls the table only when a check fails; a module that
 * never reads the slot works as before. The record only grows at its end,
 * its version saying how far.
 *
 * Any other change to a layout here is a new module ABI word. */
#ifndef KELVANE_OVERLAY_HOST_ABI_H
#define KELVANE_OVERLAY_HOST_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELVANE_OVERLAY_ABI_WORD 0x00020022u
#define KELVANE_HOST_CALLBACK_SLOTS 54

typedef struct CPUState CPUState;

/* The head of the runtime's CPU record as translated code sees it. */
typedef struct PsxModuleCpu {
  uint32_t gpr[32];
  uint32_t pc;
  uint32_t hi;
  uint32_t lo;
  uint32_t cop0[32];
  uint32_t cop2d[32];
  uint32_t cop2c[32];
  uint32_t (*read_word)(uint32_t addr);
  void (*write_word)(uint32_t addr, uint32_t value);
  uint32_t (*read_half)(uint32_t addr);
  void (*write_half)(uint32_t addr, uint32_t value);
  uint32_t (*read_byte)(uint32_t addr);
  void (*write_byte)(uint32_t addr, uint32_t value);
  uint64_t muldiv_ready;
  uint64_t gte_ready;
  uint8_t load_countdown[33]; /* load-overlap windows; [32] is the "no register" sink */
  uint8_t load_active;
  uint8_t load_prev;
  uint8_t load_pending; /* 32 = none */
  uint32_t load_latency;
} PsxModuleCpu;

/* What a module may test inline instead of calling slots 1 to 3 and 21,
 * with the same effect on the machine and the check's counters:
 * - a fetch at pc changes nothing when icache_tags[(pc >> 2) & 0x3FF] == pc;
 * - a charge of n cycles only adds n to *cycle_count when no bit of
 *   charge_modes is set in *unusual, *cycle_batch is 0 and
 *   *cycle_count + n < *service_cycle;
 * - an interrupt check (either slot) only adds 1 to *ci_skip_none when
 *   (*irq_stat & *irq_mask) == 0, *check_calls == 0 and *shadow_run == 0;
 * - a word load from main RAM (address bits 0x1F800000 clear, aligned) only
 *   reads (*ram)[address & *ram_mask] when the CPU record's read_word is
 *   plain_read_word and no bit of read_modes is set in *unusual.
 * Pointers stay valid for the process; the values behind them change. */
#define KELVANE_INLINE_CHECKS_VERSION 1u

typedef struct KelvaneInlineChecks {
  uint32_t version;      /* KELVANE_INLINE_CHECKS_VERSION of the host */
  uint32_t charge_modes; /* bits of *unusual under which charges call slot 3 */
  uint32_t read_modes;   /* bits of *unusual under which loads call read_word */
  uint32_t reserved;     /* 0 */
  const uint32_t* unusual;
  const uint32_t* icache_tags; /* 1024 tags */
  uint64_t* cycle_count;
  const uint64_t* service_cycle;
  const uint32_t* cycle_batch;
  const uint32_t* irq_stat;
  const uint32_t* irq_mask;
  const uint32_t* check_calls;
  const int* shadow_run;
  uint64_t* ci_skip_none;
  uint8_t* const* ram;
  const uint32_t* ram_mask;
  uint32_t (*plain_read_word)(uint32_t addr);
} KelvaneInlineChecks;

/* The precision hooks, in this order (slot 43 points at one). */
typedef struct KelvanePgxpHooks {
  void (*load)(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t loaded);
  void (*store)(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
  void (*alu)(CPUState* cpu, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
  void (*muldiv)(CPUState* cpu, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
  void (*cop2)(CPUState* cpu, uint32_t insn, uint32_t value, uint32_t address);
} KelvanePgxpHooks;

typedef struct KelvaneOverlayHostCallbacks {
  /*  0 */ void (*dispatch_call_probed)(CPUState* cpu, uint32_t target, uint32_t ret);
  /*  1 */ void (*ci)(CPUState* cpu);
  /*  2 */ void (*ci_at)(CPUState* cpu, uint32_t pc);
  /*  3 */ void (*cpu_charge)(uint32_t cycles);
  /*  4 */ void (*gte_execute)(CPUState* cpu, uint32_t command);
  /*  5 */ int (*syscall)(CPUState* cpu);
  /*  6 */ void (*unknown_dispatch)(CPUState* cpu, uint32_t target, uint32_t canonical);
  /*  7 */ const KelvaneInlineChecks* inline_checks; /* null on hosts without it */
  /*  8 */ void (*restore_state_escape)(void);
  /*  9 */ int* call_bail;
  /* 10 */ uint64_t* bail_first;
  /* 11 */ uint64_t* bail_resolved;
  /* 12 */ uint32_t (*ws_backdrop_x)(int32_t x);
  /* 13 */ int32_t (*ws_x_margin)(void);
  /* 14 */ void (*ws_sprite_tag)(CPUState* cpu);
  /* 15 */ uint32_t (*ws_backdrop_value)(int32_t source, int signed_kind, int32_t param);
  /* 16 */ void (*native_bad_entry)(const void* context, int owner, uint32_t pc);
  /* 17 */ uint32_t (*cyc_load_word_slow)(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask);
  /* 18 */ uint16_t (*cyc_load_half_slow)(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask);
  /* 19 */ uint8_t (*cyc_load_byte)(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask);
  /* 20 */ uint32_t (*cyc_lwc2_read)(CPUState* cpu, uint32_t addr);
  /* 21 */ void (*icache_fetch)(CPUState* cpu, uint32_t pc);
  /* 22 */ void (*muldiv_set)(CPUState* cpu, uint32_t latency);
  /* 23 */ void (*muldiv_stall)(CPUState* cpu);
  /* 24 */ uint32_t (*mult_latency_s)(uint32_t rs);
  /* 25 */ uint32_t (*mult_latency_u)(uint32_t rs);
  /* 26 */ void (*gte_stall)(CPUState* cpu);
  /* 27 */ void (*gte_read)(CPUState* cpu, uint32_t rt);
  /* 28 */ int (*slice_block)(CPUState* cpu, uint32_t block, uint32_t insns, int force);
  /* 29 */ uint32_t (*gte_read_data)(CPUState* cpu, uint8_t reg);
  /* 30 */ uint32_t (*gte_read_ctrl)(CPUState* cpu, uint8_t reg);
  /* 31 */ void (*gte_write_data)(CPUState* cpu, uint8_t reg, uint32_t value);
  /* 32 */ void (*gte_write_ctrl)(CPUState* cpu, uint8_t reg, uint32_t value);
  /* 33 */ void (*rfe_mark_escape)(void);
  /* 34 */ int32_t (*ws_player_x_bound)(int32_t v);
  /* 35 */ void (*gte_precision_store_word)(uint32_t address, uint8_t reg);
  /* 36 */ int32_t (*ws_depth_bound)(int32_t b);
  /* 37 */ int32_t (*ws_plane_nx)(int32_t v);
  /* 38 */ int32_t (*ws_xclip_bound)(int32_t v);
  /* 39 */ int (*ws_cull_keep_result)(int plain, int keep);
  /* 40 */ int (*ws_aspect_cone_result)(uint32_t pc, int plain, uint32_t object, int32_t u, int32_t v, int32_t w);
  /* 41 */ int32_t (*ws_angle_widen)(int32_t angle);
  /* 42 */ int (*game_text_native_ok)(uint32_t pc);
  /* 43 */ const KelvanePgxpHooks* pgxp;
  /* 44 */ int32_t (*ws_screen_x_bound)(int32_t v);
  /* 45 */ int (*mod_function_entry)(CPUState* cpu, uint32_t entry);
  /* 46 */ uint32_t* debug_last_store_pc;
  /* 47 */ int (*ws_masked_reject)(uint32_t v, uint32_t mask);
  /* 48 */ int (*ws_nclip_branch)(uint32_t pc, uint32_t instruction, int32_t value, int taken);
  /* 49 */ int32_t (*ws_cull_scale)(int32_t v, int32_t half_extent);
  /* 50 */ int32_t (*gte_nclip_exact_sign)(int32_t value, uint32_t site);
  /* 51 */ void (*mod_instruction)(CPUState* cpu, uint32_t pc, uint32_t word);
  /* 52 */ uint32_t (*mod_memory_address)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
  /* 53 */ uint32_t (*mod_immediate_select)(uint32_t group);
} KelvaneOverlayHostCallbacks;

/* ---- the contract's cycle step over the module's view ------------------------
 * Ticks that are not overlapped by a load add to *pending (guest cycles the
 * module has counted and not yet charged); the module charges them through
 * slot 3 at block ends, before every call that can see guest time, and from
 * its overlay_flush_cycles export. */
static inline void kv_tick(PsxModuleCpu* c, uint32_t* pending) {
  uint8_t* w = &c->load_countdown[c->load_active];
  if (*w > 0)
    (*w)--;
  else
    (*pending)++;
}

static inline void kv_clear_windows(PsxModuleCpu* c, uint32_t mask) {
  mask &= ~1u;
  while (mask) {
    c->load_countdown[__builtin_ctz(mask)] = 0;
    mask &= mask - 1u;
  }
}

/* One instruction; bit r of mask for each register it reads or writes. */
static inline void kv_step(PsxModuleCpu* c, uint32_t* pending, uint32_t mask) {
  kv_tick(c, pending);
  kv_clear_windows(c, mask);
  uint8_t h = c->load_pending;
  c->load_countdown[h] = (uint8_t)c->load_latency;
  c->load_prev = h;
  c->load_active = (uint8_t)(c->load_active | (h & 31u));
  c->load_pending = 32;
}

/* The scoreboard of a word or half load from main RAM (the contract's fast
 * path): cost 7 alone, 5 after another load. */
static inline void kv_ram_load_timing(PsxModuleCpu* c, uint32_t* pending, uint32_t rt, uint32_t mask) {
  kv_tick(c, pending);
  kv_clear_windows(c, mask);
  uint8_t h = c->load_pending;
  uint32_t cost;
  c->load_countdown[c->load_active] = 0;
  if (h == rt) {
    c->load_prev = 0;
    cost = 5;
  } else {
    c->load_prev = h;
    cost = h == 32 ? 7 : 5;
    c->load_countdown[h] = 0;
  }
  c->load_pending = 32;
  c->load_active = 0;
  c->load_latency = 5;
  *pending += cost;
  c->load_pending = (uint8_t)rt;
}

#ifdef __cplusplus
}
#endif

#endif
