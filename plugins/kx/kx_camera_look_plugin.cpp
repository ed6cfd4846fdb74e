// The look-around camera (see kx_camera_look_plugin.h). Per vblank the look
// offsets ease towards the stick's target with a 0.12 s time constant; at
// each view set-up of a race the eye orbits player 1's car by the yaw offset
// (a chase camera farther than 409 units; a nearer in-car view only turns)
// and the angles turn by the offsets; the restore puts back every word the
// game did not change in between.
#include "plugins/kx/kx_camera_look_plugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_draw_mods.h"
#include "plugins/kx/kx_game.h"
#include "plugins/kx/kx_race_state.h"
#include "runtime/core/cpu_state.h"
#include "runtime/input/pad_capture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kEase = 0.12967527f;       // 1 - exp(-1/(60 x 0.12))
constexpr float kHalfTurnStep = 0.4073869f;  // kEase x pi
constexpr double kRadToAngle = 651.8986;     // 4096 / (2 pi)
constexpr float kSnap = 1e-5f;

const char kId[] = "kx.camera-lookaround";
const char kPackage[] = "kx.enhancement.camera-lookaround";
const char kFeature[] = "camera-lookaround";

// The two race handlers in loaded code, known by their first code words.
const KXRaceHandler kx_race_handlers[] = {
    {0x8005e118, 0, 0},
    {0x8002a464, 0, 0},
    {0x8011729c, 0x3c04800f, 0x3c038010},
    {0x80114a38, 0x27bdffc8, 0x3c03800f},
};

const uint32_t kInputs[5] = {KX_CAM_EYE, KX_CAM_EYE + 4, KX_CAM_EYE + 8, KX_CAM_PITCH, KX_CAM_YAW};

CameraLookState s_main;
thread_local CameraLookState* s_private = nullptr;
float s_deadzone = 0.18f;
float s_sensitivity = 1.0f;
int s_hooks_registered = 0;
int (*s_read_sticks)(unsigned, uint8_t*) = psx_mod_read_local_pad_sticks;

CameraLookState& state() { return s_private ? *s_private : s_main; }
KXGuest guest() { return KXGuest{s_private ? s_private->ctx : nullptr}; }

bool near_zero(float v) { return std::fabs(v) <= kSnap; }

// A percentage option: the default unless the whole text is a number in range.
float option_percent(const char* key, double lo, double hi, double def) {
  char text[64];
  if (!psx_mod_option_value(kPackage, kFeature, key, text, sizeof text) || !text[0]) return float(def * 0.01);
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end || text[0] == ' ' || text[0] == '\t' || !(v >= lo && v <= hi)) return float(def * 0.01);
  return float(v * 0.01);
}

void read_options() {
  s_deadzone = option_percent("deadzone", 10, 35, 18);
  s_sensitivity = option_percent("sensitivity", 60, 140, 100);
}

float wrap_pi(float a) { return float(std::atan2(std::sin(double(a)), std::cos(double(a)))); }

// The new 12-bit angle, keeping the turn count of a saved angle that has one.
uint32_t turned(uint32_t saved, float offset) {
  const uint32_t next = ((saved & 0xFFF) + uint32_t(std::lround(double(offset) * kRadToAngle))) & 0xFFF;
  if (int32_t(saved) < 4096) return next;
  int32_t d = int32_t((next - saved) & 0xFFF);
  if (d >= 2048) d -= 4096;
  return saved + uint32_t(d);
}

}  // namespace

int kx_camera_look_live() {
  const KXGuest g = guest();
  const uint32_t mode = g.word(0x800ff860);
  if (mode < 1 || mode > 3) return 0;
  if (!kx_race_handler_running(g, kx_race_handlers + 2, 2)) return 0;
  return g.byte(0x800f4e18) == 0;
}

void kx_camera_look_activate() {
  s_main.active = 1;
  s_main.applied = 0;
  s_main.yaw = s_main.pitch = 0;
  read_options();
  std::fprintf(stderr, "[kx-camera-lookaround] active: hooks=%d deadzone=%.0f%% sensitivity=%.0f%%\n",
               s_hooks_registered, double(s_deadzone) * 100.0, double(s_sensitivity) * 100.0);
}

int kx_camera_look_option_changed(const char* key, const char* /*value*/) {
  if (!key || (std::strcmp(key, "deadzone") && std::strcmp(key, "sensitivity"))) return 0;
  read_options();
  return 1;
}

void kx_camera_look_vblank() {
  CameraLookState& s = state();
  if (!s.active || !kx_camera_look_live()) {
    if (!s.applied) s.yaw = s.pitch = 0;
    return;
  }
  float target_yaw = 0, target_pitch = 0;
  uint8_t sticks[4];
  if (s_read_sticks(0, sticks)) {
    float x = float(int(sticks[2]) - 128), y = float(int(sticks[3]) - 128);
    x /= x < 0 ? 128.0f : 127.0f;
    y /= y < 0 ? 128.0f : 127.0f;
    float m = std::sqrt(x * x + y * y);
    const float d = std::fmin(std::fmax(s_deadzone, 0.0f), 0.9f);
    const float k = std::fmin(std::fmax(s_sensitivity, 0.0f), 2.0f);
    float r = 0;
    if (m > 1) {
      x /= m;
      y /= m;
      m = r = 1;
    } else if (m > d && m > 0) {
      r = (m - d) / (1 - d);
      x *= r / m;
      y *= r / m;
    }
    if (r > 0) {
      if (y > 0 && std::fabs(x) < 0.05f * y) x = 0;  // straight back
      target_yaw = float(std::fmin(std::fmax(std::atan2(double(x), double(-y)) * r * k, -kPi), kPi));
      target_pitch = y < 0 ? std::fmin(-y * 0.20943952f * k, 0.41887903f) : 0.0f;
    }
  }
  const float raw = target_yaw - s.yaw;
  const float wrapped = wrap_pi(raw);
  float step;
  // Half a turn away either way is the same: take the raw side, so the
  // first steps towards straight back never flip between the two.
  if (std::fabs(std::fabs(wrapped) - float(kPi)) <= kSnap)
    step = raw >= 0 ? kHalfTurnStep : -kHalfTurnStep;
  else
    step = wrapped * kEase;
  s.yaw = wrap_pi(s.yaw + step);
  s.pitch += (target_pitch - s.pitch) * kEase;
  if (near_zero(s.yaw) && near_zero(target_yaw)) s.yaw = 0;
  if (near_zero(s.pitch) && near_zero(target_pitch)) s.pitch = 0;
}

