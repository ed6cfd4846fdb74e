// Rewind on an idle machine (captures made by polling the safe point
// directly): the settings with the environment over them and their snap
// rule, the configure line, the depth that holds until the next
// configuration, the capture schedule with the movie interval, what stops
// captures, the panel's toggle with its toasts, moves, accept and cancel,
// held navigation with its repeat, the slide, the history's discard on a
// disc change, refused jumps that leave the game where it was, and the
// memory a full history holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_disc_tray.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/cdrom_internal.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu.h"
#include "state/rbe_snap_ring.h"
#include "state/boot_state.h"
#include "state/rewind.h"
#include "state/rewind_internal.h"
#include "tests/state/rewind_fixture.h"
#include "tests/state/state_machine.h"
#include "runtime/core/psx_dispatch.h"

namespace {

using namespace rewind_fixture;
using slots_fixture::g_neighbours;
using slots_fixture::kBios;
using slots_fixture::kEntry;

// ---- settings -------------------------------------------------------------------------

TEST_F(RewindTest, EnvironmentAndPreferencesResolveThroughTheSnapRule) {
  const struct {
    const char* interval_env;
    int interval_pref;  // -1: never given
    uint32_t interval;
    const char* depth_env;
    int depth_pref;
    uint32_t depth;
    const char* fmv_env;
    uint32_t fmv;
  } cases[] = {
      {nullptr, -1, 15, nullptr, -1, 50, nullptr, 4},  // the defaults
      {"6", -1, 4, "3", -1, 50, "0", 1},               // 6 -> 4; depth 3 -> 4 -> 50; fmv 0 -> 1
      {"10", -1, 8, "130", -1, 150, "20", 16},         // a tie between 8 and 12 goes to 8
      {"0", -1, 1, "125", -1, 100, "9", 9},            // 125: a tie between 100 and 150
      {"100", -1, 15, "-5", -1, 200, nullptr, 4},      // 100 -> 60 -> 15; negative depth: 200
      {"", 12, 12, "", 150, 150, "", 4},               // empty variables count as unset
      {nullptr, 6, 4, nullptr, 75, 50, nullptr, 4},    // preferences snap too
      {"8", 1, 8, "200", 50, 200, nullptr, 4},         // the environment over the preference
      {"12x", 1, 1, "lots", 100, 100, nullptr, 4},     // not a number: the preference
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.interval_env ? c.interval_env : "-") + " / " + (c.depth_env ? c.depth_env : "-"));
    psx_rewind_shutdown();
    EnvScope a("PSX_REWIND_INTERVAL", c.interval_env), b("PSX_REWIND_DEPTH", c.depth_env),
        f("PSX_REWIND_FMV_INTERVAL", c.fmv_env);
    psx_rewind_set_enabled(1);
    if (c.interval_pref >= 0) psx_rewind_set_interval(c.interval_pref);
    if (c.depth_pref >= 0) psx_rewind_set_depth(c.depth_pref);
    psx_rewind_configure(kBios, kEntry);
    const PsxRewindStatus st = status();
    EXPECT_EQ(st.interval, c.interval);
    EXPECT_EQ(st.depth, c.depth);
    EXPECT_EQ(st.capacity, c.depth);
    EXPECT_EQ(st.fmv_interval, c.fmv);
  }
}

TEST_F(RewindTest, SwitchAndPreferenceDecideWhetherRewindRuns) {
  const struct {
    const char* env;
    int pref;  // -1 never given
    int on;
  } cases[] = {{nullptr, -1, 0}, {nullptr, 0, 0}, {nullptr, 1, 1}, {"1", 0, 1},
               {"yes", -1, 1},   {"0", 1, 0},     {"", 1, 1},      {"0x", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "-") + " " + std::to_string(c.pref));
    psx_rewind_shutdown();
    EnvScope e("PSX_REWIND", c.env);
    if (c.pref >= 0) psx_rewind_set_enabled(c.pref);
    psx_rewind_configure(kBios, kEntry);
    EXPECT_EQ(psx_rewind_enabled(), c.on);
    EXPECT_EQ(g_rewind_enabled, c.on == 1);
    // While the switch is set, the player's setting changes nothing.
    psx_rewind_set_enabled(!c.on);
    if (c.env && *c.env) {
      EXPECT_EQ(psx_rewind_enabled(), c.on);
    }
  }
}

