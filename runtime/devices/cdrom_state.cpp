// CD-ROM state around the controller: the snapshot section (three accepted
// layouts, always validated before anything is applied; deadlines travel as
// cycles-from-now and are re-based on load), the post-load boost that caps
// drive delays for 180 vblanks after a state load, the disc roster and disc
// swap through a lid cycle, and the timing statistics, debug snapshot and
// last-sector copy for the debug server. Main thread only; guest cycles.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/devices/cdrom_internal.h"
#include "runtime/devices/cdrom_neighbours.h"
#include "runtime/devices/dma_neighbours.h"

// Every function below works on the controller's live state through this alias. Snapshots leave it
// by one field walk, snapshot_fields, and return through parse_section, which fills a separate
// copy that replaces the live state only once it has passed all checks.
static CdromState& c = g_cd;

// ---- snapshot section ---------------------------------------------------------

namespace {

// Writer: with a null position it only counts. A sector buffer's bytes are
// left out when `sectors` is false, and where each lies is noted in `at`.
struct SnapWriter {
  uint8_t* p;
  uint64_t n = 0;
  bool sectors = true;
  uint32_t* at = nullptr;
  int sector_count = 0;
  // A null position still advances n, so a counting pass yields the same offsets as a writing one.
  void bytes(const void* src, size_t len) {
    if (p) std::memcpy(p + n, src, len);
    n += len;
  }
  // Records the buffer's offset before anything moves n, then either copies the bytes or steps
  // over them. When stepping over, the destination keeps whatever it held there, so the fields
  // after it still land at their usual offsets.
  void sector(const uint8_t (&src)[CDROM_SNAPSHOT_SECTOR_BYTES]) {
    if (at) at[sector_count] = uint32_t(n);
    ++sector_count;
    if (sectors) return bytes(src, sizeof src);
    n += sizeof src;
  }
  void u8(uint8_t v) { bytes(&v, 1); }
  // Shifts put the low byte first whatever the host's byte order; the reader and rd32 assemble
  // words the same way.
  void u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(b, 4);
  }
  void i32(int32_t v) { u32(uint32_t(v)); }
};

// Failure is sticky: once a read would pass the end, ok stays false, number reads give 0 and
// bytes() leaves its target alone. parse_section can therefore read straight through and test ok
// once at the end.
struct SnapReader {
  const uint8_t* p;
  size_t size;
  size_t at = 0;
  bool ok = true;
  const uint8_t* take(size_t len) {
    if (!ok || at + len > size) {
      ok = false;
      return nullptr;
    }
    const uint8_t* r = p + at;
    at += len;
    return r;
  }
  void bytes(void* dst, size_t len) {
    if (const uint8_t* s = take(len)) std::memcpy(dst, s, len);
  }
  uint8_t u8() {
    const uint8_t* s = take(1);
    return s ? s[0] : 0;
  }
  uint32_t u32() {
    const uint8_t* s = take(4);
    return s ? uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24 : 0;
  }
  int32_t i32() { return int32_t(u32()); }
};

uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Turns an absolute deadline into cycles from now: due 1000 at now 400 gives 600. An unset
// deadline (0) and one already passed both give 0, and the cap keeps the result positive when it
// is read back as int32.
uint32_t delta_to(uint64_t due, uint64_t now) {
  if (!due || due <= now) return 0;
  uint64_t d = due - now;
  return d > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(d);
}

}  // namespace

// The writers only produce the full layout; the shorter ones are accepted on load alone.
uint32_t cdrom_snapshot_bytes() { return CDROM_SNAPSHOT_FULL; }

