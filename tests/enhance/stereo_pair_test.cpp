// Stereo pairs on the machine's own memory and devices, with renderer
// tables of the test's own: both eyes run from one checkpoint and leave the
// guest as it was, the second eye reuses the first eye's checkpoint, a
// failed eye publishes nothing and keeps the previous pair, and the
// argument, status, busy and read-back-capacity refusals hold. With restore
// verification (the second run of this program) an eye that changed state
// no checkpoint holds fails the pair.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/frame_trace.h"
#include "render/enhance/render_pass.h"
#include "render/enhance/xr_stereo.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/input/sio.h"

namespace {

struct FakeStereo {
  uint32_t status = 0;
  int begins = 0, ends = 0, captured = 0, publishes = 0, readbacks = 0, stage_resets = 0, mode = -1;
  int fail_capture = 0;
  int last_reuse = -1;
  uint64_t published_id = 0, published_cycle = 0;
  int32_t views[2][3] = {};
  uint32_t staged = 0;
  uint64_t counts[3] = {};  // primitives, textured primitives, texture bytes, as the eyes "draw"
  void (*on_begin)(int begin_no) = nullptr;  // the renderer doing more at an eye's begin
};
FakeStereo g_st;

const RenderPassGlOps k_pass_ops = {
    [] { return 0u; },
    [] { return 0u; },
    [](uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t*) -> uint32_t { return 0; },
    [](int, int, int, int, int, int, int) { return 1; },
    [](uint32_t, int) { return 1; },
    [](int, int, int, int) { return 1; },
    [](int commit) { return commit; },
    [] { return uint64_t(0); },
    [] { return 1; },
    [](uint64_t) {},
    [] {},
    [] { return 0; },
    [](int) { return 1; },
    [](RenderPassGlDiag* d) { std::memset(d, 0, sizeof(*d)); },
};

const StereoGlOps k_stereo_ops = {
    [] { return g_st.status; },
    [](int, int, int, int, int reuse) {
      if (g_st.on_begin) g_st.on_begin(g_st.begins);
      ++g_st.begins;
      g_st.last_reuse = reuse;
      return 1;
    },
    [](int eye, int ok) {
      ++g_st.ends;
      if (!ok) return 1;
      if (g_st.fail_capture) return 0;
      g_st.staged |= 1u << eye;
      ++g_st.captured;
      return 1;
    },
    [] {
      ++g_st.stage_resets;
      g_st.staged = 0;
    },
    [](uint64_t id, uint64_t cycle, const int32_t views[2][3]) {
      if (g_st.staged != 3u) return 0;
      ++g_st.publishes;
      g_st.published_id = id;
      g_st.published_cycle = cycle;
      std::memcpy(g_st.views, views, sizeof g_st.views);
      return 1;
    },
    [](int w, int h, uint8_t* px) {
      if (g_st.staged != 3u) return 0;
      ++g_st.readbacks;
      std::memset(px, 0xAB, size_t(w) * h * 8);
      return 1;
    },
    [] {},
    [](int mode) {
      g_st.mode = mode;
      return 1;
    },
    [](uint64_t out[3]) { std::memcpy(out, g_st.counts, sizeof g_st.counts); },
};

struct EyeScript {
  int fail_eye = -1;
  int eyes_seen = 0;
  int nested_result = -1;
  CPUState* cpu = nullptr;
  bool timed_stage = false;  // the eye runs a plugin stage timer around 300 us of work
  int marks_eye = -1;        // this eye changes the pad port's state from the host side
};

// The pad port's baud rate, flipped in its lowest bit: state that no
// checkpoint holds, so a restore cannot put it back.
void mark_pad_port() { sio_write(0x1F80104Eu, sio_read(0x1F80104Eu) ^ 1u); }

void spin_us(int us) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  while (std::chrono::steady_clock::now() < until) {
  }
}

