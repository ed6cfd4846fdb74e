// The determinism self-check on the demo booted from its disc, driven as
// the host frame drives it (pads, then the window state machine, then the
// load after the presentation), with the frame boundary fast-forwarded
// through idle frames. A deterministic machine passes; an injected fault is
// a cold mismatch at span / 2 naming ram while the warm comparison passes;
// a guest RAM byte written during the third pass fails the window at that
// frame; save-state requests and a missing CPU record abort windows with
// their reasons; warm-up counts; mashing only outside replays; a netplay
// session turns the check off; and the settings' clamps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/session/netplay_bridge.h"
#include "net/session/selfcheck.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/input/input_upper.h"
#include "runtime/input/memcard.h"
#include "runtime/input/sio.h"
#include "state/savestate.h"
#include "tests/scratch_dir.h"
#include "tests/state/state_machine.h"


namespace {

using namespace state_machine;

const char* const kSettings[] = {"PSX_RB_SELFCHECK",      "PSX_RB_SELFCHECK_INTERVAL",  "PSX_RB_SELFCHECK_SPAN",
                                 "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME",     "PSX_RB_SELFCHECK_MASH",
                                 "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"};

void clear_settings() {
  for (const char* n : kSettings) unsetenv(n);
}

PsxSelfcheckStatus status() {
  PsxSelfcheckStatus s;
  psx_selfcheck_get_status(&s);
  return s;
}

// What the host frame does with the check, and what a test adds to it.
struct Driver {
  uint32_t windows = 1;        // end the run after this many reported or aborted windows
  int poke_pass3_index = -1;   // write a RAM byte just before this frame of the third pass
  uint32_t savestate_in_phase = 0;  // ask for a save once this phase is reached (3 or 5)
  bool mash = false;
  bool netplay_at_recording = false;
  // Seen.
  uint32_t mash_answers[6] = {}, frames_in_phase[6] = {};
  uint32_t ended = 0, last_phase = 0;
  // Frames where the pad sampler's watch bit disagreed with the check being on.
  uint32_t unwatched_frames = 0;
  int pad_at_window_start = -1;     // port 1's word in the frame the window started
  std::vector<int> pad_after_load;  // port 1's word in each first frame after a load
  bool save_asked = false;
  // Card 1 as the window's first frame found it and as its recording left it.
  std::vector<uint8_t> card_at_start, card_after_recording;
};

std::vector<uint8_t> card_image(int slot) {
  std::vector<uint8_t> image(MEMCARD_SIZE);
  if (memcard_export_raw(slot, image.data()) != 0) image.clear();
  return image;
}

void host_frame(uint32_t, void* context) {
  Driver& d = *static_cast<Driver*>(context);
  PsxSelfcheckStatus s = status();
  // A window has ended (reported or aborted) when the check is back to idle.
  if (d.last_phase >= 2 && s.phase <= 1) ++d.ended;
  d.last_phase = s.phase;
  if (d.ended >= d.windows || s.phase == 0) psx_request_return_to_lobby();
  // Idle frames only count: skip to the frame before the next window.
  while (s.phase == 1 && int32_t(s.next_window - s.boundary) > 1) {
    psx_selfcheck_finish_frame(0);
    s = status();
  }
  ++d.frames_in_phase[s.phase];
  if ((s.phase != 0) != ((g_pad_watchers & PAD_WATCH_SELFCHECK) != 0)) ++d.unwatched_frames;
  if (!psx_selfcheck_replay_input() && d.mash) {
    uint16_t word = 0xFFFF;
    if (psx_selfcheck_mash_override(&word)) {
      sio_set_pad_state_slot(0, word);
      psx_selfcheck_note_pad(0, word, 0x80, 0x80, 0x80, 0x80, 0);
    }
  }
  if (d.mash) {
    uint16_t word = 0xFFFF;
    d.mash_answers[s.phase] += uint32_t(psx_selfcheck_mash_override(&word));
  }
  if (s.phase == 5 && s.replay_index == 0) d.pad_after_load.push_back(sio_get_pad_buttons_slot(0));
  if (s.phase == 5 && s.pass == 3 && int(s.replay_index) == d.poke_pass3_index) {
    memory_get_ram_ptr()[0x1C0000] ^= 1;
    memory_note_ram_written(0x1C0000, 1);
  }
  if (d.savestate_in_phase && s.phase == d.savestate_in_phase && !d.save_asked) {
    d.save_asked = savestate_request_save(0) == 1;
    EXPECT_TRUE(d.save_asked);
  }
  if (d.netplay_at_recording && s.phase == 3) psx_netplay_test_override([] { return 1; }, nullptr);
  psx_selfcheck_finish_frame(0);
  psx_netplay_test_override(nullptr, nullptr);
  if (s.phase == 1 && status().phase == 2) {
    d.pad_at_window_start = sio_get_pad_buttons_slot(0);
    d.card_at_start = card_image(0);
  }
  if (s.phase == 3 && status().phase == 4) d.card_after_recording = card_image(0);
  psx_selfcheck_flush_load();
}

class Selfcheck : public ::testing::Test {
 protected:
  CPUState cpu{};
  std::string log;

