// The frame-rate plugin, its interpolation and draw-worker rules, and the
// draw mods with the rear-view mirror switch, through the real registry on
// real guest RAM (the plugins' constructors registered them).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <vector>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "plugins/kx/kx_camera_look_plugin.h"
#include "plugins/kx/kx_draw_mods.h"
#include "plugins/kx/kx_interp.h"
#include "plugins/kx/kx_max_detail_plugin.h"
#include "plugins/kx/kx_widescreen_plugin.h"
#include "render/enhance/render_pass.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/gte/psx_dctx_unit.h"
#include "runtime/gte/psx_exec_ctx.h"
#include "tests/plugins/kx_race_scene.h"

namespace {

using namespace kxtest;

// The host's interpolation setters, recorded.
int g_rate_calls = 0, g_last_rate = -1;
// The fixture installs this table before plugins are activated, so a rate request made during
// activation is already counted. The two other setters just report success.
const RenderPassHostOps kHostOps = {
    [](int rate) {
      ++g_rate_calls;
      g_last_rate = rate;
      return 1;
    },
    [](int) { return 1; }, [](int, int) { return 1; }, nullptr};

// The six words are the start of the handler's code. Pairing depends on them:
// ChangedOverlayCodeOrTheInhibitByteStopsPairing zeroes the sixth, at offset 20, and then calls
// this again to make frames acceptable.
void put_mode1_handler() {
  put_race_handler(0x8011729c);
  const uint32_t words[6] = {0x3c04800f, 0x3c038010, 0x8c822f94, 0x8c63f860, 0x27bdffd8, 0xafbf0024};
  for (uint32_t i = 0; i < 6; ++i) w32(0x8011729c + 4 * i, words[i]);
  w32(KX_FRAME_GATE, 0x180);
}

// Tests call start with the plugins they want, drive guest frames through the registered hooks,
// and read the result from the interpolation state and the worker counters. The state behind these
// is global, so TearDown has to undo what start installed.
class FrameRate : public testing::Test {
 protected:
  CPUState cpu{};
  ScratchDir dir;

