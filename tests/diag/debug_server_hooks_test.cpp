// What the runtime gets back from the debug server's state: the pad
// overrides and the scripted route, the cycle watch and dirty-RAM break fed
// per interpreted block, the savestate-load notice, the once-per-frame
// record (history, display ring, fingerprints) and the capture mark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/debug_server/debug_server_state.h"
#include "diag/gpu_timeline.h"
#include "diag/present_image_ring.h"
#include "tests/diag/fake_core.h"

namespace {

class DebugHooks : public testing::Test {
 protected:
  void SetUp() override {
    fake_core_reset();
    s_pad = DebugPadOverrides{};
    s_frame_count = 0;
    s_cyc_watch = DebugCycWatch{};
    s_dirty_break = DebugDirtyBreak{};
    s_capture_frozen = 0;
    s_capture_mark_count = 0;
    s_fp_reset_on_load = 0;
    s_rec_on_load = -1;
  }
  void TearDown() override {
    debug_server_set_cpu(nullptr);
    debug_server_frame_counter_owned(0);
    present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
    s_capture_frozen = 0;
    g_debug_block_watch = 0;
    s_frame_count = 0;
  }
};

TEST_F(DebugHooks, RouteStepsThenThePlainOverride) {
  const DebugRouteStep steps[] = {{3, 0xFFBF}, {2, 0xFFFF}};
  debug_route_set(steps, 2, 0);
  std::vector<int> got;
  for (int i = 0; i < 6; ++i) got.push_back(debug_server_get_input_override());
  EXPECT_EQ(got, (std::vector<int>{0xFFBF, 0xFFBF, 0xFFBF, 0xFFFF, 0xFFFF, -1}));
  EXPECT_EQ(s_pad.route_active, 0);

  // After the route the override in force shows again; a step of 0 frames holds.
  s_pad.input_override = 0xFFEF;
  debug_route_set(steps, 2, 0);
  for (int i = 0; i < 5; ++i) debug_server_get_input_override();
  EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
  const DebugRouteStep hold[] = {{0, 0x1234}};
  debug_route_set(hold, 1, 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(debug_server_get_input_override(), 0x1234);

  // A route waits for its start frame.
  debug_route_set(steps, 2, 5);
  s_frame_count = 4;
  EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
  s_frame_count = 5;
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
}

TEST_F(DebugHooks, CountedOverridesAndPortQueries) {
  s_pad.input_override = 0xFFFE;
  s_pad.input_frames = 2;
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
  EXPECT_EQ(debug_server_get_input_override(), -1);

  s_pad.input_override_p2 = 0xFFFD;
  s_pad.input_frames_p2 = 1;
  EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFD);
  EXPECT_EQ(debug_server_get_input_override_port2(), -1);
  s_pad.input_override_p2 = 0xFFFB;  // no limit
  for (int i = 0; i < 3; ++i) EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFB);

  s_pad.pad_connected_override[0] = 0;
  s_pad.pad_connected_override[1] = 1;
  EXPECT_EQ(debug_server_get_pad_connected_override(0), 0);
  EXPECT_EQ(debug_server_get_pad_connected_override(1), 1);
  EXPECT_EQ(debug_server_get_pad_connected_override(2), -1);
  EXPECT_EQ(debug_server_get_pad_connected_override(~0u), -1);

