// The car effects' simulation (see kx_car_effects_sim.h). Events come from
// consecutive race-state copies: a gear change up gives a backfire and a
// short burst, a throttle lift high in the revs a longer burst, the rev
// limiter an occasional pop; a drift beyond 12 degrees lays tyre smoke from
// both rear wheels; a fresh impact throws debris. Engine events need the car
// seen from behind and near (the flames sit at the exhaust), so a car seen
// from its front or far away only learns its rev limit. Every random draw
// comes from one xorshift32 generator in the order the spawns are written,
// so a fixed seed repeats a run exactly.
#include "plugins/kx/kx_car_effects_sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mods/psx_mod_plugin.h"

namespace {

constexpr float kUnits = 125.0f;  // world units per metre
// One step of a 4096-step turn in radians: heading 1024 becomes about 1.5708, a quarter turn.
constexpr float kAngleToRad = 0.0015339808f;
constexpr float kTwoPi = 6.28f;  // the spawns' rotation range

// Sums the two horizontal components instead of taking a length, so the limit depends on
// direction: 200 m/s along one axis, about 141 m/s on the diagonal. Vertical speed does not count.
bool reset_velocity(float vx, float vz) { return std::fabs(vx) + std::fabs(vz) > 25000.0f; }

// Makes the next tyre_smoke call start at the wheel's current position, so that no trail is drawn
// across a jump or across a pause between two drifts.
void unplace(KXCarTrack& t) {
  t.emitters[0].placed = false;
  t.emitters[1].placed = false;
}

void clear_burst(KXCarTrack& t) {
  t.burst_count = 0;
  t.burst_timer = 0;
  t.burst_strength = 0;
}

// The returned reference holds until the next spawn, because emplace_back may move the storage.
// The memset gives every field a caller leaves out the value 0, such as a spark's sizes and spin.
KXParticle& spawn(KXEffectsSim* sim, uint8_t kind, int car) {
  sim->particles.emplace_back();
  KXParticle& p = sim->particles.back();
  std::memset(&p, 0, sizeof p);
  p.kind = kind;
  p.car = uint8_t(car);
  return p;
}

void set3(float* d, float x, float y, float z) {
  d[0] = x;
  d[1] = y;
  d[2] = z;
}

// The order of the random draws is part of the result: moving one line changes every later
// particle of a seeded run.
void debris(KXEffectsSim* sim, int i, const KXRaceCar& car, float dt) {
  const KXCarTrack& t = sim->cars[i];
  float f[3], r[3];
  kx_fx_axes(car.heading, f, r);
  KXParticle& p = spawn(sim, KX_FX_DEBRIS, i);
  const float side = kx_fx_rand(sim) < 0.5f ? -0.9f : 0.9f;
  const float ahead = 0.3f + 2.0f * kx_fx_rand(sim);
  // y points down, so adding 43.75 units puts the debris 0.35 m below the car's position.
  set3(p.pos, float(car.pos[0]) + (ahead * f[0] + side * r[0]) * kUnits, float(car.pos[1]) + 43.750004f,
       float(car.pos[2]) + (ahead * f[2] + side * r[2]) * kUnits);
  p.vel[0] = 0.6f * t.vel[0] + 4.0f * (2.0f * kx_fx_rand(sim) - 1.0f) * kUnits;
  p.vel[2] = 0.6f * t.vel[2] + 4.0f * (2.0f * kx_fx_rand(sim) - 1.0f) * kUnits;
  p.vel[1] = -(1.0f + 3.0f * kx_fx_rand(sim)) * kUnits;
  // step adds dt later in the same frame, which brings the age to 0.001 s: the particle counts as
  // born at once but has hardly moved when it is first drawn.
  p.age = 0.001f - dt;
  p.life = 0.25f + 0.35f * kx_fx_rand(sim);
}

// Horizontal distance from view 0's eye, and the in-car and from-behind
// tests of the gate.
bool gate(const KXRaceState& s, const KXRaceCar& car, float radius, float min_cos) {
  const KXRaceView& v = s.views[0];
  // Without a valid view 0 the gate stays closed, so no engine event and no unforced smoke starts.
  if (!v.valid) return false;
  const float dx = float(car.pos[0] - v.eye[0]), dz = float(car.pos[2] - v.eye[2]);
  const float d = std::sqrt(dx * dx + dz * dz);
  if (d > radius) return false;
  const float yaw_cos = std::cos(float(v.yaw - car.heading) * kAngleToRad);
  // An eye less than 1.5 m away that looks within about 37 degrees of the car's heading is taken
  // as the in-car view, where the effects would fill the picture.
  if (d < 187.5f && yaw_cos > 0.8f) return false;
  float f[3], r[3];
  kx_fx_axes(car.heading, f, r);
  // The left side is the eye-to-car vector projected on the car's forward axis, so it is largest
  // when seen from straight behind. Scaling min_cos by d avoids a division, and d = 0 passes.
  return dx * f[0] + dz * f[2] >= d * min_cos;
}

void tyre_smoke(KXEffectsSim* sim, int i, const KXRaceCar& car, float dt) {
  KXCarTrack& t = sim->cars[i];
  const float intensity = t.smoke;
  // Expected particles per wheel in this frame. At full intensity and dt = 1/60 it is 1.67, and
  // the floor of a random value plus 1.67 below gives 1 or 2 with that mean.
  const float rate = (40.0f + 60.0f * intensity) * dt;
  const float push = (0.6f + 0.8f * intensity) * kUnits;
  float f[3], r[3];
  kx_fx_axes(car.heading, f, r);
  for (int side = 0; side < 2; ++side) {
    const float k = side == 0 ? -0.8f : 0.8f;  // left wheel on -right
    const float now[3] = {float(car.pos[0]) + (-0.4f * f[0] + k * r[0]) * kUnits, float(car.pos[1]) + 62.5f,
                          float(car.pos[2]) + (-0.4f * f[2] + k * r[2]) * kUnits};
    KXSmokeEmitter& e = t.emitters[side];
    if (!e.placed) {
      std::memcpy(e.last, now, sizeof now);
      e.placed = true;
    }
    const float moved = std::hypot(now[0] - e.last[0], now[2] - e.last[2]);
    // The larger of two counts: one particle per 0.12 m travelled keeps a fast trail unbroken, and
    // the time rate keeps a slow car smoking. A wheel that moved 1 m asks for 8. The random draw
    // happens either way.
    int n = std::max(int(std::floor(moved / kUnits / 0.12f)), int(std::floor(kx_fx_rand(sim) + rate)));
    n = std::min(n, 40);
    const float out = side == 0 ? -1.0f : 1.0f;
    for (int j = 0; j < n; ++j) {
      // Splits the path into n equal parts and picks one point in each: with n = 4, j = 2 lands
      // between 0.5 and 0.75. With n = 0 the loop body, and so the division, is not reached.
      const float tt = (kx_fx_rand(sim) + float(j)) / float(n);
      KXParticle& p = spawn(sim, KX_FX_SMOKE, i);
      for (int a = 0; a < 3; ++a) p.pos[a] = e.last[a] + tt * (now[a] - e.last[a]);
      p.pos[0] += 0.1f * (2.0f * kx_fx_rand(sim) - 1.0f) * kUnits;
      p.pos[2] += 0.1f * (2.0f * kx_fx_rand(sim) - 1.0f) * kUnits;
      // Smoke keeps most of the car's velocity and is pushed outwards, to the left from the left
      // wheel and to the right from the right one.
      p.vel[0] = 0.93f * t.vel[0] + 0.6f * (2.0f * kx_fx_rand(sim) - 1.0f) * kUnits + push * out * r[0];
      p.vel[2] = 0.93f * t.vel[2] + 0.6f * (2.0f * kx_fx_rand(sim) - 1.0f) * kUnits + push * out * r[2];
      p.vel[1] = -(0.15f + 0.35f * kx_fx_rand(sim)) * kUnits;
      // Matches the age to the place on the path. After step adds dt, a particle near the old
      // wheel position is almost dt old and one near the new position is almost newborn.
      p.age = -tt * dt;
      p.life = 2.0f + 1.4f * kx_fx_rand(sim);
      p.size0 = 0.3f + 0.15f * intensity;
      p.size1 = 1.3f + 1.2f * intensity + 0.4f * kx_fx_rand(sim);
      p.rot = kTwoPi * kx_fx_rand(sim);
      p.spin = 0.7f * (2.0f * kx_fx_rand(sim) - 1.0f);
      p.alpha = 0.55f + 0.45f * intensity;
      p.phase = kTwoPi * kx_fx_rand(sim);
      p.variant = uint8_t(std::min(int(4.0f * kx_fx_rand(sim)), 3));
    }
    // Updated even when nothing was spawned, so the next frame measures its own movement alone.
    std::memcpy(e.last, now, sizeof now);
  }
}

void step(KXEffectsSim* sim, float dt) {
  for (KXParticle& p : sim->particles) {
    const float before = p.age;
    p.age += dt;
    // Not born yet: it waits at its spawn point and the expiry below keeps it.
    if (p.age <= 0) continue;
    // A particle born within this step moves for the part of the step after its birth, so
    // staggered births also end up staggered in space.
    const float h = before < 0 ? p.age : dt;
    switch (p.kind) {
      case KX_FX_SMOKE: {
        // Exponential damping gives the same loss for one long step as for two half steps, so the
        // look does not hang on the frame rate.
        const float damp = std::exp(-0.75f * h);
        p.vel[0] = p.vel[0] * damp + std::sin(2.3f * p.age + p.phase) * 0.35f * kUnits * h;
        p.vel[2] = p.vel[2] * damp + std::cos(1.9f * p.age + 1.3f * p.phase) * 0.35f * kUnits * h;
        const float rise = p.age <= 0.25f ? 0.08f : 0.55f;  // faster once clear of the wheel
        p.vel[1] = p.vel[1] * std::exp(-0.9f * h) - rise * kUnits * h;
        break;
      }
      case KX_FX_PUFF: {
        const float damp = std::exp(-2.5f * h);
        p.vel[0] *= damp;
        p.vel[2] *= damp;
        p.vel[1] -= 50.0f * h;
        break;
      }
      case KX_FX_FLAME: {
        const float damp = std::exp(-6.0f * h);
        p.vel[0] *= damp;
        p.vel[2] *= damp;
        // The ejection decays at the rate of the velocity, but without the lift that vel[1] gets
        // below.
        for (float& e : p.eject) e *= damp;
        p.vel[1] = p.vel[1] * damp - 150.0f * h;
        break;
      }
      // Sparks and debris share this case: little drag, and they fall.
      default: {
        const float damp = std::exp(-1.2f * h);
        p.vel[0] *= damp;
        p.vel[2] *= damp;
        p.vel[1] += 1225.0f * h;  // 9.8 m/s^2, y down
        break;
      }
    }
    for (int a = 0; a < 3; ++a) p.pos[a] += p.vel[a] * h;
  }
  // remove_if keeps the order of the survivors, which the cap in kx_fx_simulate relies on to drop
  // the earliest spawned first. The negated comparison also removes a particle whose age is not a
  // number.
  sim->particles.erase(std::remove_if(sim->particles.begin(), sim->particles.end(),
                                      [](const KXParticle& p) { return !(p.age < p.life); }),
                       sim->particles.end());
}

}  // namespace

