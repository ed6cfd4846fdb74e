/*
 * Gives the tests a guest's view of the controller, with fakes for its DMA and SPU neighbours.
 * run() and run_until_raise() ask the controller for its next deadline, advance() moves the shared
 * clock by that step and services it, and sync_raises() copies new line-2 records from the device
 * trace into g_raises. Port helpers such as command(), flag() and ack() add no cycles, and those
 * that change the port index put it back to 0. Call reset() first, because it also arms the trace
 * that g_raises is filled from.
 */
#include "tests/cdrom/cdrom_fixture.h"

#include <gtest/gtest.h>

#include "diag/device_trace.h"
#include "diag/diag_machine.h"
#include "runtime/core/core_diag_machine.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/cdrom_neighbours.h"

// The DMA channel, the SPU's CD-audio input, the save-slot scope and the
// netplay diagnostic switch are the test's; the clock and the interrupt
// controller are the core's.
int dma_cdrom_transfer_active() { return cdt::g_dma_active ? 1 : 0; }
void spu_cd_audio_push(const int16_t* frames, int count) {
  // A frame is a left and right pair, so `count` frames are count * 2 samples.
  cdt::g_cd_audio.insert(cdt::g_cd_audio.end(), frames, frames + count * 2);
  cdt::g_cd_pushes.push_back(count);
}
void spu_cd_audio_reset() { ++cdt::g_cd_resets; }
// The initialiser runs before main and registers the fakes. The lambdas read the globals when
// called, so a test only has to set g_bisect.
static const bool s_upper_fakes = [] {
  cdrom_set_disc_scope_listener([](int n) { cdt::g_disc_scope = n; });
  PsxMatchQueries match = {};
  match.cd_bisect_active = [] { return cdt::g_bisect; };
  psx_match_set(&match);
  return true;
}();

