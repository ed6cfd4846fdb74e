// The frame-rate plugin ("kx.framerate"): the race presented above its 30
// frames a second with extra frames drawn between two guest frames
// (kx_interp.cpp). The option "rate" is "30" for the game's own rate; any
// other text goes to the render-pass service, which reads "display" or a
// number itself. It changes nothing the simulation sees: an extra frame's
// writes are put back by its render pass or die with its draw context.
#include <cstring>

#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_interp.h"
#include "render/enhance/render_pass.h"

namespace {

const char kId[] = "kx.framerate";
const char kPackage[] = "kx.enhancement.frame-rate";
const char kFeature[] = "frame-rate";
const char kOption[] = "rate";

int s_active = 0;
int s_hooks_ready = 0;

// "display" or a rate above zero in decimal digits (spaces around it
// allowed). The render-pass service reads anything else as "follow the
// display", so a mistyped rate would switch passes on: it leaves them off.
bool rate_usable(const char* text) {
  if (!std::strcmp(text, "display")) return true;
  bool digits = false, nonzero = false, ended = false;
  for (const char* p = text; *p; ++p) {
    if (*p == ' ') {
      ended = digits;
      continue;
    }
    if (*p < '0' || *p > '9' || ended) return false;
    digits = true;
    if (*p != '0') nonzero = true;
  }
  return digits && nonzero;
}

void activate() {
  if (!s_hooks_ready) {
    s_active = 0;
  } else {
    char rate[16] = {};
    const int read = psx_mod_option_value(kPackage, kFeature, kOption, rate, sizeof rate);
    if (read && (!std::strcmp(rate, "30") || !rate_usable(rate)))
      s_active = 0;
    else
      s_active = psx_mod_activate_render_pass_rate(kPackage, kFeature, kOption, 0) != 0;
  }
  psx_mod_set_render_pass_netplay(s_active);
  kx_interp_activate(s_active);
}

void session_reset() { kx_interp_activate(0); }
void savestate_loaded() { kx_interp_activate(s_active); }

}  // namespace

int kx_frame_rate_active() { return s_active; }
int kx_frame_rate_hooks_ready() { return s_hooks_ready; }

extern "C" __attribute__((constructor)) void kx_frame_rate_register() {
  s_hooks_ready = kx_interp_register_hooks() == 2;
  psx_mod_register_activation_plugin(kId, activate);
  psx_mod_register_session_reset_plugin(kId, session_reset);
  psx_mod_register_savestate_plugin(kId, savestate_loaded);
}
