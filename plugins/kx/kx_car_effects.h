// The car effects plugin ("kx.car-effects") seen from outside: the per-frame
// draw that the race HUD calls with its background draw list, the procedural
// smoke and flame textures, the screen-brightness probe that tones the
// smoke, the post-effect uniforms published for the renderer, and the
// "kx.effects" command. Everything but the command runs on the thread that
// presents frames with its GL context current; the command only exchanges
// control words.
#pragma once
#include <cstdint>

#include "plugins/kx/kx_car_effects_sim.h"
#include "plugins/kx/kx_race_state.h"

struct ImDrawList;

void kx_car_effects_activate();
void kx_car_effects_session_reset();
int kx_car_effects_active();
// The uniforms back to their resting values (the HUD calls it off the race).
void kx_car_effects_off_race();
// Width and height of the host target in pixels; split draws views 1 and 2
// stacked, else view 0 alone.
void kx_car_effects_draw(ImDrawList* list, int width, int height, bool split);
int effects_command(const char* args, char* reply, unsigned reply_size);

// Placement of the game's 240-line picture (320 + 2m wide, m the widescreen
// margin in game pixels) on the host target.
struct KXScreen {
  float origin_x, origin_y, scale, margin;
};
KXScreen kx_fx_screen(int width, int height, int margin);

// True when the segment from the particle to the view's eye crosses the
// body box of the particle's own car (a particle inside the box stays).
bool kx_fx_hidden_by_car(const KXRaceState& state, int view, const KXParticle& p);

// Steps 10 and 11 of the draw over a given state (uniforms, then the views
// with the textures made so far), for tests that need no GL.
void kx_fx_draw_state(ImDrawList* list, const KXRaceState& state, int width, int height, bool split);

// Test seams.
KXEffectsSim* kx_car_effects_sim();
float kx_car_effects_brightness();
void kx_car_effects_reset_for_tests();
