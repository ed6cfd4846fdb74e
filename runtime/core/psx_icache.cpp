// Instruction-cache model and its shadow copy for replays.
//
// Translated code asks at block starts, cache-line starts and every uncached
// instruction; the interpreter per fetched instruction. The tags are changed
// by refills and by stores made while the status register isolates the cache
// (the BIOS's cache flush). Charges go through the cycle accounting, scaled
// by the guest cycle scale.
#include "runtime/core/psx_icache.h"

#include <cstring>

#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"

uint32_t g_psx_icache_tv[1024];
int g_psx_icache_active = -1;
uint32_t g_psx_icache_gen = 0;

static int s_icache_env = -1;
static int s_icache_shadow_state = 0;  // 0 idle, 1 recorded, 2 replaying
static uint32_t s_icache_shadow_entry[1024];
static uint32_t s_icache_shadow_live[1024];

// Tags read as absent even before the first reset.
static const struct IcacheStartup {
  IcacheStartup() {
    for (uint32_t& t : g_psx_icache_tv) t = 1;
  }
} s_icache_startup;

int psx_icache_enabled() {
  if (s_icache_env < 0) s_icache_env = psx_env_on_by_default("PSX_ICACHE");
  return s_icache_env;
}

void psx_icache_reset() {
  g_psx_icache_gen++;
  g_psx_icache_active = psx_icache_enabled();
  for (uint32_t& t : g_psx_icache_tv) t = 1;
}

static inline int icache_skipped() {
  if (g_ls_replay_active && s_icache_shadow_state != 2) return 1;
  if (g_psx_icache_active < 0) g_psx_icache_active = psx_icache_enabled();
  return !g_psx_icache_active;
}

void psx_icache_fetch(CPUState* cpu, uint32_t pc) {
  if (icache_skipped()) return;
  uint32_t i = (pc >> 2) & 0x3FFu;
  if (g_psx_icache_tv[i] == pc) return;
  g_psx_icache_gen++;
  cpu->load_countdown[cpu->load_active] = 0;
  cpu->load_active = 0;
  if (pc <= 0x9FFFFFFFu) {
    uint32_t base = pc & ~15u;
    uint32_t w = (pc >> 2) & 3u;
    uint32_t* line = &g_psx_icache_tv[i & ~3u];
    for (uint32_t k = 0; k < 4; k++) line[k] = (base + 4 * k) | (k < w ? 2u : 0u);
  }
  uint32_t cost = psx_cyc_scale(psx_icache_miss_cost(pc));
  if (cost) psx_advance_cycles(cost);
}

void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc) { psx_icache_fetch(cpu, pc); }
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc) { psx_icache_fetch(cpu, pc); }

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value) {
  if (icache_skipped()) return;
  if (!(cache_ctrl & 0x800u) || !(cache_ctrl & 7u)) return;
  g_psx_icache_gen++;
  uint32_t valid = (cache_ctrl & 4u) ? (value << (8 * (address & 3u))) & 15u : 0;
  uint32_t base = address & ~15u;
  uint32_t* line = &g_psx_icache_tv[(address >> 2) & 0x3FCu];
  for (uint32_t k = 0; k < 4; k++) line[k] = (base + 4 * k) | ((valid >> k & 1u) ? 0u : 2u);
}

int psx_icache_shadow_record_begin() {
  if (s_icache_shadow_state != 0) return 0;
  std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
  s_icache_shadow_state = 1;
  return 1;
}

int psx_icache_shadow_replay_begin() {
  if (s_icache_shadow_state != 1) return 0;
  g_psx_icache_gen++;
  std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
  std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
  s_icache_shadow_state = 2;
  return 1;
}

void psx_icache_shadow_replay_end() {
  if (s_icache_shadow_state != 2) return;
  g_psx_icache_gen++;
  std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
  s_icache_shadow_state = 0;
}

void psx_icache_shadow_abort() {
  if (s_icache_shadow_state == 2) {
    g_psx_icache_gen++;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
  }
  s_icache_shadow_state = 0;
}
