// A rollback replay on the whole machine: a disc boots with memory cards in
// both slots and pads on both ports as a match puts them there, and through
// its boot, its CD-ROM loads and the card writes that follow, the host frame
// of a rollback match snapshots every tick into the match's ring at the
// host's cadence. In windows of a few ticks the machine realigns to the
// window's first snapshot twice: once to run the window on a wrong guess of
// the pads, as a peer that mispredicted did, then to run it again on the
// first run's pads. That last run must end every tick where the first did
// (the cycle counter and every digest the peers exchange) and the window in
// the same whole machine, cards included: whatever a snapshot and its
// restore leave out shows up as a replay that drifts from equal digests and
// equal inputs.
//
// The host frame runs where a match runs it, at the interrupt check after
// the vblank (the machine answers "in a match").
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "net/session/netplay_bridge.h"
#include "state/netplay_digest.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/transport/rnet_session.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/input/memcard.h"
#include "runtime/input/sio.h"
#include "state/boot_state.h"
#include "tests/scratch_dir.h"
#include "tests/session/rollback_host_fixture.h"
#include "tests/state/state_machine.h"

namespace {

using namespace state_machine;

struct Row {
  uint64_t cycle;
  uint32_t cpu, clk, tim, ram, cd, spu, dma, sio, av;
  bool operator==(const Row&) const = default;
};

std::string describe(const Row& r) {
  char b[192];
  std::snprintf(b, sizeof b, "cyc=%llu cpu=%08x clk=%08x tim=%08x ram=%08x cd=%08x spu=%08x dma=%08x sio=%08x av=%08x",
                (unsigned long long)r.cycle, r.cpu, r.clk, r.tim, r.ram, r.cd, r.spu, r.dma, r.sio, r.av);
  return b;
}

// The sections of two raw states that differ, by id and first byte.
std::string differing_sections(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
  std::string out;
  size_t off = BOOT_STATE_HEADER_BYTES;
  while (off + 16 <= x.size() && off + 16 <= y.size()) {
    uint32_t id, idy;
    uint64_t len, leny;
    std::memcpy(&id, &x[off], 4);
    std::memcpy(&idy, &y[off], 4);
    std::memcpy(&len, &x[off + 8], 8);
    std::memcpy(&leny, &y[off + 8], 8);
    if (id != idy || len != leny) return out + " (layouts differ at section " + std::to_string(id) + ")";
    for (uint64_t i = 0; i < len; ++i)
      if (x[off + 16 + i] != y[off + 16 + i]) {
        out += " " + std::to_string(id) + "@" + std::to_string(i);
        break;
      }
    off += 16 + len;
  }
  if (x.size() != y.size()) out += " (sizes differ)";
  return out;
}

// The pad a seat holds for a tick, as a headless match's held pads pulse:
// nothing through the input delay, then held and released in turns, each
// seat on a period of its own.
uint16_t pad_at(uint32_t tick, int seat) {
  constexpr uint32_t kDelay = 5;
  const uint32_t period = seat ? 11 : 7;
  if (tick <= kDelay) return 0xFFFF;
  return ((tick - 1 - kDelay) / period) & 1 ? 0xFFFFu : (seat ? 0xFFBFu : 0xFFEFu);
}

struct Replay {
  CPUState* cpu = nullptr;
  RnetSession* session = nullptr;
  uint32_t first_load = 1, span = 4, step = 5, last_end = 0;

