// The in-game menu's mailbox under ThreadSanitizer: a drawing thread
// leaves requests (pause, disc swaps, settings records, an exit) while the
// host frame takes them on the main thread. Every request is seen in order,
// the newest last, and the exit exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/host_menu_mail.h"
#include "launcher/api/vantro_c_api.h"

namespace {

TEST(MenuMailThreads, RequestsFromTheDrawingThreadAreTakenInOrderOnce) {
  menu_mail_reset();
  constexpr int kRequests = 20000;
  std::atomic<bool> done{false};
  std::thread drawer([&] {
    VantroCSettings s{};
    for (int i = 1; i <= kRequests; ++i) {
      menu_mail_set_pause(i % 2 == 0);
      menu_mail_request_disc(i);
      s.volume = i;
      menu_mail_post_settings(s);
      if (i == kRequests / 2) menu_mail_request_exit(2);
    }
    done.store(true);
  });
  int last_disc = 0, last_volume = 0, exits = 0;
  bool ordered = true;
  VantroCSettings got;
  auto take = [&] {
    if (const int d = menu_mail_take_disc()) {
      ordered = ordered && d > last_disc;
      last_disc = d;
    }
    if (menu_mail_take_settings(&got)) {
      ordered = ordered && got.volume > last_volume;
      last_volume = got.volume;
    }
    if (const int e = menu_mail_take_exit()) exits += e == 3 ? 1 : 100;
    (void)menu_mail_pause_wanted();
  };
  while (!done.load()) take();
  drawer.join();
  take();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(last_disc, kRequests);
  EXPECT_EQ(last_volume, kRequests);
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(menu_mail_pause_wanted());
}

}  // namespace