// The one place that fixes the order of the section. parse_section must read the same sequence and
// layout_valid uses byte offsets computed from it, so a field added in the middle would shift
// both. New fields go at the end, behind a magic of their own.
static void snapshot_fields(SnapWriter& w) {
  const uint64_t now = cdrom_now();
  w.u8(c.index_reg);
  w.u8(c.stat_reg);
  w.u8(c.request_reg);
  w.u8(c.irq_enable);
  w.u8(c.irq_flag);
  w.u32(c.intc_request_latched);
  w.u32(c.irq_generation);
  w.u32(c.intc_latched_generation);
  w.u32(delta_to(c.irq_present_due, now));
  w.bytes(c.param_fifo, 16);
  w.i32(c.param_count);
  w.bytes(c.response_fifo, 16);
  w.i32(c.response_read);
  w.i32(c.response_count);
  w.sector(c.fifo.data);
  w.i32(c.fifo.mark);
  // Derived from mark and size; it keeps its place in the layout, and the reader discards it.
  w.i32(c.fifo.mark < c.fifo.size ? 1 : 0);
  w.i32(c.fifo.size);
  w.sector(c.last_sector_buffer);
  w.i32(c.last_sector_lba);
  w.i32(c.last_sector_size);
  // These 12 bytes and the two zero words after them hold positions in the layout. The reader
  // skips the first 16 bytes and takes the last word as last_sector_frame, so a section written
  // here restores that field as 0.
  const uint8_t zero[12] = {};
  w.bytes(zero, 12);
  w.u32(0);
  w.u32(0);
  w.u8(c.last_sector_mode);
  w.u8(c.last_sector_have_raw);
  w.u8(c.last_sector_raw_mode);
  w.u8(c.last_xa_file);
  w.u8(c.last_xa_channel);
  w.u8(c.last_xa_submode);
  w.u8(c.last_xa_coding);
  w.u8(c.seek_min);
  w.u8(c.seek_sec);
  w.u8(c.seek_sect);
  w.i32(c.setloc_lba);
  w.i32(c.setloc_seek_far);
  w.i32(c.reading);
  w.i32(c.read_min);
  w.i32(c.read_sec);
  w.i32(c.read_sect);
  w.u8(c.mode_reg);
  w.u8(c.read_cmd);
  w.i32(c.read_delay);
  w.u8(c.filter_file);
  w.u8(c.filter_channel);
  w.u8(c.cd_muted);
  w.i32(c.cdda_playing);
  w.i32(c.cdda_track);
  w.i32(c.cdda_lba);
  w.i32(c.cdda_delay);
  w.i32(c.cdda_data_end_pending);
  w.i32(c.xa_data_end_pending);
  // The 64-bit count travels as two words, low half first.
  w.u32(uint32_t(c.cdda_sectors_played));
  w.u32(uint32_t(c.cdda_sectors_played >> 32));
  w.i32(c.xa_hist_l[0]);
  w.i32(c.xa_hist_l[1]);
  w.i32(c.xa_hist_r[0]);
  w.i32(c.xa_hist_r[1]);
  w.u8(c.xa_stream_file);
  w.u8(c.xa_stream_channel);
  w.u8(c.xa_stream_coding);
  w.i32(c.xa_stream_active);
  w.i32(c.disc_speed_divisor);
  w.i32(c.game_divisor);
  w.i32(c.instant_max_per_frame);
  w.u8(c.pending.cmd);
  w.i32(c.pending.active);
  w.u32(c.pending.active ? delta_to(c.pending.due, now) : 0);
  w.i32(c.pending.second);
  w.u8(c.queued.cmd);
  w.bytes(c.queued.params, 16);
  w.i32(c.queued.count);
  w.i32(c.queued.valid);
  w.u8(c.pending_dataready);
  w.u8(c.pending_dataready_stat);
  // The base layout ends just before this magic, at byte 4935. Each later block is appended, so
  // every older layout is a prefix of the full one.
  w.bytes("CDF2", 4);
  w.i32(c.ring_read);
  w.i32(c.ring_write);
  w.i32(c.pending_dataready_slot);
  // Here 0 must mean "nothing pending" and stay distinct from "already due", which delta_to would
  // merge. So 1 means due now or earlier, and a deadline 100 cycles ahead is written as 101.
  uint32_t code = 0;
  if (c.pending_present_due) {
    if (c.pending_present_due <= now) code = 1;
    else {
      uint64_t d = c.pending_present_due - now;
      code = d > 0x7FFFFFFF ? 0x80000000u : uint32_t(d + 1);
    }
  }
  w.u32(code);
  // Each slot takes 2340 data bytes and two words, 2348 in all, which is the stride layout_valid
  // steps by.
  for (const CdromSectorSlot& s : c.ring) {
    w.sector(s.data);
    w.i32(s.mark);
    w.i32(s.size);
  }
  w.bytes("CDF3", 4);
  w.u8(c.setloc_pending ? 1 : 0);
  w.bytes("CDF4", 4);
  w.u8(c.header_seen ? 1 : 0);
  w.i32(c.hold_lba);
}

void cdrom_snapshot_write(uint8_t* dst) {
  if (!dst) return;
  SnapWriter w{dst};
  snapshot_fields(w);
}

// Same layout as the full write, but the sector buffers' ranges in dst are not touched. The caller
// gets their places from cdrom_snapshot_sector_offsets and can fill them separately.
void cdrom_snapshot_write_fields(uint8_t* dst) {
  if (!dst) return;
  SnapWriter w{dst};
  w.sectors = false;
  snapshot_fields(w);
}

// A dry run of the field walk with no destination. The offsets come out in writing order: the
// FIFO, the last-sector buffer, then the ring slots.
void cdrom_snapshot_sector_offsets(uint32_t out[CDROM_SNAPSHOT_SECTORS]) {
  SnapWriter w{nullptr};
  w.at = out;
  snapshot_fields(w);
}

// Counter that also moves on a state load, so a caller comparing two readings notices that buffers
// were replaced.
uint64_t cdrom_sector_writes() { return g_cd_sector_writes; }