TEST_F(RewindTest, ConfigureLineStatesWhatTheHistoryHolds) {
  EXPECT_NE(configure_line(15, 50).find("kelvane: rewind on (interval=15 fmv=4 depth=50 ~12.5s) — F8 / View / L3"),
            std::string::npos);
  EXPECT_NE(configure_line(15, 200).find("depth=200 ~50.0s)"), std::string::npos);
  EXPECT_NE(configure_line(4, 100).find("interval=4 fmv=4 depth=100 ~6.7s)"), std::string::npos);
}

TEST_F(RewindTest, TurningOnLaterAllocatesNothingUntilTheNextConfiguration) {
  psx_rewind_configure(kBios, kEntry);  // never asked for: off
  EXPECT_EQ(status().capacity, 0u);
  psx_rewind_set_enabled(1);
  EXPECT_EQ(psx_rewind_enabled(), 0);
  EXPECT_FALSE(g_rewind_enabled);
  run_frames(3);
  EXPECT_EQ(psx_rewind_snap_count(), 0);
  psx_rewind_configure(kBios, kEntry);
  EXPECT_EQ(psx_rewind_enabled(), 1);
  EXPECT_TRUE(g_rewind_enabled);
}

// The depth that sized the ring and the arrays holds until the next
// configuration; a later one waits for it (and never overflows the arrays).
TEST_F(RewindTest, DepthChangedAfterConfigurationWaitsForTheNext) {
  enable(1, 50);
  const uint64_t thumbs = status().thumb_bytes;
  psx_rewind_set_depth(200);
  EXPECT_EQ(status().depth, 200u);
  EXPECT_EQ(status().capacity, 50u);
  run_frames(55);
  PsxRewindStatus st = status();
  EXPECT_EQ(st.count, 50);
  EXPECT_EQ(st.capacity, 50u);
  EXPECT_EQ(st.thumb_bytes, thumbs);
  EXPECT_EQ(frames().front(), 6u);
  EXPECT_EQ(frames().back(), 55u);
  psx_rewind_configure(kBios, kEntry);
  EXPECT_EQ(status().capacity, 200u);
  EXPECT_EQ(status().count, 0);
}

// ---- captures -----------------------------------------------------------------------------

