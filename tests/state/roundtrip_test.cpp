// Exact round trips on the real machine: a guest program (our own) runs, a
// state is saved mid-run at a safe point and the run goes on to a later
// vblank; a fresh machine then boots, loads the state at its first safe
// point, resumes and runs to the same vblank. Both machines must end
// byte-identical in every section of a raw state (CPU record with the GTE,
// RAM, scratchpad, VRAM, every device, the CPU's timing bookkeeping) and
// the SPU must have produced the same samples between the two points.
//
// The CD-ROM's post-load boost shortens CD timing on purpose, so the exact
// comparisons run without it; with it, the programs still pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "guest/guest_result.h"
#include "state/netplay_digest.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "state/boot_state.h"
#include "tests/disc/disc_fixture.h"
#include "tests/guest_devices/gte_guest_data.h"
#include "tests/state/state_machine.h"

namespace {

using namespace state_machine;
namespace fs = std::filesystem;

struct Case {
  const char* program;  // guest program, or "demo" (booted from the demo disc)
  uint32_t save_at_vblank;
  uint64_t save_at_cycle;
  uint32_t end_at_vblank;
  Form form;
  bool ram_8mb;
  uint32_t cycle_scale;
};

std::string name_of(const Case& c) {
  static const char* const forms[] = {"Raw", "Compressed", "File"};
  std::string n = c.program;
  n += std::string("_") + forms[int(c.form)];
  if (c.ram_8mb) n += "_8MiB";
  if (c.cycle_scale != 1) n += "_Scale" + std::to_string(c.cycle_scale);
  return n;
}
std::string case_name(const ::testing::TestParamInfo<Case>& p) { return name_of(p.param); }
void PrintTo(const Case& c, std::ostream* os) { *os << name_of(c); }

class RoundTrip : public ::testing::TestWithParam<Case> {
 protected:
  CPUState cpu{};
  fixture::TempDir dir;
  std::string disc;

  void TearDown() override { machine_release(); }

  Options options() {
    Options o;
    o.ram_8mb = GetParam().ram_8mb;
    o.cycle_scale = GetParam().cycle_scale;
    const std::string p = GetParam().program;
    if (p == "demo") o.disc = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
    if (p == "acc2_cdread") {
      if (disc.empty()) disc = fixture::write_cdread_disc(dir).string();
      o.disc = disc;
    }
    return o;
  }

  void start(const Options& o) {
    machine_init(&cpu, o);
    std::string err;
    const std::string p = GetParam().program;
    if (p == "demo")
      ASSERT_TRUE(boot_disc(&cpu, o.disc, &err)) << err;
    else
      ASSERT_TRUE(load_program(&cpu, std::string(KELVANE_GUEST_DIR) + "/" + p + ".exe", &err)) << err;
    if (p == "acc_gte") acc_gte::place(memory_get_ram_ptr());
  }

