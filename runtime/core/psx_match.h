// What the machine and the layers under netplay ask of a running match and
// of the self-check: is a match on, is the self-check on, are frames being
// run again (a rollback's re-simulation or the self-check's replay phases),
// which port is this player's own, whether this seat hosts, the match's
// simulation tick, the last good basic-block PC a rollback kept (a resume
// point when the machine's own PC is unusable), whether the CD-ROM's bisect
// log is open; and what they hand it: the link pump, the null-PC recovery,
// the local view's reset when a render pass ends. The session answers; the
// host hands its functions over once at start-up. Before that (and in a
// link without the session) there is no match: every reader says 0 (the
// local port -1) and the steps do nothing.
#pragma once
#include <cstdint>

struct CPUState;

struct PsxMatchQueries {
  int (*active)();
  int (*resimulating)();
  int (*selfcheck_resim)();
  void (*local_view_clear)();
  int (*local_port)();
  int (*is_host)();
  uint32_t (*sim_tick)();
  uint32_t (*sticky_pc)();
  int (*selfcheck_enabled)();
  int (*cd_bisect_active)();
  void (*pump)();
  int (*recover_null_pc)(CPUState* cpu, uint32_t* pc_out);
};

extern PsxMatchQueries g_psx_match;

// Copies the table (null entries answer 0); null clears it.
void psx_match_set(const PsxMatchQueries* queries);

inline int psx_match_active() { return g_psx_match.active && g_psx_match.active() ? 1 : 0; }
inline int psx_match_resimulating() { return g_psx_match.resimulating && g_psx_match.resimulating() ? 1 : 0; }
inline int psx_match_selfcheck_resim() {
  return g_psx_match.selfcheck_resim && g_psx_match.selfcheck_resim() ? 1 : 0;
}
inline void psx_match_local_view_clear() {
  if (g_psx_match.local_view_clear) g_psx_match.local_view_clear();
}
inline int psx_match_local_port() { return g_psx_match.local_port ? g_psx_match.local_port() : -1; }
inline int psx_match_is_host() { return g_psx_match.is_host && g_psx_match.is_host() ? 1 : 0; }
inline uint32_t psx_match_sim_tick() { return g_psx_match.sim_tick ? g_psx_match.sim_tick() : 0; }
inline uint32_t psx_match_sticky_pc() { return g_psx_match.sticky_pc ? g_psx_match.sticky_pc() : 0; }
inline int psx_match_selfcheck_enabled() {
  return g_psx_match.selfcheck_enabled && g_psx_match.selfcheck_enabled() ? 1 : 0;
}
// A match or the self-check: either runs frames that must replay exactly.
inline int psx_match_or_selfcheck() { return psx_match_active() || psx_match_selfcheck_enabled(); }
inline int psx_match_cd_bisect_active() {
  return g_psx_match.cd_bisect_active && g_psx_match.cd_bisect_active() ? 1 : 0;
}
// Keeps the match's link alive from inside long guest stretches; the session
// returns at once when no match runs.
inline void psx_match_pump() {
  if (g_psx_match.pump) g_psx_match.pump();
}
// A thread that ran out to PC 0 while a loaded state resumes asks the
// match for a safe PC to go on from: 1 and *pc_out when it has one.
inline int psx_match_recover_null_pc(CPUState* cpu, uint32_t* pc_out) {
  return g_psx_match.recover_null_pc ? g_psx_match.recover_null_pc(cpu, pc_out) : 0;
}
