// Mod controller sources and pad transforms: one source slot and one
// transform slot per pad player (0..3). A source supplies a whole pad state
// each frame; a transform rewrites the resolved pad. What mods register and
// return is validated; invalid or missing data becomes a neutral pad, and a
// removal is followed by one neutral frame. Main thread only.
#pragma once
#include <cstdint>

struct PSXModControllerState {
  uint32_t struct_size;  // 28
  uint32_t buttons;      // active low, <= 0xFFFF
  uint32_t lx, ly, rx, ry;  // <= 255
  uint32_t analog;       // 0 digital (sticks forced to 0x80), 1 analog
};
static_assert(sizeof(PSXModControllerState) == 28, "record exchanged with mods");

struct PSXModPadFrame {
  uint32_t struct_size;  // 44
  uint32_t player;
  uint32_t buttons;
  uint32_t axis0, axis1, axis2, axis3;
  uint32_t type;
  uint32_t host_flags;  // 1 gamepad, 2 left trigger axis, 4 right trigger axis, 8 from a mod source
  uint32_t left_trigger, right_trigger;  // 0..255
};
static_assert(sizeof(PSXModPadFrame) == 44, "record exchanged with mods");

struct PSXModPadOutput {
  uint32_t struct_size;  // 40
  uint32_t buttons;
  uint32_t type;
  uint32_t axis0, axis1, axis2, axis3;
  uint32_t twist_i, twist_ii, twist_l;
};
static_assert(sizeof(PSXModPadOutput) == 40, "record exchanged with mods");

struct PSXModPadTransform;
typedef int (*PSXModControllerSourceFn)(PSXModControllerState* state);
typedef int (*PSXModPadTransformFn)(const PSXModPadFrame* frame, PSXModPadOutput* out,
                                    const PSXModPadTransform* registration);

struct PSXModPadTransform {
  uint32_t struct_size;    // 24
  uint32_t allowed_types;  // bit n: type n may be produced (1..15)
  uint32_t initial_type;   // 0..3, allowed
  uint32_t reserved;
  PSXModPadTransformFn callback;
};
static_assert(sizeof(PSXModPadTransform) == 24, "record exchanged with mods");

extern "C" {
int psx_mod_set_controller_source(uint32_t player, PSXModControllerSourceFn source);
int psx_mod_set_controller_source_connected(uint32_t player, uint32_t value);
int psx_mod_set_pad_transform(uint32_t player, const PSXModPadTransform* transform);
}

bool mod_controller_source_present(uint32_t player);
bool mod_controller_source_connected(uint32_t player);
void mod_controller_source_begin_frame();
int mod_controller_source_sample(uint32_t player, PSXModControllerState* state, int* released);
void mod_controller_source_reset();
uint32_t mod_pad_transform_initial_type(uint32_t player);  // 0xFFFFFFFF without a transform
int mod_pad_transform_run(uint32_t player, const PSXModPadFrame* frame, const PSXModPadOutput* previous,
                          PSXModPadOutput* out);
void mod_pad_transform_reset();
// Every slot empty with nothing pending (a fresh process; tests).
void mod_pad_clear_all();