// Heading 0 gives forward +z and right +x; heading 1024 gives forward +x and right -z. Both have y
// = 0, so callers use components 0 and 2.
void kx_fx_axes(int32_t heading, float forward[3], float right[3]) {
  const float h = float(heading) * kAngleToRad;
  const float s = std::sin(h), c = std::cos(h);
  set3(forward, s, 0, c);
  set3(right, c, 0, -s);
}

bool kx_fx_car_visible(const KXRaceState& state, const KXRaceCar& car, float radius_units, float min_cos) {
  return gate(state, car, radius_units, min_cos);
}

// lab_smoke and lab_everywhere keep their values across a reset. The learned rev limits do not, so
// each car has to show its revs again.
void kx_fx_sim_reset(KXEffectsSim* sim) {
  sim->particles.clear();  // keeps its storage for the next race
  std::memset(static_cast<void*>(sim->cars), 0, sizeof sim->cars);
  sim->have_vblank = false;
  sim->last_vblank = 0;
  sim->last_vblanks = 0;
  sim->have_eye = false;
  set3(sim->eye_prev, 0, 0, 0);
  set3(sim->cam_vel, 0, 0, 0);
  sim->measure_speedometer = sim->measure_computed = 0;
  // The seed must not be 0, since xorshift would then return 0 for ever.
  sim->rng = 0x9E3779B9u;
}