  // A null rate leaves the frame-rate plugin out of the plan, which differs from "30", where it is
  // present but stays inactive. An ASSERT failing in here returns from start alone; the calling
  // test carries on.
  void start(const char* rate, bool mirror = false, bool hud = false) {
    ASSERT_EQ(memory_init(nullptr), 0);
    memory_install_callbacks(&cpu);
    // start may run several times within one test, so hooks left by the previous run are dropped
    // before plugins register again.
    mod_hooks_reset_for_tests();
    render_pass_set_host_ops(&kHostOps);
    g_rate_calls = 0;
    g_last_rate = -1;
    std::string error;
    KelvaneV4::RuntimeMods* const mods = kx_empty_plan(dir, &error);
    ASSERT_TRUE(mods) << error;
    KelvaneV4::RuntimeMods& m = *mods;
    if (rate) {
      m.plan.plugins.push_back(kx_plugin("kx.framerate", "kx.enhancement.frame-rate", "frame-rate"));
      m.plan.selections["kx.enhancement.frame-rate"].features["frame-rate"].values["rate"] = rate;
    }
    if (mirror)
      m.plan.plugins.push_back(
          kx_plugin("kx.hide-rear-view-mirror", "kx.enhancement.hide-rear-view-mirror", "hide-rear-view-mirror"));
    if (hud) m.plan.plugins.push_back(kx_plugin("kx.race-hud", "kx.enhancement.race-hud", "race-hud"));
    // Each capture has to be closed by its GetCaptured call, because gtest permits one capturer
    // per stream. Standard output is thrown away; standard error is kept in log for tests that
    // look for a hook complaint.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mod_runtime_activate_plugins();
    testing::internal::GetCapturedStdout();
    log = testing::internal::GetCapturedStderr();
  }
  void TearDown() override {
    // Interpolation is switched off while the host setters are still installed; only then are the
    // setters, hooks and plan removed.
    kx_interp_activate(0);
    render_pass_set_host_ops(nullptr);
    mod_hooks_reset_for_tests();
    KelvaneV4::mod_runtime_state().initialized = false;
    KelvaneV4::mod_runtime_state().plan = KelvaneV4::ModResolution{};
  }
  // The hooks tell call sites apart by the return address in register 31 and the first argument in
  // register 4. Other registers keep what the test last put there.
  void enter(uint32_t pc, uint32_t ra, uint32_t a0 = 0) {
    cpu.gpr[31] = ra;
    cpu.gpr[4] = a0;
    psx_mod_function_entry(&cpu, pc);
  }
  void loop_head() { enter(KX_LOOP_HEAD, KX_LOOP_HEAD_RA, 0x800add10); }
  void pass_point() { enter(KX_PASS_POINT, KX_PASS_POINT_RA, 0); }
  // One guest frame: the loop head, then the pass point with the counts.
  void frame(uint32_t count, uint32_t demo = 0) {
    // Both counts are in guest RAM before either hook runs, so neither hook can see the previous
    // frame's number.
    w32(KX_FRAME_COUNT, count);
    w32(KX_DEMO_COUNT, demo);
    loop_head();
    pass_point();
  }
  // Frames that pair leave this number alone and a frame that breaks the chain raises it by one,
  // so tests compare it before and after to see whether a pair formed.
  uint64_t epoch() const { return kx_workers_counters()->epoch; }
  const KXInterpState& R() const { return *kx_interp_state(); }
  std::string log;
};

// The value is compared as text before its number matters: "30" turns passes off, while "30 " and
// "030" turn them on. Text without a number, and zero, also leave them off.
TEST_F(FrameRate, TheRateOptionDecidesWhetherPassesRun) {
  struct Case {
    const char* rate;
    int active, service;
  };
  const Case cases[] = {{"30", 0, 0},    {"30 ", 1, 1}, {"030", 1, 1}, {"display", 1, 1},
                        {"60", 1, 1},    {"abc", 0, 0}, {"0", 0, 0}};
  for (const Case& c : cases) {
    start(c.rate);
    EXPECT_EQ(kx_frame_rate_active(), c.active) << "'" << c.rate << "'";
    EXPECT_EQ(g_rate_calls, c.service) << "'" << c.rate << "'";
    EXPECT_EQ(R().active, uint32_t(c.active)) << "'" << c.rate << "'";
  }
  // The last case left the plugin inactive, so this shows that the hooks stay ready whether or not
  // passes run.
  EXPECT_EQ(kx_frame_rate_hooks_ready(), 1);
  start("60");
  EXPECT_EQ(g_last_rate, 60);
}

TEST_F(FrameRate, LoopHeadAndPassPointActOnlyFromTheGamesCallSites) {
  start("display");
  put_mode1_handler();
  // The return address is not the loop's own, so the call must leave loop_seen at 0.
  enter(KX_LOOP_HEAD, 0x80010000);
  EXPECT_EQ(R().loop_seen, 0u);
  loop_head();
  EXPECT_EQ(R().loop_seen, 1u);
  EXPECT_EQ(R().state_function, 0x8011729cu);
  // Another caller or a0 != 0 at the pass point does nothing at all.
  enter(KX_PASS_POINT, 0x8001e7d0, 0);
  enter(KX_PASS_POINT, KX_PASS_POINT_RA, 1);
  EXPECT_EQ(R().loop_seen, 1u);
  EXPECT_EQ(R().have_prev, 0u);
  // The pass point uses up the loop head it belongs to: loop_seen falls back to 0 and this frame's
  // capture becomes the previous one.
  pass_point();
  EXPECT_EQ(R().loop_seen, 0u);
  EXPECT_EQ(R().have_prev, 1u);
  // Two pass points without a loop head: the second cancels.
  pass_point();
  EXPECT_EQ(R().have_prev, 0u);
}

TEST_F(FrameRate, FramesPairOnTheirModesCount) {
  start("display");
  put_mode1_handler();
  frame(10);
  // Read after the first frame, which has no predecessor, so the comparisons below count just what
  // the later frames do.
  const uint64_t e0 = epoch();
  frame(11);
  EXPECT_EQ(epoch(), e0) << "a pair keeps the job epoch";
  // Going from 11 to 13 breaks the chain, yet have_prev stays 1 because frame 13 can itself be the
  // start of the next pair.
  frame(13);
  EXPECT_EQ(epoch(), e0 + 1) << "a skipped frame count forms no pair";
  EXPECT_EQ(R().have_prev, 1u);

  // Mode 4 (the demo) pairs on the demo count, whatever the frame count does.
  w32(0x80090000 + 20, 0x8005e118);
  w32(KX_DEMO_FLAG, 1);
  frame(100, 7);
  // Read after the first demo frame, so the switch from mode 1 to mode 4 is not counted below.
  const uint64_t e1 = epoch();
  // The frame count stands still at 100 while the demo count goes from 7 to 8, and the two still
  // pair.
  frame(100, 8);
  EXPECT_EQ(epoch(), e1);
  // The reverse case: the frame count advances by one, but the demo count jumps from 8 to 10, so
  // no pair forms.
  frame(101, 10);
  EXPECT_EQ(epoch(), e1 + 1);
  w32(KX_DEMO_FLAG, 2);
  frame(102, 11);
  EXPECT_EQ(R().have_prev, 0u) << "a demo flag above 1 cancels";

  // Mode 5 pairs on the frame count and ignores the demo count.
  w32(0x80090000 + 20, 0x8002a464);
  frame(200, 1);
  const uint64_t e2 = epoch();
  frame(201, 1);
  EXPECT_EQ(epoch(), e2);
  EXPECT_EQ(R().prev_mode, 5u);

  // A state load between frames forms no pair.
  frame(202, 1);
  KelvaneV4::mod_runtime_state().current_plugin = nullptr;
  // Activating again drops the previous capture. Frame 203 below follows 202 directly and still
  // raises the epoch, since there is nothing left to pair it with.
  kx_interp_activate(kx_frame_rate_active());
  EXPECT_EQ(R().have_prev, 0u);
  const uint64_t e3 = epoch();
  frame(203, 1);
  EXPECT_EQ(epoch(), e3 + 1);
}

TEST_F(FrameRate, ChangedOverlayCodeOrTheInhibitByteStopsPairing) {
  start("display");
  put_mode1_handler();
  frame(1);
  w32(0x8011729c + 20, 0);  // the overlay's sixth word differs
  frame(2);
  EXPECT_EQ(R().have_prev, 0u);
  put_mode1_handler();
  // A frame with everything valid comes first, so the 0 after the next one is due to the inhibit
  // word and not to the damaged code above.
  frame(3);
  w32(KX_INHIBIT, 1);
  frame(4);
  EXPECT_EQ(R().have_prev, 0u);
  w32(KX_INHIBIT, 0);
  // have_prev is already 0 here, but an accepted frame would set it to 1 even without a
  // predecessor. A 0 after frame 5 therefore shows that this phase is refused.
  w32(KX_RACE_PHASE, 4);
  frame(5);
  EXPECT_EQ(R().have_prev, 0u);
  // Random state words: the hooks stand back without touching the game.
  w32(KX_RACE_PHASE, 1);
  w16(KX_STATE_MAIN, 0xFFFF);
  frame(6);
  EXPECT_EQ(R().have_prev, 0u);
}

// ---- capture, decision, application ----------------------------------------------------------

KXInterpDecision two_frames(const std::function<void()>& before, const std::function<void()>& after,
                            uint32_t mode = 1) {
  // Value initialisation zeroes the fields that the two captures do not fill.
  KXInterpDecision d{};
  before();
  kx_capture(nullptr, &d.prev);
  after();
  kx_capture(nullptr, &d.cur);
  // The mode has to be set before the snaps are decided, because the camera rules differ between
  // modes.
  d.mode = mode;
  kx_decide_snaps(&d);
  return d;
}

TEST_F(FrameRate, CarsInterpolateUnlessNewOrJumping) {
  start(nullptr);
  // The halfword is 3 for both captures and car 2 is written only before the second, so its snap
  // comes from the missing earlier slot, not from a changed count.
  w16(0x800ac754, 3);
  put_car(0, {1000, 0, 2000, 4090, 0, 1});
  put_car(1, {0, 0, 0, 100, 0, 1});
  w32(0x800ffdd0 + 8, 0);
  put_camera(100, -50, 200, 100, 4000);
  KXInterpDecision d = two_frames([] {},
                                  [] {
                                    put_car(0, {1100, 0, 1900, 10, 0, 1});  // heading wraps 4090 -> 10
                                    put_car(1, {50000, 0, 0, 100, 0, 1});   // jumped: snaps
                                    put_car(2, {7, 8, 9, 0, 0, 1});         // new this frame
                                    put_camera(300, -50, 200, 100, 4090);
                                  });
  EXPECT_EQ(d.car_snap[0], 0);
  EXPECT_EQ(d.car_snap[1], 1);
  EXPECT_EQ(d.car_snap[2], 1) << "a car with no previous slot is drawn as it is now";
  EXPECT_EQ(d.camera_snap, 0);
  // Alpha is a 16-bit fraction, so 0x8000 is half-way: x from 1000 to 1100 gives 1050, and z from
  // 2000 to 1900 gives 1950. Cars marked as snapping keep their current values.
  kx_apply(&d, 0x8000);
  EXPECT_EQ(int32_t(r32(car_record(0) + 0x10)), 1050);
  EXPECT_EQ(int32_t(r32(car_record(0) + 0x18)), 1950);
  // The heading is not folded back into one turn: 4090 plus half of 16 is stored as 4098, not as
  // 2.
  EXPECT_EQ(r32(car_record(0) + 0x54), 4098u) << "16 units across the wrap, half of them";
  EXPECT_EQ(int32_t(r32(car_record(1) + 0x10)), 50000);
  EXPECT_EQ(r32(car_record(2) + 0x10), 7u);
  EXPECT_EQ(r32(0x1f800008), 200u);
  EXPECT_EQ(r32(0x1f80001c), 4045u);
  // Alpha 0 writes every interpolated field's previous value.
  kx_apply(&d, 0);
  // Applying again starts from the captured words and not from guest memory, so the half-way
  // values written above do not disturb the result.
  EXPECT_EQ(int32_t(r32(car_record(0) + 0x10)), 1000);
  EXPECT_EQ(r32(car_record(0) + 0x54), 4090u);
  EXPECT_EQ(r32(0x1f800008), 100u);
  // Mode 3 never writes the single camera.
  put_camera(1, 1, 1, 1, 1);
  d.mode = 3;
  kx_apply(&d, 0x8000);
  EXPECT_EQ(r32(0x1f800008), 1u);
}

TEST_F(FrameRate, TheCameraSnapsOnCutsAndProjectionJumps) {
  start(nullptr);
  w16(0x800ac754, 0);
  put_camera(0, 0, 0, 0, 0);
  // The earlier camera was already placed at the origin, so the before step is empty. The
  // 5000-unit move is treated as a cut.
  KXInterpDecision d = two_frames([] {}, [] { put_camera(5000, 0, 0, 0, 0); });
  EXPECT_EQ(d.camera_snap, 1);
  // The position is unchanged here; the last argument alone jumps by 600. In the test above the
  // same argument moved by 90 and did not snap.
  d = two_frames([] { put_camera(0, 0, 0, 0, 0); }, [] { put_camera(0, 0, 0, 0, 600); });
  EXPECT_EQ(d.camera_snap, 1);
  // Modes 4 and 5: the projection distance moving by more than a quarter.
  d = KXInterpDecision{};
  // From 256 a quarter is 64: going to 400 is a change of 144 and snaps, while going to 300 is a
  // change of 44 and does not.
  d.prev.w[KX_CAP_H] = 256;
  d.cur.w[KX_CAP_H] = 400;
  d.mode = 4;
  kx_decide_snaps(&d);
  EXPECT_EQ(d.camera_snap, 1);
  d.cur.w[KX_CAP_H] = 300;
  // Deciding again on the same object overwrites the flag, so the 1 from the previous call does
  // not stick.
  kx_decide_snaps(&d);
  EXPECT_EQ(d.camera_snap, 0);
  d.prev.w[KX_CAP_EXTRA] = 5;
  d.cur.w[KX_CAP_EXTRA] = 4;
  kx_decide_snaps(&d);
  EXPECT_EQ(d.camera_snap, 1) << "the mode's extra word going back is a cut";
  // The captured words are unchanged; in mode 1 the extra word going back from 5 to 4 is not a
  // cut.
  d.mode = 1;
  kx_decide_snaps(&d);
  EXPECT_EQ(d.camera_snap, 0);
}

// A change beyond the limit yields the current value, as 0 to 0x2000 with limit 0x1000 does; a
// change equal to the limit is still interpolated. Kind 0 takes the plain signed difference: -100
// to 100 at a quarter is -50. Kind 1 takes the short way round 4096 units: 10 to 4090 is -16, half
// of it gives 2.
TEST(KxInterp, FieldValues) {
  struct Case {
    uint32_t prev, cur;
    uint8_t kind;
    uint32_t limit, alpha, want;
  };
  const Case cases[] = {
      {0, 100, 0, 0x1000, 0x8000, 50},           {0, 100, 0, 0x1000, 0, 0},
      {0, 0x2000, 0, 0x1000, 0x8000, 0x2000},    {uint32_t(-100), 100, 0, 0x1000, 0x4000, uint32_t(-50)},
      {4090, 10, 1, 0x200, 0x8000, 4098},        {10, 4090, 1, 0x200, 0x8000, 2},
      {0, 2048, 1, 0x800, 0x8000, uint32_t(-1024)},
      {uint32_t(-5), 5, 2, 0x200, 0x8000, 0},    {0, 0x300, 1, 0x200, 0x8000, 0x300},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kx_interp_value(c.prev, c.cur, c.kind, c.limit, c.alpha), c.want)
        << c.prev << " -> " << c.cur << " kind " << int(c.kind);
}

// ---- draw workers -----------------------------------------------------------------------------

TEST(KxWorkers, TheWorkerCountFromTheEnvironment) {
  struct Case {
    const char* env;
    int cpus, want;
  };
  // A count of -1 leaves some processors free, 9 workers on 12, but never falls below one in these
  // rows: 2 processors give 1. An explicit 3 is kept even on 2 processors. Unset gives 4 on 16,
  // and unreadable text is treated as a default, 3 on 6.
  const Case cases[] = {{nullptr, 16, 4}, {"", 16, 4}, {"0", 16, 0}, {"-1", 2, 1},
                        {"-1", 12, 9},    {"3", 2, 3}, {"x", 6, 3}};
  for (const Case& c : cases) EXPECT_EQ(kx_workers_wanted(c.env, c.cpus), c.want) << (c.env ? c.env : "unset");
}

TEST(KxWorkers, PacingKeepsWholePeriodsWithoutDrift) {
  uint64_t next = 0, rem = 0, d = 0, p = 0;
  const uint32_t vc = 564480;  // NTSC cycles a frame: two make 33,333,333.33 ns
  // With next at 0 there is no schedule yet, so the first deadline is one period from now, and
  // next is left one period beyond that.
  kx_workers_pace(1000, vc, &next, &rem, &d, &p);
  EXPECT_EQ(d, 1000 + p);
  EXPECT_EQ(next, d + p);
  // Missed by several periods: the first deadline after now, not now.
  const uint64_t first = next;
  // Deadlines stay on the grid set by the first call. Now is 5 ns past the third period after
  // first, so the fourth is the earliest that can still be met.
  kx_workers_pace(first + 3 * p + 5, vc, &next, &rem, &d, &p);
  EXPECT_EQ(d, first + 4 * p);
  EXPECT_GT(d, first + 3 * p + 5);
  // A million periods add up to the exact guest time.
  next = 0, rem = 0;
  uint64_t start = 0;
  for (int i = 0; i < 1000000; ++i) {
    // Calling 1 ns before the deadline takes exactly one period each time, with none skipped.
    kx_workers_pace(next ? next - 1 : 0, vc, &next, &rem, &d, &p);
    // The first call leaves next one period past this deadline and each later call adds one, so
    // after a million calls next minus start spans exactly a million periods.
    if (!i) start = d;
  }
  // The product is about 1.1e21, too large for 64 bits. Dropping the third of a nanosecond in each
  // period would leave the sum about 333,333 ns short.
  const unsigned __int128 exact = (unsigned __int128)vc * 2000000000ull * 1000000ull / 33868800ull;
  EXPECT_EQ(next - start, uint64_t(exact)) << "the carried remainder keeps 10^6 periods exact";
}

TEST(KxWorkers, ReplayReadsStayInGuestMemory) {
  struct Case {
    uint32_t address;
    int size, want;
  };
  // The size must be 1, 2 or 4 and the address a multiple of it. The scratchpad ends after 1 KB,
  // so 0x1f8003fc is its last word and 0x1f800400 is refused. The GPU data port at 0x1f801810 is
  // refused too: reading it is not a plain memory read.
  const Case cases[] = {
      {0x80010000, 4, 1}, {0x80010002, 2, 1}, {0x80010001, 1, 1}, {0x80010001, 2, 0}, {0x80010000, 3, 0},
      {0x1f800000, 4, 1}, {0x1f8003fc, 4, 1}, {0x1f800400, 4, 0}, {0x80800000, 4, 1}, {0x80FFFFFC, 4, 1},
      {0x9F000010, 4, 1}, {0x1f801810, 4, 0}, {0xBFC00000, 4, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kx_worker_read_allowed(c.address, c.size), c.want) << std::hex << c.address << " size " << c.size;
}

// ---- draw mods and the mirror ------------------------------------------------------------------

int noop_hook(CPUState*, uint32_t, uint64_t) { return 0; }

TEST(KxDrawMods, EveryAddressIsRegisteredOnce) {
  // The hook table outlives a single test, so it is emptied first; otherwise the count of free
  // places below would be wrong.
  psx_ctx_clear_entry_hooks();
  ASSERT_EQ(kx_draw_mods_register_entries(noop_hook, 0), 1);
  const uint32_t* list = nullptr;
  const uint64_t n = kx_draw_mods_registered(&list);
  EXPECT_EQ(n, 45u);
  EXPECT_EQ(std::set<uint32_t>(list, list + n).size(), size_t(n));
  // These addresses are needed by more than one draw mod, yet each may appear in the list just
  // once.
  for (uint32_t shared : {0x8006e4d0u, 0x80070a58u, 0x80093418u, 0x80093520u, 0x8006f584u, 0x8007166cu})
    EXPECT_EQ(std::count(list, list + n, shared), 1) << std::hex << shared;
  // Registering a held address again succeeds without using another place, which the unchanged
  // count confirms.
  EXPECT_EQ(kx_draw_mods_register_one(0x80093520, noop_hook, 0), 1) << "already held";
  EXPECT_EQ(kx_draw_mods_registered(nullptr), 45u);
  // The draw contexts' own table holds 64: filling it makes registration fail.
  for (uint32_t i = 0; i < 19; ++i) psx_ctx_register_entry_hook(0x80001000 + 4 * i, noop_hook, 0);
  EXPECT_EQ(kx_draw_mods_register_one(0x80002000, noop_hook, 0), 0);
  psx_ctx_clear_entry_hooks();
  EXPECT_EQ(kx_draw_mods_register_entries(noop_hook, 0), 1);
  psx_ctx_clear_entry_hooks();
}

TEST_F(FrameRate, TheMirrorSwitchClearsTheMirrorOnTheMainGuest) {
  start(nullptr, true);
  EXPECT_EQ(kx_hide_mirror_draw_enabled(), 1);
  EXPECT_EQ(log.find("render hook unavailable"), std::string::npos);
  // The word and the argument both start non-zero, so the zeros checked below can only come from
  // the hook.
  w32(KX_MIRROR_WORD, 7);
  enter(KX_MIRROR_DRAW, 0x80010000, 0x80123450);
  EXPECT_EQ(cpu.gpr[4], 0u);
  EXPECT_EQ(r32(KX_MIRROR_WORD), 0u);
  kx_hide_rear_mirror_entry(nullptr, KX_MIRROR_DRAW);  // stands back
}

TEST_F(FrameRate, DrawModsRunInOrderInTheContextsMemory) {
  start(nullptr, true);
  // Written before the snapshot, so the context starts with its own copy of 7 and the main guest's
  // word can be compared afterwards.
  w32(KX_MIRROR_WORD, 7);
  PsxCtxSnapshot* snap = psx_ctx_snapshot_capture(&cpu, 0);
  ASSERT_NE(snap, nullptr);
  PsxCtx* ctx = psx_ctx_create();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(psx_ctx_begin(ctx, snap), 1);
  CPUState* ccpu = psx_ctx_cpu(ctx);
  DrawModsCapture* cap = kx_draw_mods_capture();
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->mirror_hidden, 1u);
  ccpu->gpr[4] = 0x80123450;
  EXPECT_EQ(kx_draw_mods_entry(cap, ccpu, KX_MIRROR_DRAW), 1);
  EXPECT_EQ(ccpu->gpr[4], 0u);
  EXPECT_EQ(psx_ctx_read32(ctx, KX_MIRROR_WORD), 0u);
  EXPECT_EQ(r32(KX_MIRROR_WORD), 7u) << "the main guest is not touched";
  EXPECT_EQ(kx_draw_mods_entry(cap, &cpu, KX_MIRROR_DRAW), 0) << "a CPU without a context";
  EXPECT_EQ(kx_draw_mods_entry(nullptr, ccpu, KX_MIRROR_DRAW), 0);
  // A camera copy that refuses stops the entry before the mirror.
  CameraLookState* camera = cap->camera;
  cap->camera = nullptr;
  // The successful entry above cleared both values, so they are set again; 9 rather than 7 also
  // tells this step's word from the first one's.
  ccpu->gpr[4] = 0x80123450;
  psx_ctx_write32(ctx, KX_MIRROR_WORD, 9);
  EXPECT_EQ(kx_draw_mods_entry(cap, ccpu, KX_MIRROR_DRAW), 0);
  EXPECT_EQ(ccpu->gpr[4], 0x80123450u);
  EXPECT_EQ(psx_ctx_read32(ctx, KX_MIRROR_WORD), 9u);
  cap->camera = camera;
  EXPECT_EQ(kx_draw_mods_replay_metadata(nullptr, 0), 0);
  EXPECT_EQ(kx_draw_mods_replay_metadata(cap, 0), 1);
  kx_draw_mods_destroy(cap);
  kx_draw_mods_destroy(nullptr);
  psx_ctx_destroy(ctx);
  psx_ctx_snapshot_release(snap);
}

TEST_F(FrameRate, WithTheRaceHudEveryCaptureIsNull) {
  start(nullptr, false, true);
  EXPECT_EQ(kx_draw_mods_capture(), nullptr);
}

}  // namespace