void kx_camera_look_restore_inputs() {
  CameraLookState& s = state();
  const KXGuest g = guest();
  // A word the game changed since the rewrite is the game's now.
  for (int i = 0; i < 5; ++i)
    if (g.word(kInputs[i]) == s.written[i]) g.write_word(kInputs[i], s.saved[i]);
  s.applied = 0;
}

void kx_camera_look_build(CPUState*, uint32_t) {
  CameraLookState& s = state();
  if (!s.active || !kx_camera_look_live()) return;
  if (s.applied) kx_camera_look_restore_inputs();
  if (near_zero(s.yaw) && near_zero(s.pitch)) return;
  const KXGuest g = guest();
  for (int i = 0; i < 5; ++i) s.saved[i] = g.word(kInputs[i]);
  uint32_t out[5];
  std::memcpy(out, s.saved, sizeof out);
  const double tx = int32_t(g.word(KX_PLAYER1_CAR + 0x10)), tz = int32_t(g.word(KX_PLAYER1_CAR + 0x18));
  const double ty = int32_t(g.word(KX_PLAYER1_CAR + 0x14));
  const double dx = int32_t(s.saved[0]) - tx, dy = int32_t(s.saved[1]) - ty, dz = int32_t(s.saved[2]) - tz;
  if (!near_zero(s.yaw)) {
    if (dx * dx + dy * dy + dz * dz > 167281.0) {  // a chase camera orbits the car
      const double c = std::cos(double(s.yaw)), sn = std::sin(double(s.yaw));
      out[0] = uint32_t(int32_t(std::lround(c * dx + sn * dz + tx)));
      out[2] = uint32_t(int32_t(std::lround(tz + c * dz - sn * dx)));
    }
    out[4] = turned(s.saved[4], s.yaw);
  }
  if (!near_zero(s.pitch)) out[3] = turned(s.saved[3], s.pitch);
  for (int i = 0; i < 5; ++i) g.write_word(kInputs[i], out[i]);
  std::memcpy(s.written, out, sizeof out);
  s.applied = 1;
}

void kx_camera_look_restore(CPUState*, uint32_t) {
  if (state().applied) kx_camera_look_restore_inputs();
}

CameraLookState* kx_camera_draw_capture() {
  auto* copy = static_cast<CameraLookState*>(std::malloc(sizeof(CameraLookState)));
  if (!copy) return nullptr;
  *copy = s_main;
  copy->ctx = nullptr;
  return copy;
}

void kx_camera_draw_restore(const CameraLookState* saved) {
  if (!saved) return;
  s_main = *saved;
  s_main.ctx = nullptr;
}

int kx_camera_draw_entry(CameraLookState* copy, CPUState* cpu, uint32_t pc) {
  if (!copy || !cpu || !cpu->owner) return 0;
  copy->ctx = cpu->owner;
  CameraLookState* previous = s_private;
  s_private = copy;
  if ((pc & 0x1FFFFFFFu) == (KX_VIEW_BUILD & 0x1FFFFFFFu))
    kx_camera_look_build(cpu, pc);
  else if ((pc & 0x1FFFFFFFu) == (KX_CAMERA_RESTORE & 0x1FFFFFFFu) && copy->applied)
    kx_camera_look_restore_inputs();
  s_private = previous;
  return 1;
}

void kx_camera_draw_destroy(CameraLookState* copy) { std::free(copy); }

int kx_camera_draw_register_entries(PsxCtxEntryHook hook, uint64_t user) {
  return kx_draw_mods_register_one(KX_VIEW_BUILD, hook, user) && kx_draw_mods_register_one(KX_CAMERA_RESTORE, hook, user)
             ? 1
             : 0;
}

const CameraLookState* kx_camera_look_main() { return &s_main; }
float kx_camera_look_deadzone() { return s_deadzone; }
float kx_camera_look_sensitivity() { return s_sensitivity; }
int kx_camera_look_hooks_registered() { return s_hooks_registered; }
void kx_camera_look_set_sticks_for_tests(int (*read)(unsigned, uint8_t*)) {
  s_read_sticks = read ? read : psx_mod_read_local_pad_sticks;
}

extern "C" __attribute__((constructor)) void kx_camera_look_register() {
  psx_mod_register_activation_plugin(kId, kx_camera_look_activate);
  psx_mod_register_vblank_plugin(kId, kx_camera_look_vblank);
  psx_mod_register_option_changed_plugin(kId, kx_camera_look_option_changed);
  s_hooks_registered += psx_mod_register_function_entry_plugin(kId, KX_VIEW_BUILD, kx_camera_look_build) ? 1 : 0;
  s_hooks_registered += psx_mod_register_function_entry_plugin(kId, KX_CAMERA_RESTORE, kx_camera_look_restore) ? 1 : 0;
  // The race state's stabiliser leaves the camera to us while we hold it.
  kx_race_state_set_camera_owner([] { return s_main.applied; });
}
