// CD-ROM controller: the four byte ports, the command table with its first
// and second answers, interrupt arming and presentation (an interrupt never
// reaches the interrupt controller earlier than 5,000 cycles after it was
// armed, and is raised once per arming), the single queued-command slot, the
// lid, and the read pipeline: the sector timer pacing ReadN/ReadS, the
// eight-slot sector ring feeding the data FIFO (port 2 or DMA channel 3),
// XA-ADPCM into the SPU's CD-audio ring, CD-DA playback with its reports,
// warm routes and read bursts.
//
// Time is guest cycles from psx_get_cycle_count(); cdrom_advance is called by
// the core's device service with the cycles elapsed since the last call, and
// every deadline is reported through cdrom_cycles_to_irq. The host clock only
// stamps read bursts for diagnostics. Main thread only; no allocation here.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag_host.h"
#include "diag/diag_ring.h"
#include "diag/psx_diag.h"
#include "platform/plat_memory.h"
#include "platform/plat_time.h"
#include "runtime/devices/cdrom_internal.h"
#include "runtime/devices/cdrom_neighbours.h"
#include "runtime/devices/disc_identity.h"
#include "runtime/devices/xa_adpcm.h"

// Port writes collect parameters and start commands; exec_command gives the first answer and books
// a second one, which process_pending sends when its time comes. Every answer goes through
// resp_push and then arm_irq, and there is one interrupt flag: while it stands, new commands wait
// in the queued slot, due second answers wait, and arriving sectors are parked. acknowledge and
// cdrom_advance let the waiting work go on. sector_timer carries a read from the image through the
// ring to the data FIFO. All of them share g_cd.
CdromState g_cd = [] {
  CdromState s{};
  s.irq_enable = 0x1F;
  s.pending_vol[0] = s.pending_vol[3] = 0x80;
  s.decode_vol[0] = s.decode_vol[3] = 0x80;
  // -1 stands for no Setloc yet; Play then takes the seek position instead.
  s.setloc_lba = -1;
  s.disc_speed_divisor = 1;
  s.game_divisor = 1;
  s.instant_max_per_frame = 32;
  s.last_sector_lba = -1;
  s.hold_lba = CDROM_NO_HOLD;
  // 00:01:67 is LBA 75 + 67 - 150 = -8.
  s.read_sec = 1, s.read_sect = 67;  // CDROM_REST_LBA
  s.xa_stream_file = s.xa_stream_channel = s.xa_stream_coding = 0xFF;
  s.timing_pending_seq = -1;
  s.region_letter = 'A';
  return s;
}();
CdromCounters g_cd_count;
// Goes up when the FIFO, the ring or the whole state is rewritten, so whoever kept an earlier
// value can tell that sector data may have changed.
uint64_t g_cd_sector_writes;
CdromTiming g_cd_timing = [] {
  CdromTiming t{};
  t.irq_seq = -1;
  return t;
}();

static CdromState& c = g_cd;

// ---- diagnostics rings ----------------------------------------------------

static CdromTraceEntry (&s_trace)[CDROM_TRACE_SIZE] =
    plat_mem_table<CdromTraceEntry[CDROM_TRACE_SIZE]>("the CD-ROM trace", PLAT_TABLE_TRACE);
static uint64_t s_trace_seq;
static CdromCommandHistoryEntry s_cmd_hist[CDROM_COMMAND_HISTORY_SIZE];
static uint64_t s_cmd_hist_seq;
static CdromSectorHistoryEntry (&s_sec_hist)[CDROM_SECTOR_HISTORY_SIZE] =
    plat_mem_table<CdromSectorHistoryEntry[CDROM_SECTOR_HISTORY_SIZE]>("the CD-ROM sector history");
static uint64_t s_sec_hist_seq;

uint64_t cdrom_now() { return psx_get_cycle_count(); }

// 0 means either that no second answer is booked or that it is already due; the trace tells the
// two apart by pending_active.
static uint32_t pending_cycles_left() {
  if (!c.pending.active) return 0;
  uint64_t now = cdrom_now();
  if (c.pending.due <= now) return 0;
  uint64_t d = c.pending.due - now;
  return d > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(d);
}

static int fifo_unread() { return c.fifo.mark < c.fifo.size ? 1 : 0; }

// Takes a snapshot of the registers at the moment of the call, so its place in a sequence matters:
// 'C' is noted before the command has changed anything.
void cdrom_trace(uint8_t kind, uint32_t value, uint32_t value2, uint8_t extra) {
  if (!diag_server_rings_on()) return;
  CdromTraceEntry& e = s_trace[s_trace_seq % CDROM_TRACE_SIZE];
  e.seq = s_trace_seq++;
  e.value = value;
  e.value2 = value2;
  e.func = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  e.frame = uint32_t(s_frame_count);
  e.istat = i_stat;
  e.kind = kind;
  e.extra = extra;
  e.index_reg = c.index_reg;
  e.stat_reg = c.stat_reg;
  e.irq_enable = c.irq_enable;
  e.irq_flag = c.irq_flag;
  e.param_count = uint8_t(c.param_count);
  e.response_read = uint8_t(c.response_read);
  e.response_count = uint8_t(c.response_count);
  e.fifo_unread = uint8_t(fifo_unread());
  e.request_reg = c.request_reg;
  e.mode_reg = c.mode_reg;
  e.pending_cmd = c.pending.cmd;
  e.pending_active = uint8_t(c.pending.active);
  e.reading = uint8_t(c.reading);
  e.read_cmd = c.read_cmd;
  e.fifo_pos = uint32_t(c.fifo.mark);
  e.fifo_size = uint32_t(c.fifo.size);
  e.pending_cycles = pending_cycles_left();
  e.read_delay = uint32_t(c.read_delay);
}

// For 'C' this runs after the command, so the entry shows the state and the response the command
// left behind. The callers limit count to 16 before the copy into params.
static void history_command(uint8_t kind, uint8_t cmd, const uint8_t* params, int count) {
  CdromCommandHistoryEntry& e = s_cmd_hist[s_cmd_hist_seq % CDROM_COMMAND_HISTORY_SIZE];
  std::memset(&e, 0, sizeof e);
  e.seq = s_cmd_hist_seq++;
  e.cycle = cdrom_now();
  e.frame = uint32_t(s_frame_count);
  e.func = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  e.istat = i_stat;
  e.kind = kind;
  e.cmd = cmd;
  e.param_count = uint8_t(count);
  std::memcpy(e.params, params, size_t(count));
  e.stat_reg = c.stat_reg;
  e.request_reg = c.request_reg;
  e.irq_enable = c.irq_enable;
  e.irq_flag = c.irq_flag;
  e.mode_reg = c.mode_reg;
  e.seek_min = c.seek_min;
  e.seek_sec = c.seek_sec;
  e.seek_sect = c.seek_sect;
  e.read_min = uint8_t(c.read_min);
  e.read_sec = uint8_t(c.read_sec);
  e.read_sect = uint8_t(c.read_sect);
  e.read_cmd = c.read_cmd;
  e.reading = c.reading ? 1 : 0;
  e.pending_cmd = c.pending.cmd;
  e.pending_active = c.pending.active ? 1 : 0;
  e.queued_cmd = c.queued.cmd;
  e.queued_valid = c.queued.valid ? 1 : 0;
  e.response_count = uint8_t(c.response_count);
  std::memcpy(e.response, c.response_fifo, sizeof e.response);
}

// Returns how many entries were ever written. Entry k sits at k % CDROM_TRACE_SIZE, and only the
// newest CDROM_TRACE_SIZE of them still exist.
uint64_t cdrom_debug_get_trace(const CdromTraceEntry** base) {
  if (base) *base = s_trace;
  return s_trace_seq;
}
uint64_t cdrom_debug_get_command_history(const CdromCommandHistoryEntry** base) {
  if (base) *base = s_cmd_hist;
  return s_cmd_hist_seq;
}
uint64_t cdrom_debug_get_sector_history(const CdromSectorHistoryEntry** base) {
  if (base) *base = s_sec_hist;
  return s_sec_hist_seq;
}
// Clears hand the pages back: each boot clears, and a ring stays resident
// only as far as it is written.
void cdrom_debug_clear_trace() {
  diag_host_release(s_trace, sizeof s_trace);
  s_trace_seq = 0;
}
void cdrom_debug_clear_command_history() {
  diag_host_release(s_cmd_hist, sizeof s_cmd_hist);
  s_cmd_hist_seq = 0;
}
void cdrom_debug_clear_sector_history() {
  diag_host_release(s_sec_hist, sizeof s_sec_hist);
  s_sec_hist_seq = 0;
}

// A sequence number can outlive its slot. A record is found only while total - seq is at most
// CDROM_TIMING_SIZE; an overwritten one gives null, and so does -1, the mark for no record.
CdromTimingRecord* cdrom_timing_find(int64_t seq) {
  if (seq < 0 || uint64_t(seq) >= g_cd_timing.total || g_cd_timing.total - uint64_t(seq) > CDROM_TIMING_SIZE)
    return nullptr;
  CdromTimingRecord* r = &g_cd_timing.rec[uint64_t(seq) % CDROM_TIMING_SIZE];
  return r->seq == uint64_t(seq) ? r : nullptr;
}

// ---- environment switches (read once) ---------------------------------------

static int env_flag(const char* name, int& cache) {
  // The cache holds -1 until the first call. A variable that is unset, empty or starts with 0
  // gives 0, and a later change has no effect.
  if (cache < 0) {
    const char* v = std::getenv(name);
    cache = (v && v[0] && v[0] != '0') ? 1 : 0;
  }
  return cache;
}
static int s_env_bisect = -1;
static int s_env_dma_trace = -1;

// ---- small helpers ----------------------------------------------------------

static inline uint8_t bcd(int v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
// 0x45 gives 4 * 10 + 5 = 45. Digits above 9 are not refused here, so Setloc tests its bytes with
// setloc_valid first.
static inline int from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }
// The first 150 frames of the time scale lie before LBA 0: 00:02:00 gives 0 and 00:00:00 gives
// -150.
static inline int32_t msf_to_lba(int m, int s, int f) { return (m * 60 + s) * 75 + f - 150; }
static inline int32_t read_lba() { return msf_to_lba(c.read_min, c.read_sec, c.read_sect); }
static inline int32_t seek_lba() { return msf_to_lba(c.seek_min, c.seek_sec, c.seek_sect); }
static inline int has_disc() { return c.iso && !c.lid.open; }
static void rest_head() { c.read_min = 0, c.read_sec = 1, c.read_sect = 67; }  // CDROM_REST_LBA
// Mode bit 7 selects double speed.
static inline uint32_t sector_time() { return (c.mode_reg & 0x80) ? CDROM_SECTOR_2X : CDROM_SECTOR_1X; }

// Without this, unread bytes of the previous answer would come out ahead of the new one.
static void resp_reset() { c.response_count = c.response_read = 0; }
static void resp_push(uint8_t b) {
  // The response holds 16 bytes; further ones are dropped.
  if (c.response_count < 16) c.response_fifo[c.response_count++] = b;
}