// ---- the worker path with a draw copy of its own --------------------------------------------

namespace {

// A draw copy for the frame loop's routines: each enters the draw mods'
// hook, the ordering-table draw sends a fill to the GPU port, and each
// returns to its caller. One code range stands for all of them.
uint64_t g_now = 1000000000ull;
int g_async_begins = 0, g_async_ends = 0, g_reserve_mode = 0;
// A pass run on this thread records its calls; one routine can be made to
// leave with the stack pointer moved.
struct Called {
  // The routine's address and its first three argument registers, as they were on entry.
  uint32_t fn, a0, a1, a2;
};
// Stays off while workers draw: copy_fn then runs on their threads, and g_calls has no lock.
bool g_record = false;
std::vector<Called> g_calls;
// Zero matches none of the rows, so no routine misbehaves.
uint32_t g_bad_sp_at = 0;

template <uint32_t A>
void copy_fn(CPUState* c) {
  // A non-zero result means the hook has dealt with the call, so the routine's own body must not
  // run as well.
  if (psx_dctx_entry_hook(c, A)) return;
  if (g_record) g_calls.push_back({A, c->gpr[4], c->gpr[5], c->gpr[6]});
  // The change is left in place on return, which is how the caller can notice it.
  if (A == g_bad_sp_at) c->gpr[29] -= 8;
  if (A == 0x80090600) c->gpr[2] = 1;
  if (A == 0x80093520) {
    // Three words make one GPU fill command: colour 0x203040, top left corner 0,0, size 16 by 16.
    psx_dctx_store(c, 0x1F801810, 0x02203040u, 4);
    psx_dctx_store(c, 0x1F801810, 0x00000000u, 4);
    psx_dctx_store(c, 0x1F801810, 0x00100010u, 4);
  }
  // Jumping to the return address is what ends a guest routine.
  c->pc = c->gpr[31];
}

// The address is written once and used for both the row and the template argument, so a row cannot
// point at another routine's copy.
#define ROW(a) PsxDctxRow{a, 0, 0, 1, copy_fn<a>}
const PsxDctxRow kRows[] = {ROW(0x80020074), ROW(0x800207d4), ROW(0x80020a98), ROW(0x80021134), ROW(0x800212e0),
                            ROW(0x80021614), ROW(0x80021960), ROW(0x80021ddc), ROW(0x80022048), ROW(0x8002258c),
                            ROW(0x8002bea4), ROW(0x8002e554), ROW(0x80034444), ROW(0x800374f8), ROW(0x80039c04),
                            ROW(0x8003c4b4), ROW(0x800558e8), ROW(0x800559bc), ROW(0x8006e4d0), ROW(0x8006f00c),
                            ROW(0x8006f2b0), ROW(0x80074ad8), ROW(0x80090600), ROW(0x800914b0), ROW(0x80093418),
                            ROW(0x80093520), ROW(0x80093590)};
#undef ROW
// The tests that register this table first fill these 64 bytes with 16 known words and register
// them as a text image.
const PsxDctxRange kRange[] = {{0x80090100, 64}};
const PsxDctxTable kTable = {"RACE.EXE", kRows, uint32_t(std::size(kRows)), kRange, 1, nullptr, 0};

// The renderer's asynchronous side: three outputs a frame (one on the guest
// frame itself, one half-way, one whose time is already over) or only the
// guest frame's.
int fake_reserve(uint32_t, uint64_t start, uint64_t end, int x, int y, int w, int h, RenderPassAsyncEntry* e, int cap) {
  const int n = g_reserve_mode == 0 ? 3 : 1;
  for (int i = 0; i < n && i < cap; ++i) {
    e[i] = RenderPassAsyncEntry{};
    e[i].output.epoch = 1;
    e[i].output.reservation_id = 100 + uint64_t(i);
    e[i].output.index = uint64_t(i);
    // Outputs 0, 1 and 2 start at the guest frame, half-way and at the next guest frame. With a 32
    // ns frame starting at 0 that is 0, 16 and 32.
    e[i].output.start_ns = start + uint64_t(i) * (end - start) / 2;
    // Output 2 ends the moment it starts, so its time is already over; the others last until one
    // frame beyond the end.
    e[i].output.end_ns = i == 2 ? e[i].output.start_ns : end + (end - start);
    e[i].output.alpha_q16 = i == 0 ? 0 : i == 1 ? 0x8000 : 0xC000;
    e[i].x = uint16_t(x), e[i].y = uint16_t(y), e[i].w = uint16_t(w), e[i].h = uint16_t(h);
    e[i].span = 2;
  }
  return n;
}
// Operations not named here stay null. The end callback hands back the ok it was given, so a
// failed replay is not reported as a success.
RenderPassGlOps fake_gl() {
  RenderPassGlOps ops{};
  ops.pass_status = [] { return 0u; };
  ops.async_reserve = fake_reserve;
  ops.async_begin = [](const RenderPassAsyncEntry*) {
    ++g_async_begins;
    return 1;
  };
  ops.async_end = [](const RenderPassAsyncEntry*, int ok) {
    ++g_async_ends;
    return ok;
  };
  return ops;
}

}  // namespace

