// The on-screen display's images and its present state (see host_osd.h).
#include "host/host_osd.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/host_disc_menu.h"
#include "render/link/host_render_services.h"
#include "platform/plat_time.h"
#include "state/rewind.h"
#include "state/savestate_menu.h"
#include "state/state_overlay_shapes.h"
#include "state/state_overlay_toast.h"

namespace {

// The volume indicator: a strip like a toast's, "VOLUME", a bar and the
// percentage.
enum : uint32_t {
  C_BACK = 0xE0101218u,
  C_EDGE = 0xFFFFD24Du,
  C_TEXT = 0xFFE8E8E8u,
  C_BAR_EMPTY = 0xFF3A3A3Au,
  C_BAR_FULL = 0xFFFFD24Du,
};
constexpr int kVolW = 176, kVolH = 20, kBarX = 64, kBarW = 64;
constexpr uint64_t kVolumeShowsMs = 1500;

std::atomic<int> s_volume{100};
std::atomic<uint64_t> s_volume_until{0};
std::atomic<uint32_t> s_volume_generation{0};
// Something was shown since the last present that showed nothing.
std::atomic<bool> s_needs_clear{false};

uint64_t now_ms() { return plat_mono_ms(); }

int message_image(const uint32_t** pixels, int* width, int* height) {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  const bool shown = ovl_toast_image(now_ms(), &px, &w, &h) && px && w > 0 && h > 0;
  return ovl_hand_out(shown, px, w, h, pixels, width, height);
}

bool volume_shown() { return now_ms() < s_volume_until.load(); }

// Drawn once per showing, under the lock: the compositions read the one
// image (thread-local copies would grow every thread's static storage, and
// SDL starts its audio thread on a 64 KiB stack that must hold it all).
std::mutex s_volume_lock;
uint32_t s_volume_image[kVolW * kVolH];
uint32_t s_volume_drawn = ~0u;  // the generation in the image

int volume_image(const uint32_t** pixels, int* width, int* height) {
  const bool shown = volume_shown();
  if (shown) {
    std::lock_guard<std::mutex> hold(s_volume_lock);
    const uint32_t generation = s_volume_generation.load();
    if (s_volume_drawn != generation) {
      const OverlayImage img{s_volume_image, kVolW, kVolH};
      const int percent = s_volume.load();
      ovl_fill(img, 0, 0, kVolW, kVolH, C_BACK);
      ovl_fill(img, 0, 0, 2, kVolH, C_EDGE);
      ovl_text(img, 8, 6, "VOLUME", C_TEXT);
      ovl_fill(img, kBarX, 6, kBarW, 8, C_BAR_EMPTY);
      ovl_fill(img, kBarX, 6, kBarW * percent / 100, 8, C_BAR_FULL);
      char text[8];
      std::snprintf(text, sizeof text, "%d%%", percent);
      ovl_text(img, kBarX + kBarW + 8, 6, text, C_TEXT);
      s_volume_drawn = generation;
    }
  }
  return ovl_hand_out(shown, s_volume_image, kVolW, kVolH, pixels, width, height);
}

// The host's own menus, the save-state menu first.
int menu_image(const uint32_t** pixels, int* width, int* height) {
  if (psx_savestate_menu_overlay_image(pixels, width, height)) return 1;
  return host_disc_menu_overlay_image(pixels, width, height);
}

bool anything_shows() {
  return ovl_toast_text()[0] || volume_shown() || psx_savestate_menu_needs_present() ||
         psx_runtime_menu_is_open() || psx_rewind_slide() > 0.01f;
}

int needs_present() {
  if (anything_shows()) s_needs_clear.store(true);
  return s_needs_clear.load() ? 1 : 0;
}

int present_done() {
  if (!anything_shows()) s_needs_clear.store(false);
  return s_needs_clear.load() ? 1 : 0;
}

const HostOsdSource kSource = {needs_present, present_done, message_image, volume_image, menu_image};

}  // namespace

void host_osd_install() { host_osd_set_source(&kSource); }

void host_osd_show_volume(int percent) {
  s_volume.store(percent < 0 ? 0 : percent > 100 ? 100 : percent);
  s_volume_until.store(now_ms() + kVolumeShowsMs);
  s_volume_generation.fetch_add(1);
  s_needs_clear.store(true);
}

uint32_t host_osd_volume_generation() { return s_volume_generation.load(); }