// The layout checks: sizes, block magics and the ring and slot fields that
// index the buffers.
static int layout_valid(const uint8_t* data, size_t size) {
  if (!data) return 0;
  // The base layout carries no magic, so its size alone identifies it; its own fields are clamped
  // or checked in parse_section.
  if (size == CDROM_SNAPSHOT_BASE) return 1;
  if (size != CDROM_SNAPSHOT_CDF2 && size != CDROM_SNAPSHOT_CDF3 && size != CDROM_SNAPSHOT_FULL) return 0;
  if (std::memcmp(data + 4935, "CDF2", 4) != 0) return 0;
  // The read, write and pending slot numbers index the eight ring slots. Read as unsigned, a
  // negative number becomes huge and fails the same test.
  for (int i = 0; i < 3; ++i)
    if (rd32(data + 4939 + 4 * i) > 7) return 0;
  // The code is the distance plus one, so 501 admits a deadline at most 500 cycles ahead.
  if (rd32(data + 4951) > 501) return 0;
  for (int s = 0; s < 8; ++s) {
    // Slots start after the magic, three indices and the deadline code: 4935 + 4 + 12 + 4 = 4955.
    // Eight of them end at 23739, where the next magic is expected.
    const uint8_t* slot = data + 4955 + s * 2348;
    const int32_t mark = int32_t(rd32(slot + 2340)), sz = int32_t(rd32(slot + 2344));
    // Slot sizes and marks are refused here, unlike the main FIFO's, which parse_section resets to
    // 0 when out of range.
    if (sz < 0 || sz > 2340 || mark < 0 || mark > sz) return 0;
  }
  if (size >= CDROM_SNAPSHOT_CDF3) {
    if (std::memcmp(data + 23739, "CDF3", 4) != 0) return 0;
    if (data[23743] >= 2) return 0;
  }
  if (size == CDROM_SNAPSHOT_FULL) {
    if (std::memcmp(data + 23744, "CDF4", 4) != 0) return 0;
    if (data[23748] >= 2) return 0;
  }
  return 1;
}

// The section holds no lid state, so what is in c.lid belongs to the time before the load and must
// not carry on into the restored one.
static void clear_lid_after_restore() {
  c.lid = CdromLid{};
  c.lid_irq_pending = 0;
}

// Positions and times the drive itself can reach: a sector position within
// its minute and second, a track number of a CD, timers that are no
// negative lifetimes. Beyond them the arithmetic on them overflows.
static bool positions_valid(const CdromState& s) {
  auto msf_ok = [](int32_t m, int32_t sec, int32_t f) {
    // The minute limit leaves room for the conversion to sectors: 65535 minutes, 59 seconds and 74
    // frames make 294,911,999, which still fits an int32.
    return m >= 0 && m <= 0xFFFF && sec >= 0 && sec < 60 && f >= 0 && f < 75;
  };
  const int32_t kFarLba = 100 * 60 * 75 * 8;  // far beyond any disc
  // -1 in setloc_lba stands for no position. A held position may be as low as -150, the two
  // seconds of 75 sectors that precede sector 0 on a CD.
  return msf_ok(s.read_min, s.read_sec, s.read_sect) && s.seek_sec < 60 && s.seek_sect < 75 &&
         s.setloc_lba >= -1 && s.setloc_lba <= kFarLba && s.cdda_track >= 0 && s.cdda_track <= 99 &&
         s.cdda_lba >= -kFarLba && s.cdda_lba <= kFarLba && s.last_sector_size >= 0 && s.last_sector_size <= 2340 &&
         s.cdda_delay >= -int32_t(CDROM_SECTOR_1X) && s.read_delay > INT32_MIN &&
         (s.hold_lba == CDROM_NO_HOLD || (s.hold_lba >= -150 && s.hold_lba <= kFarLba));
}

