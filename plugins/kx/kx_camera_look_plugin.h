// The look-around camera ("kx.camera-lookaround"): the right stick turns the
// race camera (up to straight back), easing towards the chosen angle and
// back when released. It rewrites the scratchpad camera inputs for one view
// set-up (entry of 0x8006e4d0) and puts the game's values back at 0x800738c4,
// so the game's own camera logic never sees them.
//
// One record for the main guest (s_main); draw contexts that replay the
// game's drawing run the same hooks on heap copies, named by the
// thread-local s_private while a worker runs one.
#pragma once
#include <cstdint>

struct CPUState;

struct CameraLookState {
  int32_t active;
  int32_t applied;  // the scratchpad camera holds values written here
  float yaw;        // radians, -pi..pi
  float pitch;      // radians
  uint32_t saved[5];    // eye x, y, z, pitch, yaw as the game had them
  uint32_t written[5];  // what was written over them
  struct PsxCtx* ctx;   // a draw-context copy's memory; null for s_main
};

enum : uint32_t { KX_CAMERA_RESTORE = 0x800738c4 };

void kx_camera_look_activate();
void kx_camera_look_vblank();
int kx_camera_look_option_changed(const char* key, const char* value);
void kx_camera_look_build(CPUState* cpu, uint32_t pc);
void kx_camera_look_restore(CPUState* cpu, uint32_t pc);
void kx_camera_look_restore_inputs();
// The five tests that a race the look-around knows is being played.
int kx_camera_look_live();

// Draw contexts: a copy of the main state, hooks run on it against the
// context of the CPU record, and its release.
CameraLookState* kx_camera_draw_capture();
// Puts the main state back as a capture holds it.
void kx_camera_draw_restore(const CameraLookState* saved);
int kx_camera_draw_entry(CameraLookState* copy, CPUState* cpu, uint32_t pc);
void kx_camera_draw_destroy(CameraLookState* copy);
// Both entries with the draw contexts (through the draw mods' registry).
int kx_camera_draw_register_entries(int (*hook)(CPUState*, uint32_t, uint64_t), uint64_t user);

// The main state and the option values, for tests and diagnostics.
const CameraLookState* kx_camera_look_main();
float kx_camera_look_deadzone();
float kx_camera_look_sensitivity();
int kx_camera_look_hooks_registered();
// Test seam: where the sticks come from (null: the local pad).
void kx_camera_look_set_sticks_for_tests(int (*read)(unsigned, uint8_t*));
