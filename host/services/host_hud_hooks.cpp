// HUD and overlay draw hooks (host_render_services.h). The HUD callback may
// be swapped from the main thread while the render or present thread is
// inside a draw: a byte spin lock guards the pair (callback, user), a count
// of draws in progress lets a swap wait for the old callback to finish, and
// a thread-local flag lets the callback itself re-register without waiting
// for its own draw.
#include <atomic>
#include <thread>

#include "host/services/host_render_services.h"

namespace {

std::atomic_flag s_hud_lock = ATOMIC_FLAG_INIT;
PsxHudDrawFn s_hud_cb = nullptr;
void* s_hud_user = nullptr;
std::atomic<int> s_hud_drawing{0};
thread_local bool t_in_hud_draw = false;

PsxHudDrawFn s_overlay_cb = nullptr;
void* s_overlay_user = nullptr;

void hud_lock() {
  while (s_hud_lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}
void hud_unlock() { s_hud_lock.clear(std::memory_order_release); }

}  // namespace

int psx_host_set_hud_draw_cb(PsxHudDrawFn cb, void* user) {
  hud_lock();
  s_hud_cb = cb;
  s_hud_user = user;
  hud_unlock();
  if (!t_in_hud_draw)
    while (s_hud_drawing.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  return 1;
}

void psx_host_hud_draw(int width, int height) {
  if (width < 1 || height < 1) return;
  hud_lock();
  PsxHudDrawFn cb = s_hud_cb;
  void* user = s_hud_user;
  if (cb) s_hud_drawing.fetch_add(1, std::memory_order_acq_rel);
  hud_unlock();
  if (!cb) return;
  t_in_hud_draw = true;
  cb(width, height, user);
  t_in_hud_draw = false;
  s_hud_drawing.fetch_sub(1, std::memory_order_acq_rel);
}

void psx_host_set_overlay_draw_cb(PsxHudDrawFn cb, void* user) {
  s_overlay_cb = cb;
  s_overlay_user = user;
}

void psx_host_overlay_draw(int width, int height) {
  if (width < 1 || height < 1 || !s_overlay_cb) return;
  s_overlay_cb(width, height, s_overlay_user);
}
