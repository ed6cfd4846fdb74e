// The vsync-query shortcut (see load_accel.h).
#include "runtime/core/load_accel.h"

#include <cinttypes>
#include <cstdio>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interp_neighbours.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/psx_vblank.h"

namespace {

// Query calls pass through two gates: try matches the entry, a0 and the precise modes, then enter
// checks the pointer words. Past both, enter may first move guest time on, then replays the
// routine's instructions against guest registers, stack and instruction cache. The switches, site
// lists and counters below are shared by both steps and last until the reset.
constexpr uint32_t kGpustat = 0x1F801814u;
constexpr uint32_t kTimer1Value = 0x1F801110u;
constexpr uint32_t kMaxSites = 48;
// Longest and shortest jump taken, in cycles, both inclusive. A distance outside them only cancels
// the jump; the call is still served.
constexpr uint32_t kHorizonMin = 65, kHorizonMax = 1200000;

uint32_t s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache;
int s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;

struct Sites {
  uint32_t ra[kMaxSites];
  uint32_t n;
  bool has(uint32_t a) const {
    for (uint32_t i = 0; i < n; i++)
      if (ra[i] == a) return true;
    return false;
  }
  void add(uint32_t a) {
    // A full list drops further sites silently. Since 0 is not stored, it cannot match a return
    // address.
    if (a && n < kMaxSites && !has(a)) ra[n++] = a;
  }
};
Sites s_horizon_sites, s_extra_horizon_sites;

// s_calls counts only calls through try, so handled plus the fallbacks can exceed it when enter is
// called directly.
uint64_t s_calls, s_handled, s_fallback_mode, s_fallback_diagnostic, s_fallback_layout, s_horizon_hits,
    s_horizon_cycles, s_extra_horizon_hits, s_extra_horizon_cycles;

// Builds the mask of registers an instruction names, source or destination: storing r31 relative
// to r29 gives bit(29) | bit(31) = 0xA0000000.
constexpr uint32_t bit(uint32_t r) { return 1u << r; }

}  // namespace

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
  s_cfg_func = func;
  s_cfg_counter = counter_addr;
  s_cfg_gpustat_ptr = gpustat_ptr_addr;
  s_cfg_timer1_ptr = timer1_ptr_addr;
  s_cfg_timer1_cache = timer1_cache_addr;
}

void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra) { s_horizon_sites.add(ra); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra) { s_extra_horizon_sites.add(ra); }
// The setters fold any nonzero argument to 1 and return the new state.
int psx_vsync_query_hle_set_enabled(int on) { return s_enabled = on != 0; }
int psx_vsync_query_hle_set_horizon_enabled(int on) { return s_horizon_enabled = on != 0; }
int psx_vsync_query_hle_set_extra_horizon_enabled(int on) { return s_extra_horizon_enabled = on != 0; }
int psx_vsync_query_hle_set_horizon_any(int on) { return s_horizon_any = on != 0; }

int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc) {
  if (!s_cfg_func || pc != s_cfg_func) return 0;
  s_calls++;
  // a0 must be the query value, because the replay below follows only that path through the
  // routine.
  if (!s_enabled || cpu->gpr[4] != 0xFFFFFFFFu) {
    s_fallback_mode++;
    return 0;
  }
  if (g_precise_mode || g_psx_precise_slice) {
    s_fallback_diagnostic++;
    return 0;
  }
  return psx_vsync_query_hle_enter(cpu, pc, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache);
}