float kx_fx_rand(KXEffectsSim* sim) {
  uint32_t x = sim->rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  sim->rng = x;
  // The top 24 bits fit a float exactly, so the result stays below 1: the largest is
  // 16777215/16777216. Thus int(4 * value) is at most 3.
  return float(x >> 8) * (1.0f / 16777216.0f);
}

void kx_fx_backfire(KXEffectsSim* sim, int car_index, const KXRaceCar& car, float s, float dt) {
  // Holds a reference into sim->cars, which the spawns below do not move; they grow the particle
  // vector alone.
  const KXCarTrack& t = sim->cars[car_index & 7];
  float f[3], r[3];
  kx_fx_axes(car.heading, f, r);
  // One pass per exhaust, 0.35 m to either side and 0.95 m behind the car's position.
  for (int k = -1; k <= 1; k += 2) {
    const float e[3] = {float(car.pos[0]) + (-0.95f * f[0] + 0.35f * float(k) * r[0]) * kUnits,
                        float(car.pos[1]) + 12.5f,
                        float(car.pos[2]) + (-0.95f * f[2] + 0.35f * float(k) * r[2]) * kUnits};
    {
      KXParticle& p = spawn(sim, KX_FX_FLAME, car_index);
      std::memcpy(p.pos, e, sizeof e);
      std::memcpy(p.vel, t.vel, sizeof p.vel);
      p.age = 0.001f - dt;
      p.life = 0.04f + 0.03f * s;
      p.size0 = 0.07f + 0.05f * s;
      p.size1 = 1.4f * p.size0;
      p.rot = kTwoPi * kx_fx_rand(sim);
      p.alpha = s;
      p.phase = -1;
    }
    // The count grows with strength: s = 1 gives 16 tongues, s = 0.45 gives 11.
    const int tongues = 7 + int(std::floor(9.0f * s));
    for (int n = 0; n < tongues; ++n) {
      KXParticle& p = spawn(sim, KX_FX_FLAME, car_index);
      std::memcpy(p.pos, e, sizeof e);
      const float v = (6.0f + 8.0f * s * (kx_fx_rand(sim) + 0.5f)) * kUnits;
      const float l = (2.0f * kx_fx_rand(sim) - 1.0f) * 0.9f * kUnits;
      const float u = -0.4f * kUnits * kx_fx_rand(sim);
      set3(p.eject, -f[0] * v + r[0] * l, u, -f[2] * v + r[2] * l);
      for (int a = 0; a < 3; ++a) p.vel[a] = t.vel[a] + p.eject[a];
      // After this frame's step the age lies between -0.03 and 0, so the tongues light up one
      // after another over about 30 ms.
      p.age = -0.03f * kx_fx_rand(sim) - dt;
      p.life = 0.05f + 0.08f * kx_fx_rand(sim) * (s + 0.6f);
      p.size0 = 0.04f + 0.03f * s;
      p.size1 = 0.1f + 0.1f * s;
      p.rot = kTwoPi * kx_fx_rand(sim);
      p.spin = 8.0f * (2.0f * kx_fx_rand(sim) - 1.0f);
      p.alpha = s;
    }
    const int sparks = 2 + int(std::floor(5.0f * s));
    for (int n = 0; n < sparks; ++n) {
      KXParticle& p = spawn(sim, KX_FX_SPARK, car_index);
      std::memcpy(p.pos, e, sizeof e);
      const float back = (4.0f + 6.0f * kx_fx_rand(sim)) * kUnits;
      const float jx = 1.8f * (2.0f * kx_fx_rand(sim) - 1.0f) * kUnits;
      const float jz = 1.8f * (2.0f * kx_fx_rand(sim) - 1.0f) * kUnits;
      p.vel[0] = t.vel[0] - f[0] * back + jx;
      p.vel[2] = t.vel[2] - f[2] * back + jz;
      p.vel[1] = t.vel[1] - (0.2f + 0.8f * kx_fx_rand(sim)) * kUnits;
      p.age = 0.001f - dt;
      p.life = 0.2f + 0.3f * kx_fx_rand(sim);
      p.alpha = s;
    }
    for (int n = 0; n < 2; ++n) {
      KXParticle& p = spawn(sim, KX_FX_PUFF, car_index);
      std::memcpy(p.pos, e, sizeof e);
      p.vel[0] = 0.8f * t.vel[0] - f[0] * 1.5f * kUnits + 0.4f * (2.0f * kx_fx_rand(sim) - 1.0f) * kUnits;
      p.vel[2] = 0.8f * t.vel[2] - f[2] * 1.5f * kUnits + 0.4f * (2.0f * kx_fx_rand(sim) - 1.0f) * kUnits;
      p.vel[1] = -37.5f;
      // The puff appears 40 ms after the flame core, as the fire dies down.
      p.age = -0.04f - dt;
      p.life = 0.8f + 0.5f * kx_fx_rand(sim);
      p.size0 = 0.12f;
      p.size1 = 0.55f + 0.3f * s;
      p.rot = kTwoPi * kx_fx_rand(sim);
      p.spin = 0.8f * (2.0f * kx_fx_rand(sim) - 1.0f);
      p.alpha = 0.35f * s;
      p.variant = uint8_t(std::min(int(4.0f * kx_fx_rand(sim)), 3));
    }
  }
  psx_mod_counter_add("kx.effects.backfire", 1);
}

