// What the mod session's plugins ask of the host for the boot being
// activated: a disc speed for the drive, load acceleration for the host
// frame and bezel artwork for the OpenGL picture. Each request is checked
// and said once ("kelvane: mod ..."); every mod session starts with none
// (host_mod_requests_reset, before activation), and host_mod_requests_apply
// hands what the plugins asked to the drive, the RAM mapping and the
// renderer before the guest runs. Main thread.
#pragma once
#include <cstdint>

#include "mods/psx_mod_plugin.h"

// No disc speed, acceleration or bezel; the internal-resolution request
// cleared, adaptive backdrop preloading off; a bezel a mod put up taken down;
// plugin rumble, the plugin's rewind block and the direct shortcuts cleared,
// and every player's pad transform removed.
void host_mod_requests_reset();
// After activation: the disc speed into the drive (for the boot and the
// game), the main RAM size a plugin asked for, the bezel image decoded and
// given to the renderer (a file that is no PNG is refused with its line).
void host_mod_requests_apply();
// The requests themselves (psx_mod_set_disc_speed,
// psx_mod_set_load_acceleration, psx_mod_set_bezel_artwork), checked and said.
int host_mod_set_disc_speed(uint32_t multiplier, uint32_t instant_budget);
int host_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int host_mod_set_bezel_artwork(const char* path);

// Once per host frame: true when this frame runs unpaced because the disc
// loads under a load-acceleration request (at most `multiplier - 1` of every
// `multiplier` frames; every frame when uncapped), also for the release
// frames after the load ends.
bool host_mod_load_accel_frame(bool loading);

struct HostModRequests {
  int disc_speed_set;
  uint32_t disc_multiplier, instant_budget;
  int load_accel_set;
  uint32_t load_multiplier, release_frames;
  int bezel_set;
  char bezel[1024];
};
const HostModRequests& host_mod_requests();