// Reads the whole section into `s` (a copy of the live state for the fields
// the section does not carry) and checks it; false leaves `s` meaningless.
static bool parse_section(const uint8_t* data, size_t size, uint64_t now, CdromState& s) {
  if (!layout_valid(data, size)) return false;
  SnapReader r{data, size};
  s.index_reg = r.u8();
  s.stat_reg = r.u8();
  s.request_reg = r.u8();
  s.irq_enable = r.u8();
  s.irq_flag = r.u8();
  s.intc_request_latched = r.u32();
  s.irq_generation = r.u32();
  s.intc_latched_generation = r.u32();
  const int32_t present = r.i32();
  // Zero or less restores as "no deadline"; anything else is counted from the clock at load time,
  // not from the one at save time.
  s.irq_present_due = present > 0 ? now + uint64_t(present) : 0;
  r.bytes(s.param_fifo, 16);
  s.param_count = r.i32();
  r.bytes(s.response_fifo, 16);
  s.response_read = r.i32();
  s.response_count = r.i32();
  r.bytes(s.fifo.data, 2340);
  int32_t fpos = r.i32();
  (void)r.i32();  // unread flag: derived from position and size
  int32_t fsize = r.i32();
  // The size is settled first because the position is checked against it. A size of 3000 becomes
  // 0, which then forces the position to 0 as well, leaving an empty FIFO.
  if (fsize < 0 || fsize > 2340) fsize = 0;
  if (fpos < 0 || fpos > fsize) fpos = 0;
  s.fifo.size = fsize;
  s.fifo.mark = fpos;
  r.bytes(s.last_sector_buffer, 2340);
  s.last_sector_lba = r.i32();
  s.last_sector_size = r.i32();
  r.take(12);
  r.take(4);
  s.last_sector_frame = r.u32();
  s.last_sector_mode = r.u8();
  s.last_sector_have_raw = r.u8();
  s.last_sector_raw_mode = r.u8();
  s.last_xa_file = r.u8();
  s.last_xa_channel = r.u8();
  s.last_xa_submode = r.u8();
  s.last_xa_coding = r.u8();
  s.seek_min = r.u8();
  s.seek_sec = r.u8();
  s.seek_sect = r.u8();
  s.setloc_lba = r.i32();
  s.setloc_seek_far = r.i32();
  s.reading = r.i32();
  s.read_min = r.i32();
  s.read_sec = r.i32();
  s.read_sect = r.i32();
  s.mode_reg = r.u8();
  s.read_cmd = r.u8();
  s.read_delay = r.i32();
  s.filter_file = r.u8();
  s.filter_channel = r.u8();
  s.cd_muted = r.u8();
  s.cdda_playing = r.i32();
  s.cdda_track = r.i32();
  s.cdda_lba = r.i32();
  s.cdda_delay = r.i32();
  s.cdda_data_end_pending = r.i32();
  s.xa_data_end_pending = r.i32();
  s.cdda_sectors_played = r.u32();
  s.cdda_sectors_played |= uint64_t(r.u32()) << 32;
  s.xa_hist_l[0] = r.i32();
  s.xa_hist_l[1] = r.i32();
  s.xa_hist_r[0] = r.i32();
  s.xa_hist_r[1] = r.i32();
  s.xa_stream_file = r.u8();
  s.xa_stream_channel = r.u8();
  s.xa_stream_coding = r.u8();
  s.xa_stream_active = r.i32();
  s.disc_speed_divisor = r.i32();
  s.game_divisor = r.i32();
  s.instant_max_per_frame = r.i32();
  // The divisors and the per-frame limit fall back to defaults instead of failing the load.
  if (s.instant_max_per_frame < 1 || s.instant_max_per_frame > 4096) s.instant_max_per_frame = 32;
  if (s.disc_speed_divisor < 0) s.disc_speed_divisor = 1;
  if (s.game_divisor < 0) s.game_divisor = 1;
  s.pending.cmd = r.u8();
  s.pending.active = r.i32();
  const int32_t pdelta = r.i32();
  // An active command whose delay had run out gets the current cycle as its deadline, so it stays
  // pending and is due at once.
  s.pending.due = s.pending.active ? now + uint64_t(pdelta > 0 ? pdelta : 0) : 0;
  s.pending.second = r.i32();
  s.queued.cmd = r.u8();
  r.bytes(s.queued.params, 16);
  s.queued.count = r.i32();
  // Clamped to the 16 bytes the parameter array holds: -3 becomes 0 and 40 becomes 16.
  if (s.queued.count < 0 || s.queued.count > 16) s.queued.count = s.queued.count < 0 ? 0 : 16;
  s.queued.valid = r.i32();
  s.pending_dataready = r.u8();
  s.pending_dataready_stat = r.u8();
  if (s.param_count < 0 || s.param_count > 16) s.param_count = 0;
  if (s.response_count < 0 || s.response_count > 16) s.response_count = 0;
  // Runs after the count is settled. A read position outside it moves to the end, so the response
  // counts as fully read.
  if (s.response_read < 0 || s.response_read > s.response_count) s.response_read = s.response_count;
  // s began as a copy of the live state, so fields that a shorter layout lacks must be reset here,
  // or values from before the load would survive in it.
  s.pending_present_due = 0;
  s.timing_pending_seq = -1;
  s.setloc_pending = 0;
  // A base section has no ring. The FIFO's sector becomes slot 0 and all three indices point at
  // it, so the ring and the FIFO agree.
  if (size == CDROM_SNAPSHOT_BASE) {
    for (CdromSectorSlot& slot : s.ring) std::memset(&slot, 0, sizeof slot);
    std::memcpy(s.ring[0].data, s.fifo.data, 2340);
    s.ring[0].size = s.fifo.size;
    s.ring[0].mark = s.fifo.mark;
    s.ring_read = s.ring_write = s.pending_dataready_slot = 0;
  } else {
    r.take(4);  // "CDF2", checked by validation
    s.ring_read = r.i32();
    s.ring_write = r.i32();
    s.pending_dataready_slot = r.i32();
    const uint32_t code = r.u32();
    // Undoes the writer's plus one: code 101 gives now + 100 and code 1 gives now.
    if (code > 0) s.pending_present_due = now + (code - 1);
    // Matters only when the clock itself reads 0: the deadline would then look unset, so it is
    // moved to cycle 1.
    if (s.pending_present_due == 0 && code == 1) s.pending_present_due = now ? now : 1;
    for (CdromSectorSlot& slot : s.ring) {
      r.bytes(slot.data, 2340);
      slot.mark = r.i32();
      slot.size = r.i32();
    }
    if (size >= CDROM_SNAPSHOT_CDF3) {
      r.take(4);
      s.setloc_pending = r.u8();
    }
  }
  // Older states: a header read since power-on is the one still held; no
  // paused read holds a place.
  s.header_seen = s.last_sector_lba != -1;
  // Default for layouts without the last block; the full layout overwrites it, and header_seen,
  // just below.
  s.hold_lba = CDROM_NO_HOLD;
  if (size == CDROM_SNAPSHOT_FULL) {
    r.take(4);
    s.header_seen = r.u8();
    s.hold_lba = r.i32();
  }
  // The range test comes last because it needs the whole section, and r.ok tells whether the reads
  // before it were real.
  return r.ok && positions_valid(s);
}