TEST_F(FrameRate, WorkersDrawInContextsAndTheRendererReplaysTheirWords) {
  start("display");
  put_mode1_handler();
  for (uint32_t i = 0; i < 16; ++i) w32(0x80090100 + 4 * i, 0x24000000u + i);
  // The image is registered from guest RAM, so the words have to be written first.
  dirty_ram_register_text_image(0x00090100, memory_get_ram_ptr() + 0x90100, 64);
  psx_dctx_register_table(&kTable);
  static const RenderPassGlOps ops = fake_gl();
  render_pass_set_gl_ops(&ops);
  // The clock stands still, so lead times do not depend on how fast the machine runs the test.
  kx_workers_set_clock_for_tests([] { return g_now; });
  // Set before the first frame, since the worker count is taken from the environment when the
  // workers start.
  setenv("KX_DRAW_WORKERS", "2", 1);
  w16(0x800ac754, 1);
  put_car(0, {0, 0, 0, 0, 0, 1});
  const KXWorkerCounters& c = *kx_workers_counters();

  frame(1);
  put_car(0, {100, 0, 0, 0, 0, 1});
  frame(2);
  ASSERT_EQ(c.started, 1u);
  EXPECT_EQ(c.contexts, 2u);
  EXPECT_EQ(c.captures, 1u) << "one snapshot and replay capture serve the frame";
  EXPECT_EQ(c.submitted, 1u);
  EXPECT_EQ(c.dropped, 1u) << "the output whose time is over is refused by the pool";
  EXPECT_EQ(c.planned, 2u) << "the two outputs between guest frames";
  EXPECT_EQ(c.late, 1u);
  EXPECT_EQ(c.busy, 0u);
  EXPECT_EQ(c.lead_min, c.lead_max);
  // Waits at most about 2.5 seconds, polling so that finished jobs are picked up. A job that never
  // ends fails the check below instead of hanging the test.
  for (int i = 0; i < 500 && c.in_flight; ++i) {
    kx_workers_poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(c.in_flight, 0u);
  EXPECT_EQ(c.failures, 0u);
  EXPECT_EQ(c.executed, 1u);
  EXPECT_EQ(g_async_begins, 1) << "the finished job reached the renderer";
  EXPECT_EQ(c.admitted, 1u) << "the worker's GPU words replayed";
  EXPECT_EQ(g_async_ends, 1);

  // Outputs that all coincide with guest frames want no job: no capture.
  g_reserve_mode = 1;
  frame(3);
  EXPECT_EQ(c.captures, 1u);
  EXPECT_EQ(c.submitted, 1u);

  testing::internal::CaptureStderr();
  // The workers are stopped before the clock, renderer operations and routine table they use are
  // taken away.
  kx_workers_shutdown();
  const std::string exit_lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(exit_lines.find("KX workers: submitted=1 "), std::string::npos) << exit_lines;
  EXPECT_NE(exit_lines.find("KX worker lead_ms: min="), std::string::npos) << exit_lines;
  unsetenv("KX_DRAW_WORKERS");
  kx_workers_set_clock_for_tests(nullptr);
  render_pass_set_gl_ops(nullptr);
  psx_dctx_register_table(nullptr);
  psx_ctx_clear_entry_hooks();
}

// The title loop's pass (mode 5) in a draw context of its own: the calls
// in order with their arguments, then a routine that moves the stack
// pointer ends the sequence and fails the pass.
TEST_F(FrameRate, ATitlePassCallsItsSequenceAndStopsAtAMovedStack) {
  start(nullptr);
  for (uint32_t i = 0; i < 16; ++i) w32(0x80090100 + 4 * i, 0x24000000u + i);
  dirty_ram_register_text_image(0x00090100, memory_get_ram_ptr() + 0x90100, 64);
  psx_dctx_register_table(&kTable);
  w32(0x800acdb0, 0);
  w32(KX_LOOP_WORD, 40);
  // The pass runs on this guest stack, and the pointer must come back unmoved from each routine.
  cpu.gpr[29] = 0x801FFE00;
  PsxCtxSnapshot* snap = psx_ctx_snapshot_capture(&cpu, 0);
  PsxCtx* ctx = psx_ctx_create();
  ASSERT_TRUE(snap && ctx);
  KXInterpDecision d{};
  d.mode = 5;
  d.buffer = 1;
  d.loop_half = 0;
  d.loop_word = 40;
  d.prev.w[KX_CAP_H] = 256;
  d.cur.w[KX_CAP_H] = 288;
  // Buffer 1 is selected above, so its addresses lie one stride past buffer 0.
  const uint32_t b = KX_BUFFER0 + KX_BUFFER_STRIDE, ot1 = b + 0x70;

  g_record = true;
  ASSERT_EQ(psx_ctx_begin(ctx, snap), 1);
  // The pass is called directly on this thread, without a worker, which is what makes recording
  // its calls possible.
  EXPECT_EQ(kx_pass(psx_ctx_cpu(ctx), &d, 0x8000), 1);
  std::vector<uint32_t> order;
  for (const Called& c : g_calls) order.push_back(c.fn);
  const std::vector<uint32_t> want = {0x80093418, 0x80093418, 0x800559bc, 0x800207d4, 0x80090600, 0x80020074,
                                      0x8006f2b0, 0x800914b0, 0x8006e4d0, 0x8002e554, 0x8006f00c, 0x80074ad8,
                                      0x800374f8, 0x800558e8, 0x80093590, 0x80093520};
  EXPECT_EQ(order, want);
  ASSERT_EQ(g_calls.size(), want.size());
  EXPECT_EQ(g_calls[0].a0, ot1);
  EXPECT_EQ(g_calls[1].a0, b + 0xb70);
  EXPECT_EQ(g_calls[1].a1, 704u);
  EXPECT_EQ(g_calls[3].a1, 310u) << "loop half 0: the second fade is (31 - 0) x 10";
  EXPECT_EQ(g_calls[3].a2, 69u);
  // The loop word wraps every 32 steps: 40 & 31 is 8, and 8 times 128 is 1024.
  EXPECT_EQ(g_calls[4].a0, (40u & 31u) * 128u);
  EXPECT_EQ(g_calls[5].a2, 0x10u);
  EXPECT_EQ(g_calls[7].a0, 272u) << "the projection distance half-way";
  EXPECT_EQ(g_calls[9].a0, 6u);
  EXPECT_EQ(g_calls[15].a0, b + 0xb6c);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x800acdcc), b);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x1f800004), ot1);
  EXPECT_EQ(r32(0x800acdcc), 0u) << "the main guest is not touched";

  g_calls.clear();
  // This is the ninth of the sixteen calls, so the seven after it must not happen.
  g_bad_sp_at = 0x8006e4d0;
  // Beginning again reloads the context from the snapshot, so nothing the first pass wrote carries
  // over.
  ASSERT_EQ(psx_ctx_begin(ctx, snap), 1);
  EXPECT_EQ(kx_pass(psx_ctx_cpu(ctx), &d, 0x8000), 0);
  EXPECT_EQ(g_calls.back().fn, 0x8006e4d0u) << "nothing is called after the failed call";
  g_bad_sp_at = 0;
  g_record = false;
  g_calls.clear();

  // Mode 0 fails at once, after the clears.
  d.mode = 0;
  ASSERT_EQ(psx_ctx_begin(ctx, snap), 1);
  EXPECT_EQ(kx_pass(psx_ctx_cpu(ctx), &d, 0x8000), 0);
  psx_ctx_destroy(ctx);
  psx_ctx_snapshot_release(snap);
  psx_dctx_register_table(nullptr);
}