int draw_eye(CPUState* cpu, void* user, int eye, void*) {
  EyeScript* s = static_cast<EyeScript*>(user);
  ++s->eyes_seen;
  // The eyes look from either side of the centre, and scribble on the guest.
  psx_mod_render_view_offset(eye ? 32 : -32, 0, 0);
  for (uint32_t i = 0; i < 64; ++i) cpu->write_word(0x80010000u + 4 * i, 0xBEEF0000u + i);
  cpu->gpr[9] = 0x5555;
  psx_advance_cycles_slow(2000);
  g_st.counts[0] += eye ? 12 : 10;
  g_st.counts[1] += eye ? 5 : 4;
  g_st.counts[2] += eye ? 0 : 600;
  if (s && s->marks_eye == eye) mark_pad_port();
  if (s && s->timed_stage) {
    psx_mod_frame_trace_stage_begin(FT_GAME_WORLD);
    spin_us(300);
    psx_mod_frame_trace_stage_end(FT_GAME_WORLD);
  }
  if (s && s->cpu) {
    const PSXModRenderPass req = {16, 1, 0, 0, 320, 240};
    s->nested_result = psx_mod_render_stereo(s->cpu, &req, draw_eye, nullptr);
    s->cpu = nullptr;
  }
  return eye != s->fail_eye;
}

class StereoPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(memory_init(nullptr), 0);
    psx_io_install();
    psx_machine_cpu_init(&cpu_);
    g_st = FakeStereo{};
    render_pass_set_gl_ops(&k_pass_ops);
    render_stereo_set_gl_ops(&k_stereo_ops);
    // Pair times depend on the machine's load: no pair may be shed here.
    setenv("PSX_STEREO_SHED", "0", 1);
    render_pass_reset_session();
    for (uint32_t i = 0; i < 64; ++i) cpu_.write_word(0x80010000u + 4 * i, 0x1000u + i);
  }
  void TearDown() override {
    unsetenv("PSX_FRAME_TRACE");
    psx_frame_trace_configure_from_env();
    render_pass_set_gl_ops(nullptr);
    render_stereo_set_gl_ops(nullptr);
  }
  int pair(EyeScript* s, uint32_t period = 1, uint16_t w = 320, uint16_t h = 240) {
    const PSXModRenderPass req = {16, period, 0, 0, w, h};
    return psx_mod_render_stereo(&cpu_, &req, draw_eye, s);
  }
  PsxStereoStats stats() const {
    PsxStereoStats s;
    render_stereo_get_stats(&s);
    return s;
  }
  std::vector<uint8_t> ram() const {
    const uint8_t* p = memory_get_ram_ptr();
    return std::vector<uint8_t>(p, p + memory_get_ram_bytes());
  }

  CPUState cpu_;
};

}  // namespace

TEST_F(StereoPair, BothEyesRunFromOneCheckpointAndThePairIsPublished) {
  const std::vector<uint8_t> ram0 = ram();
  const CPUState cpu0 = cpu_;
  const uint64_t cycle0 = psx_get_cycle_count();
  EyeScript s;
  ASSERT_EQ(pair(&s), 1) << (stats().last_failure ? stats().last_failure : "");
  EXPECT_EQ(s.eyes_seen, 2);
  EXPECT_TRUE(ram() == ram0);
  EXPECT_EQ(std::memcmp(&cpu_, &cpu0, sizeof(CPUState)), 0);
  EXPECT_EQ(psx_get_cycle_count(), cycle0);
  EXPECT_EQ(g_st.publishes, 1);
  EXPECT_EQ(g_st.published_cycle, cycle0);
  EXPECT_EQ(g_st.views[0][0], -32);
  EXPECT_EQ(g_st.views[1][0], 32);
  const PsxStereoStats st = stats();
  EXPECT_EQ(st.attempts, 1u);
  EXPECT_EQ(st.pairs, 1u);
  EXPECT_EQ(st.last_pair_id, g_st.published_id);
  EXPECT_EQ(st.eye_cycles[0], st.eye_cycles[1]);
  EXPECT_EQ(st.eye_hashes[0], st.eye_hashes[1]);  // both 0 without verification
  EXPECT_EQ(st.eye_view[1][0], 32);
  // The second eye took only the GPU's part of the checkpoint again.
  EXPECT_EQ(st.checkpoint_saves, 1u);
  EXPECT_EQ(st.checkpoint_reuses, 1u);
  EXPECT_EQ(st.last_failure, nullptr);
}

