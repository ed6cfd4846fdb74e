// The HUD and overlay draw hooks under ThreadSanitizer: a drawing thread
// (the render thread's stand-in) draws both hooks in a loop while the main
// thread swaps their callbacks and frees each old context as soon as the
// swap returns. A draw must always see a callback with its own context, and
// no draw may touch a context after the swap that replaced it returned.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "render/link/host_render_services.h"

namespace {

struct Ctx {
  int tag;
  int draws = 0;  // written only inside draws of this context's registration
};

std::atomic<int> s_mismatch{0};

void draw_a(int, int, void* user) {
  auto* c = static_cast<Ctx*>(user);
  if (c->tag != 1) s_mismatch.fetch_add(1);
  ++c->draws;
}
void draw_b(int, int, void* user) {
  auto* c = static_cast<Ctx*>(user);
  if (c->tag != 2) s_mismatch.fetch_add(1);
  ++c->draws;
}

// Swaps the overlay hook from inside its own draw: the record being drawn
// must outlive the draw.
Ctx s_nested{1};
void draw_nested(int, int, void* user) {
  auto* c = static_cast<Ctx*>(user);
  if (c->tag != 3) s_mismatch.fetch_add(1);
  ++c->draws;
  psx_host_set_overlay_draw_cb(draw_a, &s_nested);
}

TEST(DrawHookThreads, SwapsPublishCallbackAndContextTogetherAndWaitForDraws) {
  std::atomic<bool> stop{false};
  std::thread drawer([&] {
    while (!stop.load()) {
      psx_host_hud_draw(320, 240);
      psx_host_overlay_draw(320, 240);
    }
  });
  Ctx* hud = nullptr;
  Ctx* overlay = nullptr;
  for (int i = 0; i < 4000; ++i) {
    const bool a = i % 2 == 0;
    Ctx* next_hud = i % 7 == 6 ? nullptr : new Ctx{a ? 1 : 2};
    Ctx* next_overlay = i % 5 == 4 ? nullptr : new Ctx{a ? 2 : 1};
    psx_host_set_hud_draw_cb(next_hud ? (a ? draw_a : draw_b) : nullptr, next_hud);
    delete hud;  // no draw of the old registration is left running
    hud = next_hud;
    psx_host_set_overlay_draw_cb(next_overlay ? (a ? draw_b : draw_a) : nullptr, next_overlay);
    delete overlay;
    overlay = next_overlay;
  }
  stop.store(true);
  drawer.join();
  psx_host_set_hud_draw_cb(nullptr, nullptr);
  psx_host_set_overlay_draw_cb(nullptr, nullptr);
  delete hud;
  delete overlay;
  EXPECT_EQ(s_mismatch.load(), 0) << "a draw paired one registration's callback with another's context";
}

}  // namespace
