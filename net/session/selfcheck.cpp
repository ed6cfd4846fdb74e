// The determinism self-check (see selfcheck.h).
//
// A window: at its start overlay loading freezes and the check arms (phase
// 2); the next safe-point poll with a usable resume PC snapshots the
// machine uncompressed, memory cards included (phase 3); each of the next `span` host frames
// records the frame's pads and digests; then the snapshot is loaded after
// the frame's presentation (phase 4) and the span re-simulated with the
// recorded pads (phase 5): `prime` warm-up passes, then counted pass 1
// (against the live recording: drift), pass 2 (against pass 1: cold
// mismatches) and pass 3 (against pass 2: mismatches, the verdict). The
// window then reports and the next starts `interval` frames later.
//
// A load resumes the guest at the snapshot's PC through the scheduler's
// landing point, discarding every host frame above it. The path from the
// poll or the flush to that jump therefore keeps plain data only: no object
// with a destructor, no lock, no file.
#include "net/session/selfcheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/overlay_loader.h"
#include "diag/psx_diag.h"
#include "platform/plat_process.h"
#include "state/netplay_digest.h"
#include "net/session/rollback.h"
#include "net/session/session_neighbours.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/memory.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/input/input_upper.h"
#include "runtime/input/sio.h"
#include "state/boot_state.h"
#include "state/savestate.h"

namespace {

enum : uint32_t {
  PHASE_OFF = 0,
  PHASE_IDLE = 1,
  PHASE_ARMED_SAVE = 2,
  PHASE_RECORDING = 3,
  PHASE_ARMED_LOAD = 4,
  PHASE_REPLAYING = 5,
};
enum : uint32_t { kMaxSpan = 120, kPorts = 8, kFirstWindow = 900, kArmFrames = 10, kParts = 14 };

struct Settings {
  uint32_t interval = 600, span = 32, prime = 1, mash_rate = 75, mash_seed = 12648430;
  int fault = 0, mash = 0;
};

// What one frame of the span leaves behind.
struct FrameRecord {
  PsxNetPad pads[kPorts];
  NetplayCoreDigestParts core;
  uint32_t av, aux, cd, spad, dma;
  uint32_t sio[5];
};

// Beside a frame record of the previous pass (and the post-load record).
struct MachineNote {
  uint32_t gpr[32];
  uint64_t cycles;
  uint32_t csv;  // cycles since vblank
  uint32_t pc;
  uint64_t host_frame;
};

struct Comparison {
  int count;
  char names[96];
};

const char* const kPartNames[kParts] = {"cpu", "clk", "tim", "ram", "dirty", "av", "aux",
                                        "cd",  "spad", "dma", "sioR", "sioP", "sioM", "sioT"};

// Buttons the mash generator presses (console bits): the directions, the
// four face buttons, L1, R1, L2, R2.
const uint16_t sc_mash_bits[12] = {16, 64, 128, 32, 4096, 8192, 16384, 32768, 1024, 2048, 256, 512};
constexpr uint16_t kStartButton = 8;

Settings s_set;
uint32_t s_phase = PHASE_OFF;
// The pad sampler asks the check about the pads only while it is on.
void set_phase(uint32_t phase) {
  s_phase = phase;
  pad_watch_set(PAD_WATCH_SELFCHECK, phase != PHASE_OFF);
}
bool s_off_for_run = false;  // a netplay session turned the check off

CPUState* s_cpu = nullptr;
uint32_t s_bios = 0, s_entry = 0;

uint32_t s_window = 0, s_boundary = 0, s_next_window = kFirstWindow, s_deadline = 0;
uint32_t s_snap_boundary = 0;
uint8_t* s_blob = nullptr;  // the window's snapshot: null, or s_blob_buf
size_t s_blob_len = 0;
// The snapshot's storage, kept across windows (a fresh 12 MiB writer buffer
// per window costs more in page faults than the state takes to write).
uint8_t* s_blob_buf = nullptr;
size_t s_blob_cap = 0;
// A RAM reader opened as the storage first took a snapshot and taken at
// every snapshot and load: the pages written since the last, the only ones
// in which RAM can differ from the storage's state, so a load compares and
// the next snapshot copies only those (-1: none, every page).
int s_ram_reader = -1;
uint32_t s_snap_csv = 0;
uint64_t s_snap_host_frame = 0;

uint32_t s_pass = 0, s_replay_index = 0, s_warm_left = 0;
bool s_warmup = false, s_load_after_present = false;

PsxNetPad s_staged[kPorts];
// The pads last put on the ports, and those on them when the snapshot was
// taken: a snapshot does not carry the host's pad words, so a load puts
// these back for the rest of the snapshot's frame.
PsxNetPad s_on_ports[kPorts], s_snap_pads[kPorts];
FrameRecord s_rec[kMaxSpan];   // the live recording
FrameRecord s_prev[kMaxSpan];  // the previous pass
MachineNote s_prev_note[kMaxSpan];
FrameRecord s_post_load;
MachineNote s_post_load_note;

// This window's results, and the run's.
uint32_t s_drift = 0, s_drift_first = 0, s_cold = 0, s_cold_first = 0, s_mismatched = 0, s_mismatch_first = 0;
char s_drift_parts[96] = "";
uint32_t s_windows_passed = 0, s_windows_failed = 0, s_mash_edges = 0;

uint32_t s_mash_state = 1;
uint16_t s_mash_word = 0xFFFF;
uint32_t s_mash_hold = 0;
int64_t s_mash_boundary = -1;

// ---- settings -------------------------------------------------------------------------

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] && v[0] != '0';
}

