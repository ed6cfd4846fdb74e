// Dialux force-feedback backend over the host input table's haptic calls.
// A context holds one haptic device and up to two effect ids (-1 = none);
// effects are created once at open (120 ms, neutral) and updated on play.
#include "runtime/input/force_feedback.h"

namespace {

// The direction is fixed along the first axis, so the sign of `level` alone decides which way the
// wheel is pushed.
HostHapticEffect constant_effect(int16_t level, uint32_t ms) {
  HostHapticEffect e{};
  e.kind = HOST_HAPTIC_CONSTANT;
  e.dir[0] = 1;
  e.length_ms = ms;
  e.level = level;
  return e;
}

// Both sides get the same coefficient and full saturation, so the pull is equal either way from
// the centre.
HostHapticEffect spring_effect(int16_t coeff, uint32_t ms) {
  HostHapticEffect e{};
  e.kind = HOST_HAPTIC_SPRING;
  e.length_ms = ms;
  e.right_sat = e.left_sat = 0xFFFF;
  e.right_coeff = e.left_coeff = coeff;
  return e;
}

}  // namespace

// Overwrites the handle without closing it, so `h` must not hold an open device. Any failure
// leaves it in the closed state.
int psx_dialux_haptic_open(PsxDialuxHaptic* h, HostJoystick* joystick) {
  if (!h) return 0;
  h->haptic = nullptr;
  h->constant_effect = h->spring_effect = -1;
  if (!joystick) return 0;
  const HostInputBackend* in = host_input();
  if (!in->haptic_ready()) return 0;
  HostHaptic* dev = in->haptic_open(joystick);
  if (!dev) return 0;
  uint32_t features = in->haptic_features(dev);
  if (features & HOST_HAPTIC_CONSTANT) {
    HostHapticEffect e = constant_effect(0, 120);
    h->constant_effect = in->haptic_create(dev, &e);
  }
  if (features & HOST_HAPTIC_SPRING) {
    HostHapticEffect e = spring_effect(0, 120);
    h->spring_effect = in->haptic_create(dev, &e);
  }
  // One working effect is enough; the device is given up only when neither could be created.
  if (h->constant_effect < 0 && h->spring_effect < 0) {
    in->haptic_close(dev);
    h->constant_effect = h->spring_effect = -1;
    return 0;
  }
  h->haptic = dev;
  return 1;
}

// Can be called repeatedly, since the handle is reset to its closed state.
void psx_dialux_haptic_close(PsxDialuxHaptic* h) {
  if (!h) return;
  if (h->haptic) {
    host_input()->haptic_stop_all(h->haptic);
    host_input()->haptic_close(h->haptic);
  }
  h->haptic = nullptr;
  h->constant_effect = h->spring_effect = -1;
}

// Only the pointer `h` is stored, so it must outlive the use of the backend.
PsxDialuxFfbBackend* psx_dialux_haptic_backend(PsxDialuxFfbBackend* out, PsxDialuxHaptic* h) {
  if (!out) return out;
  out->context = h;
  out->play = ffb_play;
  out->stop = ffb_stop;
  return out;
}

namespace {

// Plays effect `id` once with description `e`, or stops it when `on` is false.
void drive(HostHaptic* dev, int32_t id, bool on, const HostHapticEffect& e) {
  // An effect the device lacks has id -1 and is skipped silently.
  if (id < 0) return;
  const HostInputBackend* in = host_input();
  if (on) {
    // Updated before it is run, so the new strength and duration apply to this run.
    in->haptic_update(dev, id, &e);
    in->haptic_run(dev, id, 1);
  } else {
    in->haptic_stop(dev, id);
  }
}

}  // namespace

void ffb_play(void* ctx, const PsxDialuxFfb* cmd, uint32_t duration_ms) {
  PsxDialuxHaptic* h = static_cast<PsxDialuxHaptic*>(ctx);
  if (!h || !h->haptic || !cmd) return;
  // Each effect is driven on every call, so going from a constant force to a spring also stops the
  // constant force.
  drive(h->haptic, h->constant_effect, cmd->level != 0, constant_effect(cmd->level, duration_ms));
  drive(h->haptic, h->spring_effect, cmd->spring != 0, spring_effect(cmd->spring, duration_ms));
}

void ffb_stop(void* ctx) {
  PsxDialuxHaptic* h = static_cast<PsxDialuxHaptic*>(ctx);
  if (h && h->haptic) host_input()->haptic_stop_all(h->haptic);
}

bool psx_dialux_ffb_command(uint8_t command, uint8_t strength, bool invert, PsxDialuxFfb* out) {
  // Multiplying first keeps the precision: strength 8 gives 262136 / 15 = 17475. The maximum is
  // 32767, so the negated level also fits in 16 bits.
  int magnitude = (strength & 15) * 32767 / 15;
  int c = command & 15;
  PsxDialuxFfb cmd{0, 0};
  if (c == 0 || magnitude == 0) {
    // Zeros are written even when returning false, so passing this result to ffb_play stops both
    // effects.
    if (out) *out = cmd;
    return false;
  }
  if (c == 1 || c == 2) {
    int level = c == 1 ? magnitude : -magnitude;
    cmd.level = int16_t(invert ? -level : level);
  } else {
    // `invert` has no effect here, as a spring has no direction.
    cmd.spring = int16_t(magnitude);
  }
  if (out) *out = cmd;
  return true;
}
