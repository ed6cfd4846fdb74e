// The debug server's state that runs whether or not the server is started:
// the frame counter, the CPU binding, the markers that translated code
// writes, and the read-watch record (400,000 entries, resident only once
// reads are recorded). The transport is debug_server_io.cpp. Everything here
// runs on the emulation thread.
#include "diag/debug_server/debug_server_state.h"

#include "diag/diag_marks.h"
#include "diag/guest_cycle_profile.h"
#include "platform/plat_memory.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_unusual.h"


static CPUState* s_cpu = nullptr;
static ReadWatchEntry (&s_rec_buf)[READ_WATCH_MAX] =
    plat_mem_table<ReadWatchEntry[READ_WATCH_MAX]>("the read watch's records");
static uint32_t s_rec_count = 0;
static uint32_t s_rec_overflow = 0;
int64_t s_rec_frame = -1;
int s_rec_on_load = -1;
static uint32_t s_rwatch_lo = 0, s_rwatch_hi = 0;

int debug_server_set_cpu(CPUState* cpu) {
  s_cpu = cpu;
  debug_cpu_ptr = cpu;
  guest_cycle_profile_set_ra_source(cpu ? &cpu->gpr[31] : nullptr);
  return guest_cycle_profile_install();
}

uint32_t debug_guest_ra() { return s_cpu ? s_cpu->gpr[31] : 0; }
uint32_t debug_guest_sp() { return s_cpu ? s_cpu->gpr[29] : 0; }

void debug_server_read_watch_arm(uint32_t lo, uint32_t hi, int64_t frame) {
  debug_server_read_watch_range(lo, hi);
  debug_server_read_watch_arm_frame(frame);
}

void debug_server_read_watch_range(uint32_t lo, uint32_t hi) {
  s_rwatch_lo = lo;
  s_rwatch_hi = hi;
  // The memory paths call the recorder only while this is on.
  g_ram_read_watch_active = lo < hi ? 1 : 0;
  psx_unusual_refresh();
}

void debug_server_read_watch_arm_frame(int64_t frame) {
  s_rec_frame = frame;
  s_rec_count = 0;
  s_rec_overflow = 0;
}

void debug_server_trace_ram_read_watch(uint32_t off, uint32_t value) {
  if (off < s_rwatch_lo || off >= s_rwatch_hi || s_rec_frame < 0 || uint64_t(s_rec_frame) != s_frame_count) return;
  if (s_rec_count < READ_WATCH_MAX) s_rec_buf[s_rec_count++] = {4, off, value, 0, 0, psx_get_cycle_count()};
  else ++s_rec_overflow;
}

uint32_t debug_server_read_watch_count() { return s_rec_count; }
uint32_t debug_server_read_watch_overflow() { return s_rec_overflow; }
const ReadWatchEntry* debug_server_read_watch_entry(uint32_t index) {
  return index < s_rec_count ? &s_rec_buf[index] : nullptr;
}

