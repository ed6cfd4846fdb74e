// What the host input code uses of its neighbours: the netplay bridge and
// self-check, the host frame's menus, shortcuts and on-screen notices,
// rewind and render passes (the input guard is this subsystem's own,
// input_guard.h). Each has a weak stand-in in
// input_standins.cpp that the owning module's definition replaces.
#pragma once
#include <cstdint>

#include "runtime/core/psx_cycles.h"
#include "runtime/input/input_guard.h"
#include "runtime/input/sio_pad_api.h"

// Netplay bridge and self-check.
int psx_netplay_active();
int psx_netplay_is_resimulating();
uint32_t psx_netplay_sim_tick();
int psx_netplay_rb_tip_holding();
int psx_selfcheck_input_locked();
int psx_selfcheck_resim_active();
int psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3,
                            uint8_t type);
int psx_start_bisect_enabled();
void psx_start_bisect_log(const char* path, int frame, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim);
int psx_start_consumer_enabled();
int psx_start_consumer_offline_frame();
void psx_start_consumer_note(int port, int frame, uint16_t buttons);

// The on-screen display's one-line notice (2000 ms when ms is not positive).
void host_osd_push(const char* text, int ms);

// Host frame and menus (the UI capture and claimed buttons are the pad
// capture's own, pad_capture.h).
extern uint32_t g_direct_shortcut_allowed;
extern bool g_rewind_enabled;
extern bool savestate_menu_open;
extern bool g_headless;

// Rewind.
int psx_rewind_is_open();
int psx_rewind_title_blocked();

// Host start-up: the folder of the running executable.
#include <string>
std::string exe_dir_from_argv(const char* argv0);