TEST_F(RewindTest, CapturesFollowTheIntervalAndTheMovieInterval) {
  const struct {
    const char* what;
    int interval;
    const char* fmv_env;
    void (*movie)();
    std::vector<uint32_t> frames;
  } cases[] = {
      {"plain 4", 4, nullptr, [] {}, {1, 5, 9, 13, 17}},
      {"plain 15", 15, nullptr, [] {}, {1, 16}},
      {"24-bit display", 15, nullptr, [] { gpu_write_gp1(0x08000010u); }, {1, 5, 9, 13, 17}},
      {"recent MDEC", 15, nullptr, [] { mdec_last_color_decode_cycle = int64_t(psx_get_cycle_count()); },
       {1, 5, 9, 13, 17}},
      {"XA stream", 15, nullptr, [] { g_cd.xa_stream_active = 1; }, {1, 5, 9, 13, 17}},
      {"movie, fmv interval longer", 4, "16", [] { gpu_write_gp1(0x08000010u); }, {1, 5, 9, 13, 17}},
      {"movie, fmv interval 1", 8, "1", [] { g_cd.xa_stream_active = 1; },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    psx_rewind_shutdown();
    state_machine::machine_init(&cpu, state_machine::Options{});
    cpu.pc = kEntry;
    EnvScope f("PSX_REWIND_FMV_INTERVAL", c.fmv_env);
    enable(c.interval);
    c.movie();
    run_frames(20);
    EXPECT_EQ(frames(), c.frames);
    EXPECT_EQ(status().selected, int(c.frames.size()) - 1);
  }
  mdec_last_color_decode_cycle = -1000;
  g_cd.xa_stream_active = 0;
}

TEST_F(RewindTest, CaptureWaitsForASafeResumePoint) {
  enable(4);
  cpu.pc = 0;
  cpu.gpr[31] = 0;
  psx_rewind_note_frame();
  psx_rewind_poll(&cpu, 0);  // nothing vouches for a resume PC
  EXPECT_EQ(psx_rewind_snap_count(), 0);
  EXPECT_EQ(status().capture_due, 1);
  g_psx_mod_entry_depth = 1;  // a mod hook runs: no snapshot is safe
  psx_rewind_poll(&cpu, kEntry);
  EXPECT_EQ(psx_rewind_snap_count(), 0);
  g_psx_mod_entry_depth = 0;
  psx_rewind_poll(&cpu, kEntry);
  EXPECT_EQ(frames(), std::vector<uint32_t>{1});
  EXPECT_EQ(status().capture_due, 0);
  EXPECT_EQ(status().last_capture_frame, 1);
  // The snapshot resumes where the check was.
  uint64_t len = 0;
  const auto* blob = static_cast<const uint8_t*>(rbe_snap_ring_peek(rw_ring(), 1, &len));
  uint32_t pc = 0;
  ASSERT_EQ(boot_state_buffer_resume_pc(blob, size_t(len), &pc), 1);
  EXPECT_EQ(pc, kEntry);
}

TEST_F(RewindTest, NothingIsCapturedWhileOpenDuringNetplayOrBlocked) {
  enable(1);
  run_frames(2);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  run_frames(3);  // the open panel holds the history and the frame count
  EXPECT_EQ(status().frame, 2u);
  psx_rewind_cancel();
  g_neighbours.netplay_active = 1;
  run_frames(3);
  EXPECT_EQ(status().frame, 2u);
  g_neighbours.netplay_active = 0;
  psx_rewind_note_frame();  // due now...
  EXPECT_EQ(status().capture_due, 1);
  EXPECT_EQ(psx_rewind_set_title_blocked(1), 0);  // ...and dropped by the block
  EXPECT_EQ(status().capture_due, 0);
  psx_rewind_poll(&cpu, kEntry);
  run_frames(3);
  EXPECT_EQ(frames(), (std::vector<uint32_t>{1, 2}));
  psx_rewind_set_title_blocked(0);
  run_frames(1);
  EXPECT_EQ(frames(), (std::vector<uint32_t>{1, 2, 4}));
}

// ---- the panel --------------------------------------------------------------------------

TEST_F(RewindTest, ToggleSaysWhyItCannotOpen) {
  const struct {
    const char* what;
    bool configure, netplay, blocked;
    int captures;
    int result;
    const char* toast;
  } cases[] = {
      {"off", false, false, false, 0, 0, "Rewind is off — enable it in Settings"},
      {"netplay", true, true, false, 0, 0, "Rewind off during netplay"},
      {"blocked", true, false, true, 0, 0, "Rewind is off in this mode"},
      {"empty history", true, false, false, 0, 1, "Rewind (no snaps yet)"},
      {"with snapshots", true, false, false, 2, 1, "Rewind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    psx_rewind_shutdown();
    if (c.configure) enable(1);
    run_frames(c.captures);
    g_neighbours.netplay_active = c.netplay;
    psx_rewind_set_title_blocked(c.blocked);
    toast();
    EXPECT_EQ(psx_rewind_toggle(), c.result);
    EXPECT_EQ(toast(), c.toast);
    EXPECT_EQ(psx_rewind_is_open(), c.result);
    if (c.result) {
      EXPECT_EQ(status().selected, c.captures ? c.captures - 1 : 0);  // the newest
      EXPECT_EQ(psx_rewind_toggle(), 1);                              // closes, quietly
      EXPECT_EQ(toast(), "");
      EXPECT_EQ(psx_rewind_is_open(), 0);
    }
    g_neighbours.netplay_active = 0;
  }
}

TEST_F(RewindTest, BlockingClosesAnOpenPanel) {
  enable(1);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_set_title_blocked(1), 1);
  EXPECT_EQ(psx_rewind_is_open(), 0);
}

TEST_F(RewindTest, AcceptOnAnEmptyHistoryDoesNothing) {
  enable(1);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_move(-1), 0);
  EXPECT_EQ(psx_rewind_accept(), 0);
  psx_rewind_nav_held(0, 0, 1, 0, 1000);
  EXPECT_EQ(psx_rewind_is_open(), 1);
  EXPECT_EQ(status().load_pending, 0);
  EXPECT_EQ(psx_rewind_cancel(), 1);
  EXPECT_EQ(psx_rewind_cancel(), 0);
  EXPECT_EQ(psx_rewind_accept(), 0);
}