// ---- the inline path and local views through render passes -------------------------------------

namespace {

uint32_t g_plan_alpha = 32768;
// -1 means that no pass has ended yet, which differs from a pass that ended with 0.
int g_pass_ends = 0, g_last_ok = -1;
uint32_t g_last_alpha = 0;
RenderPassGlOps inline_gl() {
  RenderPassGlOps ops{};
  ops.pass_status = [] { return 0u; };
  ops.local_view_status = [] { return 0u; };
  // One pass is asked for, at the alpha the test has set; 32768 is half-way.
  ops.plan = [](uint32_t, uint32_t, uint32_t* phases, uint32_t, uint32_t* wanted) -> uint32_t {
    phases[0] = g_plan_alpha;
    *wanted = 1;
    return 1;
  };
  ops.pass_begin = [](int, int, int, int, int, int, int) { return 1; };
  ops.pass_end = [](uint32_t alpha, int ok) {
    ++g_pass_ends;
    g_last_alpha = alpha;
    g_last_ok = ok;
    return 1;
  };
  ops.leaks = [] { return uint64_t(0); };
  ops.verify_vram = [] { return 1; };
  ops.note_cost = [](uint64_t) {};
  ops.service_presents = [] {};
  ops.queued = [] { return 0; };
  ops.set_flip_shown = [](int) { return 1; };
  // The diagnostics are cleared so that the caller never reads uninitialised fields.
  ops.begin_diag = [](RenderPassGlDiag* d) { std::memset(d, 0, sizeof(*d)); };
  return ops;
}

// The local view's drawing callback: what the pass left in guest memory.
struct LocalSeen {
  int calls = 0;
  uint32_t alpha = 0, car_x = 0, eye_x = 0;
};
// The values are copied out while the pass is still in effect, because the guest is put back once
// it ends.
int local_draw(CPUState*, void* user, uint32_t alpha) {
  auto* s = static_cast<LocalSeen*>(user);
  ++s->calls;
  // What a draw plugin's hook does to its state while the game draws.
  kx_md_main()->draw += 1;
  kx_md_main()->cars = 77;
  s->alpha = alpha;
  s->car_x = r32(car_record(0) + 0x10);
  s->eye_x = r32(0x1f800008);
  return 1;
}

}  // namespace