// Runs the same parse as a load, but into a scratch copy, so a section accepted here passes the
// load's checks too and the live drive is untouched. The first check spares copying the large
// state for a section of the wrong shape.
int cdrom_snapshot_validate(const uint8_t* data, size_t size) {
  if (!layout_valid(data, size)) return 0;
  static CdromState s;  // large: kept off the stack
  s = c;
  return parse_section(data, size, cdrom_now(), s) ? 1 : 0;
}

int cdrom_snapshot_read(const uint8_t* data, size_t size) {
  const uint64_t now = cdrom_now();
  static CdromState s;  // applied only when the whole section was read and checked
  s = c;
  // On failure the function returns before the live state has been written at all.
  if (!parse_section(data, size, now, s)) return 0;
  c = s;
  ++g_cd_sector_writes;
  // Not part of the section; rebuilt from the remaining read delay. 0 means no sector is
  // scheduled.
  c.timing_next_due = (c.reading && c.read_delay > 0) ? now + uint64_t(c.read_delay) : 0;
  clear_lid_after_restore();
  if (c.iso) {
    // With both bits set the lid is taken as still open, and a full CDROM_LID_CYCLES is allowed
    // for it to close, since the time left was not saved. With only 0x10 set just the latch is
    // restored. Without a mounted disc neither applies.
    if ((c.stat_reg & 0x11) == 0x11) {
      c.lid.close_cycle = now + CDROM_LID_CYCLES;
      c.lid.open = 1;
      c.lid.shell_latch = 1;
    } else if (c.stat_reg & 0x10) {
      c.lid.shell_latch = 1;
    }
  }
  return 1;
}

void cdrom_resync_deadlines_after_restore() {
  c.timing_next_due = (c.reading && c.read_delay > 0) ? cdrom_now() + uint64_t(c.read_delay) : 0;
  clear_lid_after_restore();
}

// ---- post-load boost ------------------------------------------------------------

static int32_t s_boost_vblanks;
// In guest cycles: roughly an eighth of a millisecond at the console's 33.87 MHz.
static const int32_t kBoostCap = 4096;
static const int32_t kBoostVblanks = 180;

// Reads the environment once and keeps the answer, so a later change has no effect. Only the first
// character counts.
static int env_probe() {
  static int cached = -1;
  if (cached < 0) {
    const char* v = std::getenv("PSX_POST_LOAD_PROBE");
    cached = (v && v[0] == '1') ? 1 : 0;
  }
  return cached;
}

// An unset deadline is 0 and never exceeds the cap, so this cannot create one.
static void clamp_present(uint64_t now) {
  if (c.irq_present_due > now + kBoostCap) c.irq_present_due = now + kBoostCap;
}

// Only shortens waits, never lengthens them. A delay of 50,000 cycles becomes 4096, while one of
// 900 stays.
static void boost_clamps(bool log) {
  const uint64_t now = cdrom_now();
  if (c.pending.active && c.pending.due > now + kBoostCap) {
    if (log)
      std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", c.pending.cmd,
                   int(delta_to(c.pending.due, now)), kBoostCap);
    c.pending.due = now + kBoostCap;
  }
  // A read with an XA stream active keeps its own delay; only its interrupt deadline is capped, in
  // the other branch.
  if (c.reading && !c.xa_stream_active && c.read_delay > kBoostCap) {
    if (log) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", c.read_delay, kBoostCap);
    c.read_delay = kBoostCap;
    // The expected time of the next sector moves with the delay, so the timing figures do not
    // count the shortened read as early.
    c.timing_next_due = now + kBoostCap;
    clamp_present(now);
  } else {
    clamp_present(now);
  }
}

// Applies the caps at once and arms the countdown. After that each vblank call caps again, because
// the drive keeps setting new delays; one set between two vblanks runs uncapped until the next.
void cdrom_accelerate_after_savestate() {
  s_boost_vblanks = kBoostVblanks;
  const bool probe = env_probe();
  boost_clamps(probe);
  if (probe) std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks, kBoostCap);
}