  uint32_t axes = 7;
  EXPECT_EQ(debug_server_get_axis_override(&axes), 0);
  EXPECT_EQ(axes, 7u) << "nothing is stored without the override";
  uint16_t buttons = 0;
  EXPECT_EQ(debug_server_get_host_pad(&buttons, nullptr, nullptr, nullptr), 0);
  s_pad.host_layer = 1;
  s_pad.host_buttons = 0xFF00;
  EXPECT_EQ(debug_server_get_host_pad(&buttons, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(buttons, 0xFF00);
  int lt = -1, rt = -1;
  EXPECT_EQ(debug_server_get_trigger_override(&lt, &rt), 0);
  EXPECT_EQ(lt, -1);
}

TEST_F(DebugHooks, CycleWatchPointAndRegionModes) {
  // Point mode, limit 1: the first arrival is recorded and the watch disarms.
  debug_cyc_watch_arm(0x80012340, 0, 1);
  EXPECT_EQ(g_debug_block_watch, 1);
  g_fake.cycles = 100;
  debug_server_dirty_break_maybe_pause(0x80010000, nullptr);
  g_fake.cycles = 150;
  debug_server_dirty_break_maybe_pause(0x80012340, nullptr);
  EXPECT_EQ(s_cyc_watch.hits, 1u);
  EXPECT_EQ(s_cyc_watch.armed, 0);
  EXPECT_EQ(g_debug_block_watch, 0) << "the interpreter stops calling once nothing is armed";
  EXPECT_EQ(s_cyc_watch.ring[0].pc, 0x00012340u);
  EXPECT_EQ(s_cyc_watch.ring[0].cycles, 150u);

  // Region mode: anchor to end, in cycles; the same block at the same cycle
  // count is one arrival.
  debug_cyc_watch_arm(0xA0012340, 0x80012380, 16);
  g_fake.cycles = 1000;
  debug_server_dirty_break_maybe_pause(0x80012380, nullptr);  // end before any anchor: nothing
  debug_server_dirty_break_maybe_pause(0x80012340, nullptr);
  g_fake.cycles = 1040;
  debug_server_dirty_break_maybe_pause(0x80012380, nullptr);
  ASSERT_EQ(s_cyc_watch.hits, 1u);
  EXPECT_EQ(s_cyc_watch.ring[0].cycles, 40u);
  EXPECT_EQ(s_cyc_watch.ring[0].pc, 0x00012380u);

  debug_cyc_watch_arm(0x80012340, 0, 16);
  g_fake.cycles = 5;
  for (int i = 0; i < 3; ++i) debug_server_dirty_break_maybe_pause(0x80012340, nullptr);
  EXPECT_EQ(s_cyc_watch.hits, 1u);
  g_fake.cycles = 6;
  debug_server_dirty_break_maybe_pause(0x80012340, nullptr);
  EXPECT_EQ(s_cyc_watch.hits, 2u);
  EXPECT_EQ(s_cyc_watch.ring[1].hit_index, 1u);
  debug_cyc_watch_disarm();
}

TEST_F(DebugHooks, DirtyBreakFiresOncePerArmingWithRegisters) {
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020000, nullptr), 0);
  debug_dirty_break_arm(0x80020000, 0x80020100);
  CPUState cpu = fake_cpu(0x801FFE00, 0x80011110);
  for (int r = 4; r <= 7; ++r) cpu.gpr[r] = 0x100u * uint32_t(r);
  s_frame_count = 77;
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020100, &cpu), 0) << "hi is exclusive";
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020010, &cpu), 1);
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020010, &cpu), 0) << "one hit per arming";
  const DebugDirtyBreak& b = s_dirty_break;
  EXPECT_EQ(b.hits, 1u);
  EXPECT_EQ(b.target, 0x80020010u);
  EXPECT_EQ(b.ra, 0x80011110u);
  EXPECT_EQ(b.sp, 0x801FFE00u);
  EXPECT_EQ(b.a0, 0x400u);
  EXPECT_EQ(b.a3, 0x700u);
  EXPECT_EQ(b.frame, 77u);
  debug_dirty_break_arm(0x80020000, 0x80020100);
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020000, nullptr), 1);
  EXPECT_EQ(s_dirty_break.ra, 0u) << "no CPU: zeros";
  EXPECT_EQ(s_dirty_break.hits, 2u);
}

TEST_F(DebugHooks, SavestateLoadReanchorsTheRouteReadWatchAndFingerprints) {
  const DebugRouteStep steps[] = {{1, 0xFFBF}};
  debug_route_set(steps, 1, 0);
  s_pad.route_active = 0;
  s_pad.route_on_load = 3;
  s_rec_on_load = 2;
  debug_server_read_watch_range(0x1000, 0x2000);
  s_frame_count = 100;
  EXPECT_EQ(debug_server_note_savestate_loaded(), 0);
  EXPECT_EQ(s_pad.route_on_load, -1);
  EXPECT_EQ(s_pad.route_start_frame, 103u);
  EXPECT_EQ(debug_server_get_input_override(), -1) << "the route waits three frames";
  s_frame_count = 103;
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  EXPECT_EQ(s_rec_frame, 102);
  EXPECT_EQ(s_rec_on_load, -1);

  s_fp.wc = 99;
  s_fp_total = 5;
  s_fp_head = 5;
  s_fp_reset_on_load = 1;
  EXPECT_NE(debug_server_note_savestate_loaded(), 0);
  EXPECT_EQ(s_fp.wc, 0u);
  EXPECT_EQ(s_fp.wr, 0x14650FB0739D0383ull);
  EXPECT_EQ(s_fp_total, 0u);
  EXPECT_EQ(debug_server_note_savestate_loaded(), 0) << "the reset is armed once";
  debug_server_read_watch_arm(0, 0, -1);
}