Settings read_settings() {
  Settings s;
  s.interval = uint32_t(psx_env_int("PSX_RB_SELFCHECK_INTERVAL", 600, 120, 1000000, PSX_ENV_CLAMP));
  s.span = uint32_t(psx_env_int("PSX_RB_SELFCHECK_SPAN", 32, 4, kMaxSpan, PSX_ENV_CLAMP));
  s.fault = psx_env_int("PSX_RB_SELFCHECK_FAULT", 0, INT32_MIN, INT32_MAX, PSX_ENV_CLAMP) != 0;
  s.prime = uint32_t(psx_env_int("PSX_RB_SELFCHECK_PRIME", 1, 0, 4, PSX_ENV_CLAMP));
  s.mash = psx_env_int("PSX_RB_SELFCHECK_MASH", 0, INT32_MIN, INT32_MAX, PSX_ENV_CLAMP) != 0;
  s.mash_rate = uint32_t(psx_env_int("PSX_RB_SELFCHECK_MASH_RATE", 75, 1, 100, PSX_ENV_CLAMP));
  s.mash_seed = uint32_t(psx_env_int("PSX_RB_SELFCHECK_MASH_SEED", 12648430, 0, UINT32_MAX, PSX_ENV_CLAMP));
  if (s.mash_seed == 0) s.mash_seed = 1;
  return s;
}

// ---- records ----------------------------------------------------------------------------

void take_record(FrameRecord* r) {
  std::memcpy(r->pads, s_staged, sizeof s_staged);
  // The resume PC of a CPU record between host frames says nothing about
  // the machine; it is left out.
  r->core = {};
  if (s_cpu) {
    CPUState copy = *s_cpu;
    copy.pc = 0;
    netplay_core_digest_parts(&copy, &r->core);
  }
  r->av = netplay_av_digest();
  r->aux = netplay_aux_digest();
  r->cd = netplay_cdrom_digest();
  r->spad = netplay_spad_digest();
  r->dma = netplay_dma_digest();
  netplay_sio_digest_parts(r->sio);
}

void take_note(MachineNote* n) {
  *n = {};
  if (s_cpu) {
    std::memcpy(n->gpr, s_cpu->gpr, sizeof n->gpr);
    n->pc = s_cpu->pc;
  }
  n->cycles = psx_cycle_count;
  n->csv = interrupts_get_cycles_since_vblank();
  n->host_frame = s_frame_count;
}

