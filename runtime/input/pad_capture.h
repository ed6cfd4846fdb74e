// Local pad capture: what a local player is doing right now, as a console
// pad (PsxNetPad). Buttons come from the player's gamepad through its button
// map and from the player's key bindings, sticks from the gamepad or stick
// keys; analog or digital follows the pad mode unless a mod's presentation
// policy decides. The view capture serves the per-frame sampler, the
// exclusive capture the netplay barrier. Main thread only.
#pragma once
#include <cstdint>

#include "runtime/input/sio_pad_api.h"

struct PlayerInput;

// What the host's menus tell the capture. Player 1's gamepad buttons the
// host frame claims for its shortcuts this frame (bit i: SDL gamepad button
// i), dropped from player 1's pad; and whether a host UI layer captures
// input (the pads then read neutral), asked of the probe the host installs
// (none: never).
extern uint32_t g_p1_claimed_buttons;
void psx_input_set_ui_capture_probe(int (*probe)());
int psx_host_ui_capture_active();

struct PadSources {
  uint8_t host_device;  // the player has a device kind
  uint8_t keyboard;     // the player's key bindings count
  uint8_t any_device;   // port 0 with the developer any-device switch
};

struct ControllerPolicyQuery {
  uint32_t struct_size;  // 48
  uint32_t player;       // 1-based
  uint32_t port;         // 0-based
  uint32_t mode_hint;    // 2 for digital, else 1
  uint32_t mode_hint2;
  uint32_t stick_moved;
  uint32_t dpad_active;
  uint32_t buttons;      // active low
  uint32_t lx, ly, rx, ry;
};
static_assert(sizeof(ControllerPolicyQuery) == 48, "record exchanged with mods");

typedef int (*PsxControllerPolicyFn)(const ControllerPolicyQuery* query);

struct ModControllerPolicy {
  PsxControllerPolicyFn callback = nullptr;
  int32_t initial_mode = 1;
  int32_t config_capable = 0;
};
extern ModControllerPolicy g_mod_controller_policy[4];
extern int g_mod_controller_mode_override[4];  // -1 none, else 1 or 2
extern uint32_t g_offline_pad_count;

extern "C" {
int psx_mod_set_controller_mode_override(int port, int mode);
int psx_mod_set_controller_presentation_policy(int port, PsxControllerPolicyFn callback, int initial_mode,
                                               int config_capable);
int psx_mod_read_local_pad_sticks(unsigned port, uint8_t out[4]);
}
// Every policy and override back to none (start of a mod activation).
void mod_controller_policies_reset();

int capture_pad_slot_view(int port, PsxNetPad* out, bool neutral, bool sticks_always);
int capture_pad_slot_exclusive(int player, PsxNetPad* out, int sio_port);
int controller_policy_resolve_mode(int port, int player, int mode, const PadSources& sources, const PlayerInput& p,
                                   uint16_t buttons, const uint8_t sticks[4]);
bool dev_any_input_enabled();
void dev_any_input_reset();  // re-read PSX_DEV_INPUT at the next use (tests)
void dev_any_controller_sticks(uint8_t sticks[4]);
// The netplay barrier's start-bisect line after an exclusive capture.
void capture_pad_netplay_trace(const PsxNetPad& pad, int player);
// Player 1..N's console mode on a port: 2 on a multitap not in analog mode.
int pad_port_mode(const PlayerInput& p, int port);
