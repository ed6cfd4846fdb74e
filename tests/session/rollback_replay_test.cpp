// A rollback replay on the whole machine: a disc boots, and through its
// boot and first loads the host frame of a rollback match snapshots every
// tick into the match's ring, runs a window of ticks, realigns to the
// window's first snapshot and runs the same ticks again with the same pads.
// The replay must end every tick where the first run did (the cycle counter
// and every digest the peers exchange) and the window's last tick in the
// same whole machine state: what a snapshot and its restore leave out shows
// up as a replay that drifts from equal digests and equal inputs.
//
// The host frame runs where a match runs it, at the interrupt check after
// the vblank (the machine answers "in a match").
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "net/session/netplay_bridge.h"
#include "net/session/netplay_digest.h"
#include "net/session/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/transport/rnet_session.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/input/sio.h"
#include "state/boot_state.h"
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

// The sections of two raw states that differ, by id.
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

// The pads both seats hold at a tick: each changes on a period of its own.
uint16_t pad_at(uint32_t tick, int seat) {
  const uint32_t period = seat ? 11 : 7;
  return (tick / period) & 1 ? (seat ? 0xFFBFu : 0xFFEFu) : 0xFFFFu;
}

struct Replay {
  CPUState* cpu = nullptr;
  RnetSession* session = nullptr;
  uint32_t first_load = 1, span = 4, step = 5, last_end = 0;

  uint32_t tick = 0;  // the tick the frame ends
  uint32_t load = 0, end = 0;
  int pass = 0;
  std::map<uint32_t, Row> rows[2];
  std::vector<uint8_t> end_state[2];
  int windows = 0;
  std::vector<std::string> faults;
};

std::vector<uint8_t> raw_state(CPUState* cpu) {
  uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t> v;
  if (boot_state_save_buffer_raw(cpu, kBios, kEntry, &data, &size)) v.assign(data, data + size);
  std::free(data);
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

// The host frame of a rollback match, reduced to the replay: the frame's
// digests, the tick's snapshot at the host's cadence, the realignment at a
// window's end.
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
  if (r.tick > r.load && r.tick <= r.end) r.rows[r.pass][r.tick] = row;
  // The snapshot holds the pads the next tick reads.
  sio_set_pad_state_slot(0, pad_at(r.tick + 1, 0));
  sio_set_pad_state_slot(1, pad_at(r.tick + 1, 1));
  psx_netplay_rb_request_snap(r.tick);
  psx_netplay_rb_poll(r.cpu, psx_netplay_snap_resume_hint(r.cpu));
  if (r.tick == r.end) {
    r.end_state[r.pass] = raw_state(r.cpu);
    if (r.pass == 0) {
      r.pass = 1;
      r.tick = r.load;
      rnet_session_set_sim_tick(r.session, r.tick);
      psx_netplay_rb_request_live_realign(r.load);
      psx_netplay_rb_poll(r.cpu, 0);
      // The loaded machine reads the replayed tick's pads, as a replay
      // applies each tick's rows after its load.
      sio_set_pad_state_slot(0, pad_at(r.tick + 1, 0));
      sio_set_pad_state_slot(1, pad_at(r.tick + 1, 1));
      psx_netplay_rb_flush_resume();  // resumes the guest: no return
      r.faults.push_back("the realignment to " + std::to_string(r.load) + " did not resume");
      psx_request_return_to_lobby();
      return;
    }
    compare_window(r);
    r.pass = 0;
    r.rows[0].clear();
    r.rows[1].clear();
    r.load += r.step;
    r.end = r.load + r.span;
    if (r.end > r.last_end) {
      psx_request_return_to_lobby();
      return;
    }
  }
}

int in_match() { return 1; }
int not_host() { return 0; }

struct Disc {
  const char* name;
  std::string cue;
};

class RollbackReplay : public RollbackHostFixture, public ::testing::WithParamInterface<Disc> {
 protected:
  void TearDown() override {
    psx_netplay_test_override(nullptr, nullptr);
    RollbackHostFixture::TearDown();
  }
};

TEST_P(RollbackReplay, EveryWindowThroughTheBootAndTheFirstLoadsReplaysExactly) {
  Options o;
  o.disc = GetParam().cue;
  machine_init(&cpu, o);
  std::string err;
  ASSERT_TRUE(boot_disc(&cpu, o.disc, &err)) << err;
  start_host();
  sio_set_pad_connected(0, 1);
  sio_set_pad_connected(1, 1);
  psx_netplay_test_override(in_match, not_host);
  Replay r;
  r.cpu = &cpu;
  r.session = session;
  r.last_end = 200;
  Script s;
  s.end_at_vblank = 4000;  // a bound; the windows end the run long before
  s.each_vblank = host_frame;
  s.context = &r;
  testing::internal::CaptureStderr();
  run(&cpu, &s);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.windows, 40) << log.substr(0, 4000);
  EXPECT_TRUE(s.final_state.empty()) << "the run hit its bound";
  for (const std::string& f : r.faults) ADD_FAILURE() << f;
  EXPECT_EQ(log.find("FAILED"), std::string::npos) << log.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Discs, RollbackReplay,
                         ::testing::Values(Disc{"Demo", std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue"},
                                           Disc{"Race", std::string(KELVANE_RACE_DISC_DIR) + "/race.cue"}),
                         [](const ::testing::TestParamInfo<Disc>& p) { return std::string(p.param.name); });

}  // namespace