// The compared parts in their order; the mod word, the combined core word
// and the fifth serial section are not compared.
void part_values(const FrameRecord& r, uint32_t out[kParts]) {
  const uint32_t v[kParts] = {r.core.cpu, r.core.clk, r.core.tim, r.core.ram, r.core.dirty, r.av,     r.aux,
                              r.cd,       r.spad,     r.dma,      r.sio[0],   r.sio[1],     r.sio[2], r.sio[3]};
  std::memcpy(out, v, sizeof v);
}

Comparison compare(const FrameRecord& a, const FrameRecord& b) {
  Comparison c{0, ""};
  uint32_t x[kParts], y[kParts];
  part_values(a, x);
  part_values(b, y);
  size_t used = 0;
  for (uint32_t i = 0; i < kParts; ++i) {
    if (x[i] == y[i]) continue;
    int n = std::snprintf(c.names + used, sizeof c.names - used, "%s%s", c.count ? "," : "", kPartNames[i]);
    if (n > 0) used = used + size_t(n) < sizeof c.names ? used + size_t(n) : sizeof c.names - 1;
    ++c.count;
  }
  return c;
}

void sc_dump_gpr_diff(const uint32_t* prev, const uint32_t* cur, const char* label) {
  char list[320] = "";
  size_t used = 0;
  int n = 0;
  for (int r = 0; r < 32; ++r) {
    if (prev[r] == cur[r]) continue;
    if (n < 12) {
      int w = std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", n ? " " : "", r, prev[r], cur[r]);
      if (w > 0) used += size_t(w);
    }
    ++n;
  }
  std::fprintf(stderr, "kelvane: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)",
               n > 12 ? " ..." : "");
}

// ---- window control -------------------------------------------------------------------

void free_blob() {
  s_blob = nullptr;
  s_blob_len = 0;
}

void close_ram_reader() {
  if (s_ram_reader >= 0) memory_ram_written_close(s_ram_reader);
  s_ram_reader = -1;
}

void release_blob_storage() {
  free_blob();
  close_ram_reader();
  std::free(s_blob_buf);
  s_blob_buf = nullptr;
  s_blob_cap = 0;
}

void clear_staged() { std::memset(s_staged, 0, sizeof s_staged); }

void to_idle_after(uint32_t frames) {
  set_phase(PHASE_IDLE);
  s_next_window = s_boundary + frames;
}

void abort_window(const char* reason) {
  std::fprintf(stderr, "kelvane: selfcheck win#%u aborted (%s)\n", s_window, reason);
  free_blob();
  overlay_loader_set_load_freeze(0);
  s_load_after_present = false;
  s_warmup = false;
  to_idle_after(s_set.interval);
}

void arm_load() {
  set_phase(PHASE_ARMED_LOAD);
  s_load_after_present = true;
  s_deadline = s_boundary + kArmFrames;
}

void reset_results() {
  s_drift = s_drift_first = s_cold = s_cold_first = s_mismatched = s_mismatch_first = 0;
  s_drift_parts[0] = '\0';
}

void report_window() {
  const uint32_t span = s_set.span;
  char drift[160];
  if (s_drift)
    std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, span, s_drift_first,
                  s_drift_parts);
  else
    std::snprintf(drift, sizeof drift, "restore-drift 0/%u", span);
  if (s_mismatched) {
    ++s_windows_failed;
    std::fprintf(stderr,
                 "kelvane: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                 "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                 s_window, s_mismatched, span, s_mismatch_first, s_cold, span, s_cold_first, drift, s_windows_passed,
                 s_windows_failed);
  } else {
    ++s_windows_passed;
    std::fprintf(stderr,
                 "kelvane: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                 "(pass=%u fail=%u)",
                 s_window, span, span, s_cold, span, drift, s_windows_passed, s_windows_failed);
  }
  if (s_set.mash) std::fprintf(stderr, " mash_edges=%u", s_mash_edges);
  std::fputc('\n', stderr);
  overlay_loader_set_load_freeze(0);
  free_blob();
  s_load_after_present = false;
  to_idle_after(s_set.interval);
}

