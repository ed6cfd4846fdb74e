// Per-frame pad sampling: once per guest vblank the host frame calls
// sample_pad_into_sio, which resolves one PsxNetPad per local port through a
// fixed chain (input guard, mod controller source or local capture, mod pad
// transform, on port 0 the local mouse) and applies it to the serial port.
// The resolver reaches the layers only through PadExtOps. Also: the fixed
// input paths (self-check word, PSX_HOLD_PADS), the pad profile re-assertion
// and the local-mouse liveness test. Main thread only; no allocation.
#pragma once
#include <cstdint>

#include "runtime/input/mod_pad.h"
#include "runtime/input/sio_pad_api.h"

struct PlayerInput;

struct PadExtOps {
  void* user;
  int (*guard_active)(void* user);
  int (*capture_local)(void* user, int port, PsxNetPad* out, int guard);
  int (*source_sample)(void* user, int port, PSXModControllerState* state, int* release);
  void (*source_release)(void* user, int port, PsxNetPad* out);
  void (*source_resolve)(void* user, int port, const PSXModControllerState* state, int guard, PsxNetPad* out);
  void (*mouse_reset)(void* user);
  void (*mouse_fold)(void* user, int valid, int type, uint16_t buttons, uint8_t* right_x, uint8_t* right_y);
  void (*host_extras)(void* user, int port, uint32_t* flags, uint32_t* left_trigger, uint32_t* right_trigger);
  int (*pad_transform)(void* user, int port, const PSXModPadFrame* frame, const PSXModPadOutput* current,
                       PSXModPadOutput* result);
  int (*host_pad)(void* user, int port, uint16_t* buttons, uint8_t sticks[4]);
};

struct PadLiveState {
  uint32_t reserved, headless, netplay_active, netplay_resimulating, selfcheck_input_locked,
      selfcheck_resim_active, render_pass_active, savestate_menu_open, rewind_open, input_guard_active,
      host_ui_capture_active;
};

// The host frame calls mod_controller_source_begin_frame once per frame
// before this (a second, low-latency call in the same frame reuses the
// sources' states).
void sample_pad_into_sio();
int pad_ext_resolve(const PadExtOps* ops, int port, PsxNetPad* out);
int pad_ext_live(const PadLiveState* s);
bool local_mouse_live();
// settings.toml's [controller] mouse: 0 keeps the mouse out of the pads.
extern int g_local_mouse_enabled;
void apply_input_override_to_sio(uint16_t buttons);
void env_pad_hold_apply();
// PSX_HOLD_PADS's word for player 0 or 1 (read once, as env_pad_hold_apply
// reads it): 1 with the word, 0 when the variable holds none for the player.
int env_pad_hold_word(int player, uint16_t* out);
void env_pad_hold_reset();  // parse PSX_HOLD_PADS again at the next call (tests)
int assert_sio_pad_profile(int port, bool force_connected);
int effective_player_mode_for_sio(const PlayerInput& player, int port);

// The sampler's operations (slots 2..11 of PadExtOps); `user` is unused.
int pad_ext_guard_active(void* user);
int pad_ext_capture_local(void* user, int port, PsxNetPad* out, int guard);
int pad_ext_source_sample(void* user, int port, PSXModControllerState* state, int* release);
void pad_ext_source_release(void* user, int port, PsxNetPad* out);
void pad_ext_source_resolve(void* user, int port, const PSXModControllerState* state, int guard, PsxNetPad* out);
void pad_ext_mouse_reset(void* user);
void pad_ext_mouse_fold(void* user, int valid, int type, uint16_t buttons, uint8_t* right_x, uint8_t* right_y);
void pad_ext_host_extras(void* user, int port, uint32_t* flags, uint32_t* left_trigger, uint32_t* right_trigger);
int pad_ext_pad_transform(void* user, int port, const PSXModPadFrame* frame, const PSXModPadOutput* current,
                          PSXModPadOutput* result);
int pad_ext_host_pad(void* user, int port, uint16_t* buttons, uint8_t sticks[4]);
// 0..32767 trigger axis to 0..255.
uint32_t pad_ext_trigger_scale(int v);