  // The run that saves, then the fresh machine that loads.
  void run_pair(Script* a, Script* b, bool boost) {
    const Case& c = GetParam();
    const Options o = options();
    a->save_at_vblank = c.save_at_vblank;
    a->save_at_cycle = c.save_at_cycle;
    a->end_at_vblank = c.end_at_vblank;
    a->file = (dir / "state.pst").string();
    start(o);
    run(&cpu, a);
    ASSERT_FALSE(a->saved_raw.empty()) << "no save was taken";
    if (std::string(c.program) != "demo") {
      ASSERT_EQ(a->done_at_save, 0u) << "the program had finished before the save";
    }
    ASSERT_LT(a->saved_vblank, c.end_at_vblank);
    ASSERT_FALSE(a->final_state.empty());

    b->load_at_start = true;
    b->load_form = c.form;
    b->cdrom_boost = boost;
    b->end_at_vblank = c.end_at_vblank;
    start(o);
    run(&cpu, b, a);
    ASSERT_TRUE(b->loaded);
    ASSERT_FALSE(b->final_state.empty());
  }
};

// Where two raw states first differ, by section.
std::string first_difference(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
  size_t off = BOOT_STATE_HEADER_BYTES;
  while (off + 16 <= x.size() && off + 16 <= y.size()) {
    uint32_t id;
    uint64_t len, leny;
    std::memcpy(&id, &x[off], 4);
    std::memcpy(&len, &x[off + 8], 8);
    std::memcpy(&leny, &y[off + 8], 8);
    if (len != leny) return "section " + std::to_string(id) + " lengths differ";
    for (uint64_t i = 0; i < len; ++i)
      if (x[off + 16 + i] != y[off + 16 + i])
        return "section " + std::to_string(id) + " differs at byte " + std::to_string(i);
    off += 16 + len;
  }
  return x.size() == y.size() ? "" : "sizes differ";
}

TEST_P(RoundTrip, LoadedMachineRunsOnExactlyAsTheOriginal) {
  Script a, b;
  run_pair(&a, &b, false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(b.final_cycle, a.final_cycle);
  EXPECT_EQ(first_difference(a.final_state, b.final_state), "");
  EXPECT_TRUE(a.final_state == b.final_state);
  ASSERT_EQ(a.audio.size(), b.audio.size());
  EXPECT_TRUE(a.audio == b.audio) << "SPU output differs between the save and the end";
}

// A machine that ran before in the same process (the launcher's next game,
// a netplay match after another) must leave nothing that the next one's
// states carry: the pair run after a whole earlier pair saves and ends alike.
TEST_P(RoundTrip, AfterAnEarlierMachineInTheProcessTheLoadedRunStillMatches) {
  Script earlier_a, earlier_b, a, b;
  run_pair(&earlier_a, &earlier_b, false);
  if (HasFatalFailure()) return;
  machine_release();
  run_pair(&a, &b, false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(first_difference(a.final_state, b.final_state), "");
  EXPECT_TRUE(a.final_state == b.final_state);
}

TEST_P(RoundTrip, WithTheCdromBoostTheProgramStillPasses) {
  Script a, b;
  run_pair(&a, &b, true);
  if (HasFatalFailure()) return;
  EXPECT_LE(b.cd_pending_after_load, 4096);
  EXPECT_LE(b.cd_read_delay_after_load, 4096);
  const std::string p = GetParam().program;
  if (p == "demo") {
    EXPECT_EQ(ram_word(0xF80), 0x4F4D4544u) << "the demo's set-up marker";
    return;
  }
  guest_result::Block blk{};
  ASSERT_TRUE(guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &blk));
  EXPECT_TRUE(guest_result::passed(blk)) << "pass " << blk.pass << " fail " << blk.fail << " first " << blk.first_fail;
}

INSTANTIATE_TEST_SUITE_P(Programs, RoundTrip,
                         ::testing::Values(Case{"demo", 12, 0, 30, Form::RawBuffer, false, 1},
                                           Case{"demo", 12, 0, 30, Form::File, false, 1},
                                           Case{"demo", 12, 0, 30, Form::CompressedBuffer, true, 1},
                                           Case{"demo", 12, 0, 30, Form::File, false, 3},
                                           Case{"demo", 0, 60000, 20, Form::CompressedBuffer, false, 1},
                                           Case{"demo", 0, 200000, 20, Form::RawBuffer, false, 2},
                                           Case{"acc_gte", 0, 1800, 2, Form::RawBuffer, false, 1},
                                           Case{"acc_dma", 0, 500, 2, Form::File, false, 1},
                                           Case{"acc2_timer", 0, 5000, 2, Form::RawBuffer, false, 1},
                                           Case{"acc2_timer", 0, 7000, 2, Form::File, false, 2},
                                           Case{"acc2_cdread", 0, 800000, 5, Form::RawBuffer, false, 1},
                                           Case{"acc2_cdread", 0, 1200000, 5, Form::File, true, 1},
                                           Case{"acc2_spu_tone", 0, 3000000, 18, Form::RawBuffer, false, 1},
                                           Case{"acc2_spu_tone", 0, 5000000, 18, Form::CompressedBuffer, false, 1}),
                         case_name);

}  // namespace
namespace {

// Sections of a state by id, in file order.
std::vector<uint32_t> section_ids(const std::vector<uint8_t>& st) {
  std::vector<uint32_t> ids;
  for (size_t off = BOOT_STATE_HEADER_BYTES; off + 16 <= st.size();) {
    uint32_t id;
    uint64_t len;
    std::memcpy(&id, &st[off], 4);
    std::memcpy(&len, &st[off + 8], 8);
    ids.push_back(id);
    off += 16 + len;
  }
  return ids;
}

// Saves all through a program that takes three timer interrupts into its own
// handler: before, between and right after them, while a handler's
// delivery cooldown still runs (the state then carries it).
TEST(RoundTripSavePoints, AcrossInterruptHandlersEverySaveRunsOnExactly) {
  int carried = 0;
  for (uint64_t at = 300; at < 10000; at += 740) {
    SCOPED_TRACE("save from cycle " + std::to_string(at));
    CPUState cpu{};
    Options o;
    Script a, b;
    a.save_at_cycle = at;
    a.end_at_vblank = b.end_at_vblank = 2;
    b.load_at_start = true;
    std::string err;
    for (Script* s : {&a, &b}) {
      machine_init(&cpu, o);
      ASSERT_TRUE(load_program(&cpu, std::string(KELVANE_GUEST_DIR) + "/acc2_timer.exe", &err)) << err;
      run(&cpu, s, s == &b ? &a : nullptr);
    }
    machine_release();
    ASSERT_TRUE(b.loaded);
    EXPECT_EQ(first_difference(a.final_state, b.final_state), "");
    const std::vector<uint32_t> ids = section_ids(a.saved_raw);
    carried += std::count(ids.begin(), ids.end(), uint32_t(BS_SEC_IRQ_CARRIED)) ? 1 : 0;
  }
  EXPECT_GT(carried, 0) << "no save fell into a handler's cooldown";
}

}  // namespace

namespace {

// The rollback digest's clock and timer words at the polls that follow a
// save (or the load of it): the moments a host frame ends at lie between
// device services, where the devices have been brought up to some earlier
// cycle than the counter's. A machine and its restored snapshot must digest
// alike there, whenever the lazy service last ran in each.
struct DigestTrail {
  const Script* script = nullptr;
  std::vector<std::array<uint64_t, 4>> rows;  // cycle, clk, tim, core
};

void note_digest(CPUState* cpu, void* context) {
  auto* t = static_cast<DigestTrail*>(context);
  if (!(t->script->loaded || !t->script->saved_raw.empty()) || t->rows.size() >= 301) return;
  CPUState copy = *cpu;
  copy.pc = 0;
  NetplayCoreDigestParts p;
  netplay_core_digest_parts(&copy, &p);
  t->rows.push_back({psx_get_cycle_count(), p.clk, p.tim, p.core});
  poll_soon();
}

TEST(RoundTripDigest, AfterALoadClockAndTimerWordsMatchTheOriginalRun) {
  struct Prog {
    const char* exe;
    uint64_t save_at;
  };
  for (const Prog& prog : {Prog{"acc2_timer", 5000}, Prog{"acc2_timer", 7300}, Prog{"acc_dma", 500}}) {
    SCOPED_TRACE(std::string(prog.exe) + " saved from cycle " + std::to_string(prog.save_at));
    CPUState cpu{};
    Script a, b;
    DigestTrail ta, tb;
    ta.script = &a;
    tb.script = &b;
    a.save_at_cycle = prog.save_at;
    a.end_at_vblank = b.end_at_vblank = 2;
    b.load_at_start = true;
    a.each_poll = b.each_poll = note_digest;
    a.context = &ta;
    b.context = &tb;
    std::string err;
    for (Script* s : {&a, &b}) {
      machine_init(&cpu, Options{});
      ASSERT_TRUE(load_program(&cpu, std::string(KELVANE_GUEST_DIR) + "/" + prog.exe + ".exe", &err)) << err;
      run(&cpu, s, s == &b ? &a : nullptr);
    }
    machine_release();
    ASSERT_TRUE(b.loaded);
    // The loaded machine resumes at the check the save was taken in and
    // polls there once more.
    while (!tb.rows.empty() && !ta.rows.empty() && tb.rows.front()[0] < ta.rows.front()[0]) tb.rows.erase(tb.rows.begin());
    ASSERT_GT(ta.rows.size(), 50u);
    const size_t n = std::min(ta.rows.size(), tb.rows.size());
    ASSERT_GT(n, 50u);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(ta.rows[i][0], tb.rows[i][0]) << "poll " << i << ": the runs took different paths";
      EXPECT_EQ(ta.rows[i][1], tb.rows[i][1]) << "clk at poll " << i << ", cycle " << ta.rows[i][0];
      EXPECT_EQ(ta.rows[i][2], tb.rows[i][2]) << "tim at poll " << i << ", cycle " << ta.rows[i][0];
      ASSERT_EQ(ta.rows[i][3], tb.rows[i][3]) << "core at poll " << i << ", cycle " << ta.rows[i][0];
    }
  }
}

}  // namespace