// Divisor 0 is the instant mode: base is ignored and instant_max_per_frame sectors share
// CDROM_FRAME_CYCLES. That rate must be at least 1, which cdrom_set_instant_rate ensures.
// Otherwise 30000 with divisor 4 gives 7500. Neither way goes below 500 cycles.
static int32_t scaled_delay(int32_t base) {
  if (c.disc_speed_divisor == 0) {
    int32_t d = int32_t(CDROM_FRAME_CYCLES) / c.instant_max_per_frame;
    return d < 500 ? 500 : d;
  }
  int32_t d = base / c.disc_speed_divisor;
  return d < 500 ? 500 : d;
}

// An active XA stream keeps the unscaled delay whatever the speed setting.
static int32_t motor_delay() { return c.xa_stream_active ? 30000 : scaled_delay(30000); }

// ---- interrupt arming and presentation --------------------------------------

static void bisect_line(const char* event, uint8_t cmd, const uint8_t* params, int count);

// Passes the armed interrupt on once its kind is enabled and its delay has run. A call that comes
// too early returns without effect, so it is simply repeated from cdrom_advance until both hold.
static void present_cdrom_irq() {
  if (!c.irq_flag) return;
  if (!(c.irq_flag & c.irq_enable & 7)) {
    // The generation limits a masked interrupt to one trace entry per arming instead of one per
    // call.
    if (c.masked_traced_generation != c.irq_generation) {
      c.masked_traced_generation = c.irq_generation;
      cdrom_trace('f', 0, c.irq_flag, 0);
    }
    return;
  }
  const uint64_t now = cdrom_now();
  if (c.irq_present_due && c.irq_present_due > now) return;
  // The latch is freed by the next arming or a full acknowledge, so repeated calls cannot raise
  // the same arming twice.
  if (c.intc_request_latched) return;
  psx_irq_raise(2, c.irq_flag);
  c.intc_request_latched = 1;
  c.intc_latched_generation = c.irq_generation;
  event_ring_record(3, 2);
  cdrom_trace('F', 0, c.irq_flag, 0);
  // Interrupt 1 announces a data sector, so here its timing record learns when the interrupt
  // controller got it.
  if (c.irq_flag == 1 && g_cd_timing.irq_seq >= 0) {
    if (CdromTimingRecord* r = cdrom_timing_find(g_cd_timing.irq_seq)) {
      r->flags |= 0x20;
      r->exposure = now;
    }
    g_cd_timing.irq_seq = -1;
  }
}

// Replaces whatever flag was standing, so callers must look at irq_flag first if an unread answer
// matters. The delay has just begun when the closing call is made, so that call can do no more
// than trace a masked interrupt.
static void arm_irq(int n) {
  c.irq_generation += 1;
  c.irq_flag = uint8_t(n);
  c.intc_request_latched = 0;
  c.irq_present_due = cdrom_now() + CDROM_IRQ_PRESENT_DELAY;
  cdrom_trace('I', 0, uint32_t(n), 0);
  event_ring_record_aux(10, 19, uint32_t(n));
  present_cdrom_irq();
}

// Sends the status as it is now. A caller changes stat_reg before this call when the answer should
// show the change, and after it when it should not.
static void answer_stat(int irq) {
  resp_push(c.stat_reg);
  arm_irq(irq);
}

// There is a single slot, so booking again replaces what was there. A negative delay counts as due
// now.
static void schedule_pending(uint8_t cmd, int32_t delay) {
  c.pending.cmd = cmd;
  c.pending.active = 1;
  c.pending.second = 1;
  c.pending.due = cdrom_now() + uint64_t(delay < 0 ? 0 : delay);
}

// ---- streams ------------------------------------------------------------------

static void stop_read_stream() {
  // Also forgets a parked sector, so no interrupt 1 of the old stream can follow the stop. The
  // status bits are left to the callers.
  c.reading = 0;
  c.read_cmd = 0;
  c.read_delay = 0;
  c.timing_next_due = 0;
  c.pending_dataready = 0;
  c.pending_present_due = 0;
  c.timing_pending_seq = -1;
}

// Coding 0xFF makes the next XA sector count as a new stream. The history goes too, because ADPCM
// predicts each sample from earlier ones of the same stream.
static void xa_reset_identity(uint8_t file, uint8_t channel) {
  c.xa_stream_active = 0;
  c.xa_stream_file = file;
  c.xa_stream_channel = channel;
  c.xa_stream_coding = 0xFF;
  c.xa_hist_l[0] = c.xa_hist_l[1] = c.xa_hist_r[0] = c.xa_hist_r[1] = 0;
}

static void stop_cdda() {
  c.cdda_playing = 0;
  c.cdda_track = 0;
  c.cdda_delay = 0;
  c.cdda_data_end_pending = 0;
}

// Leaves stat_reg alone; each command clears its own bits afterwards. A delay that depends on the
// running stream must be worked out before this call.
void cdrom_stop_all_streams() {
  stop_read_stream();
  stop_cdda();
  xa_reset_identity(0xFF, 0xFF);
  c.xa_data_end_pending = 0;
  spu_cd_audio_reset();
}

void cdrom_clear_ring_and_fifo() {
  std::memset(&c.fifo, 0, sizeof c.fifo);
  ++g_cd_sector_writes;
  // Equal size and mark make a slot empty; the data bytes may stay.
  for (CdromSectorSlot& s : c.ring) s.size = s.mark = 0;
  c.ring_read = c.ring_write = 0;
}

// Loads the data FIFO from a ring slot when the guest asked for data, the
// FIFO has nothing left and the slot holds an unconsumed sector.
static bool load_fifo_from(int slot) {
  if (!(c.request_reg & 0x80)) return false;
  // A partly read sector is not replaced. The newer one stays in its slot until a later call finds
  // the FIFO drained.
  if (c.fifo.size != 0 && c.fifo.mark < c.fifo.size) return false;
  CdromSectorSlot& s = c.ring[slot & 7];
  if (s.mark >= s.size) return false;
  std::memcpy(c.fifo.data, s.data, sizeof s.data);
  ++g_cd_sector_writes;
  c.fifo.size = s.size;
  c.fifo.mark = 0;
  // Marks the slot consumed, so the sector cannot be loaded twice and overwriting it later does
  // not count as a drop.
  s.mark = s.size;
  return true;
}

// Tells a drive that has delivered nothing from one whose sectors wait in the ring while the FIFO
// is dry, which counts as ring_starved.
static bool ring_has_unconsumed() {
  for (const CdromSectorSlot& s : c.ring)
    if (s.mark < s.size) return true;
  return false;
}

// ---- warm routes ----------------------------------------------------------------

static CdromWarmRoute s_warm_routes[16];
static int s_warm_routes_count;
// Armed means that a Setloc hit a route's start; active means that the following one hit the
// route's first entry. At most one of the two is set.
static int s_warm_configured, s_warm_enabled, s_warm_armed, s_warm_active;
static int32_t s_warm_armed_lba = -1, s_warm_active_index = -1, s_warm_next, s_warm_last_lba = -1;
static uint64_t s_warm_matches, s_warm_mismatches, s_warm_sectors, s_warm_waits, s_warm_wait_cycles;

// Drops only the place in a route. Registered routes, the enable switch and the counters stay.
void cdrom_warm_route_disarm() {
  s_warm_armed = 0;
  s_warm_armed_lba = -1;
  s_warm_active = 0;
  s_warm_active_index = -1;
  s_warm_next = 0;
  s_warm_last_lba = -1;
}

static bool warm_index_valid() { return s_warm_active_index >= 0 && s_warm_active_index < s_warm_routes_count; }

static void warm_deactivate() {
  s_warm_mismatches += 1;
  cdrom_warm_route_disarm();
}

// lbas lists the Setloc targets expected after start_lba, in order. Bad input and a 17th route are
// ignored silently. rate is the number of sectors per CDROM_FRAME_CYCLES. cdrom_init drops all
// routes, so registering has to come after it.
void cdrom_register_warm_route(int32_t start_lba, const int32_t* lbas, int count, int rate) {
  if (count < 1 || count > 64 || !lbas || start_lba < 0 || s_warm_routes_count >= 16) return;
  CdromWarmRoute& r = s_warm_routes[s_warm_routes_count++];
  r.start_lba = start_lba;
  std::memcpy(r.lbas, lbas, sizeof(int32_t) * size_t(count));
  r.count = count;
  r.rate = rate < 1 ? 1 : (rate > 4096 ? 4096 : rate);
  s_warm_configured = 1;
  s_warm_enabled = 1;
  cdrom_warm_route_disarm();
}

int cdrom_warm_route_set_enabled(int on) {
  s_warm_enabled = on != 0;
  if (!s_warm_enabled) cdrom_warm_route_disarm();
  return s_warm_enabled;
}

// Follows a route one Setloc at a time. With start 100 and entries 200 and 300: 100 arms, 200
// activates with next = 1, 300 moves next to 2. Repeating the last target changes nothing, and any
// other target ends the route as a mismatch. Starts are tested first, so a start address arms
// again even in the middle of a route.
static void warm_route_match(int32_t target) {
  if (!s_warm_configured || !s_warm_enabled || s_warm_routes_count == 0) return;
  for (int i = 0; i < s_warm_routes_count; ++i) {
    if (s_warm_routes[i].start_lba == target) {
      s_warm_armed = 1;
      s_warm_armed_lba = target;
      s_warm_active = 0;
      s_warm_active_index = -1;
      s_warm_next = 0;
      s_warm_last_lba = target;
      return;
    }
  }
  if (s_warm_active) {
    if (!warm_index_valid()) {
      if (target != s_warm_last_lba) warm_deactivate();
      return;
    }
    const CdromWarmRoute& r = s_warm_routes[s_warm_active_index];
    if (target == s_warm_last_lba) return;
    if (s_warm_next < r.count && target == r.lbas[s_warm_next]) {
      s_warm_next += 1;
      s_warm_last_lba = target;
      return;
    }
    warm_deactivate();
    return;
  }
  if (s_warm_armed) {
    // Routes may share a start; the first one whose first entry fits is taken.
    for (int i = 0; i < s_warm_routes_count; ++i) {
      const CdromWarmRoute& r = s_warm_routes[i];
      if (r.start_lba == s_warm_armed_lba && r.lbas[0] == target) {
        s_warm_active = 1;
        s_warm_active_index = i;
        s_warm_matches += 1;
        s_warm_armed = 0;
        s_warm_armed_lba = -1;
        s_warm_next = 1;
        s_warm_last_lba = target;
        return;
      }
    }
    s_warm_mismatches += 1;
    cdrom_warm_route_disarm();
  }
}

