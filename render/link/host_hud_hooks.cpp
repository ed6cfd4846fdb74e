// HUD and overlay draw hooks (host_render_services.h). Either callback may
// be swapped from the main thread while the render or present thread is
// inside a draw. A hook is one immutable record (callback, user) published
// through a single atomic pointer, so a draw never pairs one registration's
// callback with another's context. A count of draws in progress lets a swap
// wait for the old callback to finish before its record is freed, and a
// thread-local flag lets a callback re-register from inside its own draw
// (its record is then retired and freed by the next swap).
#include <atomic>
#include <thread>

#include "render/link/host_render_services.h"

namespace {

struct HookRecord {
  PsxHudDrawFn cb;
  void* user;
  HookRecord* next_retired;
};

struct Hook {
  std::atomic<HookRecord*> rec{nullptr};
  std::atomic<int> drawing{0};
  std::atomic<HookRecord*> retired{nullptr};  // swapped out from inside a draw, not yet freed
};

Hook s_hud, s_overlay;
thread_local int t_in_draw = 0;

void hook_set(Hook& h, PsxHudDrawFn cb, void* user) {
  HookRecord* next = cb ? new HookRecord{cb, user, nullptr} : nullptr;
  HookRecord* old = h.rec.exchange(next, std::memory_order_seq_cst);
  if (t_in_draw) {
    // The caller is inside a draw (perhaps of this very record): it cannot
    // wait for itself, so the record is freed by the next swap instead.
    if (!old) return;
    old->next_retired = h.retired.load(std::memory_order_relaxed);
    while (!h.retired.compare_exchange_weak(old->next_retired, old, std::memory_order_acq_rel)) {
    }
    return;
  }
  // Everything freed here was unpublished before this point, and a draw
  // counts itself before it loads a record: once the count is back to zero
  // no draw can still hold one of them.
  HookRecord* retired = h.retired.exchange(nullptr, std::memory_order_seq_cst);
  while (h.drawing.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  delete old;
  while (retired) {
    HookRecord* n = retired->next_retired;
    delete retired;
    retired = n;
  }
}

void hook_draw(Hook& h, int width, int height) {
  if (width < 1 || height < 1) return;
  h.drawing.fetch_add(1, std::memory_order_seq_cst);
  if (const HookRecord* r = h.rec.load(std::memory_order_seq_cst)) {
    ++t_in_draw;
    r->cb(width, height, r->user);
    --t_in_draw;
  }
  h.drawing.fetch_sub(1, std::memory_order_release);
}

}  // namespace

int psx_host_set_hud_draw_cb(PsxHudDrawFn cb, void* user) {
  hook_set(s_hud, cb, user);
  return 1;
}

void psx_host_hud_draw(int width, int height) { hook_draw(s_hud, width, height); }

void psx_host_set_overlay_draw_cb(PsxHudDrawFn cb, void* user) { hook_set(s_overlay, cb, user); }

void psx_host_overlay_draw(int width, int height) { hook_draw(s_overlay, width, height); }