// One replayed frame of a counted pass against what came before it.
void check_replayed_frame(const FrameRecord& cur, uint32_t idx) {
  MachineNote note;
  take_note(&note);
  if (s_pass == 1) {
    const Comparison c = compare(s_rec[idx], cur);
    if (c.count && s_drift++ == 0) {
      s_drift_first = idx;
      std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", c.names);
    }
  } else if (s_pass == 2) {
    const Comparison c = compare(s_prev[idx], cur);
    if (c.count && s_cold++ == 0) {
      s_cold_first = idx;
      std::fprintf(stderr, "kelvane: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window, idx,
                   c.names, s_prev_note[idx].pc, note.pc);
      char label[64];
      std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window, idx);
      sc_dump_gpr_diff(s_prev_note[idx].gpr, note.gpr, label);
      interrupts_log_last_vblank_irqctx(label);
    }
  } else {
    const Comparison c = compare(s_prev[idx], cur);
    if (c.count) {
      const bool first = s_mismatched++ == 0;
      if (first) s_mismatch_first = idx;
      const FrameRecord& p = s_prev[idx];
      const MachineNote& pn = s_prev_note[idx];
      std::fprintf(stderr,
                   "kelvane: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                   "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                   "host_f=%llu raw_pc=%08x/%08x\n",
                   s_window, idx, c.names, p.core.core, cur.core.core, p.core.ram, cur.core.ram, p.core.cpu,
                   cur.core.cpu, p.core.clk, cur.core.clk, p.av, cur.av, p.cd, cur.cd, p.sio[3], cur.sio[3],
                   (unsigned long long)pn.cycles, (unsigned long long)note.cycles,
                   (long long)(int64_t(note.cycles) - int64_t(pn.cycles)), pn.csv, note.csv,
                   (unsigned long long)s_frame_count, pn.pc, note.pc);
      if (first) {
        char label[64];
        std::snprintf(label, sizeof label, "win#%u idx=%u", s_window, idx);
        sc_dump_gpr_diff(pn.gpr, note.gpr, label);
        interrupts_log_last_vblank_irqctx(label);
      }
    }
  }
  s_prev[idx] = cur;
  s_prev_note[idx] = note;
}

