// The mods' display-aspect requests over the host's widescreen aspect (see
// host_display_aspect.h).
#include "host/host_display_aspect.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <numeric>

#include "host/host_video_settings.h"
#include "host/host_widescreen.h"
#include "render/link/host_render_services.h"

namespace {

// All zeros means that no mod has asked for anything; the reset and the configuration both return
// to that state.
struct AspectRequest {
  int saved;  // the configured aspect below is held for the reset
  int config_num, config_den;
  int adaptive;
  unsigned limit_num, limit_den;  // 0:0 no upper limit
  int fitted_w, fitted_h;         // the window size last fitted to
};

AspectRequest s_req{};

bool aspect_valid(unsigned num, unsigned den) {
  return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
}

// The first request of a session keeps what the configuration chose.
void keep_configured() {
  // Later requests must not get past this point, or the aspect set by an earlier mod request would
  // be saved as the configured one.
  if (s_req.saved) return;
  const HostWsState& ws = host_ws_state();
  s_req.saved = 1;
  s_req.config_num = ws.display_num;
  s_req.config_den = ws.display_den;
}

}  // namespace

void host_display_aspect_fit(int w, int h, unsigned limit_num, unsigned limit_den, int* num, int* den) {
  *num = 4;
  *den = 3;
  // A missing size, or a window no wider than 4:3, keeps the 4:3 set above: 1280x960 gives 3840 <=
  // 3840. The products are 64-bit so that large sizes cannot overflow.
  if (w <= 0 || h <= 0 || int64_t(w) * 3 <= int64_t(h) * 4) return;
  // The limit keeps the terms it was asked with (21:9, not 7:3).
  if (limit_num && limit_den && int64_t(w) * limit_den >= int64_t(h) * limit_num) {
    *num = int(limit_num);
    *den = int(limit_den);
    return;
  }
  // Reduces the window to its smallest terms: 1920x1080 has the divisor 120 and gives 16:9. With a
  // 21:9 limit, 2560x1080 does not get here, as 23040 >= 22680 already chose the limit.
  const int g = std::gcd(w, h);
  *num = w / g;
  *den = h / g;
}

int host_mod_set_fixed_display_aspect(unsigned num, unsigned den) {
  if (!aspect_valid(num, den)) {
    std::fprintf(stderr, "kelvane: mod rejected invalid display aspect %u:%u\n", num, den);
    return 0;
  }
  // Has to run before the aspect is set, because it saves whatever is in force at that moment.
  keep_configured();
  // Stops the per-frame fitting, which would otherwise replace the fixed aspect at the next change
  // of window size.
  s_req.adaptive = 0;
  host_ws_set_display_aspect(int(num), int(den));
  std::fprintf(stdout, "kelvane: mod selected fixed display aspect %u:%u\n", num, den);
  std::fflush(stdout);
  return 1;
}

int host_mod_set_adaptive_display_aspect(unsigned num, unsigned den) {
  // Only 0:0 means no limit; a single zero term fails the check below.
  const bool unlimited = num == 0 && den == 0;
  if (!unlimited && !aspect_valid(num, den)) {
    std::fprintf(stderr, "kelvane: mod rejected invalid adaptive display aspect %u:%u\n", num, den);
    return 0;
  }
  keep_configured();
  const HostWsState& ws = host_ws_state();
  int start_num = ws.display_num, start_den = ws.display_den;
  // A limit below the aspect in force starts the picture at the limit.
  if (!unlimited && int64_t(start_num) * den > int64_t(start_den) * num) {
    start_num = int(num);
    start_den = int(den);
    host_ws_set_display_aspect(start_num, start_den);
  }
  s_req.adaptive = 1;
  s_req.limit_num = num;
  s_req.limit_den = den;
  // Forgets the last fitted size, so the next frame fits again even if the window has not changed
  // since an earlier request.
  s_req.fitted_w = s_req.fitted_h = 0;
  if (unlimited)
    std::fprintf(stdout,
                 "kelvane: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                 "limit)\n",
                 start_num, start_den);
  else
    std::fprintf(stdout, "kelvane: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                 start_num, start_den, num, den);
  std::fflush(stdout);
  return 1;
}

void host_display_aspect_frame(int window_w, int window_h) {
  if (!s_req.adaptive) return;
  // A negative size asks for the drawable size of the SDL window, in pixels; without a window it
  // becomes 0 and the call ends below.
  if (window_w < 0 || window_h < 0) {
    window_w = window_h = 0;
    if (sdl_window) SDL_GL_GetDrawableSize(sdl_window, &window_w, &window_h);
  }
  // Without a window the aspect stays where the request started it.
  if (window_w <= 0 || window_h <= 0) return;
  // The aspect is set only when the size changes, not on every frame.
  if (window_w == s_req.fitted_w && window_h == s_req.fitted_h) return;
  s_req.fitted_w = window_w;
  s_req.fitted_h = window_h;
  int num = 4, den = 3;
  host_display_aspect_fit(window_w, window_h, s_req.limit_num, s_req.limit_den, &num, &den);
  host_ws_set_display_aspect(num, den);
}

void host_display_aspect_reset() {
  // The restore comes first, as clearing s_req also wipes the saved terms. Without an earlier
  // request there is nothing to restore and the aspect stays.
  if (s_req.saved) host_ws_set_display_aspect(s_req.config_num, s_req.config_den);
  s_req = AspectRequest{};
}

void host_display_aspect_configure(int num, int den) {
  // Drops the saved aspect without restoring it, so the next mod request saves the one set here.
  s_req = AspectRequest{};
  host_ws_set_display_aspect(num, den);
}

// Either pointer may be null. The limits mean something only when the result is non-zero: a fixed
// request leaves old ones in place, and 0:0 stands both for no limit and for no request.
int host_display_aspect_adaptive(unsigned* limit_num, unsigned* limit_den) {
  if (limit_num) *limit_num = s_req.limit_num;
  if (limit_den) *limit_den = s_req.limit_den;
  return s_req.adaptive;
}
