// The save slots' safe-point worker: savestate_poll, called by every
// interrupt check that reaches the safe-point polls, carries out the
// pending save, then the pending load (see savestate.h).
//
// A save needs a resume address the scheduler can re-enter: the first of
// the interpreter's latched resume PC, the check's PC, the CPU record's, the
// compiled latch, the last check's, the rollback engine's and r31 that is
// dispatchable and no exception vector, and it must be safe to snapshot
// there. Without one the save waits (2,000 ms of host time at most, then it
// fails). A load takes a raw backup of the running machine first, applies
// the state all or nothing, checks the restored resume PC (putting the
// backup back when it is unusable), rebuilds guest time and interrupt
// bookkeeping and resumes the guest there: it does not return.
//
// Kept apart from savestate.cpp so that a program may bring its own poll
// (the save-state tests' machine does) and still use the slot files.
// Log lines number the slots from 1, as the menu shows them.
// Main thread only.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/gpu/gpu_render.h"
#include "state/boot_state.h"
#include "state/boot_state_resume.h"
#include "state/savestate_internal.h"
#include "state/state_resume_pick.h"
#include "runtime/core/psx_match.h"
#include "state/netplay_digest.h"
#include "state/state_frontend.h"
#include "textures/hd_textures.h"

namespace {

constexpr double kSaveDeferMs = 2000.0;

void print_candidates(const char* opening, int slot, const StateResumeCandidates& c, uint32_t pc) {
  std::fprintf(stderr,
               "savestate: %s %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
               "sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
               opening, slot + 1, c.hint, c.cpu, c.compiled, c.last, c.sticky, c.ra,
               psx_irq_resume_context_snapshot_safe_at(pc), c.site);
}

void save_failed(int slot) {
  g_ss.save_failed = 1;
  g_ss.last_save_pc = 0;
  ss_complete(0);
  state_front_notify(0, slot, 0);
}

// The slot's residency block: written beside the state, or removed when
// texture replacement has nothing to keep (an old one would describe some
// other state's uploads).
void save_residency(int slot) {
  char path[SAVESTATE_PATH_MAX];
  if (!ss_slot_file(slot, "hdres", path, sizeof path)) return;
  uint8_t* block = nullptr;
  size_t len = 0;
  if (!gpu_hd_textures_residency_save(&block, &len) || !block || !len) {
    std::free(block);
    ss_remove_file(path);
    return;
  }
  char err[700] = "";
  if (plat_file_replace_atomic(path, block, len, err, sizeof err) != 0) {
    std::fprintf(stderr, "savestate: residency %s\n", err);
    ss_remove_file(path);
  }
  std::free(block);
}

bool same_file(const PlatFileInfo& a, const PlatFileInfo& b) { return a.device == b.device && a.inode == b.inode; }

// 1 when the save is done (saved or failed), 0 while it waits.
int serve_save(CPUState* cpu, uint32_t hint) {
  const int slot = g_ss.save_pending;
  const StateResumeCandidates c = state_resume_candidates(cpu, hint);
  const uint32_t pc = state_resume_first(c);
  if (!state_resume_usable(c, pc)) {
    if (g_ss.save_defer_slot != slot) {
      g_ss.save_defer_slot = slot;
      g_ss.save_defer_t0 = ss_now_ms();
      print_candidates("deferring slot", slot, c, pc);
      return 0;
    }
    if (ss_now_ms() - g_ss.save_defer_t0 < kSaveDeferMs) return 0;
    print_candidates("SAVE FAILED slot", slot, c, pc);
    g_ss.save_pending = g_ss.save_defer_slot = -1;
    save_failed(slot);
    return 1;
  }
  g_ss.save_pending = g_ss.save_defer_slot = -1;
  const double t0 = ss_now_ms();
  if (hint == 0 && psx_env_verbose())
    std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot + 1, pc);
  char path[SAVESTATE_PATH_MAX];
  if (!savestate_slot_path(slot, path, sizeof path)) {
    save_failed(slot);
    return 1;
  }
  ss_make_dir(g_ss.dir);
  ss_remove_stale_temps(slot);
  const PlatFileInfo before = plat_file_info_followed(path);
  const bool had = before.exists;
  CPUState copy = *cpu;
  copy.pc = pc;
  // A state (and its thumbnail) holds the 1x VRAM: a renderer that draws
  // elsewhere brings it current first.
  gr_sync_cpu_vram();
  const int ok = boot_state_save(&copy, g_ss.bios_checksum, g_ss.entry_pc, path);
  char thumb[SAVESTATE_PATH_MAX];
  ss_slot_file(slot, "thumb", thumb, sizeof thumb);
  if (ok) {
    g_ss.last_save_pc = pc;
    g_ss.save_failed = 0;
    // A picture of the state it replaced would be worse than none.
    if (!savestate_capture_thumb(slot)) ss_remove_file(thumb);
    save_residency(slot);
    ss_complete(1);
  } else {
    g_ss.last_save_pc = 0;
    g_ss.save_failed = 1;
    ss_complete(0);
    // Only the folder flush failed: the new state is in place, so the old
    // picture and residency go with the state they described.
    const PlatFileInfo after = plat_file_info_followed(path);
    if (after.exists && (!had || !same_file(before, after))) {
      ss_remove_file(thumb);
      char hdres[SAVESTATE_PATH_MAX];
      if (ss_slot_file(slot, "hdres", hdres, sizeof hdres)) ss_remove_file(hdres);
    }
  }
  g_ss.last_save_ms = ss_now_ms() - t0;
  std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot + 1, pc, path);
  ss_slots_changed();
  state_front_notify(0, slot, ok);
  return 1;
}

