// Overlay composition (see host_overlay.h). The menu image is scaled to the
// picture's rectangle (it is drawn for a 4:3 frame of 640 x 480); the
// rewind strip (drawn for the same 640-pixel width) spans the picture's
// width at the bottom of the window, slid in and out by its animation; a
// toast is drawn at twice its size near the bottom-left corner of the
// picture, or above the strip while that shows.
#include "host/host_overlay.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "host/host_frame.h"
#include "platform/plat_time.h"
#include "render/enhance/host_time.h"
#include "state/rewind.h"
#include "state/savestate_menu.h"
#include "state/state_overlay_toast.h"

namespace {

struct Layer {
  SDL_Texture* texture = nullptr;
  int w = 0, h = 0;
  uint32_t drawn = 0;  // the image generation in the texture
  bool valid = false;
};
Layer s_menu, s_rewind, s_toast;

uint64_t now_ms() { return plat_mono_ms(); }

// Brings the layer's texture up to the image (same size, generation) and
// draws it into dst.
void draw_layer(SDL_Renderer* r, Layer* l, const uint32_t* px, int w, int h, uint32_t generation, const SDL_Rect& dst) {
  if (!l->texture || l->w != w || l->h != h) {
    if (l->texture) SDL_DestroyTexture(l->texture);
    l->texture = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    l->w = w;
    l->h = h;
    l->valid = false;
    if (!l->texture) return;
    SDL_SetTextureBlendMode(l->texture, SDL_BLENDMODE_BLEND);
  }
  if (!l->valid || l->drawn != generation) {
    SDL_UpdateTexture(l->texture, nullptr, px, w * 4);
    l->drawn = generation;
    l->valid = true;
  }
  SDL_RenderCopy(r, l->texture, nullptr, &dst);
}

}  // namespace

void host_osd_push(const char* text, int ms) {
  if (!text || !*text) return;
  std::fprintf(stderr, "kelvane: %s\n", text);
  if (!g_headless) ovl_toast_show(text, ms, now_ms());
}

void host_overlay_compose(SDL_Renderer* r, const SDL_Rect& picture, int window_w, int window_h) {
  (void)window_w;
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (psx_savestate_menu_overlay_image(&px, &w, &h))
    draw_layer(r, &s_menu, px, w, h, psx_savestate_menu_redraws(), picture);
  int toast_bottom = picture.y + picture.h;
  psx_rewind_present_tick(psx_host_mono_ms());
  if (psx_rewind_overlay_image(&px, &w, &h)) {
    const int dh = int(int64_t(h) * picture.w / w);
    const SDL_Rect dst = {picture.x, window_h - int(float(dh) * psx_rewind_slide() + 0.5f), picture.w, dh};
    draw_layer(r, &s_rewind, px, w, h, psx_rewind_panel_redraws(), dst);
    if (dst.y < toast_bottom) toast_bottom = dst.y;  // toasts stay above the strip
  }
  if (ovl_toast_image(now_ms(), &px, &w, &h)) {
    const int scale = picture.w >= 4 * w ? 2 : 1;
    const SDL_Rect dst = {picture.x + 16, toast_bottom - 16 - h * scale, w * scale, h * scale};
    draw_layer(r, &s_toast, px, w, h, ovl_toast_generation(), dst);
  }
}

void host_overlay_release() {
  for (Layer* l : {&s_menu, &s_rewind, &s_toast}) {
    if (l->texture) SDL_DestroyTexture(l->texture);
    *l = Layer{};
  }
}