// Writes the members without surrounding braces and returns the length, or size - 1 when the text
// was cut. With no route active, the first registered one supplies the route's details.
int cdrom_warm_route_stats_json(char* buf, int size) {
  if (!buf || size <= 0) return size;
  const CdromWarmRoute* r = nullptr;
  if (s_warm_active && warm_index_valid()) r = &s_warm_routes[s_warm_active_index];
  else if (!s_warm_active && s_warm_routes_count > 0) r = &s_warm_routes[0];
  int n = std::snprintf(
      buf, size_t(size),
      "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
      "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
      "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
      s_warm_configured, s_warm_enabled, s_warm_armed, s_warm_active, s_warm_routes_count,
      s_warm_active ? s_warm_active_index : -1, r ? r->start_lba : -1, r ? r->count : 0, s_warm_next,
      r ? r->rate : 0, (unsigned long long)s_warm_matches, (unsigned long long)s_warm_mismatches,
      (unsigned long long)s_warm_sectors, (unsigned long long)s_warm_waits, (unsigned long long)s_warm_wait_cycles);
  if (n < 0) return 0;
  return n < size ? n : size - 1;
}

static bool warm_wait_holds() {
  // On a warm route the guest sets the pace: no further sector while one is parked, or while an
  // interrupt stands and no DMA is draining the data.
  return s_warm_active && (c.pending_dataready || (c.irq_flag && !dma_cdrom_transfer_active()));
}

// The first sector of a read takes twice the time. Speed-ups are decided in order: XA streams and
// the XA or filter mode bits keep the real pace because audio plays at a fixed rate, then a warm
// route's rate applies, then the general speed setting.
static int32_t next_sector_delay(bool first) {
  int32_t base = int32_t(sector_time()) * (first ? 2 : 1);
  if (c.xa_stream_active || (c.mode_reg & 0x48)) return base;
  if (s_warm_active) {
    if (!warm_index_valid()) return 17640;
    int32_t d = int32_t(CDROM_FRAME_CYCLES) / s_warm_routes[s_warm_active_index].rate;
    return d < 500 ? 500 : d;
  }
  return scaled_delay(base);
}

// ---- read bursts -------------------------------------------------------------------

static CdromReadBurst s_bursts[128];
static uint32_t s_burst_count;

static void burst_account() {
  const uint32_t frame = uint32_t(s_frame_count);
  const uint64_t ms = plat_mono_ms();  // diagnostics only; never decides what the guest sees
  CdromReadBurst* b = s_burst_count ? &s_bursts[(s_burst_count - 1) % 128] : nullptr;
  // More than 30 frames without a sector start a new burst. After a sector at frame 100, frame 130
  // still extends the burst and frame 131 opens another.
  if (!b || uint64_t(b->last_frame) + 30 < frame) {
    b = &s_bursts[s_burst_count % 128];
    *b = CdromReadBurst{frame, frame, ms, ms, 0, 0, 0};
    s_burst_count += 1;
  }
  b->sectors += 1;
  b->last_frame = frame;
  b->last_ms = ms;
  if (s_warm_active) {
    b->rate = uint32_t(warm_index_valid() ? s_warm_routes[s_warm_active_index].rate : c.instant_max_per_frame);
    b->divisor = 0;
    s_warm_sectors += 1;
  } else {
    b->rate = uint32_t(c.instant_max_per_frame);
    b->divisor = uint32_t(c.disc_speed_divisor);
  }
}

int cdrom_get_bursts(CdromReadBurst* out, int max) {
  if (!out || max <= 0) return 0;
  uint32_t have = s_burst_count < 128 ? s_burst_count : 128;
  int n = 0;
  // Newest first; only the last 128 bursts are kept.
  for (uint32_t i = 0; i < have && n < max; ++i) out[n++] = s_bursts[(s_burst_count - 1 - i) % 128];
  return n;
}
uint32_t cdrom_get_burst_total() { return s_burst_count; }

// ---- XA audio -------------------------------------------------------------------------

static void report_silent_runs(const int16_t* frames, int count, int32_t lba, uint32_t extra) {
  int run = 0, first = 0;
  // The extra step past the end closes a run that reaches the last frame.
  for (int i = 0; i <= count; ++i) {
    bool silent = i < count && frames[i * 2] == 0 && frames[i * 2 + 1] == 0;
    if (silent) {
      if (run == 0) first = i;
      ++run;
      continue;
    }
    // Runs of 64 frames or more are reported. The length takes bits 0 to 13 and the first frame
    // follows from bit 14; extra sets bit 28 for the resampled output.
    if (run > 63) {
      uint32_t len = uint32_t(run < 16383 ? run : 16383);
      audio_trace_event(9, uint32_t(lba), (len | uint32_t(first) << 14) | extra);
    }
    run = 0;
  }
}

// header: mode byte, file, channel, submode, coding.
static int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const uint8_t header[5]) {
  // Needs XA mode, no mute, a Mode 2 sector, and both the audio (0x04) and real-time (0x40)
  // submode bits.
  if (!(c.mode_reg & 0x40) || c.cd_muted || header[0] != 2 || (header[3] & 0x44) != 0x44) return 0;
  const uint8_t file = header[1], channel = header[2], coding = header[4];
  // Discs interleave several channels. Those not selected return 0 here, and read_sector_at keeps
  // them out of the ring as well.
  if ((c.mode_reg & 0x08) && (file != c.filter_file || channel != c.filter_channel)) {
    cdrom_trace('a', uint32_t(file) << 16 | uint32_t(channel) << 8 | coding, uint32_t(lba), 0);
    return 0;
  }
  const int rate_code = (coding >> 2) & 3;
  // Only the two XA sample rates and 4-bit samples are decoded; other codings leave a trace entry
  // and no sound.
  if (rate_code > 1 || (coding & 0x30)) {
    cdrom_trace('X', coding, uint32_t(lba), 0);
    return 0;
  }
  const int rate = rate_code == 0 ? 37800 : 18900;
  const bool stereo = coding & 1;
  // A change of file, channel or coding starts a new stream, and prediction from the old stream's
  // samples would distort its beginning.
  if (!(c.xa_stream_active && file == c.xa_stream_file && channel == c.xa_stream_channel &&
        coding == c.xa_stream_coding)) {
    c.xa_hist_l[0] = c.xa_hist_l[1] = c.xa_hist_r[0] = c.xa_hist_r[1] = 0;
    c.xa_stream_active = 1;
    c.xa_stream_file = file;
    c.xa_stream_channel = channel;
    c.xa_stream_coding = coding;
  }
  int16_t decoded[XA_MAX_DECODED_FRAMES * 2];
  int16_t out[XA_MAX_OUTPUT_FRAMES * 2];
  const int n = xa_decode_sector(raw, stereo, c.xa_hist_l, c.xa_hist_r, decoded);
  const int m = xa_resample_44100(decoded, n, rate, out, XA_MAX_OUTPUT_FRAMES);
  cd_audio_apply_volume(out, m, c.decode_vol);
  report_silent_runs(decoded, n, lba, 0);
  report_silent_runs(out, m, lba, 1u << 28);
  spu_cd_audio_push(out, m);
  cdrom_trace('A', uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 | ((uint32_t(m) >> 5) & 0xFF),
              uint32_t(lba), 0);
  return 1;
}

// ---- sector reader ---------------------------------------------------------------------

static void history_sector(int32_t lba, const uint8_t header[5], bool have_raw, int delivered, int played,
                           const uint8_t* preview) {
  CdromSectorHistoryEntry& e = s_sec_hist[s_sec_hist_seq % CDROM_SECTOR_HISTORY_SIZE];
  e.seq = s_sec_hist_seq++;
  e.lba = lba;
  e.size = c.last_sector_size;
  e.frame = uint32_t(s_frame_count);
  e.mode_reg = c.mode_reg;
  e.have_raw = have_raw;
  e.header_mode = header[0];
  e.file = header[1];
  e.channel = header[2];
  e.submode = header[3];
  e.coding = header[4];
  e.delivered = uint8_t(delivered);
  e.played_xa = uint8_t(played);
  e.not_delivered = uint8_t(!delivered);
  e.preview_length = 128;
  // The caller's preview must have at least 128 bytes.
  std::memcpy(e.preview, preview, 128);
}

// The header the drive read last (mode byte, file, channel, submode,
// coding), which GetlocL answers.
static void keep_header(int32_t lba, const uint8_t header[5]) {
  c.header_seen = 1;
  c.last_sector_lba = lba;
  c.last_sector_raw_mode = header[0];
  c.last_xa_file = header[1];
  c.last_xa_channel = header[2];
  c.last_xa_submode = header[3];
  c.last_xa_coding = header[4];
}

// The header of the sector at lba (mode, then the subheader of a Mode 2
// sector); a sector the image does not hold reads as Mode 2 with none.
static void header_at(int32_t lba, uint8_t header[5]) {
  uint8_t raw[2352] = {};
  header[0] = 2, header[1] = header[2] = header[3] = header[4] = 0;
  if (c.iso && lba >= 0 && iso_read_raw_sector(c.iso, uint32_t(lba), raw, 2352)) {
    // 12 sync bytes and 3 address bytes come first, so the mode is byte 15 and a Mode 2 subheader
    // starts at 16.
    header[0] = raw[15];
    if (header[0] == 2) std::memcpy(header + 1, raw + 16, 4);
  }
}

// A data seek ends on the target's header.
static void note_header_at(int32_t lba) {
  uint8_t header[5];
  header_at(lba, header);
  keep_header(lba, header);
}