int load_trace_on() {
  static int on = -1;
  if (on < 0) {
    const char* v = std::getenv("PSX_NETPLAY_LOAD_TRACE");
    on = v && std::strcmp(v, "1") == 0;
  }
  return on;
}

void load_trace(const char* stage, const char* source, int slot, const CPUState* cpu) {
  if (!load_trace_on()) return;
  NetplayCoreDigestParts d{};
  netplay_core_digest_parts(cpu, &d);
  std::fprintf(stderr,
               "savestate: load_trace gen=%u stage=%s source=%s slot=%d sim=%u pc=%08x core=%08x cpu=%08x clk=%08x "
               "timers=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x\n",
               g_ss.load_trace_generation, stage, source, slot, psx_match_sim_tick(), cpu ? cpu->pc : 0, d.core,
               d.cpu, d.clk, d.tim, d.ram, d.dirty, netplay_av_digest(), netplay_cdrom_digest(),
               netplay_spu_digest(), netplay_mdec_digest(), netplay_aux_digest());
}

// The loader's refusal without the file name in front (the toast names
// the slot).
void note_reject(const char* path) {
  const char* why = boot_state_last_reject();
  const size_t n = path ? std::strlen(path) : 0;
  if (n && std::strncmp(why, path, n) == 0 && why[n] == ':' && why[n + 1] == ' ') why += n + 2;
  std::snprintf(g_ss.last_load_failure, sizeof g_ss.last_load_failure, "%s", why[0] ? why : "not a state");
}

void load_failed(int slot, uint8_t* backup) {
  g_ss.load_failed = 1;
  std::free(backup);
  ss_complete(0);
  state_front_notify(1, slot, 0);
}