TEST_F(RewindTest, MoveClampsAndAcceptQueuesTheSelectedFrame) {
  enable(4);
  run_frames(20);  // 1, 5, 9, 13, 17
  EXPECT_EQ(psx_rewind_move(-1), 0);  // closed
  ASSERT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_move(-2), 5);
  EXPECT_EQ(status().selected, 2);
  psx_rewind_move(-10);
  EXPECT_EQ(status().selected, 0);
  psx_rewind_move(+10);
  EXPECT_EQ(status().selected, 4);
  psx_rewind_move(-1);
  EXPECT_EQ(psx_rewind_accept(), 1);
  const PsxRewindStatus st = status();
  EXPECT_EQ(st.open, 0);
  EXPECT_EQ(st.load_pending, 1);
  EXPECT_EQ(st.load_tick, 13u);
}

TEST_F(RewindTest, HeldNavigationRepeatsAfter280ThenEvery70Ms) {
  enable(1);
  run_frames(30);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  // Held as the panel opened: nothing acts until released.
  psx_rewind_nav_held(1, 0, 0, 0, 900);
  EXPECT_EQ(status().selected, 29);
  const struct {
    int left, right;
    uint64_t ms;
    int selected;
  } steps[] = {
      {0, 0, 950, 29},  {1, 0, 1000, 28}, {1, 0, 1100, 28}, {1, 0, 1279, 28}, {1, 0, 1280, 27},
      {1, 0, 1349, 27}, {1, 0, 1350, 26}, {1, 0, 1500, 25}, {1, 0, 1569, 25}, {1, 0, 1570, 24},
      {0, 0, 1600, 24}, {0, 0, 2000, 24},  // released: the repeat stops
      {0, 1, 2010, 25}, {0, 1, 2289, 25}, {0, 1, 2290, 26}, {0, 0, 2300, 26},
      {1, 0, 2310, 25}, {1, 1, 2400, 26},  // the other direction pressed: it steps and repeats
      {1, 1, 2590, 26}, {1, 1, 2680, 27}, {0, 1, 2750, 28},
  };
  for (const auto& s : steps) {
    psx_rewind_nav_held(s.left, s.right, 0, 0, s.ms);
    EXPECT_EQ(status().selected, s.selected) << "at " << s.ms << " ms";
  }
  // Repeats stop at the ends of the history.
  for (uint64_t t = 3000; t < 6000; t += 70) psx_rewind_nav_held(0, 1, 0, 0, t);
  EXPECT_EQ(status().selected, 29);
}