// Reads the sector at minute:second:frame, plays it as XA or puts it into
// the ring. Returns 1 when it went into the ring.
static int read_sector_at(int minute, int second, int frame) {
  const int32_t lba = msf_to_lba(minute, second, frame);
  uint8_t raw[2352];
  uint8_t data[2048];
  uint8_t header[5] = {0, 0, 0, 0, 0};
  bool have_raw = false;
  std::memset(data, 0, sizeof data);
  if (c.iso && lba >= 0) {
    if (iso_read_raw_sector(c.iso, uint32_t(lba), raw, 2352)) {
      have_raw = true;
      header[0] = raw[15];
      // Mode 1 sectors keep their user data right after the header.
      std::memcpy(data, raw + (header[0] == 1 ? 16 : 24), 2048);
      if (header[0] == 2) std::memcpy(header + 1, raw + 16, 4);
    } else if (!iso_read_sector(c.iso, uint32_t(lba), data, 2048)) {
      // An unreadable sector becomes 2048 zero bytes and is still delivered, so the guest's read
      // goes on.
      std::memset(data, 0, sizeof data);
    }
  }
  const int played = have_raw ? maybe_deliver_xa_audio(raw, lba, header) : 0;
  const uint8_t file = header[1], channel = header[2], sub = header[3];
  // End of file (0x80) together with audio (0x04) marks the end of an XA stream.
  const bool eof_audio = (sub & 0x84) == 0x84;
  const bool filter = c.mode_reg & 0x08;
  const bool match = file == c.filter_file && channel == c.filter_channel;
  bool deliver = false, end = false;
  // Played audio does not enter the ring, and with the filter on neither does real-time audio that
  // was not played. Everything else is delivered. With the filter on, only the selected file and
  // channel can end the stream.
  if (played) {
    end = eof_audio && (!filter || match);
  } else if (!filter) {
    deliver = true;
    end = eof_audio;
  } else if (header[0] == 2 && (sub & 0x44) == 0x44) {
    end = eof_audio && match;
  } else {
    deliver = true;
    end = eof_audio && match;
  }

  const uint8_t* preview = data;
  ++g_cd_sector_writes;
  if (deliver) {
    // The writer moves on even when the ring is full, from slot 7 back to (7 + 1) & 7 = 0. An
    // unconsumed sector in its way is lost and counted.
    const int slot = (c.ring_write + 1) & 7;
    CdromSectorSlot& s = c.ring[slot];
    if (s.mark < s.size) g_cd_count.ring_dropped += 1;
    std::memset(&s, 0, sizeof s);
    // Mode bit 5 chooses between the 2048 user bytes and the whole sector without its 12 sync
    // bytes, 2352 - 12 = 2340.
    if (!(c.mode_reg & 0x20)) {
      std::memcpy(s.data, data, 2048);
      s.size = 2048;
    } else if (have_raw) {
      std::memcpy(s.data, raw + 12, 2340);
      s.size = 2340;
    } else {
      // Without raw data the header is rebuilt: position in BCD, mode 2 and eight zero subheader
      // bytes. The user data then starts at 12, so the size is 12 + 2048 = 2060.
      s.data[0] = bcd(minute);
      s.data[1] = bcd(second);
      s.data[2] = bcd(frame);
      s.data[3] = 0x02;
      std::memcpy(s.data + 12, data, 2048);
      s.size = 2060;
    }
    s.mark = 0;
    c.ring_write = slot;
    std::memcpy(c.last_sector_buffer, s.data, sizeof s.data);
    burst_account();
    c.last_sector_size = s.size;
    preview = s.data;
  } else {
    // The record of the last sector is kept even for one that skipped the ring, zero-filled up to
    // 2340 bytes.
    std::memcpy(c.last_sector_buffer, data, 2048);
    std::memset(c.last_sector_buffer + 2048, 0, 292);
    c.last_sector_size = 2048;
  }
  if (end) {
    c.xa_data_end_pending = 1;
    // Mode bit 1 is auto-pause. This ends the stream in the middle of sector_timer's work, so
    // sector_timer tests reading again before it books the next sector.
    if (c.mode_reg & 0x02) stop_read_stream();
  }
  keep_header(lba, header);
  c.last_sector_have_raw = have_raw;
  c.last_sector_mode = c.mode_reg;
  c.last_sector_frame = uint32_t(s_frame_count);
  history_sector(lba, header, have_raw, deliver, played, preview);
  cdrom_trace('S', 0, uint32_t(lba), 0);
  if (!deliver)
    cdrom_trace('s', uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(sub) << 8 | header[4], uint32_t(lba), 0);
  return deliver ? 1 : 0;
}

static void advance_read_position() {
  // Callers read first and advance afterwards, so the read position names the sector due next.
  // 00:59:74 is followed by 01:00:00.
  if (++c.read_sect >= 75) {
    c.read_sect = 0;
    if (++c.read_sec >= 60) {
      c.read_sec = 0;
      ++c.read_min;
    }
  }
}

static void start_read_stream(uint8_t cmd) {
  stop_cdda();
  c.hold_lba = CDROM_NO_HOLD;
  c.stat_reg &= 0x7F;
  cdrom_clear_ring_and_fifo();
  // With request bit 7 cleared, the guest has to ask for data again before the new stream's
  // sectors reach the FIFO.
  c.request_reg &= 0x7F;
  c.pending_dataready = 0;
  c.pending_present_due = 0;
  c.timing_pending_seq = -1;
  if (c.mode_reg & 0x40) {
    xa_reset_identity(0xFF, 0xFF);
    spu_cd_audio_reset();
  }
  // A Setloc moves the read position only here or in a seek. Without one, the read goes on where
  // the last one stopped.
  if (c.setloc_pending) {
    c.read_min = c.seek_min;
    c.read_sec = c.seek_sec;
    c.read_sect = c.seek_sect;
    c.setloc_pending = 0;
  }
  c.read_cmd = cmd;
  c.read_delay = next_sector_delay(true);
  g_cd_timing.read_start_count += 1;
  g_cd_timing.read_start_cycles += uint64_t(c.read_delay);
  g_cd_timing.stream_starts += 1;
  // The callers answer after this, so the first answer already shows the reading bit.
  c.stat_reg |= 0x20;
  c.timing_next_due = cdrom_now() + uint64_t(c.read_delay);
  c.reading = 1;
  event_ring_record_aux(9, 18, uint32_t(c.read_delay));
  if (env_flag("PSX_RB_CD_BISECT", s_env_bisect)) {
    uint64_t now = cdrom_now();
    int present = c.irq_present_due > now ? int(c.irq_present_due - now) : 0;
    std::fprintf(stderr,
                 "kelvane: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)now, interrupts_get_cycles_since_vblank(), c.read_delay, c.mode_reg,
                 c.disc_speed_divisor, cmd, read_lba(), c.read_min, c.read_sec, c.read_sect, c.irq_flag, present);
    std::fflush(stderr);
  }
}

// A read command for the place the stream has already reached must not restart it: that would
// discard buffered sectors and cost the first-sector delay again. Both sides of the comparison are
// absolute frames, so LBA 0 is 150 and matches 00:02:00.
static int read_continues_current_stream() {
  if (!c.reading) return 0;
  if (c.setloc_pending && c.setloc_lba + 150 != c.read_min * 4500 + c.read_sec * 75 + c.read_sect) return 0;
  c.setloc_pending = 0;
  answer_stat(3);
  return 1;
}

// ---- CD-DA --------------------------------------------------------------------------------

static void start_cdda(int track, int32_t lba) {
  spu_cd_audio_reset();
  c.cdda_playing = 1;
  c.cdda_track = track;
  c.cdda_lba = lba;
  // The first sector is heard one single-speed sector time after the start.
  c.cdda_delay = int32_t(CDROM_SECTOR_1X);
  c.cdda_data_end_pending = 0;
}

static void cdda_report(const int16_t* frames) {
  const int32_t absf = c.cdda_lba + 150 < 0 ? 0 : c.cdda_lba + 150;
  const int fn = absf % 75;
  // Reports come at every tenth frame of a second. One that meets a standing interrupt is skipped
  // and not made up.
  if (fn % 10 != 0 || c.irq_flag) return;
  const int32_t tstart = int32_t(iso_cdda_track_start_lba(c.iso, c.cdda_track));
  int peak = 0;
  for (int i = 0; i < 588; ++i) {
    int v = frames[i * 2];
    if (v < 0) v = -v;
    if (v > peak) peak = v;
  }
  // -32768 turns into 32768 above, which needs this limit.
  if (peak > 0x7FFF) peak = 0x7FFF;
  resp_reset();
  resp_push(c.stat_reg);
  resp_push(bcd(c.cdda_track));
  resp_push(c.cdda_lba >= tstart ? 1 : 0);
  // Even tens report the absolute time, odd tens the time in the track, marked by 0x80 in the
  // seconds: frame 20 is absolute, frame 30 relative.
  if ((fn / 10) & 1) {
    int32_t d = c.cdda_lba - tstart;
    // In a pregap the position lies before the track's start, so the distance is turned positive.
    if (d < 0) d = -d;
    resp_push(bcd(d / 4500));
    resp_push(uint8_t(bcd((d / 75) % 60) | 0x80));
    resp_push(bcd(d % 75));
  } else {
    resp_push(bcd(absf / 4500));
    resp_push(bcd((absf / 75) % 60));
    resp_push(bcd(absf % 75));
  }
  resp_push(uint8_t(peak & 0xFF));
  resp_push(uint8_t(peak >> 8));
  arm_irq(1);
}

static void cdda_end_playback() {
  c.cdda_playing = 0;
  c.cdda_track = 0;
  c.cdda_delay = 0;
  c.stat_reg &= 0x7F;
  // Interrupt 4 reports the end. Arming it over a standing interrupt would wipe out that answer,
  // so the flag leaves it to process_cdda_stream.
  if (!c.irq_flag) {
    resp_reset();
    answer_stat(4);
  } else {
    c.cdda_data_end_pending = 1;
  }
}

static void process_cdda_stream(uint32_t cycles) {
  if (c.cdda_playing) {
    c.cdda_delay -= int32_t(cycles > 0x7FFFFFFF ? 0x7FFFFFFF : cycles);
    if (c.cdda_delay <= 0) {
      // A long step can owe several sectors. At most 16 are made up in one call; what is still
      // owed then is dropped by setting the delay afresh after the loop.
      for (int i = 0; i < 16 && c.cdda_playing && c.cdda_delay <= 0; ++i) {
        uint8_t buf[2352];
        int16_t frames[588 * 2];
        if (!c.iso || c.cdda_lba < 0 || !iso_read_cdda_sector(c.iso, uint32_t(c.cdda_lba), buf, 2352))
          std::memset(buf, 0, sizeof buf);
        // Samples on the disc are little-endian, 588 stereo frames to a sector: 588 * 4 = 2352
        // bytes.
        for (int k = 0; k < 588 * 2; ++k) frames[k] = int16_t(uint16_t(buf[k * 2] | buf[k * 2 + 1] << 8));
        // Reported before muting, so the peak shows what is on the disc even while the guest has
        // muted it.
        if (c.mode_reg & 0x04) cdda_report(frames);
        if (c.cd_muted) std::memset(frames, 0, sizeof frames);
        cd_audio_apply_volume(frames, 588, c.decode_vol);
        spu_cd_audio_push(frames, 588);
        c.cdda_sectors_played += 1;
        cdrom_trace('d', 0, uint32_t(c.cdda_lba), uint8_t(c.cdda_track));
        c.cdda_delay += int32_t(CDROM_SECTOR_1X);
        c.cdda_lba += 1;
        const int n = iso_cdda_track_count(c.iso);
        // A track lasts until the next one's pregap begins, the last one until the end of the
        // disc.
        const int32_t end = c.cdda_track < n ? int32_t(iso_cdda_track_pregap_lba(c.iso, c.cdda_track + 1))
                                             : int32_t(iso_cdda_sector_count(c.iso));
        if (c.cdda_lba >= end) {
          // Auto-pause, the last track or a data track coming next ends playback; otherwise it
          // runs on into the next track.
          if ((c.mode_reg & 0x02) || c.cdda_track + 1 > n || !iso_cdda_track_is_audio(c.iso, c.cdda_track + 1))
            cdda_end_playback();
          else
            c.cdda_track += 1;
        }
      }
      if (c.cdda_playing && c.cdda_delay <= 0) c.cdda_delay = int32_t(CDROM_SECTOR_1X);
    }
  }
  if (c.cdda_data_end_pending && !c.irq_flag) {
    c.cdda_data_end_pending = 0;
    resp_reset();
    answer_stat(4);
  }
}

