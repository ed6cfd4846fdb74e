// The resume address of a snapshot (see state_resume_pick.h).
#include "state/state_resume_pick.h"

#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_match.h"

namespace {

bool same_pc(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

bool candidate_ok(uint32_t pc) {
  return pc && pc != 0x80000000u && !(pc & 3u) && pc != 0x80000080u && pc != 0xBFC00180u && psx_is_dispatchable(pc);
}

}  // namespace

StateResumeCandidates state_resume_candidates(const CPUState* cpu, uint32_t hint) {
  StateResumeCandidates c{};
  c.site = psx_irq_resume_context_snapshot_site();
  c.latched = c.site ? psx_irq_resume_context_snapshot_pc() : 0;
  c.hint = hint;
  c.cpu = cpu ? cpu->pc : 0;
  c.compiled = psx_compiled_irq_resume_pc();
  c.last = psx_last_irq_check_pc();
  c.sticky = psx_match_sticky_pc();
  c.ra = cpu ? cpu->gpr[31] : 0;
  return c;
}

uint32_t state_resume_first(const StateResumeCandidates& c) {
  const uint32_t order[] = {c.latched, c.hint, c.cpu, c.compiled, c.last, c.sticky, c.ra};
  for (uint32_t pc : order)
    if (candidate_ok(pc)) return pc;
  return 0;
}

// Where the check's PC says nothing (quiet checks pass 0), the CPU record's
// own resume PC or the interpreter's latch, which the safety check vouches
// for, tells where the guest goes on.
bool state_resume_usable(const StateResumeCandidates& c, uint32_t pc) {
  if (!pc) return false;
  const bool vouched = c.hint != 0 || (c.cpu && same_pc(pc, c.cpu)) || (c.site && same_pc(pc, c.latched));
  return vouched && psx_irq_resume_context_snapshot_safe_at(pc);
}
