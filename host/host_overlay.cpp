// Overlay composition on the software presentation (see host_overlay.h):
// each layer where the OpenGL composition puts it (gl_osd_place), so both
// presentations show one notice in one place.
#include "host/host_overlay.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "host/host_disc_menu.h"
#include "host/host_frame.h"
#include "host/host_menus.h"
#include "host/host_osd.h"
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
  uint64_t drawn = 0;  // the image generation in the texture
  bool valid = false;
};
Layer s_layers[4];  // by GL_OSD_LAYER_*

using Query = int (*)(const uint32_t**, int*, int*);

// Brings the layer's texture up to the image (same size, generation) and
// draws it into dst.
void draw_layer(SDL_Renderer* r, Layer* l, const uint32_t* px, int w, int h, uint64_t generation, const SDL_Rect& dst) {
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

// What each layer holds now: 0 when it shows nothing, else a number that
// moves whenever its image changes.
uint64_t generation(int layer) {
  switch (layer) {
    case GL_OSD_LAYER_OSD: return ovl_toast_generation();
    case GL_OSD_LAYER_VOLUME: return host_osd_volume_generation();
    case GL_OSD_LAYER_REWIND: return psx_rewind_panel_redraws();
    default: return uint64_t(psx_savestate_menu_redraws()) << 32 | host_disc_menu_redraws();
  }
}

}  // namespace

void host_osd_push(const char* text, int ms) {
  if (!text || !*text) return;
  std::fprintf(stderr, "kelvane: %s\n", text);
  if (!g_headless) ovl_toast_show(text, ms, plat_mono_ms());
}

void host_osd_draw_sdl(SDL_Renderer* r, int window_w, int window_h) {
  static const Query kQueries[4] = {host_osd_image, host_osd_volume_image, psx_rewind_overlay_image,
                                    psx_host_menu_overlay_image};
  psx_rewind_present_tick(psx_host_mono_ms());
  for (int layer = 0; layer < 4; ++layer) {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!kQueries[layer](&px, &w, &h) || !px || w <= 0 || h <= 0) continue;
    const float slide = layer == GL_OSD_LAYER_REWIND ? psx_rewind_slide() : 0.0f;
    const GlViewport v = gl_osd_place(layer, w, h, window_w, window_h, slide);
    draw_layer(r, &s_layers[layer], px, w, h, generation(layer), SDL_Rect{v.x, v.y, v.w, v.h});
  }
  host_osd_present_done();
  host_menus_draw(window_w, window_h);
}

bool host_overlay_gl_advance() {
  psx_rewind_present_tick(psx_host_mono_ms());
  // What each layer shows: whether it is up and which image it holds.
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  const float slide = psx_rewind_slide();
  uint32_t slide_bits;
  std::memcpy(&slide_bits, &slide, sizeof slide_bits);
  const uint64_t now[5] = {
      psx_host_menu_overlay_image(&px, &w, &h) ? 1ull + generation(GL_OSD_LAYER_MENU) : 0,
      host_osd_volume_image(&px, &w, &h) ? 1ull + generation(GL_OSD_LAYER_VOLUME) : 0,
      psx_rewind_overlay_image(&px, &w, &h) ? 1ull + generation(GL_OSD_LAYER_REWIND) : 0,
      slide_bits,
      host_osd_image(&px, &w, &h) ? 1ull + generation(GL_OSD_LAYER_OSD) : 0,
  };
  static uint64_t seen[5] = {};
  const bool changed = std::memcmp(now, seen, sizeof now) != 0;
  std::memcpy(seen, now, sizeof now);
  return changed;
}

void host_overlay_release() {
  for (Layer& l : s_layers) {
    if (l.texture) SDL_DestroyTexture(l.texture);
    l = Layer{};
  }
}