// With the frame trace on, the pair's record holds each eye's four phases,
// its primitives, the texture bytes, the stage a plugin timed inside the
// eye, and the flag of the second eye's reused checkpoint.
TEST_F(StereoPair, ATracedPairRecordsEachEyesPhasesAndCounts) {
  setenv("PSX_FRAME_TRACE", "1", 1);
  render_pass_reset_session();
  ASSERT_TRUE(psx_frame_trace_enabled());
  EyeScript s;
  s.timed_stage = true;
  ASSERT_EQ(pair(&s), 1) << (stats().last_failure ? stats().last_failure : "");
  // Outside an eye a plugin's stage timer is not taken.
  psx_mod_frame_trace_stage_begin(FT_GAME_TEXT);
  psx_mod_frame_trace_stage_end(FT_GAME_TEXT);
  FrameTraceRecord r[4];
  ASSERT_EQ(psx_frame_trace_read(r, 4), 1);
  EXPECT_EQ(r[0].prims_l, 10u);
  EXPECT_EQ(r[0].prims_r, 12u);
  EXPECT_EQ(r[0].tex_prims_l, 4u);
  EXPECT_EQ(r[0].tex_prims_r, 5u);
  EXPECT_EQ(r[0].tex_bytes, 600u);
  EXPECT_EQ(r[0].vram_leaks, 0u);
  EXPECT_EQ(r[0].cycles_l, r[0].cycles_r);
  // Each eye's guest phase holds its 300 us stage; the stage got both.
  EXPECT_GE(r[0].stages_us[FT_EYE_GUEST_L], 300u);
  EXPECT_GE(r[0].stages_us[FT_EYE_GUEST_R], 300u);
  EXPECT_GE(r[0].stages_us[FT_GAME_WORLD], 600u);
  EXPECT_EQ(r[0].stages_us[FT_GAME_TEXT], 0u);
  EXPECT_GE(r[0].stages_us[FT_PAIR_TOTAL],
            r[0].stages_us[FT_EYE_GUEST_L] + r[0].stages_us[FT_EYE_GUEST_R]);
  EXPECT_TRUE(r[0].flags & FT_FLAG_BASELINE_REUSED);
  EXPECT_TRUE(r[0].flags & FT_FLAG_PUBLISHED);
}

TEST_F(StereoPair, AFailedEyePublishesNothingAndThePreviousPairStays) {
  EyeScript ok;
  ASSERT_EQ(pair(&ok), 1);
  const uint64_t kept = g_st.published_id;
  EyeScript bad;
  bad.fail_eye = 1;
  EXPECT_EQ(pair(&bad), 0);
  EXPECT_EQ(g_st.publishes, 1);
  EXPECT_EQ(g_st.published_id, kept);
  PsxStereoStats st = stats();
  EXPECT_EQ(st.failed, 1u);
  EXPECT_EQ(st.retained_pair_id, kept);
  EXPECT_EQ(st.last_failed_eye, 1);
  EXPECT_STREQ(st.last_failed_reason, "eye_refused_or_discarded");
  EXPECT_EQ(st.stale_frames, 1u);
  // A capture the renderer could not make fails the eye with its own reason.
  g_st.fail_capture = 1;
  EyeScript again;
  EXPECT_EQ(pair(&again), 0);
  st = stats();
  EXPECT_EQ(st.last_failed_eye, 0);
  EXPECT_STREQ(st.last_failed_reason, "eye_capture");
  EXPECT_EQ(g_st.publishes, 1);
}