// Does not test a0 or the precise modes; a direct caller must have done so.
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t pc, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
  const uint32_t F = pc;
  uint32_t* r = cpu->gpr;
  // The replay charges its device reads at these two fixed addresses, so the pointers must match.
  // The test precedes every register change, so on 0 the routine can still run from its start.
  if (cpu->read_word(gpustat_ptr_addr) != kGpustat || cpu->read_word(timer1_ptr_addr) != kTimer1Value) {
    s_fallback_layout++;
    return 0;
  }
  s_handled++;
  // An address in both lists counts as an ordinary site.
  const int kind = s_horizon_sites.has(r[31]) ? 1 : s_extra_horizon_sites.has(r[31]) ? 2 : 0;

  // A polling site during a load would spin until the next device event:
  // go there at once. A distance of 64 or less is the CD-ROM's own business.
  if (s_horizon_enabled && cdrom_load_in_progress() &&
      (s_horizon_any || kind == 1 || (kind == 2 && s_extra_horizon_enabled))) {
    // With h = 40 the CD-ROM's distance is asked for instead; if that is 5000, time moves 5000
    // cycles, and if it is again 64 or less, none.
    uint32_t h = cycles_to_next_event();
    if (h <= 64) h = cdrom_cycles_to_irq(0xFFFFFFFFu);
    if (h >= kHorizonMin && h <= kHorizonMax) {
      // The jump precedes the replay, so the counter word is loaded as it stands afterwards.
      psx_advance_cycles(h);
      if (kind == 2) {
        s_extra_horizon_hits++;
        s_extra_horizon_cycles += h;
      } else {
        // Calls let in by s_horizon_any from an unlisted address are counted here too.
        s_horizon_hits++;
        s_horizon_cycles += h;
      }
    }
  }

  // The routine's fast path, instruction by instruction.
  psx_icache_fetch(cpu, F);
  psx_cyc_step(cpu, bit(2));
  r[2] = 0x80090000u;
  r[2] = psx_cyc_load_word(cpu, gpustat_ptr_addr, 2, bit(2));
  psx_cyc_step(cpu, bit(3));
  r[3] = 0x80090000u;
  r[3] = psx_cyc_load_word(cpu, timer1_ptr_addr, 3, bit(3));

  // One fetch per 16-byte cache line, followed by the steps of its four instructions.
  psx_icache_fetch(cpu, F + 16);
  psx_cyc_step(cpu, bit(29));
  r[29] -= 32;
  psx_cyc_step(cpu, bit(29) | bit(31));
  // Set before each store because the RAM store guards and watches read it as the storing
  // instruction's address.
  g_debug_last_store_pc = F + 20;
  cpu->write_word(r[29] + 24, r[31]);
  psx_cyc_step(cpu, bit(29) | bit(17));
  g_debug_last_store_pc = F + 24;
  cpu->write_word(r[29] + 20, r[17]);
  psx_cyc_step(cpu, bit(29) | bit(16));
  g_debug_last_store_pc = F + 28;
  cpu->write_word(r[29] + 16, r[16]);

  psx_icache_fetch(cpu, F + 32);
  // Only the time of the two device reads is charged. The zeros put in their place do not reach
  // the caller: r16 and r17 are reloaded from the stack and r2 ends as the counter.
  psx_cyc_load_word_timing_only(cpu, kGpustat, 16, bit(2));
  r[16] = 0;
  psx_cyc_load_word_timing_only(cpu, kTimer1Value, 2, bit(3));
  r[2] = 0;
  psx_cyc_step(cpu, bit(3));
  r[3] = 0x80090000u;
  r[3] = psx_cyc_load_word(cpu, timer1_cache_addr, 3, bit(3));

  psx_icache_fetch(cpu, F + 48);
  psx_cyc_step(cpu, bit(0));
  psx_cyc_step(cpu, bit(2) | bit(3));
  // With r2 = 0 and a cached word of 0x1234 this gives 0xFFFFEDCC, and r17 becomes 0xEDCC.
  r[2] = r[2] - r[3];
  psx_cyc_step(cpu, bit(4));
  psx_cyc_step(cpu, bit(17) | bit(2));
  r[17] = r[2] & 0xFFFFu;

  psx_check_interrupts_at(cpu, F + 64);
  psx_icache_fetch(cpu, F + 64);
  psx_cyc_step(cpu, bit(2));
  r[2] = 0x80090000u;
  r[2] = psx_cyc_load_word(cpu, counter_addr, 2, bit(2));
  psx_cyc_step(cpu, 0);
  psx_cyc_step(cpu, bit(0));

  psx_check_interrupts_at(cpu, F + 304);
  psx_icache_fetch(cpu, F + 304);
  // Reloaded from guest memory, not from native copies, so the return address is whatever the
  // stack word holds now.
  r[31] = psx_cyc_load_word(cpu, r[29] + 24, 31, bit(29));
  r[17] = psx_cyc_load_word(cpu, r[29] + 20, 17, bit(29));
  r[16] = psx_cyc_load_word(cpu, r[29] + 16, 16, bit(29));
  psx_cyc_step(cpu, bit(29));
  r[29] += 32;

  psx_icache_fetch(cpu, F + 320);
  psx_cyc_step(cpu, bit(31) | bit(0));
  psx_cyc_step(cpu, bit(0));
  psx_check_interrupts_at(cpu, r[31]);
  cpu->pc = r[31];
  return 1;
}

int psx_vsync_query_hle_stats_json(char* buf, int size) {
  // Writes bare fields without enclosing braces. The result is the full length needed, so a value
  // of size or more means the text was cut.
  return std::snprintf(buf, size_t(size > 0 ? size : 0),
                       "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                       "\"calls\":%" PRIu64 ",\"handled\":%" PRIu64 ",\"fallback_mode\":%" PRIu64
                       ",\"fallback_diagnostic\":%" PRIu64 ",\"fallback_layout\":%" PRIu64
                       ",\"horizon_sites\":%u,\"horizon_hits\":%" PRIu64 ",\"horizon_cycles\":%" PRIu64
                       ",\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%" PRIu64 ",\"extra_horizon_cycles\":%" PRIu64,
                       s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, s_calls, s_handled,
                       s_fallback_mode, s_fallback_diagnostic, s_fallback_layout, s_horizon_sites.n, s_horizon_hits,
                       s_horizon_cycles, s_extra_horizon_sites.n, s_extra_horizon_hits, s_extra_horizon_cycles);
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits_out, uint64_t* cycles_out) {
  if (hits_out) *hits_out = s_horizon_hits + s_extra_horizon_hits;
  if (cycles_out) *cycles_out = s_horizon_cycles + s_extra_horizon_cycles;
}

void psx_vsync_query_hle_reset() {
  psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
  s_enabled = s_horizon_enabled = s_extra_horizon_enabled = 1;
  s_horizon_any = 0;
  // Zero counts are enough to empty the lists, as lookups stop at n.
  s_horizon_sites.n = s_extra_horizon_sites.n = 0;
  s_calls = s_handled = s_fallback_mode = s_fallback_diagnostic = s_fallback_layout = 0;
  s_horizon_hits = s_horizon_cycles = s_extra_horizon_hits = s_extra_horizon_cycles = 0;
}
