// The modern-controls pad transform (see kx_modern_controls.h).
#include "plugins/kx/kx_modern_controls.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_game.h"

// Converts a gamepad frame into a twist-pad frame for the guest game. Activation or a change of
// the scheme option installs the transform on four pads, after loading the tuning texts into a
// table that the shaping functions read on later frames. The transform first checks guest RAM for
// a suitable race state, then reads the game's button and calibration settings, and last shapes
// stick and triggers. It returns 0 before writing any output when a check fails.
const KXMcTuningRow kx_mc_tuning_rows[KX_MC_TUNING_COUNT] = {
    {"trigger_deadzone", 2, 50},       {"trigger_full", 95, 100},       {"trigger_gamma", 130, 300},
    {"throttle_low_share", 40, 99},    {"throttle_step_share", 70, 99}, {"launch_speed", 20, 1000},
    {"launch_span", 300, 2000},        {"feather_min", 32, 52},         {"brake_min", 6, 50},
    {"stick_deadzone", 6, 50},         {"stick_ease", 20, 100},         {"steer_speed_cut", 10, 90},
    {"steer_speed_low", 450, 4000},    {"steer_speed_high", 900, 4000},
};

// Starts with the fallback column's numbers, so the shaping functions have valid values before
// install() runs. Both tables are indexed by KXMcTuningKey and must keep its order.
uint32_t s_kx_mc_tuning[KX_MC_TUNING_COUNT] = {2, 95, 130, 40, 70, 20, 300, 32, 6, 6, 20, 10, 450, 900};