float kx_fx_game_events(KXEffectsSim* sim, const KXRaceState& s) {
  // Unsigned subtraction survives a wrap of the counter. A counter that went back, say from 105 to
  // 100, gives 4294967291 and so counts as a gap. The first call assumes two vblanks.
  const uint32_t d = sim->have_vblank ? uint32_t(s.vblank - sim->last_vblank) : 2u;
  const bool reset = d > 8;
  // A repeated vblank count is taken as one vblank, which keeps the velocity divisions below away
  // from zero.
  const float dt = reset ? 8.0f / 60.0f : float(std::max(d, 1u)) / 60.0f;
  sim->last_vblanks = d;
  sim->have_vblank = true;
  sim->last_vblank = s.vblank;
  if (s.car_count < 1) return dt;

  const KXRaceView& v0 = s.views[0];
  if (v0.valid) {
    const float eye[3] = {float(v0.eye[0]), float(v0.eye[1]), float(v0.eye[2])};
    if (sim->have_eye)
      for (int a = 0; a < 3; ++a) sim->cam_vel[a] = (eye[a] - sim->eye_prev[a]) / dt;
    // After a gap or a jump of the camera the difference of positions is no real speed, so it is
    // dropped; eye_prev still takes the new eye for the next frame.
    if (reset || reset_velocity(sim->cam_vel[0], sim->cam_vel[2])) set3(sim->cam_vel, 0, 0, 0);
    std::memcpy(sim->eye_prev, eye, sizeof eye);
    sim->have_eye = true;
  }

  const int count = std::min(s.car_count, 8);
  for (int i = 0; i < count; ++i) {
    const KXRaceCar& car = s.cars[i];
    KXCarTrack& t = sim->cars[i];
    const float pos[3] = {float(car.pos[0]), float(car.pos[1]), float(car.pos[2])};
    if (t.seen) {
      for (int a = 0; a < 3; ++a) t.vel[a] = (pos[a] - t.prev[a]) / dt;
      if (reset_velocity(t.vel[0], t.vel[2])) {  // put back on the track
        set3(t.vel, 0, 0, 0);
        unplace(t);
        clear_burst(t);
      }
    }
    // Stored before the reset branch leaves the loop, so the next frame measures from the new
    // place.
    std::memcpy(t.prev, pos, sizeof pos);
    t.seen = true;
    if (reset) {
      set3(t.vel, 0, 0, 0);
      unplace(t);
      clear_burst(t);
      // Taking over the current revs and frame number keeps a change during the gap from being
      // read as a throttle lift, and an impact in this frame from throwing debris.
      t.revs_last = car.raw_27c;
      t.impact_frame = s.frame;
      continue;
    }
    const float speed = float(car.speed) / 10.0f;
    if (i == 0) {
      sim->measure_speedometer = speed;
      // Units per second to km/h: 3750 units/s is 30 m/s, or 108 km/h, to set beside the game's
      // own speed.
      sim->measure_computed = std::hypot(t.vel[0], t.vel[2]) / kUnits * 3.6f;
    }

    const int32_t revs = car.raw_27c;
    // Learned before the gate, so an unseen car also builds up its rev limit.
    t.revs_max = std::max(t.revs_max, revs);
    const float radius = (i == 0 ? 15.0f : 25.0f) * kUnits;
    if (sim->lab_everywhere || gate(s, car, radius, 0.3420197f)) {
      if (car.frames_since_shift == 0 && car.shift_dir > 0) {
        kx_fx_backfire(sim, i, car, 1.0f, dt);
        t.burst_count = 1 + int(std::floor(2.0f * kx_fx_rand(sim)));
        t.burst_timer = 0.09f + 0.06f * kx_fx_rand(sim);
        t.burst_strength = 0.55f;
      } else if (t.revs_max >= 3001) {
        // 64-bit products cannot overflow here. A lift needs a drop of more than a sixteenth from
        // above 70% of the learned maximum: with max 8000 and last 6000, a fall to 5600 counts
        // (6400 > 6000) and one to 5650 does not.
        const int64_t last = t.revs_last, max = t.revs_max;
        const bool lift = last * 10 > max * 7 && speed > 60.0f && (last - revs) * 16 > last && t.burst_count <= 0;
        if (lift) {
          t.burst_count = 3 + int(std::floor(3.0f * kx_fx_rand(sim)));
          // A zero timer makes kx_fx_simulate fire the first shot of the burst in this same frame.
          t.burst_timer = 0;
          t.burst_strength = 0.6f;
        } else if (int64_t(revs) * 50 >= max * 49 && kx_fx_rand(sim) < 0.2f) {
          // Reached from 98% of the learned maximum, with a chance of one in five per frame. The
          // random number is drawn at the limiter alone, so the test order affects a seeded run.
          kx_fx_backfire(sim, i, car, 0.45f, dt);
        }
      }
    }
    // Updated outside the gate, so a car that comes into view is compared with its previous frame
    // and not with an old reading.
    t.revs_last = revs;

    const float slip = std::fabs(float(car.slip) * 360.0f / 4096.0f);
    float intensity = 0;
    // Smoke starts beyond 12 degrees and is full from 34: a slip of 23 degrees gives 0.5. The gate
    // is wider than for engine events, 30 m and about 80 degrees off the rear.
    if (slip > 12.0f && speed > 40.0f && v0.valid && (sim->lab_everywhere || gate(s, car, 3750.0f, 0.17364763f)))
      intensity = std::min((slip - 12.0f) / 22.0f, 1.0f);
    if (sim->lab_smoke == i + 1) intensity = 1.0f;
    t.smoke = intensity;
    if (intensity <= 0) unplace(t);

    // A state can be presented with the same frame number more than once; remembering the number
    // gives one shower per impact frame.
    if (car.frames_since_impact == 0 && t.impact_frame != s.frame) {
      t.impact_frame = s.frame;
      // Between 14 and 40 pieces for a loss of zero or more: a loss of 400 gives 24.
      const int n = 14 + int(std::floor(std::min(float(car.impact_loss) / 40.0f, 26.0f)));
      for (int k = 0; k < n; ++k) debris(sim, i, car, dt);
    }
  }
  return dt;
}