  void SetUp() override {
    clear_settings();
    setenv("PSX_RB_SELFCHECK", "1", 1);
  }
  void TearDown() override {
    psx_selfcheck_shutdown();
    savestate_reset();
    machine_release();
    clear_settings();
  }

  // Boots the demo, enables the check and runs until the driver ends the
  // run; what the check wrote goes to `log` unless it should stay visible.
  void run_windows(Driver* d, bool with_cpu = true, bool capture = true) {
    std::string err;
    ASSERT_TRUE(boot_demo(&cpu, false, &err)) << err;
    if (capture) testing::internal::CaptureStderr();
    psx_selfcheck_init(with_cpu ? &cpu : nullptr, kBios, kEntry);
    Script s;
    s.end_at_vblank = 6000;  // a bound; the driver ends the run long before
    s.each_vblank = host_frame;
    s.context = d;
    if (psx_selfcheck_enabled()) run(&cpu, &s);
    if (capture) log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(psx_selfcheck_enabled() || status().window) << log;
    ASSERT_TRUE(s.final_state.empty()) << "the run hit its bound; the log:\n" << log;
  }

  int count(const std::string& text) const {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  bool has(const std::string& text) const { return log.find(text) != std::string::npos; }
};

TEST_F(Selfcheck, ADeterministicMachinePassesAndAnInjectedFaultIsFoundCold) {
  setenv("PSX_RB_SELFCHECK_FAULT", "1", 1);
  Driver d;
  d.windows = 2;
  run_windows(&d);
  if (HasFatalFailure()) return;
  EXPECT_EQ(count("selfcheck win#1 snap boundary=900"), 1) << log;
  EXPECT_EQ(d.unwatched_frames, 0u) << "the pad sampler hands the check its pads in every phase";
  EXPECT_EQ(count("fault injected idx=16"), 2) << log;
  EXPECT_EQ(count("COLD idx=16 parts=ram raw_pc="), 2) << log;
  EXPECT_EQ(count("PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=1/32; restore-drift 0/32"), 2) << log;
  EXPECT_TRUE(has("win#2 PASS") && has("(pass=2 fail=0)")) << log;
  EXPECT_FALSE(has("DIVERGE") || has("FAIL") || has("aborted")) << log;
  EXPECT_EQ(count("post_load MATCH parts=-"), 4) << "replays 2 and 3 of both windows begin where replay 1 did";
  EXPECT_EQ(count("ambient-prime begin"), 2) << "one warm-up pass a window by default";
  EXPECT_EQ(status().windows_passed, 2u);
  EXPECT_EQ(d.frames_in_phase[3], 2u * 32) << "each frame of a span runs live once";
  EXPECT_EQ(d.frames_in_phase[5], 2u * 4 * 32) << "and is replayed four times";
}

TEST_F(Selfcheck, AGuestByteWrittenInTheThirdPassFailsTheWindowThere) {
  setenv("PSX_RB_SELFCHECK_SPAN", "12", 1);
  setenv("PSX_RB_SELFCHECK_PRIME", "0", 1);
  Driver d;
  d.poke_pass3_index = 5;
  run_windows(&d);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(has("selfcheck win#1 DIVERGE idx=5 parts=ram core=")) << log;
  EXPECT_TRUE(has("FAIL warm-resim(#2vs#3) mismatched=7/12 first_idx=5; cold(#1vs#2) mismatched=0/12 first_idx=0; "
                  "restore-drift 0/12 (pass=0 fail=1)"))
      << log;
  EXPECT_TRUE(has("win#1 idx=5 gpr_diff n=")) << log;
  EXPECT_EQ(status().windows_failed, 1u);
}

// The demo reads its run counter from card 1 and writes its save block
// back early in its boot, inside the first window: every replay must find
// the cards as the window's snapshot found them, or it reads the counter
// the recording already wrote and runs another way.
TEST_F(Selfcheck, AWindowOverTheGuestsCardWritesReplaysFromTheCardsAsTheyWere) {
  ScratchDir cards;
  memcard_init(cards.root().string().c_str());
  ASSERT_TRUE(memcard_is_present(0) && memcard_is_present(1));
  setenv("PSX_RB_SELFCHECK_SPAN", "48", 1);
  Driver d;
  run_windows(&d);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(d.card_at_start.empty());
  ASSERT_FALSE(d.card_after_recording.empty());
  ASSERT_NE(d.card_at_start, d.card_after_recording) << "the guest writes card 1 during the recording";
  EXPECT_TRUE(has("win#1 PASS warm-resim(#2vs#3) 48/48; cold(#1vs#2) mismatched=0/48; restore-drift 0/48")) << log;
  EXPECT_EQ(count("post_load MATCH parts=-"), 2) << log;
  EXPECT_FALSE(has("DIVERGE") || has("COLD") || has("aborted")) << log;
  EXPECT_EQ(card_image(0), d.card_after_recording) << "the last replay leaves the card as the recording did";
}

TEST_F(Selfcheck, SaveStateRequestsAbortTheWindow) {
  ScratchDir dir;
  savestate_configure(dir.root().string().c_str(), kBios, kEntry, "", 0);
  setenv("PSX_RB_SELFCHECK_SPAN", "8", 1);
  for (uint32_t phase : {3u, 5u}) {
    SCOPED_TRACE(phase);
    Driver d;
    d.savestate_in_phase = phase;
    run_windows(&d);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(has(phase == 3 ? "selfcheck win#1 aborted (user savestate during record)"
                               : "selfcheck win#1 aborted (user savestate during replay)"))
        << log;
    EXPECT_FALSE(has("PASS") || has("FAIL")) << log;
    const PsxSelfcheckStatus s = status();
    EXPECT_EQ(s.phase, 1u);
    EXPECT_EQ(s.next_window, s.boundary + 600) << "the next window a whole interval later";
    psx_selfcheck_shutdown();
    machine_release();
    // The request the run left waiting goes with it.
    savestate_reset();
    savestate_configure(dir.root().string().c_str(), kBios, kEntry, "", 0);
  }
}

TEST_F(Selfcheck, WithoutTheCpuRecordTheLoadIsAborted) {
  setenv("PSX_RB_SELFCHECK_SPAN", "4", 1);
  Driver d;
  run_windows(&d, false);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(has("selfcheck win#1 snap boundary=")) << log;
  EXPECT_TRUE(has("selfcheck win#1 aborted (load with null cpu)")) << log;
}

TEST_F(Selfcheck, WarmUpPassesRunBeforeTheCountedOnes) {
  const struct {
    const char* prime;
    int warmups;
  } cases[] = {{"0", 0}, {"4", 4}, {"9", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prime);
    setenv("PSX_RB_SELFCHECK_PRIME", c.prime, 1);
    setenv("PSX_RB_SELFCHECK_SPAN", "2", 1);
    Driver d;
    run_windows(&d);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(has("span=4")) << "a span below 4 is 4";
    EXPECT_EQ(count("ambient-prime begin"), c.warmups) << log;
    EXPECT_EQ(count("ambient-prime pass done"), c.warmups ? c.warmups - 1 : 0) << log;
    EXPECT_EQ(count("ambient-prime done — starting counted resims"), c.warmups ? 1 : 0) << log;
    EXPECT_EQ(count("replay#1 begin"), 1) << log;
    // The first counted load follows the warm-ups (or the recording).
    EXPECT_LT(log.rfind("ambient-prime begin") == std::string::npos ? 0 : log.rfind("ambient-prime begin"),
              log.find("replay#1 begin"));
    EXPECT_TRUE(has("win#1 PASS warm-resim(#2vs#3) 4/4")) << log;
    psx_selfcheck_shutdown();
    machine_release();
  }
}

TEST_F(Selfcheck, MashingDrivesLiveFramesOnly) {
  setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
  setenv("PSX_RB_SELFCHECK_MASH_RATE", "150", 1);
  setenv("PSX_RB_SELFCHECK_SPAN", "16", 1);
  Driver d;
  d.mash = true;
  run_windows(&d);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(has("mash=1 rate=100 seed=12648430")) << log;
  for (uint32_t phase : {1u, 2u, 3u}) EXPECT_EQ(d.mash_answers[phase], d.frames_in_phase[phase]) << phase;
  EXPECT_EQ(d.mash_answers[4] + d.mash_answers[5], 0u) << "replays take the recorded pads";
  EXPECT_GT(d.frames_in_phase[5], 0u);
  EXPECT_GT(status().mash_edges, 3u);
  // The pads on the ports when the snapshot was taken go back with each
  // load, so the replays start from what the live frames had.
  EXPECT_TRUE(has("win#1 PASS warm-resim(#2vs#3) 16/16; cold(#1vs#2) mismatched=0/16; restore-drift 0/16")) << log;
  EXPECT_TRUE(has(" mash_edges=")) << log;
  ASSERT_EQ(d.pad_after_load.size(), 4u);
  for (int word : d.pad_after_load) EXPECT_EQ(word, d.pad_at_window_start);
}

// Off for the rest of the run: the case runs in a process of its own.
TEST_F(Selfcheck, ANetplaySessionTurnsTheCheckOffForTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto probe = [&] {
    Driver d;
    d.netplay_at_recording = true;
    run_windows(&d, true, false);
    bool ok = !HasFailure() && status().phase == 0 && d.frames_in_phase[3] == 1 && d.unwatched_frames == 0 &&
              !(g_pad_watchers & PAD_WATCH_SELFCHECK);
    // Not even a new boot brings it back.
    psx_selfcheck_init(&cpu, kBios, kEntry);
    ok = ok && !psx_selfcheck_enabled();
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(probe(), ::testing::ExitedWithCode(0), "kelvane: selfcheck off \\(netplay active\\)");
}

TEST(SelfcheckSettings, ValuesAreClampedToTheirRanges) {
  const struct {
    const char* name;
    const char* value;
    uint32_t PsxSelfcheckStatus::*field;
    uint32_t want;
  } cases[] = {
      {"PSX_RB_SELFCHECK_SPAN", "2", &PsxSelfcheckStatus::span, 4},
      {"PSX_RB_SELFCHECK_SPAN", "500", &PsxSelfcheckStatus::span, 120},
      {"PSX_RB_SELFCHECK_SPAN", "", &PsxSelfcheckStatus::span, 32},
      {"PSX_RB_SELFCHECK_INTERVAL", "10", &PsxSelfcheckStatus::interval, 120},
      {"PSX_RB_SELFCHECK_INTERVAL", "2000000", &PsxSelfcheckStatus::interval, 1000000},
      {"PSX_RB_SELFCHECK_INTERVAL", "", &PsxSelfcheckStatus::interval, 600},
      {"PSX_RB_SELFCHECK_PRIME", "0", &PsxSelfcheckStatus::prime, 0},
      {"PSX_RB_SELFCHECK_PRIME", "4", &PsxSelfcheckStatus::prime, 4},
      {"PSX_RB_SELFCHECK_PRIME", "", &PsxSelfcheckStatus::prime, 1},
      {"PSX_RB_SELFCHECK_MASH_RATE", "0", &PsxSelfcheckStatus::mash_rate, 1},
      {"PSX_RB_SELFCHECK_MASH_RATE", "150", &PsxSelfcheckStatus::mash_rate, 100},
      {"PSX_RB_SELFCHECK_MASH_RATE", "", &PsxSelfcheckStatus::mash_rate, 75},
      {"PSX_RB_SELFCHECK_MASH_SEED", "0", &PsxSelfcheckStatus::mash_seed, 1},
      {"PSX_RB_SELFCHECK_MASH_SEED", "", &PsxSelfcheckStatus::mash_seed, 12648430},
  };
  CPUState cpu{};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    clear_settings();
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv(c.name, c.value, 1);
    testing::internal::CaptureStderr();
    psx_selfcheck_init(&cpu, 0, 0);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("kelvane: selfcheck enabled interval="), std::string::npos) << out;
    EXPECT_EQ(status().*c.field, c.want);
    psx_selfcheck_shutdown();
  }
  const struct {
    const char* value;
    bool on;
  } switches[] = {{"1", true}, {"yes", true}, {"", false}, {"0", false}, {"01", false}};
  for (const auto& s : switches) {
    clear_settings();
    setenv("PSX_RB_SELFCHECK", s.value, 1);
    testing::internal::CaptureStderr();
    psx_selfcheck_init(&cpu, 0, 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_selfcheck_enabled() != 0, s.on) << "\"" << s.value << "\"";
    psx_selfcheck_shutdown();
  }
  clear_settings();
  setenv("PSX_RB_SELFCHECK_FAULT", "7", 1);
  setenv("PSX_RB_SELFCHECK_MASH", "0", 1);
  setenv("PSX_RB_SELFCHECK", "1", 1);
  testing::internal::CaptureStderr();
  psx_selfcheck_init(&cpu, 0, 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status().fault, 1);
  EXPECT_EQ(status().mash, 0);
  uint16_t word = 0x1234;
  EXPECT_EQ(psx_selfcheck_mash_override(&word), 0) << "no mashing unless asked for";
  EXPECT_EQ(word, 0x1234);
  psx_selfcheck_shutdown();
  clear_settings();
}

}  // namespace