// ---- lid --------------------------------------------------------------------------------

static void deliver_lid_irq() {
  // Takes over the response, dropping unread bytes. Each caller first makes sure that no interrupt
  // is standing.
  resp_reset();
  resp_push(0x11);
  resp_push(0x08);
  c.stat_reg = 0x11;
  arm_irq(5);
  c.lid_irq_pending = 0;
}

// Simulates opening and closing in one go. For CDROM_LID_CYCLES the drive reports no disc, then
// process_lid_state shuts the lid. shell_latch outlasts the closing until a Getstat has reported
// it.
void cdrom_begin_tray_open_cycle() {
  cdrom_stop_all_streams();
  c.stat_reg = 0x11;
  c.lid.open = 1;
  c.lid.shell_latch = 1;
  c.lid.close_cycle = cdrom_now() + CDROM_LID_CYCLES;
  c.lid_irq_pending = 1;
  if (!c.irq_flag) deliver_lid_irq();
  cdrom_trace('O', 0, CDROM_LID_CYCLES, 0);
}

static void process_lid_state() {
  if (c.lid_irq_pending && !c.irq_flag) deliver_lid_irq();
  if (c.lid.open && cdrom_now() >= c.lid.close_cycle) {
    c.lid.open = 0;
    c.lid.close_cycle = 0;
    // Bit 0x10 stays set after closing, with or without a disc, until Getstat clears it. Only a
    // drive with a disc gets bit 0x02 back.
    c.stat_reg = c.iso ? uint8_t((c.stat_reg & 0x0C) | 0x12) : uint8_t((c.stat_reg & 0x0E) | 0x10);
    cdrom_trace('w', 0, 0, 0);
  }
}

// ---- commands -------------------------------------------------------------------------------

// The subchannel's answer for a position: the track (0xAA past the last
// one), the index (0 in a pregap) and the time within the track, which in
// a pregap counts down to the track's start.
struct SubqPos {
  int track, index;
  int32_t rel;
};

// How far past its start the lead-out still carries a subchannel a seek
// can find; beyond it a seek fails.
constexpr int32_t kLeadOutSectors = 20 * 75;

// Without a disc the largest value keeps the tests against the lead-out from holding.
static int32_t lead_out_lba() { return c.iso ? int32_t(iso_cdda_sector_count(c.iso)) : INT32_MAX; }

static SubqPos subq_at(int32_t pos) {
  if (pos >= lead_out_lba()) return {0xAA, 1, pos - lead_out_lba()};
  int track = 1;
  const int count = c.iso ? iso_cdda_track_count(c.iso) : 1;
  // The last pregap at or below pos wins. With track 2's pregap at 1000 and start at 1150, pos
  // 1100 gives track 2, index 0 and 1150 - 1100 - 1 = 49. The test for pos >= 0 keeps a negative
  // position out of the unsigned comparison.
  for (int t = 2; t <= count && pos >= 0; ++t)
    if (iso_cdda_track_pregap_lba(c.iso, t) <= uint32_t(pos)) track = t;
  const int32_t start = c.iso ? int32_t(iso_cdda_track_start_lba(c.iso, track)) : 0;
  if (pos < start) return {track, 0, start - pos - 1};
  return {track, 1, pos - start};
}

static bool setloc_valid(uint8_t m, uint8_t s, uint8_t f) {
  // Works on the raw BCD bytes: no low digit above 9, seconds up to 59 and frames up to 74.
  return (m & 0x0F) <= 9 && m <= 0x99 && (s & 0x0F) <= 9 && s <= 0x59 && f <= 0x74 && (f & 0x0F) <= 9;
}

// Has to run before the streams stop, since it looks at the running read. The delay grows with the
// position and doubles at single speed: LBA 4500 takes 42596 + 1124584 = 1167180 cycles at double
// speed and 2334360 at single speed. A drive neither reading nor playing needs 5000.
static int32_t pause_delay() {
  int32_t pos;
  if (c.reading) pos = read_lba();
  else if (c.stat_reg & 0xA0) pos = c.last_sector_lba;
  else return 5000;
  int64_t t = int64_t(pos < 0 ? 0 : pos) * 42596 / 4500 + 1124584;
  if (!(c.mode_reg & 0x80)) t *= 2;
  if (t < 0) t = 0;
  return t > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(t);
}

static int32_t seek_delay() {
  // Setloc decides what is far. Both values then follow the speed setting: divisor 4 gives 451584
  // and 512.
  int32_t d = c.setloc_seek_far ? 1806336 : 2048;
  return scaled_delay(d);
}

// extra_stat goes into this answer only; stat_reg keeps its value, so later answers do not repeat
// the error. A negative second_byte leaves the reason out.
static void cmd_error(uint8_t extra_stat, int second_byte) {
  resp_push(uint8_t(c.stat_reg | extra_stat));
  if (second_byte >= 0) resp_push(uint8_t(second_byte));
  arm_irq(5);
}

static void cmd_play(const uint8_t* p, int n) {
  if (!has_disc()) return cmd_error(0x01, -1);
  const int count = iso_cdda_track_count(c.iso);
  int track = 0;
  int32_t pos = 0;
  bool ok = false;
  // A track number in the parameter comes first. Without one, or with 0, playback starts at the
  // Setloc position, and the track is the last whose pregap begins at or before it.
  if (n >= 1 && p[0] != 0 && from_bcd(p[0]) != 0) {
    track = from_bcd(p[0]);
    if (track > count || !iso_cdda_track_is_audio(c.iso, track)) return cmd_error(0x01, 0x10);
    pos = int32_t(iso_cdda_track_start_lba(c.iso, track));
    ok = true;
  } else {
    pos = c.setloc_lba != -1 ? c.setloc_lba : seek_lba();
    if (pos < 0) pos = 0;
    for (int t = 1; t <= count; ++t)
      if (iso_cdda_track_pregap_lba(c.iso, t) <= uint32_t(pos)) track = t;
    ok = track >= 1 && track <= count && iso_cdda_track_is_audio(c.iso, track);
  }
  stop_read_stream();
  c.hold_lba = CDROM_NO_HOLD;
  // For a position inside a data track no audio stream starts, though the command still gets its
  // normal answer.
  if (ok) start_cdda(track, pos);
  else c.cdda_data_end_pending = 0;
  // Sets the playing bit (0x80) with the motor bit and drops the reading and seeking bits.
  c.stat_reg = uint8_t((c.stat_reg & 0x1D) | 0x82);
  answer_stat(3);
}

