// The host's side of the running mods (see host_mod_bridge.h).
#include "host/host_mod_bridge.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_disc_tray.h"
#include "host/host_menu_mail.h"
#include "host/host_overlay.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/devices/cdrom.h"

namespace {

struct Change {
  std::string package, feature, key, value;
  // Kept apart from the key because an empty key string still marks an option; only a null key
  // makes a switch.
  bool option;
};

// The menu may call from its own thread; the queue is its only shared state.
std::mutex s_lock;
std::vector<Change> s_queue;
int s_last_request = 0;

const char* roster_path() { return cdrom_disc_roster_path(cdrom_disc_selected()); }
int roster_index() { return cdrom_disc_selected(); }

}  // namespace

int host_mod_menu_set(const char* package, const char* feature, const char* key, const char* value) {
  if (!package || !feature || !value || menu_mail_netplay_active()) return 0;
  {
    std::lock_guard<std::mutex> hold(s_lock);
    // The strings are copied here, so the menu's pointers need to last only for this call.
    s_queue.push_back(Change{package, feature, key ? key : "", value, key != nullptr});
  }
  // A feature switch answers 0 without asking the mod code.
  return key ? psx_mod_option_live_capable(package, feature) : 0;
}

int host_mod_menu_pending() {
  std::lock_guard<std::mutex> hold(s_lock);
  return int(s_queue.size());
}

int host_mod_menu_apply() {
  std::vector<Change> queue;
  {
    std::lock_guard<std::mutex> hold(s_lock);
    // The swap empties the shared queue at once, so the slower mod calls and the save run without
    // the lock; a change queued meanwhile waits for the next call.
    queue.swap(s_queue);
  }
  if (queue.empty()) return 0;
  for (const Change& c : queue) {
    if (c.option) {
      psx_mod_feature_set_option(c.package.c_str(), c.feature.c_str(), c.key.c_str(), c.value.c_str());
      psx_mod_set_option_live(c.package.c_str(), c.feature.c_str(), c.key.c_str(), c.value.c_str());
    } else {
      // Only the exact text "true" switches on; "1" switches off.
      psx_mod_feature_enable(c.package.c_str(), c.feature.c_str(), c.value == "true");
    }
  }
  psx_mod_save_selection();
  return int(queue.size());
}

void host_mod_begin_boot() {
  s_last_request = 0;
  // Cleared first so that a single-disc boot keeps no resolver from an earlier one.
  mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
  if (cdrom_disc_roster_count() > 1) mod_runtime_set_mounted_disc_resolver(roster_path, roster_index);
}

void host_mod_disc_request_frame() {
  int now = 0;
  const int wanted = mod_runtime_disc_request(&now);
  if (wanted <= 0 || !now) return;
  if (wanted == s_last_request) return;
  // Remembered before the tray is tried: if disc 2 fails, later frames asking for 2 return above
  // until another disc is requested or a new boot begins.
  s_last_request = wanted;
  if (wanted == psx_disc_tray_mounted_disc()) return;
  const int result = psx_disc_tray_cycle(wanted, DISC_TRAY_AUTO);
  std::fprintf(stderr, "kelvane: a mod asked for disc %d: %s\n", wanted, psx_disc_tray_result_name(result));
  if (result != DISC_TRAY_OK) host_osd_push("Disc unavailable: choose another under Disc setup (Escape)", 5000);
}
