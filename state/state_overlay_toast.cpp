// Toasts (see state_overlay_toast.h): a translucent strip with the text in
// light grey, 8 pixels of margin on each side.
#include "state/state_overlay_toast.h"

#include <cstring>
#include <mutex>

#include "platform/plat_memory.h"
#include "state/state_overlay_shapes.h"

namespace {

// The game's thread shows and clears toasts; the render thread draws them
// as well when it composes. Everything below is read and written under
// the lock, and each thread is handed copies of its own.
std::mutex s_lock;

enum : uint32_t { C_TOAST_BACK = 0xE0101218u, C_TOAST_TEXT = 0xFFE8E8E8u, C_TOAST_EDGE = 0xFFFFD24Du };
constexpr int kMaxW = 16 + 8 * int(OVL_TOAST_MAX_CHARS);

char s_text[OVL_TOAST_MAX_CHARS + 1] = "";
uint64_t s_until_ms = 0;
uint32_t s_generation = 0;
uint32_t s_drawn = 0;  // generation of the image
int s_w = 0;
uint32_t (&s_image)[kMaxW * OVL_TOAST_H] =
    plat_mem_table<uint32_t[kMaxW * OVL_TOAST_H]>("the toast's pixels");

void draw() {
  s_w = 16 + ovl_text_width(s_text);
  const OverlayImage img{s_image, s_w, OVL_TOAST_H};
  ovl_fill(img, 0, 0, img.w, img.h, C_TOAST_BACK);
  ovl_fill(img, 0, 0, 2, img.h, C_TOAST_EDGE);
  ovl_text(img, 8, 6, s_text, C_TOAST_TEXT);
  s_drawn = s_generation;
}

}  // namespace

void ovl_toast_show(const char* text, int ms, uint64_t now_ms) {
  if (!text || !*text) return;
  std::lock_guard<std::mutex> hold(s_lock);
  const size_t n = std::strlen(text);
  const size_t k = n > size_t(OVL_TOAST_MAX_CHARS) ? size_t(OVL_TOAST_MAX_CHARS) : n;
  std::memcpy(s_text, text, k);
  s_text[k] = '\0';
  s_until_ms = now_ms + uint64_t(ms > 0 ? ms : 2000);
  ++s_generation;
}

int ovl_toast_image(uint64_t now_ms, const uint32_t** pixels, int* width, int* height) {
  thread_local uint32_t copy[kMaxW * OVL_TOAST_H];
  std::lock_guard<std::mutex> hold(s_lock);
  const bool showing = s_text[0] && now_ms < s_until_ms;
  if (!showing) {
    if (s_text[0]) {
      s_text[0] = '\0';
      ++s_generation;
    }
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  }
  if (s_drawn != s_generation) draw();
  std::memcpy(copy, s_image, sizeof(uint32_t) * size_t(s_w) * OVL_TOAST_H);
  if (pixels) *pixels = copy;
  if (width) *width = s_w;
  if (height) *height = OVL_TOAST_H;
  return 1;
}

const char* ovl_toast_text() {
  thread_local char copy[OVL_TOAST_MAX_CHARS + 1];
  std::lock_guard<std::mutex> hold(s_lock);
  std::memcpy(copy, s_text, sizeof copy);
  return copy;
}

uint32_t ovl_toast_generation() {
  std::lock_guard<std::mutex> hold(s_lock);
  return s_generation;
}

void ovl_toast_clear() {
  std::lock_guard<std::mutex> hold(s_lock);
  s_text[0] = '\0';
  s_until_ms = 0;
  ++s_generation;
}
