// What the host offers the renderer: present-shot staging and taking, the
// HUD and overlay hooks, video telemetry, and the on-screen display images
// that answer "nothing" while the host has no on-screen display.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "render/link/host_render_services.h"

namespace {

// One request is followed through its whole life: staged, taken once, then reported done, with a
// second one staged in between.
TEST(HostRenderServices, PresentShotTakeAndDone) {
  // Eight bytes are too few for the 18 characters of "shot_long_name.png", so the take has to cut
  // it to seven characters and a terminator.
  char path[8];
  char stale[256];
  while (present_shot_take(stale, sizeof stale)) present_shot_done(0);  // another test's request
  EXPECT_EQ(present_shot_take(path, sizeof path), 0) << "nothing staged";
  ASSERT_EQ(present_shot_request("shot_long_name.png"), 1);
  // A take without a usable buffer returns 0 and leaves the request staged; the successful take
  // below depends on that.
  EXPECT_EQ(present_shot_take(nullptr, 8), 0);
  EXPECT_EQ(present_shot_take(path, 0), 0);
  EXPECT_EQ(present_shot_take(path, sizeof path), 1);
  EXPECT_STREQ(path, "shot_lo") << "cut to size - 1 characters";
  EXPECT_EQ(present_shot_take(path, sizeof path), 0) << "taking clears the request";
  EXPECT_EQ(present_shot_request("next.png"), 1) << "a new one may be staged while the taken one is written";
  // "next.png" is already staged here, yet the result belongs to the shot that was taken. The
  // sequence number rises for a failed write too, and the path is kept whole although the taker's
  // buffer got a cut copy.
  uint64_t seq = present_shot_seq();
  present_shot_done(0);
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_last_ok(), 0);
  EXPECT_EQ(present_shot_last_path(), "shot_long_name.png");
  // "next.png" needs nine bytes with its terminator, so the eight-byte buffer would have cut it.
  char full[64];
  ASSERT_EQ(present_shot_take(full, sizeof full), 1);
  EXPECT_STREQ(full, "next.png");
  present_shot_done(1);
  EXPECT_EQ(present_shot_last_ok(), 1);
  EXPECT_EQ(present_shot_last_path(), "next.png");
}

struct HudLog {
  int calls = 0, w = 0, h = 0;
};

void hud_record(int w, int h, void* user) {
  auto* log = static_cast<HudLog*>(user);
  ++log->calls;
  log->w = w;
  log->h = h;
}

void hud_unregisters_itself(int, int, void* user) {
  ++static_cast<HudLog*>(user)->calls;
  psx_host_set_hud_draw_cb(nullptr, nullptr);  // must not wait for its own draw
}

TEST(HostRenderServices, HudCallbackRegistry) {
  // The registry holds a pointer to this local, so nothing may stay registered when the test
  // returns; the last callback clears itself.
  HudLog log;
  psx_host_hud_draw(640, 480);  // none registered: nothing
  EXPECT_EQ(psx_host_set_hud_draw_cb(hud_record, &log), 1);
  psx_host_hud_draw(0, 480);
  psx_host_hud_draw(640, 0);
  EXPECT_EQ(log.calls, 0) << "no draw for an empty output";
  psx_host_hud_draw(640, 480);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.w, 640);
  EXPECT_EQ(log.h, 480);
  // The first draw raises the count from 1 to 2 and empties the registry, so the second draw adds
  // nothing.
  psx_host_set_hud_draw_cb(hud_unregisters_itself, &log);
  psx_host_hud_draw(1, 1);
  psx_host_hud_draw(1, 1);
  EXPECT_EQ(log.calls, 2);
}

// 0 means the callback has not started, 1 that it is drawing, 2 that it may return.
std::atomic<int> s_slow_state{0};
void hud_slow(int, int, void*) {
  s_slow_state = 1;
  while (s_slow_state == 1) std::this_thread::yield();
}

TEST(HostRenderServices, UnregisteringWaitsForADrawOnAnotherThread) {
  psx_host_set_hud_draw_cb(hud_slow, nullptr);
  std::thread drawer([] { psx_host_hud_draw(320, 240); });
  while (s_slow_state != 1) std::this_thread::yield();
  // The remover starts only once the callback is known to be running. If it could unregister
  // first, the callback might never run and the wait above would not end.
  std::atomic<bool> returned{false};
  std::thread remover([&] {
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    returned = true;
  });
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(returned) << "returned while the old callback was still drawing";
  // The release has to come before the joins: the drawer spins until the state leaves 1, and the
  // remover waits for the drawer.
  s_slow_state = 2;
  drawer.join();
  remover.join();
  EXPECT_TRUE(returned);
}

TEST(HostRenderServices, TelemetryAndEmptyOsd) {
  // The counters run on from earlier calls in the process, so the checks compare against this
  // first reading.
  PsxVideoTelemetry before;
  psx_video_telemetry_get(&before);
  psx_video_telemetry_compose(2, 4, 320, 240, 1280, 960, 1280, 960);
  psx_video_telemetry_present(1);
  psx_video_telemetry_present(0);
  PsxVideoTelemetry t;
  psx_video_telemetry_get(&t);
  EXPECT_EQ(t.kind, 2);
  EXPECT_EQ(t.scale, 4);
  EXPECT_EQ(t.view_w, 1280);
  EXPECT_EQ(t.compositions, before.compositions + 1);
  EXPECT_EQ(t.swaps_ok, before.swaps_ok + 1);
  EXPECT_EQ(t.swaps_failed, before.swaps_failed + 1);
  EXPECT_EQ(t.last_swap_failed, 1);

  // Non-null and non-zero starting values show that the call itself writes the empty answer. The
  // pointer is never dereferenced.
  const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
  int w = 5, h = 5;
  EXPECT_EQ(host_osd_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(host_osd_volume_image(&px, &w, &h), 0);
  EXPECT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 0);
  EXPECT_EQ(host_osd_needs_present(), 0);
  EXPECT_EQ(g_video_dynres_env, -1);
  EXPECT_EQ(g_video_internal_res_env, 0);
}

}  // namespace