class FrameRecord : public DebugHooks {
 protected:
  std::vector<uint16_t> vram = std::vector<uint16_t>(DEBUG_VRAM_WORDS);
  CPUState cpu = fake_cpu();
  void SetUp() override {
    DebugHooks::SetUp();
    debug_server_reset_storage();
    for (DebugDisplaySlot& s : s_disp_ring) s.valid = 0;  // what earlier cases left
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 3);
    g_fake.vram = vram.data();
    g_fake.display = {16, 8, 320, 240, 240, 0, 0, 0, 0, 0};
    cpu.gpr[8] = 0xABCD;
    cpu.cop0[12] = 0x401;
    debug_server_set_cpu(&cpu);
  }
};

TEST_F(FrameRecord, HistoryDisplayRingAndFingerprintPerFrame) {
  s_snapshot_addrs[1] = 0x80000100;
  s_snapshot_active[1] = 1;
  fake_ram_write32(0x100, 0x44332211);
  for (int f = 0; f < 3; ++f) {
    g_fake.pad_buttons = 0xFFF0 | f;
    g_fake.cycles = 1000u * uint64_t(f);
    vram[0] = uint16_t(0x7000 + f);
    debug_server_record_frame();
  }
  EXPECT_EQ(s_frame_count, 3u);
  EXPECT_EQ(s_history_count, 3u);
  const DebugFrameEntry* e = debug_history_get(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->frame, 1u);
  EXPECT_EQ(e->verify_pass, -1);
  EXPECT_EQ(e->gpr[8], 0xABCDu);
  EXPECT_EQ(e->cop0_sr, 0x401u);
  EXPECT_EQ(e->disp_x, 16);
  EXPECT_EQ(e->disp_w, 320);
  EXPECT_EQ(e->disp_h, 240);
  EXPECT_EQ(e->pad_buttons, 0xFFF1);
  EXPECT_STREQ(e->last_func, "(no tracking)");
  EXPECT_EQ(e->snapshot_addrs[1], 0x80000100u);
  EXPECT_EQ(e->snapshot_bytes[1][0], 0x11);
  EXPECT_EQ(e->snapshot_bytes[1][3], 0x44);
  EXPECT_EQ(e->snapshot_bytes[0][0], 0);
  EXPECT_EQ(debug_history_get(3), nullptr);

  // The display ring holds the VRAM as it was at each frame.
  ASSERT_TRUE(debug_display_ring_started());
  std::vector<uint16_t> got(DEBUG_VRAM_WORDS);
  for (uint32_t f = 0; f < 3; ++f) {
    const DebugDisplaySlot& s = s_disp_ring[f];
    ASSERT_EQ(s.valid, 1) << f;
    EXPECT_EQ(s.frame, f);
    ASSERT_EQ(debug_display_ring_read(f, got.data()), 1);
    EXPECT_EQ(got[0], 0x7000 + f);
    EXPECT_EQ(std::memcmp(got.data() + 1, vram.data() + 1, (vram.size() - 1) * 2), 0);
    EXPECT_EQ(s.info[2], 320u);
  }
  EXPECT_EQ(debug_display_ring_read(3, got.data()), 0) << "not recorded yet";
  EXPECT_EQ(debug_display_ring_read(64 + 1, got.data()), 0) << "slot 1 holds frame 1";
  // Fingerprints: the new frame number, the start values, the guest cycle.
  EXPECT_EQ(s_fp_total, 3u);
  EXPECT_EQ(s_fp_ring[2].frame, 3u);
  EXPECT_EQ(s_fp_ring[2].cycles, 2000u);
  EXPECT_EQ(s_fp_ring[2].fp.mmio, 0x14650FB0739D0383ull);

  // A disabled display leaves its slot invalid; history still fills.
  g_fake.display.disabled = 1;
  debug_server_record_frame();
  EXPECT_EQ(s_disp_ring[3].valid, 0);
  EXPECT_NE(debug_history_get(3), nullptr);
}