void replay_frame() {
  const uint32_t idx = s_replay_index;
  for (int port = 0; port < 4; ++port)
    if (s_rec[idx].pads[port].valid) psx_pad_apply_to_sio(port, &s_rec[idx].pads[port]);
  // A warm-up pass only brings the machine's ambient state in: its frames
  // are compared with nothing, so they take no records (the digests of the
  // next record cover what they wrote).
  if (!s_warmup) {
    FrameRecord cur;
    take_record(&cur);
    check_replayed_frame(cur, idx);
  }
  if (++s_replay_index < s_set.span) return;

  if (s_warmup) {
    if (--s_warm_left > 0) {
      std::fprintf(stderr, "kelvane: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window, s_warm_left);
    } else {
      std::fprintf(stderr, "kelvane: selfcheck win#%u ambient-prime done — starting counted resims\n", s_window);
      s_warmup = false;
      s_pass = 0;
    }
    arm_load();
    return;
  }
  if (s_pass == 1 && s_set.fault) {
    // A fault the check must find: pass 2 then differs from pass 1 there.
    s_prev[s_set.span / 2].core.ram ^= 1u;
    std::fprintf(stderr, "kelvane: selfcheck win#%u fault injected idx=%u\n", s_window, s_set.span / 2);
  }
  if (s_pass < 3)
    arm_load();
  else
    report_window();
}

void start_window() {
  ++s_window;
  clear_staged();
  overlay_loader_set_load_freeze(1);
  set_phase(PHASE_ARMED_SAVE);
  s_deadline = s_boundary + kArmFrames;
  // The snapshot is due now, also in code that checks rarely.
  psx_irq_polls_soon();
}

// ---- snapshots and loads ----------------------------------------------------------------

bool same_pc(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// Where a snapshot may resume: dispatchable, word-aligned, no exception
// vector, and in the BIOS ROM or in RAM above the kernel's first page.
bool resume_pc_usable(uint32_t pc) {
  if (!psx_is_dispatchable(pc) || (pc & 3u)) return false;
  if (pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
  if (pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu) return true;
  const uint32_t phys = pc & 0x1FFFFFFFu;
  return (phys & 0x1FFFF000u) != 0 && phys < g_psx_ram_size;
}

// The resume PC for a snapshot at this poll: the first usable candidate that
// the machine vouches for (the poll's own PC, the CPU record's, or the
// interpreter's latch while it delivers) and at which a snapshot is safe
// now. A return address or an old check's PC alone would resume the guest
// at a point that does not hold its continuation. 0: wait for another poll.
uint32_t pick_resume_pc(const CPUState* cpu, uint32_t hint) {
  const int site = psx_irq_resume_context_snapshot_site();
  const uint32_t latch = site ? psx_irq_resume_context_snapshot_pc() : 0;
  const uint32_t candidates[] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31], cpu->pc};
  for (uint32_t pc : candidates) {
    if (!resume_pc_usable(pc)) continue;
    const bool vouched = (hint && same_pc(pc, hint)) || same_pc(pc, cpu->pc) || (latch && same_pc(pc, latch));
    if (vouched && psx_irq_resume_context_snapshot_safe_at(pc)) return pc;
  }
  return 0;
}

// Where the machine can differ from the storage's state: what was written
// since the last snapshot or load (each part null when not known).
BootStateSince take_since(uint64_t written[PSX_RAM_WRITTEN_WORDS], uint16_t bands[512],
                          uint64_t blocks[SPU_RAM_WRITTEN_WORDS]) {
  if (s_ram_reader >= 0) memory_ram_written_take(s_ram_reader, written);
  const bool vram_known = gr_vram_since_take(bands) != 0;
  netplay_spu_ram_since_take(blocks);
  return BootStateSince{s_ram_reader >= 0 ? written : nullptr, vram_known ? bands : nullptr, blocks};
}

void take_snapshot(CPUState* cpu, uint32_t hint) {
  const uint32_t pc = pick_resume_pc(cpu, hint);
  if (!pc) return;
  CPUState copy = *cpu;
  copy.pc = pc;
  free_blob();
  size_t size = 0;
  uint64_t written[PSX_RAM_WRITTEN_WORDS] = {};
  uint16_t bands[512];
  uint64_t blocks[SPU_RAM_WRITTEN_WORDS];
  const BootStateSince since = take_since(written, bands, blocks);
  if (!s_blob_buf || !boot_state_save_raw_into_since(&copy, s_bios, s_entry, s_blob_buf, s_blob_cap, &size, &since)) {
    // The first snapshot, or one that outgrew the storage.
    close_ram_reader();
    uint8_t* data = nullptr;
    if (!boot_state_save_buffer_raw(&copy, s_bios, s_entry, &data, &size)) return abort_window("snap save failed");
    if (!netplay_snap_append_cards(&data, &size)) {
      std::free(data);
      return abort_window("snap save failed");
    }
    // The writer's buffer starts at 12 MiB; the storage keeps only the state.
    if (void* fitted = std::realloc(data, size)) data = static_cast<uint8_t*>(fitted);
    std::free(s_blob_buf);
    s_blob_buf = data;
  } else if (!netplay_snap_append_cards(&s_blob_buf, &size)) {
    return abort_window("snap save failed");
  }
  // The cards ride in the blob as they do in a match's snapshots: the guest
  // writes them like any device, and a replay must find them as the window
  // began.
  s_blob_cap = plat_process_heap_block_size(s_blob_buf);
  if (s_ram_reader < 0) s_ram_reader = memory_ram_written_open();
  s_blob = s_blob_buf;
  s_blob_len = size;
  s_snap_boundary = s_boundary;
  s_snap_csv = interrupts_get_cycles_since_vblank();
  s_snap_host_frame = s_frame_count;
  std::memcpy(s_snap_pads, s_on_ports, sizeof s_snap_pads);
  set_phase(PHASE_RECORDING);
  std::fprintf(stderr, "kelvane: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
               s_window, s_snap_boundary, pc, s_blob_len, s_set.span, s_snap_csv,
               (unsigned long long)s_snap_host_frame, pc != hint ? " (picked)" : "");
}

void log_ambient(const char* via) {
  PsxKernelBlessStats kb{};
  psx_kernel_bless_stats(&kb);
  uint64_t irqctx = 0;
  interrupts_irqctx_ring(&irqctx);
  std::fprintf(stderr,
               "kelvane: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
               "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
               "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
               s_window, s_warmup ? 0 : int(s_pass + 1), via, psx_irq_resume_context_snapshot_pc(),
               psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(), (unsigned long long)psx_last_irq_check_cycle(),
               (unsigned long long)psx_interrupt_total_checks(), psx_interrupt_fast_maintenance(),
               g_dirty_ram_code_gen, (unsigned long long)g_guest_store_count, (unsigned long long)irqctx,
               g_ls_suppress_record, g_ls_mode, g_idle_skip_enabled, overlay_loader_registered_count(),
               unsigned(dirty_ram_text_diverged_pages()), (unsigned long long)kb.blessed,
               (unsigned long long)kb.mismatched);
}

void log_post_load(const FrameRecord& now, const MachineNote& note) {
  const int ovl = overlay_loader_registered_count(), freeze = overlay_loader_load_frozen();
  if (s_pass == 1) {
    std::fprintf(stderr,
                 "kelvane: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x "
                 "clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                 s_window, note.pc, s_set.span, now.core.core, now.core.ram, now.core.cpu, now.core.clk,
                 (unsigned long long)note.cycles, (unsigned long long)note.host_frame, ovl, freeze);
    return;
  }
  const FrameRecord& was = s_post_load;
  const MachineNote& wn = s_post_load_note;
  const Comparison c = compare(was, now);
  std::fprintf(stderr,
               "kelvane: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
               "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
               s_window, int(s_pass), note.pc, s_set.span, c.count ? "MISMATCH" : "MATCH", c.count ? c.names : "-",
               was.core.core, now.core.core, was.core.ram, now.core.ram, was.core.cpu, now.core.cpu, was.core.clk,
               now.core.clk, (unsigned long long)wn.cycles, (unsigned long long)note.cycles,
               (unsigned long long)wn.host_frame, (unsigned long long)note.host_frame, ovl, freeze);
  const bool regs_differ = std::memcmp(wn.gpr, note.gpr, sizeof note.gpr) != 0;
  if (c.count || regs_differ) {
    char label[48];
    std::snprintf(label, sizeof label, c.count ? "win#%u post_load" : "win#%u post_load_gpr", s_window);
    sc_dump_gpr_diff(wn.gpr, note.gpr, label);
  }
  if (wn.pc != note.pc)
    std::fprintf(stderr, "kelvane: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window, wn.pc, note.pc);
}

// Loads the window's snapshot and resumes the guest there: no return, but
// on a failed load (the window is aborted and the guest runs on).
void load_snapshot(const char* via) {
  s_load_after_present = false;
  log_ambient(via);
  uint64_t written[PSX_RAM_WRITTEN_WORDS] = {};
  uint16_t bands[512];
  uint64_t blocks[SPU_RAM_WRITTEN_WORDS];
  const BootStateSince since = take_since(written, bands, blocks);
  if (!netplay_snap_blob_load_since(s_blob, s_blob_len, s_cpu, s_bios, s_entry, &since))
    return abort_window("snap load failed");
  // The pages the load wrote hold the snapshot's bytes again.
  if (s_ram_reader >= 0) memory_ram_written_take(s_ram_reader, written);
  psx_cycles_resync_after_restore(s_cpu);
  interrupts_resync_after_restore();
  interrupts_set_cycles_since_vblank(s_snap_csv);
  __atomic_store_n(&s_frame_count, s_snap_host_frame, __ATOMIC_RELAXED);
  overlay_loader_clear_lazy_miss();
  spu_cd_audio_reset();
  for (int port = 0; port < 4; ++port)
    if (s_snap_pads[port].valid) psx_pad_apply_to_sio(port, &s_snap_pads[port]);
  session_host_on_rb_snap_loaded();
  gpu_vblank_release_present_flush_guard();
  gpu_vblank_clear_deferred_present();
  s_replay_index = 0;
  if (s_warmup) {
    set_phase(PHASE_REPLAYING);
    std::fprintf(stderr, "kelvane: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window,
                 s_cpu->pc, s_set.span, via);
  } else {
    if (s_pass == 0) reset_results();
    ++s_pass;
    set_phase(PHASE_REPLAYING);
    FrameRecord now;
    MachineNote note;
    take_record(&now);
    take_note(&note);
    log_post_load(now, note);
    if (s_pass == 1) {
      s_post_load = now;
      s_post_load_note = note;
    }
  }
  psx_scheduler_resume_at(s_cpu->pc);
}

// ---- the mash generator -------------------------------------------------------------------

uint32_t mash_step() {
  uint32_t x = s_mash_state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  if (x == 0) x = 0xA5A5A5A5u;
  s_mash_state = x;
  return x;
}

void mash_draw() {
  const uint16_t before = s_mash_word;
  if (mash_step() % 100 < s_set.mash_rate) {
    const uint32_t buttons = mash_step() % 3 + 1;
    uint16_t held = 0;
    for (uint32_t i = 0; i < buttons; ++i) held |= sc_mash_bits[mash_step() % 12];
    if (mash_step() % 100 < 8) held |= kStartButton;
    s_mash_word = uint16_t(~held);
    s_mash_hold = mash_step() % 3 + 1;
  } else {
    s_mash_word = 0xFFFF;
    s_mash_hold = mash_step() % 3;
  }
  if (s_mash_word != before) ++s_mash_edges;
}

}  // namespace

// ---- entry points --------------------------------------------------------------------------

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_word, uint32_t entry_word) {
  psx_selfcheck_shutdown();
  if (!env_on("PSX_RB_SELFCHECK") || s_off_for_run) return;
  if (!psx_hle_scheduler_enabled()) {
    std::fputs("kelvane: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n", stderr);
    return;
  }
  s_cpu = cpu;
  s_bios = bios_word;
  s_entry = entry_word;
  s_set = read_settings();
  s_mash_state = s_set.mash_seed;
  s_mash_word = 0xFFFF;
  s_mash_hold = 0;
  s_mash_boundary = -1;
  s_mash_edges = 0;
  s_window = s_boundary = 0;
  s_pass = s_replay_index = s_warm_left = 0;
  s_warmup = s_load_after_present = false;
  s_windows_passed = s_windows_failed = 0;
  reset_results();
  clear_staged();
  std::memset(s_on_ports, 0, sizeof s_on_ports);
  std::memset(s_snap_pads, 0, sizeof s_snap_pads);
  set_phase(PHASE_IDLE);
  s_next_window = kFirstWindow;
  if (g_idle_skip_enabled > 0) {
    g_idle_skip_enabled = 0;
    std::fputs("kelvane: selfcheck — idle_skip forced off\n", stderr);
  }
  std::fprintf(stderr, "kelvane: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
               s_set.interval, s_set.span, s_set.fault, s_set.prime, s_set.mash, s_set.mash_rate, s_set.mash_seed);
}

