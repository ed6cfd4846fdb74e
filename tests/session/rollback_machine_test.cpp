// The rollback host on the whole machine running one of our programs: a
// game.toml for the program folds two of its own labels (from its symbols
// file) into one resume point; the host frame snapshots the machine at the
// first label into the match's ring and realigns it to an earlier snapshot
// again and again, each time resuming the guest through the scheduler (a
// jump that does not return). The program resumes at the second label,
// still passes, and the address sanitizer sees nothing leak or break across
// the 50 jumps. A boot snapshot that would resume in game RAM resumes at the
// BIOS reset vector instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config_loader.h"
#include "guest/guest_result.h"
#include "host/host_netplay.h"
#include "net/session/hash_confirm.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_scheduler.h"
#include "tests/scratch_dir.h"
#include "tests/session/rollback_host_fixture.h"
#include "tests/state/state_machine.h"

namespace {

using namespace state_machine;

uint32_t symbol(const std::string& sym_file, const std::string& name) {
  std::ifstream in(sym_file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string addr, type, n;
    if (fields >> addr >> type >> n && n == name) return uint32_t(std::stoull(addr, nullptr, 16));
  }
  return 0;
}

struct Drive {
  CPUState* cpu;
  RnetSession* session;
  uint32_t a, b;
  uint32_t tick = 0;
  int loads = 0, want_loads = 50;
  bool boot_case = false;
  uint32_t boot_pc = 0;
};

// The host frame of a rollback match, reduced to what the test needs: a
// snapshot at the first label every frame; every third frame a realignment
// to the previous frame's snapshot, applied and resumed at once.
void host_frame(uint32_t, void* context) {
  Drive& d = *static_cast<Drive*>(context);
  guest_result::Block r;
  if (guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &r) && r.done) {
    psx_request_return_to_lobby();
    return;
  }
  ++d.tick;
  rnet_session_set_sim_tick(d.session, d.tick);
  RbeSnapRing* ring = psx_netplay_rb_ring();
  if (d.boot_case) {
    if (d.tick == 1) {
      CPUState copy = *d.cpu;
      copy.pc = d.a;
      ASSERT_EQ(netplay_snap_ring_save(ring, 0, &copy, kBios, kEntry), 1);
    } else if (d.tick == 3) {
      psx_netplay_rb_request_live_realign(0);
      psx_netplay_rb_poll(d.cpu, 0);
      d.boot_pc = d.cpu->pc;
      psx_request_return_to_lobby();  // the boot ROM is not this test's
    }
    return;
  }
  // Well inside the loop (its counter set up and far from the end), every
  // register the loop reads is its own.
  const bool in_loop = d.cpu->gpr[17] == 0x00400000u && d.cpu->gpr[16] < 0x00380000u;
  if (d.loads < d.want_loads && in_loop && d.tick % 3 == 0 && rbe_snap_ring_has(ring, d.tick - 1)) {
    ++d.loads;
    d.tick -= 1;  // the next frame is the one after the snapshot's
    psx_netplay_rb_request_live_realign(d.tick);
    psx_netplay_rb_poll(d.cpu, 0);
    psx_netplay_rb_flush_resume();  // resumes the guest: no return
    ADD_FAILURE() << "the resume came back";
    return;
  }
  if (in_loop) {
    CPUState copy = *d.cpu;
    copy.pc = d.a;
    netplay_snap_ring_save(ring, d.tick, &copy, kBios, kEntry);
  }
}

class RollbackMachine : public RollbackHostFixture {
 protected:
  std::string exe = std::string(KELVANE_GUEST_DIR) + "/rb_fold.exe";
  std::string sym = std::string(KELVANE_GUEST_DIR) + "/rb_fold.sym";

  void SetUp() override {
    std::string err;
    machine_init(&cpu, Options{});
    ASSERT_TRUE(load_program(&cpu, exe, &err)) << err;
    start_host();
  }

  // The folds come from a game.toml for the program, as start-up reads it.
  void fold_labels(uint32_t a, uint32_t b) {
    ScratchDir dir;
    char pair[96];
    std::snprintf(pair, sizeof pair, "[[\"0x%08X\", \"0x%08X\"]]", a, b);
    dir.write("game.toml", std::string("[game]\nname = \"rb_fold\"\nexe = \"") + exe +
                               "\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n\n[netplay]\nresume_pc_folds = " + pair +
                               "\n");
    std::string err;
    auto cfg = KelvaneV4::try_load_game_config(dir.root() / "game.toml", &err);
    ASSERT_TRUE(cfg) << err;
    host_netplay_config_handover(*cfg);
    ASSERT_EQ(psx_netplay_rb_fold_pc(a), b);
  }
};

TEST_F(RollbackMachine, FiftyRealignmentsResumeAtTheFoldedLabelAndTheProgramStillPasses) {
  Drive d;
  d.cpu = &cpu;
  d.session = session;
  d.a = symbol(sym, "rb_fold_a");
  d.b = symbol(sym, "rb_fold_b");
  ASSERT_TRUE(d.a && d.b);
  ASSERT_EQ(d.b, d.a + 4);
  fold_labels(d.a, d.b);
  Script s;
  s.end_at_vblank = 20000;  // a bound; the program ends long before
  s.each_vblank = host_frame;
  s.context = &d;
  testing::internal::CaptureStderr();
  run(&cpu, &s);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.loads, 50) << log.substr(0, 4000);
  guest_result::Block r;
  ASSERT_TRUE(guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &r));
  EXPECT_TRUE(guest_result::passed(r)) << "pass=" << r.pass << " fail=" << r.fail << " first=" << r.first_fail;
  char rewrite[96], resumed[64];
  std::snprintf(rewrite, sizeof rewrite, "snap=0x%08x -> 0x%08x", d.a, d.b);
  std::snprintf(resumed, sizeof resumed, "kelvane: rb flush_resume pc=0x%08x ", d.b);
  size_t rewrites = 0, resumes = 0;
  for (size_t at = log.find(rewrite); at != std::string::npos; at = log.find(rewrite, at + 1)) ++rewrites;
  for (size_t at = log.find(resumed); at != std::string::npos; at = log.find(resumed, at + 1)) ++resumes;
  EXPECT_EQ(rewrites, 50u) << "each load logs its rewrite";
  EXPECT_EQ(resumes, 50u) << "each resume is at the second label";
  EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), d.b);
  EXPECT_EQ(log.find("FAILED"), std::string::npos) << log.substr(0, 4000);
}

TEST_F(RollbackMachine, ABootSnapshotInGameRamResumesAtTheBiosResetVector) {
  Drive d;
  d.cpu = &cpu;
  d.session = session;
  d.a = symbol(sym, "rb_fold_a");
  d.boot_case = true;
  Script s;
  s.end_at_vblank = 200;
  s.each_vblank = host_frame;
  s.context = &d;
  testing::internal::CaptureStderr();
  run(&cpu, &s);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.boot_pc, 0xBFC00000u);
  char line[96];
  std::snprintf(line, sizeof line, "kelvane: rb snap tick=0 rejected game pc=0x%08x -> 0xbfc00000", d.a);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_NE(log.find("kelvane: rb realign applied tick=0 pc=0xbfc00000"), std::string::npos) << log;
}

}  // namespace
