// The local mouse policy's entry points: the three a mod calls to install
// its policy and set the capture modes, and the host side that the frame
// loop, the menus and pause loops, the pad pipeline and start-up call (see
// local_mouse_policy.h for the state machine). Main thread only.
#pragma once
#include <cstdint>

#include "runtime/input/local_mouse_policy.h"

struct SDL_Window;
union SDL_Event;

extern "C" {
// 1 on success; 0 when refused (a line on standard error says why).
int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy);
// 0 for a value above 1 or without a policy; otherwise the capture is
// released, the flag stored, and 1 returned.
int psx_mod_set_local_mouse_persistent_capture(uint32_t value);
int psx_mod_set_local_mouse_capture_across_transitions(uint32_t value);
}

// Once per host frame and in each menu or pause loop before it polls events
// (those pass live false): remembers the game window and brings the policy
// up to date with the host.
void psx_local_mouse_begin(SDL_Window* window, bool live);
// Every event before anything else handles it; true when consumed (the
// caller then drops it: no hotkeys, no other input).
bool psx_local_mouse_event(const SDL_Event* event);
// Player 1's resolved pad (not a Twistar): the mod's stick bytes go into the
// right stick while the mouse is captured.
void psx_local_mouse_pad(bool pad_valid, bool pad_analog, uint16_t buttons, uint8_t& right_x, uint8_t& right_y);
void psx_local_mouse_reset();
// Removes the policy and forgets the window: at the start of every mod
// activation and at shut-down.
void psx_local_mouse_clear();
bool psx_local_mouse_installed();

// Test seam: SDL2's dummy and offscreen video drivers give no window the
// keyboard focus; with this on, the remembered window counts as focused for
// the policy's conditions (relative mode itself still asks SDL).
void psx_local_mouse_assume_focus(bool on);
