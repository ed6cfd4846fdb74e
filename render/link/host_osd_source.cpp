// The on-screen display's images as the compositions ask for them (see
// host_render_services.h): each call goes to the host's source, handed over
// once at start-up, or answers "nothing" before that. The source pointer is
// atomic: the render thread's compositions ask too.
#include <atomic>

#include "render/link/host_render_services.h"

namespace {

std::atomic<const HostOsdSource*> s_source{nullptr};

int no_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

using Image = int (*)(const uint32_t**, int*, int*);

int ask(Image HostOsdSource::*slot, const uint32_t** pixels, int* width, int* height) {
  const HostOsdSource* s = s_source.load(std::memory_order_acquire);
  return s && s->*slot ? (s->*slot)(pixels, width, height) : no_image(pixels, width, height);
}

}  // namespace

void host_osd_set_source(const HostOsdSource* source) { s_source.store(source, std::memory_order_release); }

int host_osd_needs_present() {
  const HostOsdSource* s = s_source.load(std::memory_order_acquire);
  return s && s->needs_present ? s->needs_present() : 0;
}

int host_osd_present_done() {
  const HostOsdSource* s = s_source.load(std::memory_order_acquire);
  return s && s->present_done ? s->present_done() : 0;
}

int host_osd_image(const uint32_t** p, int* w, int* h) { return ask(&HostOsdSource::image, p, w, h); }
int host_osd_volume_image(const uint32_t** p, int* w, int* h) { return ask(&HostOsdSource::volume_image, p, w, h); }
int psx_host_menu_overlay_image(const uint32_t** p, int* w, int* h) { return ask(&HostOsdSource::menu_image, p, w, h); }