  uint32_t tick = 0;  // the tick the frame ends
  uint32_t load = 0, end = 0;
  int pass = 0;  // 0 the first run, 1 the guess, 2 the replay
  std::map<uint32_t, Row> rows[2];
  std::vector<uint8_t> end_state[2];
  std::vector<uint8_t> load_blob;  // the window's snapshot
  int windows = 0;
  std::vector<std::string> faults;
};

// The whole machine as a raw state, with both cards' images after it.
std::vector<uint8_t> whole_state(CPUState* cpu) {
  uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t> v;
  if (boot_state_save_buffer_raw(cpu, kBios, kEntry, &data, &size)) v.assign(data, data + size);
  std::free(data);
  std::vector<uint8_t> card(MEMCARD_SIZE);
  for (int slot = 0; slot < 2; ++slot)
    if (memcard_export_raw(slot, card.data()) == 0) v.insert(v.end(), card.begin(), card.end());
  return v;
}

void compare_window(Replay& r) {
  ++r.windows;
  for (uint32_t t = r.load + 1; t <= r.end; ++t) {
    const Row& a = r.rows[0][t];
    const Row& b = r.rows[1][t];
    if (a == b) continue;
    std::ostringstream m;
    m << "load " << r.load << ", tick " << t << ":\n  run    " << describe(a) << "\n  replay " << describe(b);
    r.faults.push_back(m.str());
    break;
  }
  if (r.end_state[0] != r.end_state[1])
    r.faults.push_back("load " + std::to_string(r.load) + ", end " + std::to_string(r.end) +
                       ": whole states differ in sections" + differing_sections(r.end_state[0], r.end_state[1]));
}

// The pads of a tick in a pass: the guess gets every button wrong.
uint16_t pads_of(const Replay& r, uint32_t tick, int seat) {
  const uint16_t pad = pad_at(tick, seat);
  return r.pass == 1 ? uint16_t(~pad | 0xFF00u) : pad;
}

// Both seats' pads on their ports as the match's bridge puts them there.
void set_pads(const Replay& r, uint32_t tick) {
  for (int seat = 0; seat < 2; ++seat) {
    sio_connect_pad(seat);
    sio_set_pad_config_capable(seat, 1);
    const PsxNetPad pad = {pads_of(r, tick, seat), 0x80, 0x80, 0x80, 0x80, 0, 1};
    psx_pad_apply_to_sio(seat, &pad);
  }
}

// The realignment to the window's load, resuming the guest there. The
// window's snapshot is kept aside for the second one (the ring's cadence
// lets the guess's snapshots push it out).
void realign(Replay& r) {
  RbeSnapRing* ring = psx_netplay_rb_ring();
  if (r.pass == 1) {
    uint64_t size = 0;
    const void* blob = rbe_snap_ring_peek(ring, r.load, &size);
    if (blob) r.load_blob.assign(static_cast<const uint8_t*>(blob), static_cast<const uint8_t*>(blob) + size);
  } else if (!rbe_snap_ring_has(ring, r.load) && !r.load_blob.empty()) {
    void* copy = std::malloc(r.load_blob.size());
    std::memcpy(copy, r.load_blob.data(), r.load_blob.size());
    rbe_snap_ring_store(ring, r.load, copy, r.load_blob.size());
  }
  r.tick = r.load;
  rnet_session_set_sim_tick(r.session, r.tick);
  psx_netplay_rb_request_live_realign(r.load);
  psx_netplay_rb_poll(r.cpu, 0);
  // The loaded machine reads the replayed tick's pads, as a replay applies
  // each tick's rows after its load.
  set_pads(r, r.tick + 1);
  psx_netplay_rb_flush_resume();  // resumes the guest: no return
  r.faults.push_back("the realignment to " + std::to_string(r.load) + " did not resume");
  psx_request_return_to_lobby();
}

// The host frame of a rollback match, reduced to the replay: the frame's
// digests, the next tick's pads, the tick's snapshot at the host's
// cadence, and at a window's end the realignment to its load.
void host_frame(uint32_t, void* context) {
  Replay& r = *static_cast<Replay*>(context);
  ++r.tick;
  rnet_session_set_sim_tick(r.session, r.tick);
  CPUState present;
  psx_netplay_rb_cpu_for_present_digest(&present, r.cpu);
  NetplayCoreDigestParts p;
  netplay_core_digest_parts(&present, &p);
  const Row row{psx_get_cycle_count(), p.cpu,          p.clk,          p.tim,          p.ram,
                netplay_cdrom_digest(), netplay_spu_digest(), netplay_dma_digest(), netplay_sio_digest(),
                netplay_av_digest()};
  if (!r.end) {
    r.load = r.first_load;
    r.end = r.load + r.span;
  }
  if (r.tick > r.load && r.tick <= r.end && r.pass != 1) r.rows[r.pass ? 1 : 0][r.tick] = row;
  // The snapshot holds the pads the next tick reads.
  set_pads(r, r.tick + 1);
  psx_netplay_rb_request_snap(r.tick);
  psx_netplay_rb_poll(r.cpu, psx_netplay_snap_resume_hint(r.cpu));
  if (r.tick != r.end) return;
  if (r.pass != 1) r.end_state[r.pass ? 1 : 0] = whole_state(r.cpu);
  if (r.pass < 2) {
    ++r.pass;
    realign(r);
    return;
  }
  compare_window(r);
  r.pass = 0;
  r.rows[0].clear();
  r.rows[1].clear();
  r.load += r.step;
  r.end = r.load + r.span;
  if (r.end > r.last_end) psx_request_return_to_lobby();
}

int in_match() { return 1; }
int not_host() { return 0; }

struct Case {
  const char* name;
  std::string cue;
  uint32_t first_load;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RollbackReplay : public RollbackHostFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void TearDown() override {
    psx_netplay_test_override(nullptr, nullptr);
    RollbackHostFixture::TearDown();
  }
};

// Windows of four ticks every five from the case's first load on, so the
// cases together load every tick of the boot.
TEST_P(RollbackReplay, EveryWindowThroughTheBootAndItsLoadsReplaysExactly) {
  ScratchDir cards;
  memcard_init(cards.root().string().c_str());
  ASSERT_TRUE(memcard_is_present(0) && memcard_is_present(1));
  Options o;
  o.disc = GetParam().cue;
  machine_init(&cpu, o);
  std::string err;
  ASSERT_TRUE(boot_disc(&cpu, o.disc, &err)) << err;
  start_host();
  psx_netplay_test_override(in_match, not_host);
  Replay r;
  r.cpu = &cpu;
  r.session = session;
  r.first_load = GetParam().first_load;
  r.last_end = 125;
  Script s;
  s.end_at_vblank = 4000;  // a bound; the windows end the run long before
  s.each_vblank = host_frame;
  s.context = &r;
  testing::internal::CaptureStderr();
  run(&cpu, &s);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.windows, int((r.last_end - r.span - r.first_load) / r.step + 1)) << log.substr(0, 4000);
  EXPECT_TRUE(s.final_state.empty()) << "the run hit its bound";
  for (const std::string& f : r.faults) ADD_FAILURE() << f;
  EXPECT_EQ(log.find("FAILED"), std::string::npos) << log.substr(0, 4000);
}

std::vector<Case> cases() {
  std::vector<Case> all;
  const std::string demo = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  const std::string race = std::string(KELVANE_RACE_DISC_DIR) + "/race.cue";
  static const char* const kNames[2][5] = {{"Demo1", "Demo2", "Demo3", "Demo4", "Demo5"},
                                           {"Race1", "Race2", "Race3", "Race4", "Race5"}};
  for (uint32_t first = 1; first <= 5; ++first) {
    all.push_back({kNames[0][first - 1], demo, first});
    all.push_back({kNames[1][first - 1], race, first});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Discs, RollbackReplay, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