TEST_F(StereoPair, ArgumentsStatusAndBusyAreRefused) {
  struct Case {
    uint32_t period;
    uint16_t x, w, h;
  };
  for (const Case& c : {Case{0, 0, 320, 240}, Case{9, 0, 320, 240}, Case{1, 800, 320, 240}, Case{1, 0, 0, 240},
                        Case{1, 0, 320, 513}}) {
    const PSXModRenderPass req = {16, c.period, c.x, 0, c.w, c.h};
    EXPECT_EQ(psx_mod_render_stereo(&cpu_, &req, draw_eye, nullptr), 0);
  }
  PsxStereoStats st = stats();
  EXPECT_EQ(st.refused, 5u);
  EXPECT_STREQ(st.last_failure, "arguments");
  g_st.status = PSX_RENDER_PASS_REFUSED;
  EyeScript s;
  EXPECT_EQ(pair(&s), 0);
  EXPECT_STREQ(stats().last_failure, "status");
  EXPECT_EQ(psx_mod_render_stereo_status(), uint32_t(PSX_RENDER_PASS_REFUSED));
  g_st.status = 0;
  // A pair asked for from inside an eye returns 0 and is not counted.
  EyeScript outer;
  outer.cpu = &cpu_;
  const uint64_t attempts = stats().attempts;
  EXPECT_EQ(pair(&outer), 1);
  EXPECT_EQ(outer.nested_result, 0);
  EXPECT_EQ(stats().attempts, attempts + 1);
}

TEST_F(StereoPair, TheReadBackPairNeedsRoomForBothEyes) {
  auto capture = [](CPUState*, void*, uint32_t) { return 1; };
  const PSXModRenderPass req = {16, 0, 0, 0, 64, 32};
  std::vector<uint8_t> px(size_t(64) * 32 * 8);
  int left = 0, right = 0;
  EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu_, &req, capture, &left, &right, px.data(), px.size() - 1), 0);
  EXPECT_EQ(g_st.begins, 0);
  EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu_, &req, capture, &left, &right, px.data(), px.size()), 1);
  EXPECT_EQ(g_st.readbacks, 1);
  EXPECT_EQ(px.back(), 0xAB);
  EXPECT_EQ(g_st.staged, 0u);  // the staging pair is left empty for the next pair
  EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu_, &req, capture, &left, &right, nullptr, px.size()), 0);
}

TEST_F(StereoPair, BudgetAndPresentationSetters) {
  struct Case {
    double in, want;
  };
  for (const Case& c : {Case{16, 16}, Case{999.5, 999.5}, Case{1500, 0}, Case{1000, 0}, Case{0, 0}, Case{-3, 0},
                        Case{std::nan(""), 0}})
    EXPECT_EQ(psx_mod_stereo_set_budget_ms(c.in), c.want) << c.in;
  EXPECT_EQ(psx_mod_set_stereo_presentation(1), 1);
  EXPECT_EQ(g_st.mode, 1);
  EXPECT_EQ(psx_mod_set_stereo_presentation(2), 0);
  EXPECT_EQ(g_st.mode, 1);
  // A plugin budget drives the pair's budget; a reset clears it.
  psx_mod_stereo_set_budget_ms(12);
  EyeScript s;
  ASSERT_EQ(pair(&s), 1);
  EXPECT_DOUBLE_EQ(stats().budget_ms, 12);
  EXPECT_EQ(stats().budget_source, 1u);
  psx_mod_stereo_reset_budget();
  EXPECT_EQ(stats().budget_resets, 1u);
  ASSERT_EQ(pair(&s), 1);
  EXPECT_EQ(stats().budget_source, 0u);
  // A new geometry starts the policy over and counts a reset.
  ASSERT_EQ(pair(&s, 2), 1);
  EXPECT_EQ(stats().budget_resets, 2u);
}