void psx_selfcheck_shutdown() {
  if (s_phase >= PHASE_ARMED_SAVE) overlay_loader_set_load_freeze(0);
  release_blob_storage();
  set_phase(PHASE_OFF);
  s_cpu = nullptr;
}

int psx_selfcheck_enabled() { return s_phase != PHASE_OFF; }
int psx_selfcheck_defer_present() { return s_phase >= PHASE_ARMED_SAVE; }
int psx_selfcheck_resim_active() { return s_phase >= PHASE_RECORDING; }
int psx_selfcheck_input_locked() { return s_phase >= PHASE_RECORDING; }
int psx_selfcheck_replay_input() { return s_phase == PHASE_ARMED_LOAD || s_phase == PHASE_REPLAYING; }

void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3,
                            uint8_t type) {
  if (s_phase == PHASE_OFF || port < 0 || port >= int(kPorts)) return;
  s_on_ports[port] = PsxNetPad{buttons, a0, a1, a2, a3, type, 1};
  if (s_phase == PHASE_ARMED_SAVE || s_phase == PHASE_RECORDING) s_staged[port] = s_on_ports[port];
}

int psx_selfcheck_mash_override(uint16_t* word) {
  if (!s_set.mash || s_phase < PHASE_IDLE || s_phase > PHASE_RECORDING || !word) return 0;
  if (s_mash_boundary != int64_t(s_boundary)) {
    s_mash_boundary = s_boundary;
    if (s_mash_hold > 0)
      --s_mash_hold;
    else
      mash_draw();
  }
  *word = s_mash_word;
  return 1;
}

