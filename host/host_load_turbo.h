// Load turbo and the load-transition ring. With the switch on, the host
// frames of a disc load (cdrom_load_in_progress) run at fast-forward pace
// (never during a match: every peer keeps the same pace); each is counted.
// The host frame appends a transition record whenever the drive's reading,
// the load or the turbo (load turbo or the boot skip's) changes; the ring
// keeps the newest 512. Main thread.
#pragma once
#include <cstdint>

enum : uint32_t { LOAD_TRANSITION_RING = 512 };

// Off at start; the debug command turbo_loads sets it.
extern uint32_t g_turbo_loads_enabled;
// Host frames run in load turbo.
extern uint64_t g_turbo_loads_frames;
// The opt-in audio sink (game.toml [runtime] turbo_audio_sink, the debug
// command turbo_audio_sink).
extern uint32_t g_turbo_audio_sink_enabled;
// 1 while the host frame drains the SPU's output in turbo (the opt-in
// audio sink, g_turbo_audio_sink_enabled).
extern uint32_t g_turbo_audio_sink_active;

struct LoadTransition {
  uint32_t frame;    // host frame number
  uint32_t host_ms;  // host milliseconds
  uint16_t load_run; // consecutive frames of the current load, at most 65,535
  uint8_t read, load, turbo;
};

uint64_t load_transition_total();
// 1 and the record when seq is among the newest 512, else 0.
int load_transition_get(uint64_t seq, LoadTransition* out);

// One host frame's load state; true when the frame runs at turbo pace.
// match: a netplay match runs (no turbo then).
bool host_load_turbo_frame(bool reading, bool load, bool boot_turbo, bool match, uint32_t frame, uint32_t host_ms);
// Empties the ring and the frame count (a new boot; tests).
void host_load_turbo_reset();
