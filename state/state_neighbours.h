// What save states and rewind call in subsystems that land separately: the
// mod arenas' snapshot (the guest machine core's mod memory), the host's
// follow-up after a load, its toasts and key labels, the netplay session's
// queries and digests, the mod runtime's permission and HD texture
// residency. Until
// an owner lands, its weak stand-in answers (see the *_standin.cpp files
// here); the owner's strong definition replaces it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/mod_arena.h"
#include "state/netplay_digest.h"
#include "textures/hd_textures.h"

struct CPUState;

// ---- mod memory -------------------------------------------------------------------
// 0 when neither mod arena is in use, else 16 plus the used bytes of both.
// A 16-byte header {1, 0x800000, mod-memory used, GPU-DMA used} and both
// arenas' used bytes.
// Non-zero when the header matches the current used sizes and len is 16
// plus their sum.
// 0 without mod arenas, else a value that changes with either used size.

// ---- host -------------------------------------------------------------------------------
// After any state load, before the guest resumes: presentation and pacing
// start over from the restored machine.
void psx_frontend_on_savestate_loaded();

// The toast for a finished save or load ("Saved slot 3", "Load failed slot
// 3: ..."); a successful save also marks the save-state menu's slots as
// changed. Slots as the module numbers them (0..11; the toast shows 1..12).
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
// A refused request: the message as a toast for 3 s (slot -1: a blob).
void psx_frontend_on_savestate_refused(int is_load, int slot, const char* message);
// A toast for ms milliseconds (2,000 when not positive); empty text is
// ignored.
void host_osd_push(const char* text, int ms);
// The key bound to a host action ("Ctrl+", "Alt+", "Shift+" prefixes), or ""
// when it has none: action 5 rewind, 6 the save-state menu, 7 back to the
// launcher (no key unless the player binds one).
enum : int { HOST_ACTION_REWIND = 5, HOST_ACTION_SAVE_STATE_MENU = 6, HOST_ACTION_OPEN_LAUNCHER = 7 };
const char* host_keymap_label(int action, char* buffer, size_t size);

// ---- netplay ------------------------------------------------------------------------------
int psx_netplay_active();
int psx_netplay_is_host();
uint32_t psx_netplay_sim_tick();
uint32_t psx_netplay_rb_sticky_bb_pc();
// The state digests the load trace prints are state/netplay_digest.h.

// ---- mod runtime --------------------------------------------------------------------------

// ---- HD texture replacement ---------------------------------------------------------------
// A self-describing block of the texture-upload tracking (the caller frees
// it with free()); 0 when there is nothing to save.
// 1 when the block matches the running pack and VRAM and was restored.