void psx_selfcheck_poll(CPUState* cpu, uint32_t pc) {
  if (s_phase != PHASE_ARMED_SAVE && s_phase != PHASE_ARMED_LOAD) return;
  if (!cpu || psx_netplay_active()) return;
  if (s_phase == PHASE_ARMED_SAVE) return take_snapshot(cpu, pc);
  if (s_load_after_present) return;
  if (!s_blob) return abort_window("no snap blob");
  load_snapshot("poll");
}

void psx_selfcheck_finish_frame(int skip) {
  if (s_phase == PHASE_OFF) return;
  if (psx_netplay_active()) {
    std::fputs("kelvane: selfcheck off (netplay active)\n", stderr);
    overlay_loader_set_load_freeze(0);
    release_blob_storage();
    set_phase(PHASE_OFF);
    s_off_for_run = true;
    return;
  }
  if (s_phase == PHASE_REPLAYING) psx_scheduler_top_level_resume_clear();
  ++s_boundary;
  switch (s_phase) {
    case PHASE_IDLE:
      if (int32_t(s_boundary - s_next_window) >= 0 && !skip && fntrace_is_game_started() &&
          !gpu_display_is_depth24() && !savestate_pending())
        start_window();
      break;
    case PHASE_ARMED_SAVE:
      clear_staged();
      if (int32_t(s_boundary - s_deadline) > 0) abort_window("no BB-edge save opportunity");
      else psx_irq_polls_soon();
      break;
    case PHASE_RECORDING: {
      if (savestate_pending()) return abort_window("user savestate during record");
      const uint32_t k = s_boundary - s_snap_boundary;
      if (k >= 1 && k <= s_set.span) take_record(&s_rec[k - 1]);
      clear_staged();
      if (k >= s_set.span) {
        s_pass = 0;
        s_warm_left = s_set.prime;
        s_warmup = s_set.prime != 0;
        arm_load();
      }
      break;
    }
    case PHASE_ARMED_LOAD:
      if (int32_t(s_boundary - s_deadline) > 0) abort_window("no BB-edge load opportunity");
      break;
    case PHASE_REPLAYING:
      if (savestate_pending()) return abort_window("user savestate during replay");
      if (s_replay_index < s_set.span) replay_frame();
      break;
    default: break;
  }
}

void psx_selfcheck_flush_load() {
  if (s_phase != PHASE_ARMED_LOAD || !s_load_after_present || psx_netplay_active()) return;
  if (!s_cpu) return abort_window("load with null cpu");
  if (!s_blob) return abort_window("no snap blob");
  load_snapshot("present");
}

void psx_selfcheck_get_status(PsxSelfcheckStatus* out) {
  if (!out) return;
  *out = PsxSelfcheckStatus{};
  out->phase = s_phase;
  out->window = s_window;
  out->pass = s_pass;
  out->replay_index = s_replay_index;
  out->span = s_set.span;
  out->interval = s_set.interval;
  out->prime = s_set.prime;
  out->mash_rate = s_set.mash_rate;
  out->mash_seed = s_set.mash_seed;
  out->fault = s_set.fault;
  out->mash = s_set.mash;
  out->warmup = s_warmup ? 1 : 0;
  out->windows_passed = s_windows_passed;
  out->windows_failed = s_windows_failed;
  out->mash_edges = s_mash_edges;
  out->drift = s_drift;
  out->cold = s_cold;
  out->mismatched = s_mismatched;
  out->boundary = s_boundary;
  out->next_window = s_next_window;
}