[[noreturn]] void resume_loaded(CPUState* cpu, int slot, bool blob, const char* source, double t0, double t_applied) {
  load_trace("after_restore", source, slot, cpu);
  boot_state_resync_after_load(cpu, 1);
  g_ss.load_completed = 1;
  g_ss.last_load_failure[0] = '\0';
  ss_complete(1);
  state_front_loaded();
  char hdres[SAVESTATE_PATH_MAX];
  if (!blob && ss_slot_file(slot, "hdres", hdres, sizeof hdres)) {
    void* block = nullptr;
    size_t len = 0;
    char err[700];
    if (plat_file_read_all(hdres, &block, &len, SAVESTATE_HDRES_MAX_BYTES, err, sizeof err) == 0 && len > 0 &&
        !gpu_hd_textures_residency_load(static_cast<const uint8_t*>(block), len))
      std::fprintf(stderr,
                   "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                   "resume on new uploads\n",
                   slot + 1);
    plat_file_free(block);
  }
  const double t_end = ss_now_ms();
  g_ss.last_load_ms = t_end - t0;
  std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
               slot + 1, cpu->pc, t_applied - t0, t_end - t_applied, t_end - t0, blob ? " [blob]" : "");
  state_front_notify(1, slot, 1);
  load_trace("before_resume", source, slot, cpu);
  boot_state_resume_guest(cpu);
}

void serve_load(CPUState* cpu) {
  g_ss.load_trace_generation++;
  const bool blob = g_ss.load_blob && g_ss.load_blob_len;
  const char* source = blob ? "blob" : "file";
  const int slot = g_ss.load_pending;
  g_ss.load_pending = -1;
  const double t0 = ss_now_ms();
  uint8_t* backup = nullptr;
  size_t backup_len = 0;
  if (!boot_state_save_buffer_raw(cpu, g_ss.bios_checksum, g_ss.entry_pc, &backup, &backup_len)) backup = nullptr;
  load_trace("before_apply", source, slot, cpu);

  int ok = 0;
  if (blob) {
    const size_t len = g_ss.load_blob_len;
    ok = boot_state_load_buffer(g_ss.load_blob, len, g_ss.bios_checksum, g_ss.entry_pc, cpu);
    std::free(g_ss.load_blob);
    g_ss.load_blob = nullptr;
    g_ss.load_blob_len = 0;
    if (!ok) {
      std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", len, g_ss.entry_pc);
      note_reject(nullptr);
    }
  } else {
    char path[SAVESTATE_PATH_MAX];
    if (!savestate_slot_path(slot, path, sizeof path)) {
      std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot + 1);
      std::snprintf(g_ss.last_load_failure, sizeof g_ss.last_load_failure, "no slot file in this scope");
    } else if (!savestate_slot_exists(slot)) {
      std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot + 1, path);
      // Slots are named by disc: another disc's states are not this one's.
      std::snprintf(g_ss.last_load_failure, sizeof g_ss.last_load_failure, "%s",
                    g_ss.identity_token[0] ? "this disc has no state in the slot" : "the slot is empty");
    } else {
      ok = boot_state_load(path, g_ss.bios_checksum, g_ss.entry_pc, cpu);
      if (!ok) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot + 1, path);
        note_reject(path);
      }
    }
  }
  const double t_applied = ss_now_ms();
  if (ok && !boot_state_resume_pc_usable(cpu->pc)) {
    std::fprintf(stderr, "savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)%s\n", slot + 1, cpu->pc,
                 blob ? " [blob]" : "");
    std::snprintf(g_ss.last_load_failure, sizeof g_ss.last_load_failure, "the state cannot resume at pc 0x%08X",
                  cpu->pc);
    if (backup && !boot_state_load_buffer(backup, backup_len, g_ss.bios_checksum, g_ss.entry_pc, cpu))
      std::fprintf(stderr, "savestate: the machine from before the load could not be put back: %s\n",
                   boot_state_last_reject());
    ok = 0;
  }
  if (!ok) {
    load_failed(slot, backup);
    return;
  }
  std::free(backup);
  resume_loaded(cpu, slot, blob, source, t0, t_applied);
}

}  // namespace

void savestate_poll(CPUState* cpu, uint32_t hint) {
  if (g_ss.save_pending < 0 && g_ss.load_pending < 0) return;
  if (g_psx_mod_entry_depth != 0) return;  // the request waits for the next safe point
  if (g_ss.save_pending >= 0 && !serve_save(cpu, hint)) return;
  if (g_ss.load_pending >= 0 && cpu) serve_load(cpu);
}
