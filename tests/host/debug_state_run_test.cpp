// The debug server's per-frame state on a real run: the demo disc booted
// in-process on the program's machine, headless, with the server started.
// The host frame records every frame: its history entry holds the guest's
// registers, the display rectangle and the pad word, and its display-ring
// slot holds the VRAM as it was when the frame was presented. A client asks
// phase_profile over the socket while the demo runs: the sampler has
// samples, most of them in the interpreter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diag/debug_server/debug_server_state.h"
#include "host/host_frame.h"
#include "runtime/core/cpu_state.h"
#include "runtime/gpu/gpu.h"
#include "tests/diag/mini_json.h"
#include "tests/host/debug_run.h"
#include "tests/host/host_run.h"

namespace {

CPUState s_cpu;
std::atomic<bool> s_client_done{false};
std::atomic<uint64_t> s_frames_seen{0};  // the client's view of the run's progress
uint64_t s_checked = 0, s_same = 0;

// The host frame, then the slot it just recorded against the VRAM now.
void on_vblank() {
  sdl_vblank_present();
  const uint64_t f = s_frame_count - 1;
  s_frames_seen.store(s_frame_count);
  static std::vector<uint16_t> held(DEBUG_VRAM_WORDS);
  if (gpu_get_vram() && debug_display_ring_read(uint32_t(f), held.data())) {
    ++s_checked;
    s_same += std::memcmp(held.data(), gpu_get_vram(), size_t(DEBUG_VRAM_WORDS) * 2) == 0;
  }
  if (s_client_done.load()) host_frame_set_exit(s_frame_count + 1, nullptr);
}

TEST(DebugStateRun, TheHeadlessDemoFillsTheFrameHistoryAndThePhaseSampler) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const int port = debug_run_server(host_test_scratch("debug_state_run"));
  ASSERT_GT(port, 0);

  // The client: a few seconds into the run it asks for the last two
  // complete seconds, then lets the demo end.
  std::string profile;
  std::thread client([&] {
    // A first reading right away, as a client watching the phases does:
    // the sampler then wakes every millisecond, not every two, so a loaded
    // machine's late wakes still leave the window well above the samples
    // asked for below.
    host_debug_request(port, debug_run_line("{\"cmd\":\"phase_profile\",\"id\":5,\"window\":1}"));
    // At least 3.2 s for the sampler's window and enough frames for the
    // checks below, however slowly a loaded machine runs the demo.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3200) ||
           (s_frames_seen.load() < 80 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    profile = host_debug_request(port, debug_run_line("{\"cmd\":\"phase_profile\",\"id\":6,\"window\":2}"));
    s_client_done = true;
  });

  const std::string failed = debug_run_disc(&s_cpu, std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso", on_vblank);
  if (!failed.empty()) s_client_done = true;
  client.join();
  ASSERT_EQ(failed, "");
  const uint64_t frames = s_frame_count;
  debug_server_shutdown();

  std::printf("kelvane: %llu frames recorded; %s", (unsigned long long)frames, profile.c_str());
  ASSERT_GT(frames, 60u);
  EXPECT_EQ(s_history_count, frames) << "one entry a frame, numbered as the host counts";
  const DebugFrameEntry* e = debug_history_get(frames - 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->frame, uint32_t(frames - 1));
  EXPECT_NE(e->gpr[29], 0u) << "the guest's stack pointer";
  EXPECT_EQ(e->cop0_sr, s_cpu.cop0[12]);
  EXPECT_EQ(e->disp_w, 320);
  EXPECT_EQ(e->disp_h, 240);
  EXPECT_EQ(e->pad_buttons, 0xFFFF) << "a headless pad that nobody holds";
  EXPECT_EQ(s_fp_total, frames);

  EXPECT_GT(s_checked, 60u);
  EXPECT_EQ(s_same, s_checked) << "every display-ring slot holds the VRAM of its frame";

  JVal v;
  std::string why;
  ASSERT_TRUE(json_parse(profile, &v, &why)) << why << ": " << profile;
  EXPECT_EQ(v["id"].num, 6);
  EXPECT_GT(v["samples"].num, 500);
  // The demo waits for its vblanks in its interpreted loop; its translated
  // routines (the "static" phase) are a small share. The host's own share
  // holds this test's VRAM comparison of every frame, a megabyte each,
  // which a loaded machine's shared caches make the larger part (0.54 to
  // 0.39 seen at a load of three times the cores): the wait stays a large
  // share of its own.
  const double interp = v["interp_share"].num;
  for (const char* other : {"native_share", "static_share", "gpu_share"})
    EXPECT_GT(interp, v[other].num) << other << " in " << profile;
  EXPECT_GT(interp, 0.25) << profile;
}

}  // namespace
