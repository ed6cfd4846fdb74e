// The save-state test machine (see state_machine.h).
#include "tests/state/state_machine.h"

#include <cstdio>
#include <cstring>

#include "host/host_boot.h"
#include "host/host_startup.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/psx_irq_quiet.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/stub_interpreter.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/iso_reader.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "state/boot_state.h"
#include "state/boot_state_resume.h"
#include "state/state_frontend.h"

namespace state_machine {
namespace {

// Drives one guest run from a Script and gathers its results there. run() publishes the script in
// h and starts the scheduler; the vblank callback counts frames, drains audio, arms a save and
// ends the run, while harness_poll carries out an armed save or load once the guest is at a PC it
// can resume from. A load does not return to the poll but resumes the guest from the loaded state.
// h is cleared after the run, so a late callback finds no script.
enum class Pending { None, Save, Load };

// The pointers are borrowed from run()'s caller and must stay valid until the scheduler returns.
// Audio is thrown away until collecting is set by a save or a load.
struct Harness {
  CPUState* cpu = nullptr;
  Script* run = nullptr;
  const Script* from = nullptr;
  Pending pending = Pending::None;
  uint32_t vblanks = 0;
  bool collecting = false;
};
Harness h;

void drain_audio() {
  int16_t frames[2048 * 2];
  for (;;) {
    uint32_t n = spu_output_pop(frames, 2048);
    if (!n) break;
    // A frame is two samples, left and right, so n = 3 appends six values.
    if (h.collecting) h.run->audio.insert(h.run->audio.end(), frames, frames + 2 * n);
  }
}

void on_vblank() {
  if (!h.run) return;
  ++h.vblanks;
  drain_audio();
  Script& r = *h.run;
  // This only arms the save, since the guest may not be resumable at this moment. The saved_raw
  // test keeps a script that already holds a state from saving again.
  if (r.save_at_vblank && h.vblanks == r.save_at_vblank && r.saved_raw.empty()) {
    h.pending = Pending::Save;
    poll_soon();
  }
  // The final state is taken at once from the live CPU record, without waiting for a safe point.
  if (r.end_at_vblank && h.vblanks == r.end_at_vblank) {
    uint8_t* data = nullptr;
    size_t size = 0;
    if (boot_state_save_buffer_raw(h.cpu, kBios, kEntry, &data, &size)) r.final_state.assign(data, data + size);
    std::free(data);
    r.final_cycle = psx_get_cycle_count();
    psx_request_return_to_lobby();
  }
  if (r.each_vblank) r.each_vblank(h.vblanks, r.context);
}

// A state can be resumed only if the PC is a usable entry, the interrupt context may be captured
// there and no exception is being handled.
bool safe_at(uint32_t pc) {
  return boot_state_resume_pc_usable(pc) && psx_irq_resume_context_snapshot_safe_at(pc) && !psx_get_in_exception();
}

void save_here(CPUState* cpu, uint32_t pc) {
  Script& r = *h.run;
  // The resume PC goes into a copy, so the running guest's own record stays untouched. The raw,
  // compressed and file forms are all made from this copy.
  CPUState copy = *cpu;
  copy.pc = pc;
  uint8_t* data = nullptr;
  size_t size = 0;
  if (boot_state_save_buffer_raw(&copy, kBios, kEntry, &data, &size)) r.saved_raw.assign(data, data + size);
  std::free(data);
  if (boot_state_save_buffer(&copy, kBios, kEntry, &data, &size)) r.saved_compressed.assign(data, data + size);
  std::free(data);
  if (!r.file.empty()) boot_state_save(&copy, kBios, kEntry, r.file.c_str());
  r.saved_vblank = h.vblanks;
  r.done_at_save = ram_word(0xF10);
  r.saved_cycle = psx_get_cycle_count();
  // What the SPU produced up to here belongs to the time before the save.
  h.collecting = false;
  drain_audio();
  h.collecting = true;
  poll_soon();  // a script's poll hook sees the first check after the save
}

[[noreturn]] void load_here(CPUState* cpu) {
  Script& r = *h.run;
  const Script& f = *h.from;
  int ok = 0;
  switch (r.load_form) {
    case Form::RawBuffer: ok = boot_state_load_buffer(f.saved_raw.data(), f.saved_raw.size(), kBios, kEntry, cpu); break;
    case Form::CompressedBuffer:
      ok = boot_state_load_buffer(f.saved_compressed.data(), f.saved_compressed.size(), kBios, kEntry, cpu);
      break;
    case Form::File: ok = boot_state_load(f.file.c_str(), kBios, kEntry, cpu); break;
  }
  if (!ok) {
    std::fprintf(stderr, "state_machine: the load failed: %s\n", boot_state_last_reject());
    psx_request_return_to_lobby();
  }
  r.loaded = true;
  // Counting goes on from the save: with a save at vblank 100 and end_at_vblank 160, the loaded
  // run lasts 60 more vblanks.
  h.vblanks = f.saved_vblank;
  h.collecting = true;
  boot_state_resync_after_load(cpu, r.cdrom_boost ? 1 : 0);
  CdromDebugSnapshot cd;
  // Read after the resync and before the guest resumes, so the numbers show what the load left
  // behind and not later drive activity.
  cdrom_debug_snapshot(&cd);
  r.cd_pending_after_load = cd.pending_active ? cd.pending_cycles : 0;
  r.cd_read_delay_after_load = cd.read_delay;
  state_front_loaded();
  poll_soon();  // as after the save
  boot_state_resume_guest(cpu);
}

}  // namespace

void poll_soon() { g_psx_irq_diag.fast_maintenance = PSX_IRQ_MAINTENANCE_MASK; }

void machine_init(CPUState* cpu, const Options& o) {
  // The size request outlives a machine, so it is cleared before the 8 MiB option is applied; both
  // must come before host_machine_init builds the memory.
  psx_ram_reset_size_request();
  if (o.ram_8mb) psx_mod_set_main_ram_8mb(1);
  host_machine_init(cpu, o.disc.empty() ? "/nonexistent/kelvane-no-disc.cue" : o.disc.c_str());
  psx_guest_cycle_scale_reset();
  psx_guest_cycle_scale_set(o.cycle_scale);
  g_interp_break_stop = 1;
  g_interp_break_hit = 0;
}

void machine_release() {
  psx_irq_set_cause_ptr(nullptr);
  memory_set_sr_ptr(nullptr);
}

bool load_program(CPUState* cpu, const std::string& exe, std::string* err) {
  char why[256] = "";
  // The loader reports success as 0, the reverse of this function's bool. err may be null and is
  // written only on failure.
  if (psx_exe_load_file(cpu, exe.c_str(), why, sizeof why) == 0) return true;
  if (err) *err = why;
  return false;
}

bool boot_disc(CPUState* cpu, const std::string& disc, std::string* err) {
  // machine_init put the disc in the drive; the kernel boots it from there.
  char why[512] = "";
  HostBoot hb;
  if (host_boot_disc(cpu, nullptr, nullptr, &hb, why, sizeof why) == 0) return true;
  if (err) *err = disc + ": " + why;
  return false;
}

bool boot_demo(CPUState* cpu, bool ram_8mb, std::string* err) {
  Options o;
  o.ram_8mb = ram_8mb;
  o.disc = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  machine_init(cpu, o);
  return boot_disc(cpu, o.disc, err);
}

// load_at_start takes precedence over save_at_cycle, and needs from to hold the form named by
// load_form.
void run(CPUState* cpu, Script* r, const Script* from) {
  h = Harness{};
  h.cpu = cpu;
  h.run = r;
  h.from = from;
  spu_output_flush();
  gpu_set_vblank_callback(on_vblank);
  if (r->load_at_start) {
    h.pending = Pending::Load;
    poll_soon();
  } else if (r->save_at_cycle) {
    h.pending = Pending::Save;  // taken at the first safe point past the cycle
    poll_soon();
  }
  r->scheduler_result = psx_scheduler_run(cpu);
  // Drops the request that ended this run, so that it does not carry over into the next one.
  psx_clear_return_to_lobby();
  gpu_set_vblank_callback(nullptr);
  h = Harness{};
}

// phys is used directly as an offset into RAM, so it must be a physical address such as 0xF10, not
// 0x80000F10.
uint32_t ram_word(uint32_t phys) {
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + phys, 4);
  return v;
}

// The interrupted code's resume PC: the interpreter's latch while it
// checks, else the PC the check was made at (as the save slots choose).
void harness_poll(CPUState* cpu, uint32_t hint) {
  if (h.run && h.run->each_poll) h.run->each_poll(cpu, h.run->context);
  if (h.pending == Pending::None || !h.run) return;
  const uint32_t pc = psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : hint;
  // With save_at_cycle 1000, a poll at cycle 990 re-arms and one at 1010 may save. A vblank save
  // normally leaves the field at 0 and is never early.
  const bool early = h.pending == Pending::Save && psx_get_cycle_count() < h.run->save_at_cycle;
  if (early || !safe_at(pc)) {
    poll_soon();
    return;
  }
  const Pending p = h.pending;
  // Cleared before acting because load_here does not come back; otherwise the resumed guest's next
  // poll would load again.
  h.pending = Pending::None;
  if (p == Pending::Save) save_here(cpu, pc);
  if (p == Pending::Load) load_here(cpu);
}

}  // namespace state_machine