TEST_F(FrameRate, InlinePassesRunAtThePlannedAlphaAndLeaveTheGuestAsItWas) {
  start("display");
  static const RenderPassGlOps ops = inline_gl();
  render_pass_set_gl_ops(&ops);
  render_pass_reset_session();
  // No workers, so passes have to run inline on this thread.
  setenv("KX_DRAW_WORKERS", "0", 1);
  put_mode1_handler();
  // Each buffer's record names the other buffer's VRAM area (the pass rectangle).
  w32(0x800adcfc, 256u << 16);
  // The size is packed with height in the upper half and width in the lower, 240 and 320; the
  // position word above puts y, 256, in its upper half the same way.
  w32(0x800add00, (240u << 16) | 320u);
  w32(0x800d0474, 0);
  w32(0x800d0478, (240u << 16) | 320u);
  w16(0x800ac754, 1);
  put_car(0, {0, 0, 0, 0, 0, 1});
  cpu.gpr[29] = 0x801FFE00;
  frame(1);
  put_car(0, {100, 0, 0, 0, 0, 1});
  // Reset after the first frame, so the count covers just the pass between frames 1 and 2.
  g_pass_ends = 0;
  frame(2);
  EXPECT_EQ(g_pass_ends, 1);
  EXPECT_EQ(g_last_alpha, 32768u);
  EXPECT_EQ(g_last_ok, 1) << "the pass drew and was put back";
  EXPECT_EQ(r32(car_record(0) + 0x10), 100u) << "the pass's half-way car is not left in the guest";
  EXPECT_EQ(R().in_pass, 0u);

  // Local views: two frames of the same seat pair; the pass writes the
  // current camera and the cars between, and the caller draws.
  LocalSeen seen;
  const PSXModRenderPass tmpl = {16, 0, 0, 0, 320, 240};
  put_camera(10, 0, 0, 0, 0);
  w32(KX_FRAME_COUNT, 7);
  put_car(0, {0, 0, 0, 0, 0, 1});
  // The call returns the guest's frame count. Frames pair when that count goes on by one under the
  // same tag, here 3.
  EXPECT_EQ(kx_interp_local_begin(&cpu, 3), 7u);
  kx_interp_local_camera();
  kx_interp_local_end(&cpu, &tmpl, local_draw, &seen, 1);
  EXPECT_EQ(seen.calls, 0) << "the first frame only captures";
  w32(KX_FRAME_COUNT, 8);
  put_car(0, {200, 0, 0, 0, 0, 1});
  put_camera(50, 0, 0, 0, 0);
  kx_interp_local_begin(&cpu, 3);
  kx_interp_local_camera();
  // Moves the guest camera after it was captured. The pass must draw from the captured 10 and 50,
  // which gives 30, and afterwards leave 999 in place.
  put_camera(999, 0, 0, 0, 0);
  // Copied before the pass, because local_draw changes both fields checked below.
  const MaxDetailState before = *kx_md_main();
  kx_interp_local_end(&cpu, &tmpl, local_draw, &seen, 1);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(kx_md_main()->draw, before.draw) << "the pass's changes to a draw plugin's state are put back";
  EXPECT_EQ(kx_md_main()->cars, before.cars);
  EXPECT_EQ(seen.alpha, 32768u);
  EXPECT_EQ(seen.car_x, 100u);
  EXPECT_EQ(seen.eye_x, 30u) << "between the captured cameras, not what the game left after the capture";
  EXPECT_EQ(r32(0x1f800008), 999u);
  // Another seat's tag, or a frame without the camera captured, forms no pair.
  w32(KX_FRAME_COUNT, 9);
  // Frame 9 follows 8, but under tag 4 instead of 3, so there is no matching earlier frame.
  kx_interp_local_begin(&cpu, 4);
  kx_interp_local_camera();
  kx_interp_local_end(&cpu, &tmpl, local_draw, &seen, 1);
  w32(KX_FRAME_COUNT, 10);
  // Frame 10 follows 9 under the same tag, but the camera step is left out, so the drawing
  // callback still has not run a second time.
  kx_interp_local_begin(&cpu, 4);
  kx_interp_local_end(&cpu, &tmpl, local_draw, &seen, 1);
  EXPECT_EQ(seen.calls, 1);
  unsetenv("KX_DRAW_WORKERS");
  render_pass_set_gl_ops(nullptr);
}
