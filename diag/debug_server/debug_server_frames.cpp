// The once-per-frame record: the frame history (registers, interrupt and
// serial registers, display rectangle, pad word, snapshot bytes), the
// display ring (debug_display_ring.cpp) and the fingerprint ring.
// The host frame calls it for every presented frame while the server runs.
// Emulation thread only.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "platform/plat_memory.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/sio.h"

// Once per frame, debug_server_record_frame copies the machine's state into a ring indexed by
// frame number modulo its length, passes the same frame to the display ring, and stamps the
// running fingerprint s_fp into a ring of its own. Frame numbers come from s_frame_count, which
// either this code or the host advances. s_history_count stays one past the newest frame and
// bounds what debug_history_get will look up. While the quiet switch is on, the numbering
// continues but nothing is stored.
DebugFrameEntry (&s_frame_history)[DEBUG_HISTORY_FRAMES] =
    plat_mem_table<DebugFrameEntry[DEBUG_HISTORY_FRAMES]>("the frame history", PLAT_TABLE_TRACE);
uint64_t s_history_count = 0;
uint32_t s_snapshot_addrs[DEBUG_SNAPSHOT_SLOTS];
int s_snapshot_active[DEBUG_SNAPSHOT_SLOTS];

constexpr uint64_t kFpSeed = 0x14650FB0739D0383ull;
const DebugFingerprint kFingerprintStart = {kFpSeed, kFpSeed, 0, 0, kFpSeed, 0, kFpSeed, 0, 0};
DebugFingerprint s_fp = kFingerprintStart;
DebugFpEntry s_fp_ring[DEBUG_FP_RING];
uint32_t s_fp_head = 0;
uint64_t s_fp_total = 0;
int s_fp_reset_on_load = 0;

namespace {

int s_fmv_quiet = 0;
int s_fmv_quiet_env = -1;           // PSX_DEBUG_FMV_QUIET, read once
int s_counter_owned = 0;            // the host frame advances s_frame_count itself
int s_populate_asked = 0;           // the trace tables' pages asked for, once a process

// An unset or empty variable counts as on; only a value starting with '0' turns it off.
int env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '0' ? 0 : 1;
}

// Dereferences debug_cpu_ptr unchecked, so the caller tests it first.
void fill_history(uint64_t f, const GpuDisplayInfo& d) {
  const CPUState* cpu = debug_cpu_ptr;
  DebugFrameEntry& e = s_frame_history[f % DEBUG_HISTORY_FRAMES];
  e.frame = uint32_t(f);
  e.verify_pass = -1;
  e.diff_count = 0;
  std::memcpy(e.gpr, cpu->gpr, sizeof e.gpr);
  e.hi = cpu->hi;
  e.lo = cpu->lo;
  e.cop0_sr = cpu->cop0[12];
  e.cop0_cause = cpu->cop0[13];
  e.cop0_epc = cpu->cop0[14];
  e.i_stat = i_stat;
  e.i_mask = i_mask;
  e.disp_x = uint16_t(d.x);
  e.disp_y = uint16_t(d.y);
  e.disp_w = uint16_t(d.width);
  e.disp_h = uint16_t(d.visible);
  e.disp_disabled = d.disabled ? 1 : 0;
  e.pad_buttons = uint16_t(sio_get_pad_buttons());
  e.sio_stat = sio_peek_stat();
  e.sio_ctrl = sio_peek_ctrl();
  e.dispatch_count = 0;
  e.total_dispatches = s_frame_count;
  std::memset(e.last_func, 0, sizeof e.last_func);
  std::memcpy(e.last_func, "(no tracking)", sizeof "(no tracking)");
  for (uint32_t s = 0; s < DEBUG_SNAPSHOT_SLOTS; ++s) {
    const uint32_t a = s_snapshot_addrs[s];
    e.snapshot_addrs[s] = a;
    // Address 0 means an unused slot. Its bytes are zeroed because the ring entry still holds
    // those of an older frame.
    if (s_snapshot_active[s] && a)
      for (uint32_t i = 0; i < DEBUG_SNAPSHOT_BYTES; ++i) e.snapshot_bytes[s][i] = psx_read_byte(a + i);
    else
      std::memset(e.snapshot_bytes[s], 0, DEBUG_SNAPSHOT_BYTES);
  }
}

}  // namespace

const DebugFrameEntry* debug_history_get(uint64_t f) {
  // With a ring of N entries and a count of N + 5, frames 0 to 4 are overwritten and 5 is the
  // oldest.
  const uint64_t oldest = s_history_count > DEBUG_HISTORY_FRAMES ? s_history_count - DEBUG_HISTORY_FRAMES : 0;
  if (f < oldest || f >= s_history_count) return nullptr;
  const DebugFrameEntry& e = s_frame_history[f % DEBUG_HISTORY_FRAMES];
  // Frames passed in quiet mode are counted but never written, so an in-range entry can still hold
  // an older frame; the stored number exposes that.
  return e.frame == uint32_t(f) ? &e : nullptr;
}

void debug_server_frame_counter_owned(int owned) { s_counter_owned = owned ? 1 : 0; }

void debug_server_record_frame() {
  if (s_fmv_quiet) {
    if (!s_counter_owned) __atomic_store_n(&s_frame_count, s_frame_count + 1, __ATOMIC_RELAXED);
    // Both cases give the old counter plus one: here the counter has either just been advanced or
    // is still to be advanced by the host.
    s_history_count = s_frame_count + (s_counter_owned ? 1 : 0);
    return;
  }
  if (!debug_cpu_ptr || !debug_server_storage_ready()) return;
  if (!s_populate_asked) {
    s_populate_asked = 1;
    phase_sampler_ask_populate();
  }
  const uint64_t f = s_frame_count;
  GpuDisplayInfo d;
  std::memset(&d, 0, sizeof d);
  gpu_get_display_info(&d);
  fill_history(f, d);
  debug_display_ring_capture(f, d);
  // Both the host frame and this record adding 1 would double every frame
  // number: while the host counts, the record only follows it.
  if (!s_counter_owned) __atomic_store_n(&s_frame_count, s_frame_count + 1, __ATOMIC_RELAXED);
  const uint64_t next = f + 1;
  s_history_count = next;
  DebugFpEntry& fp = s_fp_ring[s_fp_head];
  // The fingerprint carries the count after the frame: history frame 41 pairs with fingerprint
  // entry 42.
  fp.frame = uint32_t(next);
  fp.fp = s_fp;
  fp.cycles = psx_get_cycle_count();
  ++s_fp_total;
  s_fp_head = (s_fp_head + 1) % DEBUG_FP_RING;
}

int debug_server_set_fmv_quiet(int playing) {
  if (s_fmv_quiet_env < 0) s_fmv_quiet_env = env_on("PSX_DEBUG_FMV_QUIET");
  // The result is the effective state, so a playing movie still returns 0 when the variable
  // disables quiet mode.
  s_fmv_quiet = playing && s_fmv_quiet_env ? 1 : 0;
  return s_fmv_quiet;
}

int debug_server_fmv_quiet() { return s_fmv_quiet ? 1 : 0; }