void cdrom_savestate_boost_vblank() {
  if (s_boost_vblanks <= 0) return;
  boost_clamps(false);
  s_boost_vblanks -= 1;
}

int cdrom_savestate_cd_wait_active() {
  if (s_boost_vblanks <= 0) return 0;
  const bool pending_wait = c.pending.active && c.pending.due > cdrom_now();
  // The conditional applies to the whole "or" expression, so either kind of wait gives 1.
  return pending_wait || (c.reading && !c.xa_stream_active) ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining() { return s_boost_vblanks; }

// ---- disc roster -------------------------------------------------------------------

static char s_disc_roster[8][1024];
static int s_disc_roster_count;
static int s_disc_selected;
static void (*s_disc_scope_listener)(int scope);

void cdrom_set_disc_scope_listener(void (*listener)(int scope)) { s_disc_scope_listener = listener; }

// Null and overlong paths are dropped and the rest close up: from {a, null, b}, b becomes disc 2.
// selected is compared with the number kept, and one out of range leaves no disc selected.
void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
  s_disc_roster_count = 0;
  s_disc_selected = 0;
  for (int i = 0; paths && i < count && s_disc_roster_count < 8; ++i) {
    const char* p = paths[i];
    if (!p) continue;
    const size_t len = std::strlen(p);
    if (len >= 1024) continue;
    std::memcpy(s_disc_roster[s_disc_roster_count], p, len + 1);
    s_disc_roster_count += 1;
  }
  if (selected >= 1 && selected <= s_disc_roster_count) s_disc_selected = selected;
}

int cdrom_disc_roster_count() { return s_disc_roster_count; }
const char* cdrom_disc_roster_path(int n) {
  return n >= 1 && n <= s_disc_roster_count ? s_disc_roster[n - 1] : nullptr;
}
int cdrom_disc_selected() { return s_disc_selected; }

int cdrom_disc_select(int n) {
  if (n < 1 || n > s_disc_roster_count || !s_disc_roster[n - 1][0]) return 0;
  const char* path = s_disc_roster[n - 1];
  // The lid cycle starts before the old image is closed. If the new one cannot be opened, the old
  // disc is already gone: the drive stays empty, the selection becomes 0 and the scope listener is
  // not called.
  cdrom_begin_tray_open_cycle();
  if (c.iso) iso_close(c.iso);
  c.iso = iso_open(path);
  if (!c.iso) {
    s_disc_selected = 0;
    cdrom_mount_region(nullptr);
    return 0;
  }
  cdrom_mount_region(path);
  // From here on everything remembered from the old disc is dropped: buffered sectors, the last
  // sector and its header, the held position and the seek target. Otherwise the guest could be
  // handed data of the disc just removed.
  cdrom_clear_ring_and_fifo();
  c.request_reg &= 0x7F;
  c.last_sector_lba = -1;
  c.header_seen = 0;
  c.hold_lba = CDROM_NO_HOLD;
  c.last_sector_size = 0;
  c.setloc_lba = -1;
  cdrom_warm_route_disarm();
  s_disc_selected = n;
  // Scope 0 stands for a roster of a single disc; with several, the scope is the disc number, such
  // as 2 for the second of three.
  if (s_disc_scope_listener) s_disc_scope_listener(s_disc_roster_count < 2 ? 0 : n);
  cdrom_trace('M', uint32_t(n), 0, 0);
  return 1;
}

void debug_force_cd_reinsert() { cdrom_begin_tray_open_cycle(); }

uint32_t cdrom_mounted_sector_count() { return c.iso ? iso_sector_count(c.iso) : 0; }
int cdrom_mounted_track_count() { return c.iso ? iso_track_count(c.iso) : 0; }

// ---- timing statistics ------------------------------------------------------------------

void cdrom_timing_reset() {
  // Records are not erased. The statistics start from this sequence number instead, so total keeps
  // rising and sequence numbers stay unique across resets.
  g_cd_timing.reset_seq = g_cd_timing.total;
  g_cd_timing.reset_cycle = cdrom_now();
  g_cd_timing.stream_starts = 0;
  g_cd_timing.read_start_count = g_cd_timing.read_start_cycles = 0;
  g_cd_timing.pause_count = g_cd_timing.pause_cycles = 0;
  g_cd_timing.seek_count = g_cd_timing.seek_cycles = 0;
  g_cd_timing.motor_count = g_cd_timing.motor_cycles = 0;
  g_cd_timing.stop_count = g_cd_timing.stop_cycles = 0;
}

uint64_t cdrom_timing_total() { return g_cd_timing.total; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
  // cdrom_timing_find takes a signed number, so a larger value would turn negative in the cast.
  if (seq > uint64_t(INT64_MAX)) return 0;
  const CdromTimingRecord* r = cdrom_timing_find(int64_t(seq));
  if (!r || !out) return 0;
  *out = *r;
  return 1;
}