// Must run with no interrupt standing, which write_command and the callers of run_queued check.
// Each case sends its first answer here and books a second one if the command has it.
static void exec_command(uint8_t cmd) {
  cdrom_trace('C', cmd, 0, 0);
  event_ring_record_aux(9, 17, cmd);
  // A new command cancels the second answer of the one before; arriving later, it would look like
  // an answer to the new command.
  if (c.pending.active) {
    cdrom_trace('X', c.pending.cmd, 0, 0);
    c.pending.active = 0;
  }
  const int n = c.param_count < 0 ? 0 : (c.param_count > 16 ? 16 : c.param_count);
  uint8_t p[16] = {};
  std::memcpy(p, c.param_fifo, size_t(n));
  resp_reset();
  switch (cmd) {
    case 0x01:  // Getstat
      c.stat_reg |= has_disc() ? 0x02 : 0x10;
      answer_stat(3);
      // An opened lid is reported once: the answer just sent still has bit 0x10, and with the lid
      // shut the bit then goes.
      if (!c.lid.open && c.lid.shell_latch) {
        c.lid.shell_latch = 0;
        c.stat_reg &= uint8_t(~0x10);
      }
      break;
    case 0x02:  // Setloc
      if (n < 3) {
        answer_stat(3);
        break;
      }
      if (!setloc_valid(p[0], p[1], p[2])) {
        cmd_error(0x01, 0x10);
        break;
      }
      {
        // Measured from the last sector read, or from the previous target if there was none, and
        // therefore taken before the seek fields change.
        const int32_t prev = c.last_sector_lba != -1 ? c.last_sector_lba : seek_lba();
        c.seek_min = uint8_t(from_bcd(p[0]));
        c.seek_sec = uint8_t(from_bcd(p[1]));
        c.seek_sect = uint8_t(from_bcd(p[2]));
        c.setloc_pending = 1;
        c.setloc_lba = seek_lba();
        const int32_t dist = c.setloc_lba - prev;
        // From 100, a target of 116 is near and 117 is far.
        c.setloc_seek_far = (dist < 0 ? -dist : dist) > 16;
        answer_stat(3);
        // Only an accepted Setloc gets here, so a rejected one does not disturb a warm route.
        warm_route_match(c.setloc_lba);
      }
      break;
    case 0x03:
      cmd_play(p, n);
      break;
    case 0x06:  // ReadN
    case 0x1B:  // ReadS
      if (!has_disc()) {
        cmd_error(0x01, -1);
        break;
      }
      // A continued stream has already sent its answer; going on would send another one.
      if (read_continues_current_stream()) break;
      start_read_stream(cmd);
      answer_stat(3);
      break;
    case 0x07:  // MotorOn
      // Refused while the motor bit is set. The second answer sets that bit, in process_pending.
      if (c.stat_reg & 0x02) {
        cmd_error(0x01, 0x20);
        break;
      }
      answer_stat(3);
      schedule_pending(cmd, motor_delay());
      g_cd_timing.motor_count += 1;
      g_cd_timing.motor_cycles += uint64_t(motor_delay());
      break;
    case 0x08: {  // Stop
      // Taken first because it depends on xa_stream_active, which stopping the streams clears.
      const int32_t d = motor_delay();
      cdrom_stop_all_streams();
      c.hold_lba = CDROM_NO_HOLD;
      c.stat_reg &= 0x1F;
      answer_stat(3);
      schedule_pending(cmd, d);
      g_cd_timing.stop_count += 1;
      g_cd_timing.stop_cycles += uint64_t(d);
      break;
    }
    case 0x09: {  // Pause
      const int32_t d = pause_delay();
      // A drive paused in a read holds its place at the last sector it read.
      if (c.reading) c.hold_lba = c.last_sector_lba != -1 ? c.last_sector_lba : read_lba();
      cdrom_stop_all_streams();
      // Drops the playing and reading bits, so the first answer already shows the drive at rest.
      c.stat_reg &= 0x5F;
      answer_stat(3);
      schedule_pending(cmd, d);
      g_cd_timing.pause_count += 1;
      g_cd_timing.pause_cycles += uint64_t(d);
      break;
    }
    case 0x0A:  // Init
      cdrom_stop_all_streams();
      c.last_sector_lba = -1;  // the header under the rest position, once one was read (GetlocL)
      c.hold_lba = CDROM_NO_HOLD;
      rest_head();
      c.stat_reg = has_disc() ? 0x02 : 0x10;
      answer_stat(3);
      schedule_pending(cmd, 131072);
      break;
    case 0x0B:
    case 0x0C:  // Mute, Demute
      // While muted, CD-DA goes on with zeroed frames, so its position and reports keep moving.
      c.cd_muted = cmd == 0x0B;
      answer_stat(3);
      break;
    case 0x0D:  // Setfilter
      if (n >= 2) {
        c.filter_file = p[0];
        c.filter_channel = p[1];
        // Another filter means another stream, which must not start from the old one's decoder
        // history.
        xa_reset_identity(0xFF, 0xFF);
      }
      answer_stat(3);
      break;
    case 0x0E:  // Setmode
      if (n >= 1) {
        c.mode_reg = p[0];
        // Leaving XA mode also empties the audio path, so nothing of the old stream plays on.
        if (!(c.mode_reg & 0x40)) {
          xa_reset_identity(0xFF, 0xFF);
          spu_cd_audio_reset();
        }
      }
      answer_stat(3);
      break;
    case 0x0F:  // Getparam
      resp_push(c.stat_reg);
      resp_push(c.mode_reg);
      resp_push(0x00);
      resp_push(c.filter_file);
      resp_push(c.filter_channel);
      arm_irq(3);
      break;
    case 0x10: {  // GetlocL
      // It answers the last header the drive read: none since power-on is
      // an error, and so is a seek that found no disc surface. After Init
      // it is the rest position's; a drive holding its place after a read
      // circles back over the sectors before it.
      if (c.stat_reg & 0x04) {
        resp_push(c.stat_reg);
        arm_irq(5);
        break;
      }
      // Both power-on and Init leave last_sector_lba at -1. header_seen survives Init and tells
      // them apart.
      if (c.last_sector_lba == -1 && !c.header_seen) {
        cmd_error(0x00, 0x80);
        break;
      }
      int32_t lba = c.last_sector_lba;
      uint8_t header[5] = {c.last_sector_raw_mode ? c.last_sector_raw_mode : uint8_t(2), c.last_xa_file,
                           c.last_xa_channel, c.last_xa_submode, c.last_xa_coding};
      // Held at LBA 1000, the drive answers with the header at 997.
      if (c.hold_lba != CDROM_NO_HOLD && !c.reading) lba = c.hold_lba - 3;
      else if (lba == -1) lba = CDROM_REST_LBA;
      // The stored header belongs to last_sector_lba; for any other address it is read from the
      // image.
      if (lba != c.last_sector_lba) header_at(lba, header);
      const int32_t pos = lba + 150 < 0 ? 0 : lba + 150;
      resp_push(bcd(pos / 4500));
      resp_push(bcd((pos / 75) % 60));
      resp_push(bcd(pos % 75));
      // Mode and the four subheader bytes follow the three time bytes, eight in all.
      for (uint8_t b : header) resp_push(b);
      arm_irq(3);
      break;
    }
    case 0x11: {  // GetlocP
      if (c.stat_reg & 0x04) {
        resp_push(c.stat_reg);
        arm_irq(5);
        break;
      }
      // During a read this is the sector due next; a paused drive answers the place it holds.
      int32_t pos = c.hold_lba != CDROM_NO_HOLD && !c.reading ? c.hold_lba : read_lba();
      SubqPos q{};
      if (c.cdda_playing) {
        pos = c.cdda_lba;
        // Playback knows its track, so no search is needed. A position in the pregap answers 0.
        q = {c.cdda_track, 1, pos - int32_t(iso_cdda_track_start_lba(c.iso, c.cdda_track))};
        if (q.rel < 0) q.rel = 0;
      } else {
        q = subq_at(pos);
      }
      const int32_t rel = q.rel;
      const int32_t abs = pos + 150 < 0 ? 0 : pos + 150;
      // 0xAA is already the code to send; bcd would turn 170 into 0x70.
      resp_push(q.track == 0xAA ? 0xAA : bcd(q.track));
      resp_push(uint8_t(q.index));
      resp_push(bcd(rel / 4500));
      resp_push(bcd((rel / 75) % 60));
      resp_push(bcd(rel % 75));
      resp_push(bcd(abs / 4500));
      resp_push(bcd((abs / 75) % 60));
      resp_push(bcd(abs % 75));
      arm_irq(3);
      break;
    }
    case 0x13: {  // GetTN
      // Without a disc the last track reads as 1.
      int last = 1;
      if (c.iso) {
        last = iso_cdda_track_count(c.iso);
        if (last < 1) last = 1;
      }
      resp_push(c.stat_reg);
      resp_push(0x01);
      resp_push(bcd(last));
      arm_irq(3);
      break;
    }
    case 0x14: {  // GetTD
      if (!has_disc()) {
        cmd_error(0x01, 0x80);
        break;
      }
      const int t = n >= 1 ? from_bcd(p[0]) : 0;
      // No parameter, 0 or 0xAA asks for the end of the disc. The answer leaves out the frames:
      // LBA 0 becomes 150, sent as 00:02.
      uint32_t lba = (n < 1 || p[0] == 0xAA || t == 0) ? iso_cdda_sector_count(c.iso)
                                                         : iso_cdda_track_start_lba(c.iso, t);
      uint32_t a = lba + 150;
      resp_push(c.stat_reg);
      resp_push(bcd(int(a / 4500)));
      resp_push(bcd(int((a / 75) % 60)));
      arm_irq(3);
      break;
    }
    case 0x15:
    case 0x16:  // SeekL, SeekP
      if (!has_disc()) {
        cmd_error(0x05, -1);
        break;
      }
      {
        const int32_t d = seek_delay();
        cdrom_stop_all_streams();
        c.hold_lba = CDROM_NO_HOLD;
        // The position counts as reached at once; the travelling time lies in the delay of the
        // second answer.
        c.read_min = c.seek_min;
        c.read_sec = c.seek_sec;
        c.read_sect = c.seek_sect;
        // The first answer shows bit 6, seeking; the second one clears it.
        c.stat_reg = uint8_t((c.stat_reg & 0x7F) | 0x40);
        answer_stat(3);
        schedule_pending(cmd, d);
        g_cd_timing.seek_count += 1;
        g_cd_timing.seek_cycles += uint64_t(d);
      }
      break;
    case 0x19:  // Test
      // Only sub-function 0x20 has an answer of its own; the rest get the plain status.
      if (n >= 1 && p[0] == 0x20) {
        resp_push(0x94);
        resp_push(0x09);
        resp_push(0x19);
        resp_push(0xC0);
        arm_irq(3);
      } else {
        answer_stat(3);
      }
      break;
    case 0x1A:  // GetID
      answer_stat(3);
      schedule_pending(cmd, 33868);
      break;
    case 0x1E:  // ReadTOC
      answer_stat(3);
      // A little under one second at the console's 33.8688 MHz.
      schedule_pending(cmd, 30000000);
      break;
    default:
      cmd_error(0x01, -1);
      break;
  }
  // Any command uses up the parameters, including ones it did not look at.
  c.param_count = 0;
  present_cdrom_irq();
  history_command('C', cmd, p, n);
  bisect_line("ISSUE", cmd, p, n);
}

// Callers make sure no interrupt stands, since the reset below would discard an answer the guest
// has not read. The slot is emptied first, so an answer is sent once.
static void process_pending() {
  const uint8_t cmd = c.pending.cmd;
  c.pending.active = 0;
  c.pending.due = 0;
  resp_reset();
  switch (cmd) {
    case 0x07:
      c.stat_reg |= 0x02;
      answer_stat(2);
      break;
    case 0x08:
      // Drops the motor bit together with the playing, seeking and reading bits.
      c.stat_reg &= 0x1D;
      answer_stat(2);
      break;
    case 0x09:
      c.stat_reg &= 0xDF;
      answer_stat(2);
      break;
    case 0x0A:
    case 0x1E:
      answer_stat(2);
      break;
    case 0x15:
    case 0x16:
      // The target is reached, so the next read goes on from the read position instead of loading
      // the Setloc again.
      c.setloc_pending = 0;
      c.setloc_seek_far = 0;
      // Far past the lead-out there is no surface to find: a seek error.
      if (int64_t(read_lba()) - lead_out_lba() > kLeadOutSectors) {
        c.stat_reg = 0x04;
        resp_push(c.stat_reg);
        arm_irq(5);
        break;
      }
      // SeekL reads the header on arrival. SeekP does not, so GetlocL goes on answering from the
      // earlier one.
      if (cmd == 0x15) note_header_at(read_lba());
      c.stat_reg = uint8_t(c.stat_reg & ~0x64);  // paused on the target
      answer_stat(2);
      break;
    case 0x1A:
      if (!has_disc()) {
        cmd_error(0x08, 0x80);
      } else {
        // Licensed data disc: flags, disc type, then the four licence
        // letters whose last one names the region the boot code checks.
        static const uint8_t kLicence[3] = {0x53, 0x43, 0x45};
        resp_push(c.stat_reg);
        resp_push(0x00);
        resp_push(0x20);
        resp_push(0x00);
        for (uint8_t b : kLicence) resp_push(b);
        // 'A', 'E' or 'I', as cdrom_mount_region found it.
        resp_push(uint8_t(c.region_letter));
        arm_irq(2);
      }
      break;
    case 0x06:
    case 0x1B:
      // Only a restored snapshot leaves a read command pending.
      if (read_sector_at(c.read_min, c.read_sec, c.read_sect)) {
        advance_read_position();
        resp_push(c.stat_reg);
        c.ring_read = c.ring_write;
        load_fifo_from(c.ring_read);
        arm_irq(1);
      } else {
        advance_read_position();
      }
      break;
    default:
      break;
  }
  uint8_t none[1] = {0};
  bisect_line("DONE", cmd, none, 0);
}

// Puts back the parameters that were saved with the command, replacing any written since. valid is
// cleared before the command runs, so it runs once.
static void run_queued() {
  const int n = c.queued.count < 0 ? 0 : (c.queued.count > 16 ? 16 : c.queued.count);
  std::memcpy(c.param_fifo, c.queued.params, size_t(n));
  c.param_count = n;
  c.queued.valid = 0;
  exec_command(c.queued.cmd);
}

// While an interrupt stands, the command waits with its own copy of the parameters. The slot holds
// one command, so another write before the acknowledge replaces it.
static void write_command(uint8_t value) {
  if (!c.irq_flag) {
    exec_command(value);
    return;
  }
  const int n = c.param_count < 0 ? 0 : (c.param_count > 16 ? 16 : c.param_count);
  c.queued.cmd = value;
  c.queued.count = n;
  std::memcpy(c.queued.params, c.param_fifo, size_t(n));
  c.queued.valid = 1;
  c.param_count = 0;
  cdrom_trace('Q', value, 0, 0);
  history_command('Q', value, c.queued.params, n);
  bisect_line("QUEUE", value, c.queued.params, n);
}

