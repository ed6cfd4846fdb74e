// The menu's mailbox (see host_menu_mail.h).
#include "host/host_menu_mail.h"

#include <atomic>
#include <mutex>

#include "launcher/api/vantro_c_api.h"

namespace {

std::atomic<int> s_pause{0};
std::atomic<int> s_exit{0};
std::atomic<int> s_reload{0};
std::atomic<int> s_disc{0};
std::atomic<int (*)()> s_netplay{nullptr};

std::mutex s_settings_lock;
VantroCSettings s_settings;  // under s_settings_lock
bool s_settings_waiting = false;

}  // namespace

// The netplay probe stays registered, and dropping the flag is enough to discard posted settings.
void menu_mail_reset() {
  s_pause.store(0);
  s_exit.store(0);
  s_reload.store(0);
  s_disc.store(0);
  std::lock_guard<std::mutex> hold(s_settings_lock);
  s_settings_waiting = false;
}

void menu_mail_set_pause(bool on) { s_pause.store(on ? 1 : 0); }
bool menu_mail_pause_wanted() { return s_pause.load() != 0; }

// Stored as kind + 1 so that 0 means no request: kind 2 becomes 3, an out-of-range kind 1, like
// kind 0. Returns the stored value it replaces.
int menu_mail_request_exit(int kind) { return s_exit.exchange(kind >= 0 && kind <= 2 ? kind + 1 : 1); }
int menu_mail_take_exit() { return s_exit.exchange(0); }

int menu_mail_request_reload() { return s_reload.exchange(1); }
bool menu_mail_take_reload() { return s_reload.exchange(0) != 0; }

void menu_mail_request_disc(int n) { s_disc.store(n); }
// Reading and clearing are one exchange, so a request stored from another thread in between is not
// lost.
int menu_mail_take_disc() { return s_disc.exchange(0); }

void menu_mail_post_settings(const VantroCSettings& settings) {
  std::lock_guard<std::mutex> hold(s_settings_lock);
  s_settings = settings;
  s_settings_waiting = true;
}

bool menu_mail_take_settings(VantroCSettings* out) {
  std::lock_guard<std::mutex> hold(s_settings_lock);
  if (!s_settings_waiting) return false;
  *out = s_settings;
  s_settings_waiting = false;
  return true;
}

void menu_mail_set_netplay_probe(int (*probe)()) { s_netplay.store(probe); }

bool menu_mail_netplay_active() {
  // Loaded once, so the null test and the call use the same pointer even if the probe is replaced
  // meanwhile.
  int (*probe)() = s_netplay.load();
  return probe && probe() != 0;
}