// Writes JSON members without the surrounding braces, for the caller to embed. It covers only
// data-sector records since the last reset that the ring still holds.
int cdrom_timing_stats_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const CdromTiming& t = g_cd_timing;
  // The oldest sequence number the ring can still contain; a later reset moves the start forward.
  uint64_t from = t.total > CDROM_TIMING_SIZE ? t.total - CDROM_TIMING_SIZE : 0;
  if (t.reset_seq > from) from = t.reset_seq;
  uint64_t sectors = 0, early = 0, exact = 0, late = 0, late_max = 0, late_sum = 0, bins[5] = {};
  uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
  uint64_t pended = 0, lost = 0, refills = 0, min_sched = UINT64_MAX, max_fire = 0;
  for (uint64_t q = from; q < t.total; ++q) {
    const CdromTimingRecord& r = t.rec[q % CDROM_TIMING_SIZE];
    // A slot whose stored number differs does not hold record q, and records without flag 0x01 are
    // not counted as data sectors.
    if (r.seq != q || !(r.flags & 0x01)) continue;
    sectors += 1;
    // The unsigned difference wraps when a sector fired early, and the cast turns it negative:
    // fire 90 against scheduled 100 gives -10. Early sectors are counted but enter neither the
    // bins nor the late figures.
    const int64_t d = int64_t(r.fire - r.scheduled);
    if (d < 0) early += 1;
    else if (d == 0) exact += 1;
    else late += 1;
    if (d >= 0) {
      const uint64_t u = uint64_t(d);
      if (u > late_max) late_max = u;
      late_sum += u;
      // Bins by lateness in cycles: 0, 1 to 64, 65 to 1024, 1025 to 5000, and above. A sector 300
      // cycles late goes to the third.
      bins[u == 0 ? 0 : u <= 64 ? 1 : u <= 1024 ? 2 : u <= 5000 ? 3 : 4] += 1;
    }
    // The arm and exposure times are used only when their flag is set, so each average is taken
    // over its own count and not over all sectors.
    if (r.flags & 0x10) {
      const uint64_t a = r.arm - r.fire;
      armed += 1;
      arm_sum += a;
      if (a > arm_max) arm_max = a;
    }
    if (r.flags & 0x20) {
      const uint64_t e = r.exposure - r.fire;
      exposed += 1;
      exp_sum += e;
      if (e > exp_max) exp_max = e;
      if (e > CDROM_SECTOR_1X) exp_over += 1;
    }
    if (r.flags & 0x04) pended += 1;
    if (r.flags & 0x08) lost += 1;
    if (r.flags & 0x02) refills += 1;
    if (r.scheduled < min_sched) min_sched = r.scheduled;
    if (r.fire > max_fire) max_fire = r.fire;
  }
  const uint64_t records = t.total - t.reset_seq;
  const uint64_t dropped = records > CDROM_TIMING_SIZE ? records - CDROM_TIMING_SIZE : 0;
  // min_sched starts at the largest value, so with no sectors the span must be forced to 0.
  const uint64_t span = sectors && max_fire > min_sched ? max_fire - min_sched : 0;
  const uint64_t window = cdrom_now() - t.reset_cycle;
  const uint64_t upper = t.read_start_cycles + t.pause_cycles + t.seek_cycles + t.motor_cycles + t.stop_cycles;
  typedef unsigned long long ull;
  int n = std::snprintf(
      buf, size_t(size),
      "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
      "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
      "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
      "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
      "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
      "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
      "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
      "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
      ull(t.stream_starts), ull(records), ull(dropped), ull(sectors), ull(exact), ull(early), ull(late),
      ull(late ? late_sum / late : 0), ull(late_max), ull(bins[0]), ull(bins[1]), ull(bins[2]), ull(bins[3]),
      ull(bins[4]), ull(armed), ull(armed ? arm_sum / armed : 0), ull(arm_max), ull(exposed),
      ull(exposed ? exp_sum / exposed : 0), ull(exp_max), ull(exp_over), ull(pended), ull(lost), ull(refills),
      ull(span), ull(window), ull(t.read_start_count), ull(t.read_start_cycles), ull(t.pause_count),
      ull(t.pause_cycles), ull(t.seek_count), ull(t.seek_cycles), ull(t.motor_count), ull(t.motor_cycles),
      ull(t.stop_count), ull(t.stop_cycles), ull(upper));
  if (n < 0) return 0;
  // snprintf returns the length the full text needed. When that did not fit, the length actually
  // stored is size - 1.
  return n < size ? n : size - 1;
}

uint32_t g_cd_overwrite_count = 0;
uint8_t g_cd_overwrite_first_prev = 0, g_cd_overwrite_first_new = 0, g_cd_overwrite_last_prev = 0,
        g_cd_overwrite_last_new = 0;
uint32_t g_cd_overwrite_first_frame = 0, g_cd_overwrite_last_frame = 0;

