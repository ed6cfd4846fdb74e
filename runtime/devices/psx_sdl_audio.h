// Host audio output: a small device layer over SDL2's audio device (one
// global device; the device arguments are accepted and ignored), the pump
// that moves SPU frames to the host once per vblank and from the guest's
// mid-frame sample events, the SPU output gate, the fade-in after unmuting
// and the host volume. By default frames go through the resampling buffer
// (audio_out_rab.h), which the device callback drains on SDL's audio thread
// under the device lock; KELVANE_AUDIO_LEGACY selects a push mode that queues
// the SPU's 44,100 Hz frames unchanged. Without an audio subsystem or device
// the pumps keep draining the SPU and discard the frames.
#pragma once
#include <cstdint>

// What the host sets for the output and the pumps read: the gate (0 open,
// 1 muted, 2 fast forward: the pumps drain the SPU and discard) and the
// volume in percent (0..100; below 100 the pump scales the frames). Open
// at full volume until the host says otherwise.
struct PsxAudioHostFlags {
  int gate;
  int volume;
};
extern PsxAudioHostFlags g_psx_audio_host;

constexpr uint32_t PSX_AUDIO_S16LSB = 0x8010;  // SDL's signed 16-bit little-endian code

struct PsxAudioSpec {
  int32_t rate;
  uint32_t format;
  uint8_t channels;
  uint8_t silence;
  uint16_t samples;
  uint32_t size;
  void (*callback)(void* userdata, uint8_t* buffer, int bytes);  // null: push mode
  void* userdata;
};

// The output device the next open asks for by SDL's name (null or empty:
// the system's default); a name SDL no longer offers opens the default.
void psx_sdl_audio_set_device_name(const char* name);
uint32_t psx_sdl_audio_open(const PsxAudioSpec* desired, PsxAudioSpec* obtained);
int psx_sdl_audio_resume(uint32_t device);
void psx_sdl_audio_set_paused(uint32_t device, int paused);
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear(uint32_t device);
uint32_t psx_sdl_audio_queued_size(uint32_t device);
int psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes);
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);

bool audio_legacy_mode();
void sdl_audio_pump(bool sink);
// The pump's shaping of kept frames: the fade-in still owed after unmuting
// (sdl_audio_fadein_left, 1,764 frames = 40 ms from silence), then the host
// volume below 100 percent. Samples are scaled and truncated in place.
void sdl_audio_shape(int16_t* frames, uint32_t n);
void sdl_audio_pump_midframe();
bool spu_output_suppressed();
void sdl_drc_callback(void* userdata, uint8_t* buffer, int bytes);
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow,
                        double* correction, int* legacy, int* host_rate);

// Start-up and shut-down of host audio, in the order the host performs
// them. rate: the configured output rate (0 = 44,100); latency_ms: the
// buffer's target fill (0 = 180). Returns 1 when a device is open; 0 means
// the program runs on without sound.
int psx_audio_start(int rate, double latency_ms);
void psx_audio_stop();

extern uint32_t sdl_audio_device;
extern int g_audio_cycle_resync;
extern int g_audio_unmute_resync;
extern int sdl_audio_fadein_left;
extern uint64_t g_turbo_audio_sink_frames;
extern uint64_t g_legacy_underruns;
extern int g_audio_host_rate;
