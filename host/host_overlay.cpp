// Overlay composition (see host_overlay.h). The menu image is scaled to the
// picture's rectangle (it is drawn for a 4:3 frame of 640 x 480); the
// rewind strip (drawn for the same 640-pixel width) spans the picture's
// width at the bottom of the window, slid in and out by its animation; a
// toast is drawn at twice its size near the bottom-left corner of the
// picture, or above the strip while that shows. With OpenGL the
// renderer's composition draws the strip, across the window's width.
#include "host/host_overlay.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "host/host_disc_menu.h"
#include "host/host_frame.h"
#include "host/host_widescreen.h"
#include "render/link/host_render_services.h"
#include "platform/plat_time.h"
#include "render/enhance/host_time.h"
#include "render/gl/gl_renderer.h"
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
Layer s_menu, s_disc_menu, s_rewind, s_toast;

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

// The toast is the on-screen display's text layer: both compositions and
// the debug server's picture of it read this one image.
int host_osd_image(const uint32_t** pixels, int* width, int* height) {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  const int shown = ovl_toast_image(now_ms(), &px, &w, &h) && px && w > 0 && h > 0;
  if (pixels) *pixels = shown ? px : nullptr;
  if (width) *width = shown ? w : 0;
  if (height) *height = shown ? h : 0;
  return shown;
}

void host_overlay_compose(SDL_Renderer* r, const SDL_Rect& picture, int window_w, int window_h) {
  (void)window_w;
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (psx_savestate_menu_overlay_image(&px, &w, &h))
    draw_layer(r, &s_menu, px, w, h, psx_savestate_menu_redraws(), picture);
  if (host_disc_menu_overlay_image(&px, &w, &h)) draw_layer(r, &s_disc_menu, px, w, h, host_disc_menu_redraws(), picture);
  int toast_bottom = picture.y + picture.h;
  psx_rewind_present_tick(psx_host_mono_ms());
  if (psx_rewind_overlay_image(&px, &w, &h)) {
    const int dh = int(int64_t(h) * picture.w / w);
    const SDL_Rect dst = {picture.x, window_h - int(float(dh) * psx_rewind_slide() + 0.5f), picture.w, dh};
    draw_layer(r, &s_rewind, px, w, h, psx_rewind_panel_redraws(), dst);
    if (dst.y < toast_bottom) toast_bottom = dst.y;  // toasts stay above the strip
  }
  if (host_osd_image(&px, &w, &h)) {
    const int scale = picture.w >= 4 * w ? 2 : 1;
    const SDL_Rect dst = {picture.x + 16, toast_bottom - 16 - h * scale, w * scale, h * scale};
    draw_layer(r, &s_toast, px, w, h, ovl_toast_generation(), dst);
  }
}

void host_overlay_draw_gl(int window_w, int window_h, void*) {
  int num = 4, den = 3;
  host_ws_present_aspect(&num, &den);
  const GlViewport v = gl_present_fit(window_w, window_h, num, den, 0);
  const int top = window_h - v.y - v.h;  // the picture's top edge, y downward
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (psx_savestate_menu_overlay_image(&px, &w, &h))
    gl_draw_blended_image(px, w, h, v.w, v.h, v.x, top, window_w, window_h);
  if (host_disc_menu_overlay_image(&px, &w, &h)) gl_draw_blended_image(px, w, h, v.w, v.h, v.x, top, window_w, window_h);
  // The composition drew the strip already; toasts stay above it.
  int toast_bottom = top + v.h;
  if (psx_rewind_overlay_image(&px, &w, &h)) {
    const GlViewport strip = gl_osd_place(GL_OSD_LAYER_REWIND, w, h, window_w, window_h, psx_rewind_slide());
    if (strip.y < toast_bottom) toast_bottom = strip.y;
  }
  if (host_osd_image(&px, &w, &h)) {
    const int scale = v.w >= 4 * w ? 2 : 1;
    gl_draw_blended_image(px, w, h, w * scale, h * scale, v.x + 16, toast_bottom - 16 - h * scale, window_w,
                          window_h);
  }
}

bool host_overlay_gl_advance() {
  psx_rewind_present_tick(psx_host_mono_ms());
  // What each overlay shows: whether it is up and which image it holds.
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  const float slide = psx_rewind_slide();
  uint32_t slide_bits;
  std::memcpy(&slide_bits, &slide, sizeof slide_bits);
  const uint64_t now[5] = {
      psx_savestate_menu_overlay_image(&px, &w, &h) ? 1ull + psx_savestate_menu_redraws() : 0,
      host_disc_menu_overlay_image(&px, &w, &h) ? 1ull + host_disc_menu_redraws() : 0,
      psx_rewind_overlay_image(&px, &w, &h) ? 1ull + psx_rewind_panel_redraws() : 0,
      slide_bits,
      host_osd_image(&px, &w, &h) ? 1ull + ovl_toast_generation() : 0,
  };
  static uint64_t seen[5] = {};
  const bool changed = std::memcmp(now, seen, sizeof now) != 0;
  std::memcpy(seen, now, sizeof now);
  return changed;
}

void host_overlay_release() {
  for (Layer* l : {&s_menu, &s_disc_menu, &s_rewind, &s_toast}) {
    if (l->texture) SDL_DestroyTexture(l->texture);
    *l = Layer{};
  }
}