// Both pointers must be given to get the image's figures; with one missing, the other receives 0.
void cdrom_prefetch_stats(uint64_t* hits, uint64_t* misses) {
  if (hits) *hits = 0;
  if (misses) *misses = 0;
  if (c.iso && hits && misses) iso_prefetch_stats(c.iso, hits, misses);
}

// ---- debug snapshot and last sector ---------------------------------------------------------

CdromDebugSnapshot* cdrom_debug_snapshot(CdromDebugSnapshot* out) {
  if (!out) return out;
  std::memset(out, 0, sizeof *out);
  const uint64_t now = cdrom_now();
  out->trace_seq = cdrom_debug_get_trace(nullptr);
  out->index_reg = c.index_reg;
  out->stat_reg = c.stat_reg;
  out->request_reg = c.request_reg;
  out->irq_enable = c.irq_enable;
  out->irq_flag = c.irq_flag;
  out->mode_reg = c.mode_reg;
  out->seek_min = c.seek_min;
  out->seek_sec = c.seek_sec;
  out->seek_sect = c.seek_sect;
  out->pending_cmd = c.pending.cmd;
  out->queued_cmd = c.queued.cmd;
  out->queued_valid = uint8_t(c.queued.valid ? 1 : 0);
  out->queued_param_count = c.queued.count;
  out->disc_present = cdrom_has_disc();
  out->param_count = c.param_count;
  out->response_read = c.response_read;
  out->response_count = c.response_count;
  out->fifo_pos = c.fifo.mark;
  out->fifo_unread = c.fifo.mark < c.fifo.size ? 1 : 0;
  out->fifo_size = c.fifo.size;
  out->reading = c.reading;
  out->read_min = c.read_min;
  out->read_sec = c.read_sec;
  out->read_sect = c.read_sect;
  out->read_cmd = c.read_cmd;
  out->filter_file = c.filter_file;
  out->filter_channel = c.filter_channel;
  out->cd_muted = c.cd_muted;
  out->read_delay = c.read_delay;
  // The cast cannot turn negative, because delta_to stops at 0x7FFFFFFF.
  out->irq_present_cycles = int32_t(delta_to(c.irq_present_due, now));
  out->pending_active = c.pending.active;
  // 0 can mean either no command or one already due; pending_active tells them apart.
  out->pending_cycles = c.pending.active ? int32_t(delta_to(c.pending.due, now)) : 0;
  out->pending_second = c.pending.second;
  out->disc_speed_divisor = c.disc_speed_divisor;
  out->istat = i_stat;
  out->last_sector_lba = c.last_sector_lba;
  out->last_sector_size = c.last_sector_size;
  out->last_sector_frame = c.last_sector_frame;
  out->last_sector_mode = c.last_sector_mode;
  out->last_sector_have_raw = c.last_sector_have_raw;
  out->int1_pended = g_cd_count.int1_pended;
  out->int1_lost = g_cd_count.int1_lost;
  out->ring_starved = g_cd_count.ring_starved;
  out->ring_dropped = g_cd_count.ring_dropped;
  out->accel_waits = g_cd_count.accel_consumer_waits;
  out->accel_wait_cycles = g_cd_count.accel_consumer_wait_cycles;
  out->pending_dataready = c.pending_dataready;
  return out;
}

// What a CD-ROM DMA capture entry records of the drive at its start and end.
void dma_cdrom_probe(DmaCdromProbe* out) {
  if (!out) return;
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  out->lba = s.last_sector_lba;
  // Prefers the sector now in the FIFO and falls back to the last one read when the FIFO is empty.
  // The mode likewise falls back to the mode register when the last sector's is 0.
  out->sector_size = s.fifo_size > 0 ? s.fifo_size : s.last_sector_size;
  out->fifo_pos = s.fifo_pos;
  out->mode = s.last_sector_mode ? s.last_sector_mode : s.mode_reg;
  out->fifo_unread = uint8_t(s.fifo_unread);
}

int cdrom_debug_copy_last_sector(int offset, int length, uint8_t* dst, CdromLastSectorInfo* info) {
  // Filled before the range checks, so a caller can ask for the details alone with a null dst.
  if (info) {
    info->fifo_unread = c.fifo.mark < c.fifo.size ? 1 : 0;
    info->fifo_pos = c.fifo.mark;
    info->fifo_size = uint32_t(c.fifo.size);
    info->lba = c.last_sector_lba;
    info->size = c.last_sector_size;
    info->frame = c.last_sector_frame;
    info->mode = c.last_sector_mode;
    info->have_raw = c.last_sector_have_raw;
  }
  const int size = c.last_sector_size > 2340 ? 2340 : c.last_sector_size;
  if (!dst || size <= 0 || offset < 0 || offset >= size || length <= 0) return 0;
  // Comparing with the space left avoids adding offset and length, which could overflow. With size
  // 2048, offset 2000 and length 100, 48 bytes are copied.
  const int n = length < size - offset ? length : size - offset;
  std::memcpy(dst, c.last_sector_buffer + offset, size_t(n));
  return n;
}
