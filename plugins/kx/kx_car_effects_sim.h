// The car effects' simulation: engine, drift and impact events read from
// the race state, and the particles they spawn (backfire flames, exhaust
// sparks and puffs, tyre smoke, impact debris) moved and aged once per game
// frame. Positions are world units (125 to the metre, y down), velocities
// units per second, times seconds. Runs on the thread that draws the race
// HUD; the draw side (kx_car_effects.cpp) owns the one instance.
#pragma once
#include <cstdint>
#include <vector>

#include "plugins/kx/kx_race_state.h"

enum : uint8_t {
  KX_FX_SMOKE = 0,   // tyre smoke
  KX_FX_PUFF = 1,    // exhaust puff
  KX_FX_FLAME = 2,   // flame core (phase -1) or tongue
  KX_FX_SPARK = 3,   // exhaust spark
  KX_FX_DEBRIS = 4,  // impact debris
};

struct KXParticle {
  float pos[3], vel[3];
  float age, life;  // born at age <= 0 so a step's spawns appear staggered
  float size0, size1;
  float rot, spin, alpha;
  float phase;      // smoke drift phase; -1 marks a flame core
  float eject[3];   // a tongue's ejection relative to its car
  uint8_t kind, variant, car;
};

struct KXSmokeEmitter {
  float last[3];
  bool placed;
};

struct KXCarTrack {
  float prev[3], vel[3];
  bool seen;
  int32_t revs_max, revs_last;
  int burst_count;
  float burst_timer, burst_strength;
  float smoke;  // tyre smoke intensity 0..1
  KXSmokeEmitter emitters[2];  // left and right rear wheel
  uint32_t impact_frame;
};

constexpr int KX_FX_MAX_PARTICLES = 3000;

struct KXEffectsSim {
  std::vector<KXParticle> particles;
  KXCarTrack cars[8];
  bool have_vblank;
  int32_t last_vblank;
  uint32_t last_vblanks;  // vblanks between the last two game frames
  bool have_eye;
  float eye_prev[3], cam_vel[3];
  float measure_speedometer, measure_computed;
  uint32_t rng;
  int lab_smoke = 0;       // car + 1 whose smoke is forced, 0 none
  int lab_everywhere = 0;  // lifts the visibility gates
};

// Back to the start of a run: no particles, no tracks, the generator seeded.
void kx_fx_sim_reset(KXEffectsSim* sim);
// A uniform value in 0..1 from the simulation's xorshift32 generator.
float kx_fx_rand(KXEffectsSim* sim);
// Events of one new game frame: tracks updated, event particles spawned;
// the time step in seconds.
float kx_fx_game_events(KXEffectsSim* sim, const KXRaceState& state);
// One backfire at both exhausts of a car of strength s.
void kx_fx_backfire(KXEffectsSim* sim, int car_index, const KXRaceCar& car, float s, float dt);
// A whole game frame: events, pending bursts, tyre smoke, the cap, the step
// and expiry.
void kx_fx_simulate(KXEffectsSim* sim, const KXRaceState& state);
// The visibility gate of engine and smoke events for a car seen from view 0.
bool kx_fx_car_visible(const KXRaceState& state, const KXRaceCar& car, float radius_units, float min_cos);
// The horizontal forward and right axes of a 12-bit heading.
void kx_fx_axes(int32_t heading, float forward[3], float right[3]);