static void acknowledge(uint8_t value) {
  const uint8_t before = c.irq_flag;
  // Each 1 written clears that bit: with flag 3, writing 3 clears it all and writing 1 leaves 2
  // standing.
  c.irq_flag &= uint8_t(~(value & 0x1F));
  // Only the step to fully clear frees the latch. A waiting lid error then goes first and holds
  // back everything below.
  if ((before & 0x1F) && c.irq_flag == 0) {
    c.intc_request_latched = 0;
    if (c.lid_irq_pending) deliver_lid_irq();
  }
  if (value & 0x40) c.param_count = 0;
  const uint64_t now = cdrom_now();
  // A sector parked behind the interrupt gets its own due time, 500 cycles from this write;
  // present_pending_dataready then announces it.
  if (c.pending_dataready && !c.pending_present_due) c.pending_present_due = now + 500;
  if (c.pending.active && c.pending.due <= now) {
    // With an interrupt still standing, the second answer and the queued command both wait for
    // another acknowledge or for cdrom_advance.
    if (c.irq_flag) return;
    process_pending();
  }
  // If process_pending has just armed an interrupt, the queued command waits for that one's
  // acknowledge.
  if (c.queued.valid && !c.irq_flag) run_queued();
}

static void write_request(uint8_t value) {
  c.request_reg = value;
  // Bit 7 asks for data and loads the sector chosen by the last data interrupt. Clearing it throws
  // away what is left in the FIFO; that sector's slot is already marked consumed, so it does not
  // come back.
  if (value & 0x80) {
    load_fifo_from(c.ring_read);
  } else {
    c.fifo.size = 0;
    c.fifo.mark = 0;
  }
}

// ---- ports -----------------------------------------------------------------------------------

uint8_t cdrom_read(uint32_t address) {
  uint8_t v = 0;
  switch (address & 3) {
    case 0:
      v = c.index_reg;
      // 0x18 says that the parameter FIFO is empty and has room, 0x10 that it has room, and 0 that
      // all 16 places are taken.
      v |= c.param_count == 0 ? 0x18 : (c.param_count < 16 ? 0x10 : 0);
      if (c.response_read < c.response_count) v |= 0x20;
      if ((c.request_reg & 0x80) && fifo_unread()) v |= 0x40;
      if (c.queued.valid) v |= 0x80;
      // Starvation is only counted; a port read never moves a sector out of the ring.
      if ((c.request_reg & 0x80) && !fifo_unread() && ring_has_unconsumed()) g_cd_count.ring_starved += 1;
      break;
    case 1:
      // Past the last response byte the port reads 0.
      if (c.response_read < c.response_count) v = c.response_fifo[c.response_read++];
      break;
    case 2:
      if ((c.request_reg & 0x80) && fifo_unread()) {
        v = c.fifo.data[c.fifo.mark++];
      } else if ((c.request_reg & 0x80) && ring_has_unconsumed()) {
        g_cd_count.ring_starved += 1;
      }
      break;
    case 3:
      // The upper three bits read as 1, so flag 3 gives 0xE3.
      v = (c.index_reg & 1) ? uint8_t(c.irq_flag | 0xE0) : c.irq_enable;
      break;
  }
  cdrom_trace('R', address, v, 1);
  return v;
}

// Ports 0 and 3 can be read again without using anything up; ports 1 and 2 give away a byte with
// each read.
uint32_t cdrom_read_repeats(uint32_t address) { return (address & 3) == 0 || (address & 3) == 3 ? 0xFFFFFFFFu : 0; }

// Accounts for n reads of a port whose value stays the same, leaving the trace and the starvation
// count as n calls would. It fits only ports that cdrom_read_repeats allows, since the reads it
// skips take no bytes.
void cdrom_count_reads(uint32_t address, uint64_t n) {
  // Each read leaves its trace entry; more than the ring holds leave the
  // same ring as its last pass would.
  if (n > CDROM_TRACE_SIZE) {
    const uint64_t over = n - CDROM_TRACE_SIZE;
    if (diag_server_rings_on()) s_trace_seq += over;
    if ((address & 3) == 0 && (c.request_reg & 0x80) && !fifo_unread() && ring_has_unconsumed())
      g_cd_count.ring_starved += over;
    n = CDROM_TRACE_SIZE;
  }
  for (uint64_t k = 0; k < n; ++k) cdrom_read(address);
}

void cdrom_write(uint32_t address, uint8_t value) {
  cdrom_trace('W', address, value, 1);
  const int idx = c.index_reg;
  switch (address & 3) {
    case 0:
      c.index_reg = value & 3;
      break;
    case 1:
      if (idx == 0) write_command(value);
      else if (idx == 3) c.pending_vol[3] = value;
      break;
    case 2:
      if (idx == 0) {
        // A 17th parameter byte is dropped.
        if (c.param_count < 16) c.param_fifo[c.param_count++] = value;
      } else if (idx == 1) {
        c.irq_enable = value & 0x1F;
      } else if (idx == 2) {
        // Volume bytes collect in pending_vol and take effect together when bit 5 is written to
        // port 3 under index 3, so a half-written set is not heard.
        c.pending_vol[0] = value;
      } else {
        c.pending_vol[2] = value;
      }
      break;
    case 3:
      if (idx == 0) write_request(value);
      else if (idx == 1) acknowledge(value);
      else if (idx == 2) c.pending_vol[1] = value;
      else if (value & 0x20) std::memcpy(c.decode_vol, c.pending_vol, 4);
      break;
  }
}

// ---- the sector timer ------------------------------------------------------------------------

static CdromTimingRecord* open_timing_record(uint64_t now) {
  const uint64_t seq = g_cd_timing.total++;
  CdromTimingRecord* r = &g_cd_timing.rec[seq % CDROM_TIMING_SIZE];
  *r = CdromTimingRecord{};
  r->seq = seq;
  // The gap between scheduled and fire shows how late the timer ran.
  r->scheduled = c.timing_next_due ? c.timing_next_due : now;
  r->fire = now;
  r->frame = uint32_t(s_frame_count);
  r->lba = read_lba();
  return r;
}

// Last step for a sector that arrived while an interrupt stood: sector_timer parks it, acknowledge
// sets the due time, and this call announces it.
static void present_pending_dataready() {
  if (!c.pending_present_due || c.pending_present_due > cdrom_now()) return;
  c.pending_present_due = 0;
  // If another interrupt has been armed meanwhile, the sector stays parked without a due time and
  // the next acknowledge gives it a new one.
  if (!c.pending_dataready || c.irq_flag) return;
  resp_reset();
  resp_push(c.pending_dataready_stat);
  c.pending_dataready = 0;
  // Uses the slot and status saved when the sector arrived, as both may have changed since.
  c.ring_read = c.pending_dataready_slot & 7;
  load_fifo_from(c.ring_read);
  arm_irq(1);
  if (CdromTimingRecord* r = cdrom_timing_find(c.timing_pending_seq)) {
    r->flags |= 0x10;
    r->arm = cdrom_now();
    g_cd_timing.irq_seq = int64_t(r->seq);
  }
  c.timing_pending_seq = -1;
  g_cd_count.dataready_fires += 1;
}

// Runs read_delay down and reads one sector when it is used up. With no interrupt standing the
// sector is announced. With one standing and a DMA running it is loaded without a new interrupt;
// with one standing and no DMA it is parked.
static void sector_timer(uint32_t cycles) {
  if (!c.reading) return;
  if (s_warm_active && warm_wait_holds()) {
    // read_delay does not run during the wait, so the drive stands still rather than overrun the
    // guest.
    s_warm_waits += 1;
    s_warm_wait_cycles += cycles;
    return;
  }
  const bool dma = dma_cdrom_transfer_active();
  // An accelerated plain data read also waits for a busy guest, but only until about one real
  // sector time has been spent waiting. The next sector read sets the sum back to 0.
  if (!c.xa_stream_active && !(c.mode_reg & 0x68) && c.disc_speed_divisor != 1 &&
      (c.pending_dataready || (c.irq_flag && !dma)) && c.accel_block_accum < int32_t(sector_time())) {
    g_cd_count.accel_consumer_waits += 1;
    g_cd_count.accel_consumer_wait_cycles += cycles;
    uint64_t acc = uint64_t(c.accel_block_accum) + cycles;
    c.accel_block_accum = acc > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(acc);
    return;
  }
  // Worked out in 64 bits, so a large cycle count cannot wrap the signed delay.
  const int64_t left = int64_t(c.read_delay) - int64_t(cycles);
  c.read_delay = left < INT32_MIN ? INT32_MIN : int32_t(left);
  if (c.read_delay >= 1) return;

  const uint64_t now = cdrom_now();
  CdromTimingRecord* rec = open_timing_record(now);
  if (c.irq_flag && dma) {
    const int got = read_sector_at(c.read_min, c.read_sec, c.read_sect);
    advance_read_position();
    if (got) {
      c.ring_read = c.ring_write;
      load_fifo_from(c.ring_read);
      rec->flags |= 0x03;
    }
  } else if (c.irq_flag) {
    const int got = read_sector_at(c.read_min, c.read_sec, c.read_sect);
    advance_read_position();
    if (got) {
      rec->flags |= 0x05;
      // The sector parked earlier was never announced. The new one takes its place, and the old
      // one counts as a lost interrupt.
      if (c.pending_dataready) {
        g_cd_count.int1_lost += 1;
        cdrom_trace('P', 0, uint32_t(c.last_sector_lba), 0);
        if (CdromTimingRecord* old = cdrom_timing_find(c.timing_pending_seq)) old->flags |= 0x08;
      }
      g_cd_count.int1_pended += 1;
      c.pending_dataready = 1;
      c.pending_dataready_stat = c.stat_reg;
      c.timing_pending_seq = int64_t(rec->seq);
      c.pending_dataready_slot = c.ring_write;
    }
  } else {
    if (fifo_unread()) cdrom_trace('O', uint32_t(c.fifo.mark), 0, 0);
    const int got = read_sector_at(c.read_min, c.read_sec, c.read_sect);
    advance_read_position();
    bool armed = false;
    // One firing arms one interrupt, and the end of the XA data goes ahead of the sector's own.
    if (c.xa_data_end_pending) {
      c.xa_data_end_pending = 0;
      resp_reset();
      answer_stat(4);
      armed = true;
    } else if (got) {
      resp_reset();
      resp_push(c.stat_reg);
      c.ring_read = c.ring_write;
      load_fifo_from(c.ring_read);
      arm_irq(1);
      g_cd_count.dataready_fires += 1;
      armed = true;
    }
    if (armed) {
      rec->flags |= 0x11;
      rec->arm = now;
      g_cd_timing.irq_seq = int64_t(rec->seq);
      present_cdrom_irq();
    }
  }
  if (!c.reading) return;  // auto-pause ended the stream
  c.accel_block_accum = 0;
  const int32_t next = next_sector_delay(false);
  // Lateness is carried over to keep the average pace: 300 cycles late with 1000 to come leaves
  // 700. A drive a whole sector or more behind starts again with a full delay instead of firing in
  // a bunch.
  const int64_t sum = int64_t(c.read_delay) + next;
  c.read_delay = sum > 0 ? int32_t(sum) : next;
  c.timing_next_due = now + uint64_t(c.read_delay);
}

// ---- advance and deadlines --------------------------------------------------------------------