void kx_fx_simulate(KXEffectsSim* sim, const KXRaceState& s) {
  const float dt = kx_fx_game_events(sim, s);
  const int count = std::min(std::max(s.car_count, 0), 8);
  for (int i = 0; i < count; ++i) {
    KXCarTrack& t = sim->cars[i];
    // Runs after the events, so a burst set in this frame already counts down by dt here.
    if (t.burst_count <= 0) continue;
    t.burst_timer -= dt;
    if (t.burst_timer > 0) continue;
    kx_fx_backfire(sim, i, s.cars[i], (0.7f + 0.5f * kx_fx_rand(sim)) * t.burst_strength, dt);
    t.burst_count--;
    t.burst_timer = 0.06f + 0.11f * kx_fx_rand(sim);
  }
  // A second loop, so all burst draws come before all smoke draws; merging the loops would change
  // every seeded run.
  for (int i = 0; i < count; ++i)
    if (sim->cars[i].smoke > 0) tyre_smoke(sim, i, s.cars[i], dt);
  // Drops from the front, where the earliest spawns are: 3100 particles lose the first 100. Done
  // before step, so the work per frame is bounded.
  if (sim->particles.size() > size_t(KX_FX_MAX_PARTICLES))
    sim->particles.erase(sim->particles.begin(),
                         sim->particles.begin() + long(sim->particles.size() - KX_FX_MAX_PARTICLES));
  // Must come last: the spawns above subtract dt from their ages and count on this call to add it
  // back.
  step(sim, dt);
}