// An eye that leaves a change its restore cannot undo fails its
// verification, and with it the pair: nothing is published, the previous
// pair stays, the mismatch is logged. When that eye had reused the first
// eye's checkpoint, reuse is switched off for the session and later pairs
// take a whole checkpoint for each eye. A left eye's failure leaves reuse
// on (its checkpoint was its own).
TEST_F(StereoPair, AnEyeThatFailsItsRestoreVerificationFailsThePair) {
  if (!render_pass_verification_enabled()) GTEST_SKIP() << "run with PSX_RENDER_PASS_VERIFY=1";
  struct Case {
    int eye;
    bool reuse_after;  // the next clean pair's right eye reuses the checkpoint
  };
  for (const Case c : {Case{1, false}, Case{0, true}}) {
    SCOPED_TRACE(c.eye ? "right eye" : "left eye");
    render_pass_reset_session();
    g_st = FakeStereo{};
    EyeScript clean;
    ASSERT_EQ(pair(&clean), 1) << (stats().last_failure ? stats().last_failure : "");
    const uint64_t kept = g_st.published_id;
    EyeScript marking;
    marking.marks_eye = c.eye;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pair(&marking), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(marking.eyes_seen, c.eye + 1) << "the pair ends at the failed eye";
    EXPECT_EQ(g_st.publishes, 1);
    EXPECT_EQ(g_st.staged, 0u) << "the staging pair is emptied";
    PsxStereoStats st = stats();
    EXPECT_EQ(st.failed, 1u);
    EXPECT_EQ(st.last_failed_eye, c.eye);
    EXPECT_STREQ(st.last_failed_reason, "restore_verify");
    EXPECT_EQ(st.retained_pair_id, kept);
    EXPECT_EQ(st.stale_frames, 1u);
    EXPECT_NE(log.find("kelvane: RENDER PASS VERIFY mismatch (state "), std::string::npos) << log;
    EXPECT_EQ(log.find("kelvane: pair baseline reuse disabled after a restore-verify mismatch") != std::string::npos,
              !c.reuse_after)
        << log;
    EXPECT_EQ(render_stereo_baseline_enabled(), c.reuse_after ? 1 : 0);
    // The next clean pair is published; without reuse both eyes saved.
    const PsxStereoStats before = stats();
    ASSERT_EQ(pair(&clean), 1) << (stats().last_failure ? stats().last_failure : "");
    st = stats();
    EXPECT_EQ(st.checkpoint_reuses - before.checkpoint_reuses, c.reuse_after ? 1u : 0u);
    EXPECT_EQ(st.checkpoint_saves - before.checkpoint_saves, c.reuse_after ? 1u : 2u);
    EXPECT_EQ(g_st.publishes, 2);
  }
}

// Both eyes must start from the same state: a change between them that
// moves neither the guest's cycles nor its stores (here the renderer's
// begin of the right eye writes the pad port, before that eye's checkpoint)
// passes each eye's own verification, and the pair check refuses it.
TEST_F(StereoPair, EyesThatStartFromDifferentStatesAreNotPublished) {
  if (!render_pass_verification_enabled()) GTEST_SKIP() << "run with PSX_RENDER_PASS_VERIFY=1";
  g_st.on_begin = [](int begin_no) {
    if (begin_no == 1) mark_pad_port();
  };
  EyeScript s;
  EXPECT_EQ(pair(&s), 0);
  EXPECT_EQ(s.eyes_seen, 2);
  EXPECT_EQ(g_st.publishes, 0);
  const PsxStereoStats st = stats();
  EXPECT_EQ(st.failed, 1u);
  EXPECT_EQ(st.last_failed_eye, 1);
  EXPECT_STREQ(st.last_failed_reason, "eye_checkpoint_mismatch");
  EXPECT_NE(st.eye_hashes[0], st.eye_hashes[1]);
  EXPECT_EQ(st.eye_cycles[0], st.eye_cycles[1]);
  PsxRenderPassStats rp;
  render_pass_get_stats(&rp);
  EXPECT_EQ(rp.verify_mismatch, 0u) << "each eye restored what it found";
}