void cdrom_advance(uint32_t cycles) {
  // The order sets the priority: lid error, due second answer, queued command, parked sector, new
  // sector. Each may arm the one interrupt that the later steps then have to respect.
  process_lid_state();
  present_cdrom_irq();
  const uint64_t now = cdrom_now();
  bool pending_blocked = false;
  if (c.pending.active && c.pending.due <= now) {
    if (c.irq_flag) pending_blocked = true;
    else process_pending();
  }
  // exec_command cancels a booked second answer, so one that is due must go out before the queued
  // command runs.
  if (!pending_blocked && c.queued.valid && !c.irq_flag) run_queued();
  present_pending_dataready();
  sector_timer(cycles);
  process_cdda_stream(cycles);
  // An end found while another interrupt stood is reported here once the flag is clear.
  if (c.xa_data_end_pending && !c.irq_flag) {
    c.xa_data_end_pending = 0;
    resp_reset();
    answer_stat(4);
  }
  process_lid_state();
  present_cdrom_irq();
}

// 33868 cycles are about one millisecond of guest time.
void cdrom_tick() { cdrom_advance(33868); }

// Cycles until cdrom_advance next has something to do: 0 means now, 0xFFFFFFFF nothing in sight,
// and longer waits are cut to 0x7FFFFFFF. Bit 2 of the mask belongs to interrupt 2, the CD-ROM's.
// A new timed event has to be added here too, or it will be served late.
uint32_t cdrom_cycles_to_irq(uint32_t mask) {
  if (!(mask & 4)) return 0xFFFFFFFFu;
  const uint64_t now = cdrom_now();
  uint64_t best = UINT64_MAX;
  auto until = [&](uint64_t due) { return due > now ? due - now : 0; };
  if (c.irq_flag && (c.irq_flag & c.irq_enable & 7) && !c.intc_request_latched) {
    uint64_t d = c.irq_present_due ? until(c.irq_present_due) : 0;
    if (d < best) best = d;
  }
  if (c.pending.active) {
    // A due answer behind a standing interrupt is no deadline, because it waits for the guest's
    // acknowledge and not for time.
    if (c.pending.due > now) best = c.pending.due - now < best ? c.pending.due - now : best;
    else if (!c.irq_flag) best = 0;
  }
  if (c.pending_present_due) {
    uint64_t d = until(c.pending_present_due);
    if (d < best) best = d;
  }
  // During a warm wait read_delay stands still, so it says nothing about the next sector.
  if (c.reading && c.read_delay > 0 && !warm_wait_holds() && uint64_t(c.read_delay) < best) best = uint64_t(c.read_delay);
  // CD-DA sectors carry the position reports; service them on time.
  if (c.cdda_playing && c.cdda_delay > 0 && uint64_t(c.cdda_delay) < best) best = uint64_t(c.cdda_delay);
  if (c.lid.open && until(c.lid.close_cycle) < best) best = until(c.lid.close_cycle);
  if (best == UINT64_MAX) return 0xFFFFFFFFu;
  return best > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(best);
}

// ---- DMA channel 3 ------------------------------------------------------------------------------

uint32_t cdrom_dma_read() {
  // Only whole words are handed out. Of 2340 bytes the last word starts at 2336; from 2337 on the
  // answer is 0 and mark stays.
  if (!(c.request_reg & 0x80) || c.fifo.mark + 3 >= c.fifo.size) return 0;
  const uint8_t* b = c.fifo.data + c.fifo.mark;
  uint32_t w = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  c.fifo.mark += 4;
  if (env_flag("PSX_CD_DMA_TRACE", s_env_dma_trace)) cdrom_trace('D', w, uint32_t(c.fifo.mark), 4);
  return w;
}

int cdrom_dma_ready() {
  // A running transfer that has drained the FIFO gets the read slot's sector, provided it is still
  // unconsumed.
  if (dma_cdrom_transfer_active() && (c.request_reg & 0x80) && !fifo_unread()) load_fifo_from(c.ring_read);
  if (c.fifo.mark + 3 < c.fifo.size) return 1;
  if (!fifo_unread() && c.ring_read != c.ring_write) g_cd_count.ring_starved += 1;
  return 0;
}

uint32_t cdrom_dma_sector_word_count() {
  // Rounded up to whole words. An empty FIFO answers from the mode: 2340 / 4 = 585 or 2048 / 4 =
  // 512.
  if (c.fifo.size > 0) return uint32_t(c.fifo.size + 3) / 4;
  return (c.mode_reg & 0x20) ? 585 : 512;
}

// ---- init, speed, queries --------------------------------------------------------------------------

void cdrom_mount_region(const char* path) {
  // 'A' remains when there is no path or the region is neither PAL nor NTSC-J.
  c.region_letter = 'A';
  if (!path) return;
  const KelvaneV4::DiscIdentity id = KelvaneV4::identify_disc(path, "", 0, false, false, nullptr);
  if (id.region == "PAL") c.region_letter = 'E';
  else if (id.region == "NTSC-J") c.region_letter = 'I';
}

// Resets the controller but keeps the image, the volumes, the game speed, the instant rate and the
// region; the lid comes back closed. A null path keeps the mounted image, while a path closes it
// and opens another.
void cdrom_init(const char* path) {
  IsoHandle* iso = c.iso;
  const CdromLid lid{};
  const uint8_t pv[4] = {c.pending_vol[0], c.pending_vol[1], c.pending_vol[2], c.pending_vol[3]};
  const uint8_t dv[4] = {c.decode_vol[0], c.decode_vol[1], c.decode_vol[2], c.decode_vol[3]};
  const int32_t game_div = c.game_divisor, instant = c.instant_max_per_frame;
  const char region = c.region_letter;
  c = CdromState{};
  ++g_cd_sector_writes;
  c.iso = iso;
  c.lid = lid;
  std::memcpy(c.pending_vol, pv, 4);
  std::memcpy(c.decode_vol, dv, 4);
  c.game_divisor = game_div;
  c.instant_max_per_frame = instant;
  c.region_letter = region;
  c.irq_enable = 0x1F;
  c.disc_speed_divisor = 1;
  c.last_sector_lba = -1;
  c.hold_lba = CDROM_NO_HOLD;
  rest_head();
  c.setloc_lba = -1;
  c.xa_stream_file = c.xa_stream_channel = c.xa_stream_coding = 0xFF;
  c.timing_pending_seq = -1;
  g_cd_timing.irq_seq = -1;
  s_warm_routes_count = 0;
  s_warm_configured = 0;
  cdrom_warm_route_disarm();
  cdrom_debug_clear_sector_history();
  spu_cd_audio_reset();
  if (path) {
    if (c.iso) iso_close(c.iso);
    c.iso = iso_open(path);
    // When the open gives no image, the null path sets the region back to 'A'.
    cdrom_mount_region(c.iso ? path : nullptr);
  }
  c.stat_reg = has_disc() ? 0x02 : 0x10;
  cdrom_debug_clear_trace();
  cdrom_debug_clear_command_history();
  cdrom_trace('N', 0, c.iso ? 1 : 0, 0);
}

int cdrom_has_disc() { return has_disc() ? 1 : 0; }

void cdrom_set_speed(int divisor) { c.disc_speed_divisor = divisor < 0 ? 0 : divisor; }
// Only remembered here. cdrom_notify_game_started puts it into force, so the boot before that runs
// at the speed cdrom_init or cdrom_set_speed chose.
void cdrom_set_game_speed(int divisor) { c.game_divisor = divisor < 0 ? 0 : divisor; }
void cdrom_notify_game_started() { c.disc_speed_divisor = c.game_divisor; }
void cdrom_set_instant_rate(int n) { c.instant_max_per_frame = n < 1 ? 1 : (n > 4096 ? 4096 : n); }
int cdrom_get_instant_rate() { return c.instant_max_per_frame; }
int32_t cdrom_get_setloc_lba() { return c.setloc_lba; }
int32_t cdrom_get_delivered_lba() { return c.last_sector_lba; }
char cdrom_disc_region_letter() { return c.region_letter; }

int cdrom_xa_stream_active() { return c.xa_stream_active ? 1 : 0; }
// Counts a read as streaming when XA playback, whole sectors or the filter is switched on, even
// before the first audio sector has arrived.
int cdrom_fmv_stream_pending() { return c.xa_stream_active || (c.reading && (c.mode_reg & 0x68)) ? 1 : 0; }
// Stays 1 for 30 frames after the last delivered sector, so short breaks between reads do not look
// like the end of a load.
int cdrom_load_in_progress() {
  if (c.xa_stream_active) return 0;
  if (c.reading) return 1;
  if (!s_burst_count) return 0;
  return uint64_t(s_bursts[(s_burst_count - 1) % 128].last_frame) + 30 >= uint32_t(s_frame_count) ? 1 : 0;
}
int cdrom_data_read_active() { return c.reading && !c.xa_stream_active ? 1 : 0; }
uint64_t cdrom_get_dataready_fires() { return g_cd_count.dataready_fires; }

// ---- rollback command log ----------------------------------------------------------------------------

static void hex_list(char* out, size_t size, const uint8_t* b, int n) {
  if (n <= 0) {
    std::snprintf(out, size, "-");
    return;
  }
  size_t at = 0;
  // The four bytes kept free hold a comma, two digits and the terminator.
  for (int i = 0; i < n && i < 16 && at + 4 < size; ++i)
    at += size_t(std::snprintf(out + at, size - at, i ? ",%02x" : "%02x", b[i]));
}

static void bisect_line(const char* event, uint8_t cmd, const uint8_t* params, int count) {
  if (!psx_match_cd_bisect_active()) return;
  char ps[64], rs[64];
  hex_list(ps, sizeof ps, params, count);
  hex_list(rs, sizeof rs, c.response_fifo, c.response_count);
  int tracks = 0, td_lba = -1;
  if (cmd == 0x13 && c.iso) tracks = iso_cdda_track_count(c.iso);
  // GetTD answers without frames, so the exact address is looked up again for the log.
  if (cmd == 0x14) {
    if (count >= 1 && params[0] != 0xAA && from_bcd(params[0]) != 0)
      td_lba = c.iso ? int(iso_cdda_track_start_lba(c.iso, from_bcd(params[0]))) : 0;
    else
      td_lba = c.iso ? int(iso_cdda_sector_count(c.iso)) : 0;
  }
  std::fprintf(stderr,
               "kelvane: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
               "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
               "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
               event, psx_match_sim_tick(), (unsigned long long)cdrom_now(), interrupts_get_cycles_since_vblank(),
               cmd, count, ps, c.stat_reg, c.response_count, rs, c.irq_flag, c.mode_reg, c.reading,
               c.pending.active, int(pending_cycles_left()), c.pending.active ? c.pending.cmd : 0, c.seek_min,
               c.seek_sec, c.seek_sect, seek_lba(), c.read_min, c.read_sec, c.read_sect, tracks, td_lba,
               psx_match_resimulating());
  std::fflush(stderr);
}
