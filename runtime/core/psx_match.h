// What the machine and the layers under netplay ask of a running match: is a
// match on, are its frames being run again (a rollback's re-simulation or
// the self-check's replay phases), the local view's reset when a render
// pass ends, which port is this player's own, whether this seat hosts, the
// match's simulation tick and the last good basic-block PC a rollback kept
// (a resume point when the machine's own PC is unusable). The session
// answers; the host hands its functions over once at start-up. Before that
// (and in a link without the session) there is no match: every reader says
// 0 (the local port -1) and the reset does nothing.
#pragma once
#include <cstdint>

struct PsxMatchQueries {
  int (*active)();
  int (*resimulating)();
  int (*selfcheck_resim)();
  void (*local_view_clear)();
  int (*local_port)();
  int (*is_host)();
  uint32_t (*sim_tick)();
  uint32_t (*sticky_pc)();
};

extern PsxMatchQueries g_psx_match;

// Copies the table (null entries answer 0); null clears it.
void psx_match_set(const PsxMatchQueries* queries);

inline int psx_match_active() { return g_psx_match.active && g_psx_match.active() ? 1 : 0; }
inline int psx_match_resimulating() { return g_psx_match.resimulating && g_psx_match.resimulating() ? 1 : 0; }
inline int psx_match_selfcheck_resim() {
  return g_psx_match.selfcheck_resim && g_psx_match.selfcheck_resim() ? 1 : 0;
}
// -1 without a match.
inline int psx_match_local_port() { return g_psx_match.local_port ? g_psx_match.local_port() : -1; }
inline void psx_match_local_view_clear() {
  if (g_psx_match.local_view_clear) g_psx_match.local_view_clear();
}
inline int psx_match_is_host() { return g_psx_match.is_host && g_psx_match.is_host() ? 1 : 0; }
inline uint32_t psx_match_sim_tick() { return g_psx_match.sim_tick ? g_psx_match.sim_tick() : 0; }
inline uint32_t psx_match_sticky_pc() { return g_psx_match.sticky_pc ? g_psx_match.sticky_pc() : 0; }