namespace {

constexpr const char* kPackage = "kx.modern-controls";
constexpr uint32_t kMenuHandler = 0x8005e118;  // a race handler the pad must not take over

const KXRaceHandler kx_race_handlers[] = {
    {kMenuHandler, 0, 0},
    {0x8002a464, 0, 0},
    {0x8011729c, 0x3c04800f, 0x3c038010},
    {0x80114a38, 0x27bdffc8, 0x3c03800f},
    {0x80114c30, 0x3c04800f, 0x3c038010},
    {0x80115770, 0x3c028010, 0x84427328},
};

// Holds 0 to 15 once each, so "entry < level" is true for exactly level entries, spread evenly:
// level 4 picks indices 0, 4, 8 and 12.
const uint8_t bayer16[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

const PSXModPadTransform kRecord = {24, 0xB, 1, 0, kx_mc_transform};

uint16_t swap16(uint16_t v) { return uint16_t((v << 8) | (v >> 8)); }

// Players 0 and 1 have fixed records 800 bytes apart; the others go through a pointer table. A bad
// pointer or a negative value gives 0.
int32_t car_speed(const KXGuest& g, uint32_t p) {
  int32_t b = 0;
  if (p < 2) {
    b = int16_t(g.half(0x800ac288 + 800 * p));
  } else {
    const uint32_t car = g.word(0x800ffdd0 + 4 * p);
    if (kx_ram_pointer(car)) b = int16_t(g.half(car + 0x1d8));
  }
  return b < 0 ? 0 : b;
}

// Trigger travel through dead zone, full point and response curve: false
// for no output, else *p in (0, 1].
bool shape_trigger(uint32_t value, double* p) {
  const double z = s_kx_mc_tuning[KX_MC_TRIGGER_DEADZONE] / 100.0;
  const double full = s_kx_mc_tuning[KX_MC_TRIGGER_FULL] / 100.0;
  const double gamma = s_kx_mc_tuning[KX_MC_TRIGGER_GAMMA] / 100.0;
  const double t = value > 255 ? 1.0 : value / 255.0;
  // The two settings can cross, which would make the span below zero or negative. The trigger then
  // acts as a switch at the dead zone.
  if (z >= full) {
    if (t <= z) return false;
    *p = 1.0;
    return true;
  }
  // With the defaults, a trigger at 128 has t = 0.502, x = 0.482 / 0.93 = 0.518, and the 1.3 power
  // gives about 0.43.
  double x = (t - z) / (full - z);
  if (x <= 0) return false;
  if (x > 1) x = 1;
  *p = std::pow(x, gamma);
  return *p > 0;
}

uint32_t twist(const PSXModPadFrame& f, uint32_t c, uint32_t d, int32_t b) {
  const double x = (double(f.axis0) - 128.0) / 127.0;
  const double y = (double(f.axis1) - 128.0) / 127.0;
  const double m = std::sqrt(x * x + y * y);
  const double z = s_kx_mc_tuning[KX_MC_STICK_DEADZONE] / 100.0;
  // Also keeps m = 0 away from the division below when the dead zone is set to 0.
  if (m <= z || x == 0) return 128;
  // The dead zone applies to the stick's full distance from centre, and the rescaled distance is
  // then projected on the horizontal axis, so a diagonal push steers less.
  double r = std::fmin((m - z) / (1 - z), 1.0) * std::fabs(x) / m;
  if (r > 1) r = 1;
  const double e = s_kx_mc_tuning[KX_MC_STICK_EASE] / 100.0;
  // Blends a square curve with a straight line. Both ends stay fixed: with ease 20, r = 0.5 gives
  // 0.45 and r = 1 stays 1.
  double l = e * r * r + (1 - e) * r;
  const uint32_t cut = s_kx_mc_tuning[KX_MC_STEER_SPEED_CUT];
  const double low = s_kx_mc_tuning[KX_MC_STEER_SPEED_LOW], high = s_kx_mc_tuning[KX_MC_STEER_SPEED_HIGH];
  if (cut != 0 && low < high) {
    const double fr = std::fmin(std::fmax((b - low) / (high - low), 0.0), 1.0);
    l *= 1 - cut * fr / 100.0;
  }
  if (l <= 0) return 128;
  // Any deflection left here gives at least c + 1. With c = 6, d = 38 and the default 10 percent
  // cut in full, full right is ceil(34.2) + 6 = 41, so 169. The cap keeps results within 1 to 255.
  const double a = std::fmin(std::ceil(d * l) + c, 127.0);
  return x > 0 ? uint32_t(128 + a) : uint32_t(128 - a);
}

uint32_t throttle(double p, int32_t b, uint32_t counter) {
  double o;
  // The limit rises with the trigger: by default a full pull stays in this branch below speed 320,
  // a half pull below 170. Output here starts at 53 even for a light pull.
  if (s_kx_mc_tuning[KX_MC_LAUNCH_SPAN] * p + s_kx_mc_tuning[KX_MC_LAUNCH_SPEED] > b) {
    o = 53 + 53 * p;
  } else {
    const double L = s_kx_mc_tuning[KX_MC_THROTTLE_LOW_SHARE] / 100.0;
    const double S = s_kx_mc_tuning[KX_MC_THROTTLE_STEP_SHARE] / 100.0;
    const double feather = s_kx_mc_tuning[KX_MC_FEATHER_MIN];
    // Shares that would divide by zero or run backwards fall through to the plain linear response.
    // L equal to S is allowed and leaves no dither band.
    if (L > 0 && L <= S && S < 1) {
      if (p <= L) {
        o = p / L * (52 - feather) + feather;
      } else if (p < S) {
        // Between the feather range and the open range the game's steps
        // are too coarse: an ordered dither over frames gives the middle.
        const int level = int((p - L) / (S - L) * 16 + 0.5);
        // With the defaults, p = 0.55 gives level 8, so 53 appears for half of the pattern. The
        // shift holds an entry for two counts, making the cycle 32 counts long.
        o = bayer16[(counter >> 1) & 15] < level ? 53 : 52;
      } else {
        o = 53 + 53 * (p - S) / (1 - S);
      }
    } else {
      o = 106 * p;
    }
  }
  return uint32_t(o / 106 * 106 + 0.5);
}

}  // namespace

uint32_t kx_mc_parse_tuning(const char* text, const KXMcTuningRow& row) {
  if (!text || !*text) return row.fallback;
  uint32_t v = 0;
  for (const char* s = text; *s; ++s) {
    if (*s < '0' || *s > '9') return row.fallback;
    v = v * 10 + uint32_t(*s - '0');
    // Checking after each digit stops a long number before v can wrap, as long as row maxima stay
    // small.
    if (v > row.maximum) return row.fallback;
  }
  return v;
}

// A null or unknown value is not classic, so both callers then choose the modern scheme.
int kx_modern_controls_scheme_is_classic(const char* value) { return value && std::strcmp(value, "classic") == 0; }

namespace {

// Loads the tuning before registering the transform, which reads that table. Running it again
// refreshes the values.
void install() {
  for (int i = 0; i < KX_MC_TUNING_COUNT; ++i) {
    char text[16] = "";
    psx_mod_option_value(kPackage, "controls-tuning", kx_mc_tuning_rows[i].key, text, sizeof text);
    s_kx_mc_tuning[i] = kx_mc_parse_tuning(text, kx_mc_tuning_rows[i]);
  }
  for (uint32_t p = 0; p < 4; ++p) psx_mod_set_pad_transform(p, &kRecord);
  psx_mod_allow_direct_shortcut(0);
}

}  // namespace

void kx_mc_activate() {
  char scheme[32] = "";
  psx_mod_option_value(kPackage, "modern-controls", "scheme", scheme, sizeof scheme);
  if (kx_modern_controls_scheme_is_classic(scheme)) {
    std::printf("kelvane: modern controls: classic scheme, the pads stay as they are\n");
  } else {
    install();
    std::printf("kelvane: modern controls active: players 1-4 drive as twist pads\n");
  }
  std::fflush(stdout);
}

int kx_mc_option_changed(const char* key, const char* value) {
  if (!key || std::strcmp(key, "scheme") != 0) return 0;
  if (kx_modern_controls_scheme_is_classic(value)) {
    for (uint32_t p = 0; p < 4; ++p) psx_mod_set_pad_transform(p, nullptr);
  } else {
    // The runtime keeps the new value only once this handler accepts it:
    // the option still reads as the old scheme here.
    install();
  }
  return 1;
}

int kx_mc_transform(const PSXModPadFrame* frame, PSXModPadOutput* out, const PSXModPadTransform*) {
  const KXGuest g;
  if (!frame || frame->player > 3) return 0;
  const uint32_t p = frame->player;
  if (g.word(0x800ff860) > 3) return 0;
  uint32_t handler = 0;
  if (!kx_current_game_handler(g, &handler) || handler == kMenuHandler) return 0;
  if (!kx_race_handler_running(g, kx_race_handlers, int(sizeof kx_race_handlers / sizeof kx_race_handlers[0])))
    return 0;
  if (g.word(0x800f4f6c) != 0) return 0;

  const uint32_t set = p == 1 ? 0x30 : 0;  // player 2's copy of the settings
  const uint32_t cfg = p == 1 ? 0x10 : 0;
  uint16_t circle = swap16(g.half(0x800f3140 + set)), square = swap16(g.half(0x800f3142 + set));
  uint16_t r1 = swap16(g.half(0x800f3144 + set));
  // A zero setting would clear no bit and make the button dead, so a default mask replaces it.
  if (!circle) circle = 0x0040;
  if (!square) square = 0x0010;
  if (!r1) r1 = 0x1000;
  uint32_t base_i = g.half(0x800ad6ea + cfg), base_ii = g.half(0x800ad6ec + cfg);
  if (base_i > 255) base_i = 0;
  if (base_ii > 255) base_ii = 0;
  const uint32_t w = g.half(0x800ad6f0 + cfg), v = g.half(0x800ad6f2 + cfg);
  uint32_t c = 6, d = 38;
  if (w <= 3) {
    c = g.half(0x800a0324 + 4 * w);
    if (c >= 33) c = 6;
  }
  if (v <= 3) {
    d = g.half(0x800a0170 + 2 * v);
    if (d < 1 || d > 127) d = 38;
  }
  const int32_t b = car_speed(g, p);

  if (!out || (frame->host_flags & 7u) != 7u || frame->type > 1) return 0;
  out->type = 3;
  // Buttons are active low. Setting the upper twelve bits releases them all, while the low four
  // pass through; held host buttons then clear the game's configured bits. By default, host bit
  // 0x8000 clears 0x0010.
  uint32_t buttons = frame->buttons | 0xFFF0u;
  const uint32_t held = ~frame->buttons;
  if (held & 0x8000u) buttons &= ~uint32_t(square);
  if (held & 0x2000u) buttons &= ~uint32_t(circle);
  if (held & 0x0800u) buttons &= ~uint32_t(r1);
  out->buttons = buttons & 0xFFFFu;
  out->axis0 = twist(*frame, c, d, b);
  out->axis1 = out->axis2 = out->axis3 = 128;

  double t;
  out->twist_i = base_i;
  if (shape_trigger(frame->right_trigger, &t)) {
    // Throttle travel of up to 106 is added to the game's resting value, so the sum needs the cap
    // at 255.
    const uint32_t i = base_i + throttle(t, b, g.word(0x800a6548));
    out->twist_i = i > 255 ? 255 : i;
  }
  out->twist_ii = base_ii;
  if (shape_trigger(frame->left_trigger, &t)) {
    const double bmin = s_kx_mc_tuning[KX_MC_BRAKE_MIN];
    // Any accepted pull starts above the brake minimum: with 6, t = 0.5 gives 100 * 0.5 + 6 = 56.
    const uint32_t ii = base_ii + uint32_t(((106 - bmin) * t + bmin) / 106 * 106 + 0.5);
    out->twist_ii = ii > 255 ? 255 : ii;
  }
  out->twist_l = 0;
  return 1;
}

__attribute__((constructor)) static void kx_modern_controls_register() {
  psx_mod_register_activation_plugin("kx.modern-controls", kx_mc_activate);
  psx_mod_register_option_changed_plugin("kx.modern-controls", kx_mc_option_changed);
}
