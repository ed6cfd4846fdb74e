// The in-game menu's event doorway under ThreadSanitizer (this binary is
// built with -fsanitize=thread and nothing else): one thread routes events
// and toggles the menu as the host's event thread does, another drains the
// queue and completes the open requests as the drawing thread does. Every
// event the doorway took arrives once, in order, and every opening is taken
// up by the drawing side (two openings with no drawing step between them,
// the first closed before it was taken up, count as one there; each paused
// the game once).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "launcher/kxl_overlay.h"
#include "launcher/kxl_overlay_inbox.h"

namespace {

std::atomic<int> g_pauses{0};

kxl::OverlayHost pausing_host() {
  kxl::OverlayHost h{};
  h.version = kxl::kOverlayHostVersion;
  h.set_paused = [](void*, int on) {
    if (on) g_pauses.fetch_add(1);
    return 1;
  };
  return h;
}

SDL_Event key(Uint32 n) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_A;
  e.key.timestamp = n;  // the sequence number
  return e;
}

SDL_Event guide(bool down) {
  SDL_Event e{};
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.button = SDL_CONTROLLER_BUTTON_GUIDE;
  return e;
}

TEST(OverlayInboxThreads, EventsArriveOnceAndOpeningsCompleteOnce) {
  const kxl::OverlayHost host = pausing_host();
  kxl::OverlayInbox in;
  in.host = &host;
  kxl::overlay_inbox_set_open(&in, true);

  constexpr Uint32 kEvents = 20000;
  std::atomic<bool> done{false};
  std::vector<Uint32> taken_by_router;
  int opens_completed = 0;

  std::thread router([&] {
    for (Uint32 n = 1; n <= kEvents; ++n) {
      if (kxl::overlay_inbox_event(&in, key(n))) taken_by_router.push_back(n);
      if (n % 97 == 0) {  // the Guide button toggles the menu now and then
        kxl::overlay_inbox_event(&in, guide(true));
        kxl::overlay_inbox_event(&in, guide(false));
      }
      if (n % 389 == 0) kxl::overlay_inbox_set_open(&in, true);
    }
    done = true;
  });

  std::vector<Uint32> arrived;
  std::vector<SDL_Event> batch;
  auto drain = [&] {
    kxl::overlay_inbox_take(&in, &batch);
    for (const SDL_Event& e : batch)
      if (e.type == SDL_KEYDOWN) arrived.push_back(e.key.timestamp);
    if (in.just_opened.exchange(0)) ++opens_completed;
    if (in.close_requested.exchange(0)) in.open.store(0);
  };
  while (!done) {
    drain();
    if (arrived.size() % 5 == 0) kxl::overlay_inbox_set_open(&in, false);  // the drawing thread's own close
  }
  router.join();
  drain();

  EXPECT_EQ(arrived, taken_by_router);
  EXPECT_GT(arrived.size(), 0u);
  EXPECT_LT(arrived.size(), size_t(kEvents));  // some came while closed, and stayed with the host
  EXPECT_EQ(in.just_opened.load(), 0);
  EXPECT_GT(opens_completed, 1);
  EXPECT_LE(opens_completed, g_pauses.load());
}

}  // namespace