// The storage made as the server starts listening is no start of the ring:
// the commands still answer "not started" until the first capture, which
// then writes into pages backed ahead of it.
TEST_F(FrameRecord, StorageMadeAheadIsNoStart) {
  const bool had = debug_display_ring_started();
  const int made = debug_display_ring_prepare();
  if (made) {
    EXPECT_FALSE(had);
    EXPECT_EQ(debug_display_ring_started(), 0) << "made ahead, nothing captured";
    EXPECT_GE(debug_display_ring_populate(), size_t(2) * DEBUG_VRAM_WORDS * 2) << "the mirror and first versions";
  }
  EXPECT_EQ(debug_display_ring_prepare(), 0) << "made once";
  vram[5] = 0x1234;
  debug_server_record_frame();
  EXPECT_EQ(debug_display_ring_started(), 1);
  std::vector<uint16_t> got(vram.size());
  ASSERT_EQ(debug_display_ring_read(uint32_t(s_frame_count - 1), got.data()), 1);
  EXPECT_EQ(got, vram);
}

// The ring keeps only the bands whose pixels changed, as versions: under
// random writes (some of them rewriting what was there), a band changed
// every frame, frames without known changes, a disabled display, a frozen
// stretch, pictures from the renderer, and frame numbers that jump back and
// forward (state loads) so that old slots outlive a band's versions, every
// slot the ring answers for equals the picture of its frame, and each
// capture's changed bands are those that differ from the capture before.
TEST_F(FrameRecord, DisplayRingAnswersEveryHeldFrameExactly) {
  uint64_t rng = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
    return uint32_t(rng >> 20);
  };
  auto mark = [&](int r, int x, int w) {
    for (int i = 0; i < w && x + i < 1024; i += 64 - (x + i) % 64)
      g_fake.bands[r] |= uint16_t(1u << ((x + i) / 64));
  };
  std::vector<uint16_t> fbo(vram.size());
  std::vector<std::vector<uint16_t>> shown(DEBUG_DISPLAY_RING);  // the last picture recorded per slot
  std::vector<int64_t> shown_frame(DEBUG_DISPLAY_RING, -1);
  std::vector<bool> from_renderer(DEBUG_DISPLAY_RING);
  std::vector<uint16_t> got(vram.size()), at_capture;
  auto check = [&](uint32_t slot) {
    const int64_t f = shown_frame[slot];
    if (f < 0) return;
    ASSERT_EQ(debug_display_ring_read(uint32_t(f), got.data()), 1) << "frame " << f;
    ASSERT_EQ(std::memcmp(got.data(), shown[slot].data(), got.size() * 2), 0) << "frame " << f;
  };
  int set_aside = 0;
  for (int i = 0; i < 420; ++i) {
    if (i == 130) s_frame_count = 30;    // loaded back
    if (i == 280) s_frame_count = 5000;  // loaded forward
    const uint64_t f = s_frame_count;
    g_fake.bands_known = i % 37 != 5;
    g_fake.display.disabled = i % 23 == 7;
    g_fake.display.is_24bit = i % 13 == 4;
    g_fake.renderer_vram = i % 11 == 3 ? fbo.data() : nullptr;
    s_capture_frozen = i >= 150 && i < 153;
    for (int k = next() % 40; k-- > 0;) {
      const int r = int(next() % 512), x = int(next() % 1024), w = 1 + int(next() % 100);
      const bool same = next() % 4 == 0;
      for (int j = 0; j < w && x + j < 1024; ++j)
        if (!same) vram[size_t(r) * 1024 + x + j] = uint16_t(next());
      mark(r, x, w);
    }
    vram[size_t(i % 512) * 1024] = uint16_t(0x8000 | i);  // band 0 of some row, always new
    vram[7] = uint16_t(i);
    mark(i % 512, 0, 1);
    mark(0, 7, 1);
    fbo[size_t(next() % fbo.size())] = uint16_t(next());
    const uint64_t captures_before = debug_display_ring_vram_captures();
    debug_server_record_frame();
    // A capture of the emulated VRAM names exactly the bands that differ
    // from the capture before it (the headless thumbnail trusts it).
    if (debug_display_ring_vram_captures() == captures_before + 1) {
      const uint16_t* changed = debug_display_ring_changed_bands();
      ASSERT_NE(changed, nullptr);
      for (int band = 0; !at_capture.empty() && band < 512 * 16; ++band) {
        const size_t at = size_t(band / 16) * 1024 + size_t(band % 16) * 64;
        const bool differs = std::memcmp(vram.data() + at, at_capture.data() + at, 128) != 0;
        ASSERT_EQ((changed[band / 16] >> (band % 16) & 1) != 0, differs) << "frame " << f << " band " << band;
      }
      at_capture = vram;
    }

    const uint32_t slot = uint32_t(f % DEBUG_DISPLAY_RING);
    if (!s_capture_frozen) {
      const bool held = !g_fake.display.disabled;
      shown_frame[slot] = held ? int64_t(f) : -1;
      from_renderer[slot] = g_fake.renderer_vram && !g_fake.display.is_24bit;
      if (held) shown[slot] = from_renderer[slot] ? fbo : vram;
      EXPECT_EQ(debug_display_ring_read(uint32_t(f), got.data()), held ? 1 : 0) << "frame " << f;
    }
    check(slot);
    if (i % 16 == 15)
      for (uint32_t sl = 0; sl < DEBUG_DISPLAY_RING; ++sl) check(sl);
    for (uint32_t sl = 0; sl < DEBUG_DISPLAY_RING; ++sl)
      set_aside += s_disp_ring[sl].valid && !s_disp_ring[sl].vram_capture && !from_renderer[sl];
  }
  s_capture_frozen = 0;
  g_fake.renderer_vram = nullptr;
  for (uint32_t sl = 0; sl < DEBUG_DISPLAY_RING; ++sl) check(sl);
  EXPECT_GT(set_aside, 0) << "no slot outlived its versions: the jumps test nothing";

  // Only the written bands come over: a write the GPU did not report stays
  // out of the ring until VRAM's changes are unknown again.
  g_fake.bands_known = 1;
  g_fake.display = {16, 8, 320, 240, 240, 0, 0, 0, 0, 0};
  for (int f = 0; f < 70; ++f) debug_server_record_frame();
  vram[5] ^= 0x1234;
  for (int f = 0; f < 70; ++f) debug_server_record_frame();
  ASSERT_EQ(debug_display_ring_read(uint32_t(s_frame_count - 1), got.data()), 1);
  EXPECT_NE(got[5], vram[5]);
  g_fake.bands_known = 0;
  debug_server_record_frame();
  ASSERT_EQ(debug_display_ring_read(uint32_t(s_frame_count - 1), got.data()), 1);
  EXPECT_EQ(got[5], vram[5]);
}