TEST_F(RewindTest, NavigationPressesAcceptAndClose) {
  enable(4);
  run_frames(20);  // 1, 5, 9, 13, 17
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_nav_held(0, 0, 0, 0, 10);
  psx_rewind_nav_held(1, 0, 0, 0, 20);
  psx_rewind_nav_held(0, 0, 0, 0, 30);
  psx_rewind_nav_held(1, 0, 0, 0, 40);
  psx_rewind_nav_held(0, 0, 1, 0, 50);  // accept press
  PsxRewindStatus st = status();
  EXPECT_EQ(st.open, 0);
  EXPECT_EQ(st.load_pending, 1);
  EXPECT_EQ(st.load_tick, 9u);

  // A cancel press closes without a jump; a cancel held from before does not.
  psx_rewind_discard_history();
  run_frames(4);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_nav_held(0, 0, 0, 1, 100);  // held since the opening
  EXPECT_EQ(psx_rewind_is_open(), 1);
  psx_rewind_nav_held(0, 0, 0, 0, 110);
  psx_rewind_nav_held(0, 0, 0, 1, 120);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(status().load_pending, 0);
}

TEST_F(RewindTest, PanelSlidesIn180MsAndOut) {
  enable(1);
  EXPECT_EQ(psx_rewind_needs_present(), 0);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_needs_present(), 1);
  const struct {
    uint64_t ms;
    float slide;
  } opening[] = {{1000, 0.0f}, {1090, 0.75f}, {1135, 0.9375f}, {1180, 1.0f}, {5000, 1.0f}};
  for (const auto& o : opening) {
    psx_rewind_present_tick(o.ms);
    EXPECT_NEAR(psx_rewind_slide(), o.slide, 1e-5) << o.ms;
  }
  psx_rewind_toggle();
  const struct {
    uint64_t ms;
    float slide;
  } closing[] = {{6000, 1.0f}, {6090, 0.25f}, {6179, 0.0001f}, {6180, 0.0f}};
  for (const auto& c : closing) {
    psx_rewind_present_tick(c.ms);
    EXPECT_NEAR(psx_rewind_slide(), c.slide, 1e-3) << c.ms;
  }
  EXPECT_EQ(psx_rewind_needs_present(), 0);
  // A clock at 0 still starts the animation.
  psx_rewind_toggle();
  psx_rewind_present_tick(0);
  psx_rewind_present_tick(91);
  EXPECT_NEAR(psx_rewind_slide(), 0.75f, 1e-5);
}

// ---- history: discard, refused jumps, memory ---------------------------------------------

TEST_F(RewindTest, DiscChangeDiscardsTheHistory) {
  EXPECT_EQ(psx_rewind_discard_history(), 0);  // not configured
  enable(1);
  run_frames(3);
  const std::string disc = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  const char* roster[] = {disc.c_str(), disc.c_str()};
  cdrom_disc_roster_set(roster, 2, 1);
  const int held = psx_rewind_snap_count();
  ASSERT_GT(held, 0);
  ASSERT_EQ(psx_disc_tray_cycle(2, DISC_TRAY_MENU), DISC_TRAY_OK);
  const PsxDiscTrayEvent* ring = nullptr;
  const uint64_t events = psx_disc_tray_log(&ring);
  ASSERT_GT(events, 0u);
  EXPECT_EQ(ring[(events - 1) % DISC_TRAY_LOG_SIZE].rewind_dropped, held);
  EXPECT_EQ(psx_rewind_snap_count(), 0);
  EXPECT_EQ(status().snapshot_bytes, 0u);
  run_frames(1);  // the next frame captures again
  EXPECT_EQ(psx_rewind_snap_count(), 1);
  EXPECT_EQ(psx_rewind_discard_history(), 1);
}