namespace cdt {

// A reference, not a copy: adding to it moves the core's own clock.
uint64_t& g_now = psx_cycle_count;
std::vector<Raise> g_raises;
static uint64_t s_trace_seen;

// Raises of line 2 since the last look, from the interrupt controller's
// device trace (cycle and detail of each).
static void sync_raises() {
  const uint64_t total = device_trace_total();
  if (total <= s_trace_seen) return;
  std::vector<DeviceRecord> recs(total - s_trace_seen);
  // Shrunk to the number of records actually delivered.
  recs.resize(device_trace_get(recs.data(), uint32_t(recs.size())));
  for (const DeviceRecord& r : recs)
    if (r.source == DEV_CDROM) g_raises.push_back({r.cycle, int(r.detail)});
  s_trace_seen = total;
}

static void advance(uint64_t step) {
  // The clock moves before the controller is serviced, since the trace stamps a raise with the
  // current clock. In the other order a raise due after 5000 cycles would carry the cycle at which
  // the step began.
  g_now += step;
  cdrom_advance(uint32_t(step));
  sync_raises();
}
std::vector<int16_t> g_cd_audio;
std::vector<int> g_cd_pushes;
int g_cd_resets = 0;
bool g_dma_active = false;
int g_disc_scope = -1;
int g_bisect = 0;

void clear_records() {
  // The device trace stamps its records with the core's clock through the
  // diagnostics' machine table, which the program's start-up fills.
  DiagMachine diag = {};
  psx_core_diag_machine(&diag);
  diag_set_machine(&diag);
  device_trace_reset();
  device_trace_arm(1);
  // Has to go back to 0 together with the trace, or sync_raises() would take new records for ones
  // already seen.
  s_trace_seen = 0;
  g_raises.clear();
  g_cd_audio.clear();
  g_cd_pushes.clear();
  g_cd_resets = 0;
}

void reset(const std::string& path) {
  g_dma_active = false;
  cdrom_set_speed(1);
  cdrom_set_instant_rate(32);
  cdrom_init(path.c_str());
  set_volume(0x80, 0x00, 0x00, 0x80);  // the matrix outlives cdrom_init
  // Last, so that nothing recorded during the set-up reaches the test.
  clear_records();
}

void set_volume(uint8_t ll, uint8_t lr, uint8_t rl, uint8_t rr) {
  cdrom_write(0x1F801800, 2);
  cdrom_write(0x1F801802, ll);
  cdrom_write(0x1F801803, lr);
  cdrom_write(0x1F801800, 3);
  cdrom_write(0x1F801801, rr);
  cdrom_write(0x1F801802, rl);
  cdrom_write(0x1F801803, 0x20);  // apply all four at once
  cdrom_write(0x1F801800, 0);
}

void run(uint64_t cycles) {
  while (cycles > 0) {
    uint64_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
    // A deadline of 0 means work is due now. A zero-length step lets the controller do it, and if
    // it still reports 0, one cycle is spent so that the loop cannot hang.
    if (d == 0) {
      advance(0);
      d = cdrom_cycles_to_irq(0xFFFFFFFFu);
      if (d == 0) d = 1;
    }
    // Stops at the nearer of deadline and end: run(20000) with an interrupt due in 5000 steps 5000
    // and then goes on with the 15000 left.
    uint64_t step = d < cycles ? d : cycles;
    advance(step);
    cycles -= step;
  }
}

int run_until_raise(uint64_t limit) {
  size_t before = g_raises.size();
  while (limit > 0 && g_raises.size() == before) {
    uint64_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
    if (d == 0) {
      advance(0);
      // The zero-length service can itself raise the line, and then no cycle may be added.
      if (g_raises.size() != before) break;
      d = 1;
    }
    uint64_t step = d < limit ? d : limit;
    advance(step);
    limit -= step;
  }
  return g_raises.size() != before ? g_raises.back().detail : 0;
}

void command(uint8_t cmd, std::initializer_list<uint8_t> params) {
  cdrom_write(0x1F801800, 0);
  for (uint8_t p : params) cdrom_write(0x1F801802, p);
  cdrom_write(0x1F801801, cmd);
}

uint8_t flag() {
  cdrom_write(0x1F801800, 1);
  uint8_t v = cdrom_read(0x1F801803);
  cdrom_write(0x1F801800, 0);
  return v & 7;
}

std::vector<uint8_t> response() {
  std::vector<uint8_t> out;
  while (cdrom_read(0x1F801800) & 0x20) out.push_back(cdrom_read(0x1F801801));
  return out;
}

void ack(uint8_t bits) {
  cdrom_write(0x1F801800, 1);
  cdrom_write(0x1F801803, bits);
  cdrom_write(0x1F801800, 0);
}

uint8_t status() { return cdrom_read(0x1F801800); }

void set_mode(uint8_t mode) {
  command(0x0E, {mode});
  // Longer than the 5000-cycle wait, so INT3 has been raised and recorded in g_raises before it is
  // acknowledged.
  run(6000);
  EXPECT_EQ(flag(), 3);
  response();
  ack();
}

static uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

void setloc(int minute, int second, int frame) {
  command(0x02, {bcd(minute), bcd(second), bcd(frame)});
  run(6000);
  EXPECT_EQ(flag(), 3);
  response();
  ack();
}

std::vector<uint8_t> read_fifo(int bytes) {
  std::vector<uint8_t> out;
  for (int i = 0; i < bytes; ++i) out.push_back(cdrom_read(0x1F801802));
  return out;
}

uint64_t start_read(int32_t lba, uint8_t mode) {
  set_mode(mode);
  const int32_t a = lba + 150;
  // LBA 16 becomes frame 166, which is 00:02:16.
  setloc(a / 4500, (a / 75) % 60, a % 75);
  // Taken after Setmode and Setloc, which use 6000 cycles each.
  const uint64_t t0 = g_now;
  command(0x06);
  EXPECT_EQ(flag(), 3);
  response();
  ack();
  return t0;
}

uint32_t take_sector() {
  EXPECT_EQ(flag(), 1);
  response();
  ack();
  cdrom_write(0x1F801800, 0);
  cdrom_write(0x1F801803, 0x80);
  std::vector<uint8_t> b = read_fifo(4);
  // Withdraws the data request after four bytes; the rest of the sector is not read.
  cdrom_write(0x1F801803, 0x00);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

fixture::Bytes data_sectors(uint32_t sectors, uint32_t first_lba) {
  fixture::Bytes cooked(size_t(sectors) * 2048);
  for (uint32_t i = 0; i < sectors; ++i) {
    // The seed differs per sector, so sectors also differ beyond their LBA. LBA 300 starts with 2C
    // 01 00 00, which take_sector() puts back together as 300.
    fixture::Bytes p = fixture::pattern(2048, 100 + first_lba + i);
    uint32_t lba = first_lba + i;
    p[0] = uint8_t(lba);
    p[1] = uint8_t(lba >> 8);
    p[2] = uint8_t(lba >> 16);
    p[3] = uint8_t(lba >> 24);
    std::copy(p.begin(), p.end(), cooked.begin() + size_t(i) * 2048);
  }
  return cooked;
}

std::string make_data_disc(const fixture::TempDir& dir, uint32_t sectors) {
  fixture::Track t;
  t.sectors = fixture::to_raw_mode2(data_sectors(sectors), 0);
  return fixture::write_bin_cue(dir, "data", {t}).string();
}

}  // namespace cdt