TEST_F(FrameRecord, TheHostOwnsTheCounterAndNothingIsRecordedUnbound) {
  // While the host frame counts, the record follows its number.
  debug_server_frame_counter_owned(1);
  s_frame_count = 40;
  debug_server_record_frame();
  EXPECT_EQ(s_frame_count, 40u);
  EXPECT_EQ(s_history_count, 41u);
  ASSERT_NE(debug_history_get(40), nullptr);
  debug_server_frame_counter_owned(0);

  debug_server_set_cpu(nullptr);
  const uint64_t total = s_fp_total;
  debug_server_record_frame();
  EXPECT_EQ(s_frame_count, 40u) << "unbound: neither recorded nor advanced";
  EXPECT_EQ(s_fp_total, total);
}

TEST_F(FrameRecord, DisplayRingSwitchedOffByTheEnvironment) {
  // Read once per process: this test runs in a process of its own under ctest.
  setenv("PSX_DISPLAY_RING", "0", 1);
  if (debug_display_ring_started()) GTEST_SKIP() << "the ring already ran in this process";
  for (int f = 0; f < 4; ++f) debug_server_record_frame();
  unsetenv("PSX_DISPLAY_RING");
  EXPECT_EQ(s_history_count, 4u);
  EXPECT_EQ(debug_display_ring_started(), 0);
  for (int f = 0; f < 4; ++f) EXPECT_EQ(s_disp_ring[f].valid, 0);
}

TEST_F(FrameRecord, CaptureMarkFreezesOnce) {
  debug_server_record_frame();
  s_frame_count = 12;
  EXPECT_EQ(debug_server_capture_mark(), 0);
  EXPECT_EQ(s_capture_mark_count, 1u);
  EXPECT_EQ(s_capture_mark_frame, 12u);
  EXPECT_EQ(s_capture_wide_ok, 0) << "no wide presenter here";
  EXPECT_NE(std::strstr(s_capture_wide_path, "capture_mark_12_wide.png"), nullptr);
  EXPECT_EQ(present_image_ring_frozen(), 1);
  EXPECT_EQ(gpu_timeline_frozen(), 1);

  s_frame_count = 13;
  EXPECT_EQ(debug_server_capture_mark(), 1);
  EXPECT_EQ(s_capture_mark_count, 1u);
  EXPECT_EQ(s_capture_mark_frame, 12u);

  // The display ring is not written while frozen.
  vram[0] = 0x1111;
  debug_server_record_frame();
  EXPECT_EQ(s_disp_ring[13].valid, 0);
  EXPECT_NE(s_disp_ring[13].frame, 13u);
}

}  // namespace