// A jump that cannot be made leaves the game as it was, with the snapshot
// still in the history, and closes the panel.
TEST_F(RewindTest, RefusedJumpLeavesTheGameAndTheHistory) {
  const struct {
    const char* what;
    void (*spoil)(uint8_t* blob, uint64_t len);
    bool hle;
  } cases[] = {
      {"damaged header", [](uint8_t* b, uint64_t) { b[4] ^= 0xFF; }, true},
      {"no resume PC",
       [](uint8_t* b, uint64_t) {
         // The CPU section comes first: its resume PC at byte 128 of the record.
         std::memset(b + BOOT_STATE_HEADER_BYTES + BOOT_STATE_SECTION_HEADER_BYTES + 128, 0, 4);
       },
       true},
      {"no HLE scheduler", [](uint8_t*, uint64_t) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    psx_rewind_shutdown();
    enable(1);
    run_frames(3);
    psx_hle_scheduler_set_default(c.hle);
    psx_hle_scheduler_reset();
    uint8_t* ram = memory_get_ram_ptr();
    ram[0x1234] = 0x5A;  // after the snapshots: a jump would undo it
    ASSERT_EQ(psx_rewind_toggle(), 1);
    psx_rewind_move(-1);
    const uint32_t target = psx_rewind_entry_frame(1);
    ASSERT_EQ(psx_rewind_accept(), 1);
    uint64_t len = 0;
    auto* held = static_cast<uint8_t*>(const_cast<void*>(rbe_snap_ring_peek(rw_ring(), target, &len)));
    ASSERT_NE(held, nullptr);
    c.spoil(held, len);
    ::testing::internal::CaptureStderr();
    psx_rewind_poll(&cpu, kEntry);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ram[0x1234], 0x5A);
    EXPECT_EQ(psx_rewind_snap_count(), 3);
    EXPECT_TRUE(rbe_snap_ring_has(rw_ring(), target));
    EXPECT_EQ(status().load_pending, 0);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    EXPECT_EQ(status().frame, 3u);
    if (!c.hle) {
      EXPECT_NE(said.find("kelvane: rewind load needs HLE scheduler"), std::string::npos) << said;
    }
    psx_hle_scheduler_set_default(1);
    psx_hle_scheduler_reset();
  }
}

// The default history holds 12.5 s in at most 50 x (raw state + 48 KiB):
// about 180 MiB with 2 MiB of RAM; depth 200 holds 50 s in about 720 MiB.
TEST_F(RewindTest, FullHistoryHoldsWhatItSays) {
  uint8_t* data = nullptr;
  size_t raw = 0;
  ASSERT_EQ(boot_state_save_buffer_raw(&cpu, kBios, kEntry, &data, &raw), 1);
  std::free(data);
  enable(15, 50);
  for (int i = 0; i < 60 * 15; ++i) {
    psx_rewind_note_frame();
    psx_rewind_poll(&cpu, kEntry);
  }
  const PsxRewindStatus st = status();
  ASSERT_EQ(st.count, 50);
  EXPECT_EQ(st.frame, 900u);
  // 50 intervals of 15 frames: 12.5 s of play.
  EXPECT_EQ(double(psx_rewind_entry_frame(49) - psx_rewind_entry_frame(0) + 15) / 60.0, 12.5);
  EXPECT_EQ(st.thumb_bytes, 50u * sizeof(RewindThumb));
  EXPECT_LE(sizeof(RewindThumb), 48u * 1024 + 4);
  EXPECT_EQ(st.snapshot_bytes, 50u * raw);  // trimmed to the state, not the writer's 12 MiB
  const double mib = double(st.snapshot_bytes + st.thumb_bytes) / (1 << 20);
  EXPECT_LE(st.snapshot_bytes + st.thumb_bytes, 50u * (raw + 48 * 1024 + 4));
  EXPECT_NEAR(mib, 180.0, 10.0);
  EXPECT_NEAR(mib * 4, 720.0, 40.0);  // depth 200 holds four times as many of the same
}

TEST_F(RewindTest, ShutdownFreesAndForgets) {
  enable(4, 100);
  run_frames(9);
  psx_rewind_toggle();
  psx_rewind_shutdown();
  const PsxRewindStatus st = status();
  EXPECT_EQ(st.enabled, 0);
  EXPECT_EQ(st.configured, 0);
  EXPECT_EQ(st.capacity, 0u);
  EXPECT_EQ(st.count, 0);
  EXPECT_EQ(st.open, 0);
  EXPECT_EQ(st.snapshot_bytes, 0u);
  EXPECT_FALSE(g_rewind_enabled);
  psx_rewind_configure(kBios, kEntry);  // the settings were forgotten too: off
  EXPECT_EQ(psx_rewind_enabled(), 0);
}

}  // namespace
