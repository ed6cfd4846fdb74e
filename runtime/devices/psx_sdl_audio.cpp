// Host audio output over SDL2. Threads: everything here runs on the main
// thread except sdl_drc_callback, which SDL calls on its audio thread with
// the device lock held; the main thread takes the same lock to push into
// the resampling buffer and to read its statistics, so the buffer is never
// touched by both at once.
#include "runtime/devices/psx_sdl_audio.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/devices/audio_out_rab.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_neighbours.h"
#include "platform/plat_audio.h"

// Id of the open device, 0 while there is none. The psx_sdl_audio_* wrappers ignore the id passed
// to them and act on s_dev, so this one mainly tells the code below whether sound can be played.
uint32_t sdl_audio_device;
// Nonzero makes the next pump throw away the pending SPU output instead of playing it; the pump
// then clears the flag.
int g_audio_cycle_resync;
// Nonzero makes the next pump that reads the resampling buffer adopt its underrun count as the new
// baseline, so the gap around a resync is not traced as an underrun.
int g_audio_unmute_resync;
// A gate of 1 stops the mid-frame pump and suppresses SPU output, 2 makes that pump discard what
// it takes. The volume is a percentage; 100 or more leaves samples unchanged.
PsxAudioHostFlags g_psx_audio_host = {0, 100};
// Frames of the fade-in still to play; counts down to 0 in sdl_audio_shape. It must not exceed
// kFadeInFrames, or the gain would start below zero.
int sdl_audio_fadein_left;
uint64_t g_turbo_audio_sink_frames;
uint64_t g_legacy_underruns;
int g_audio_host_rate;

namespace {

// 40 ms at 44,100 Hz.
constexpr int kFadeInFrames = 1764;
// The most frames one pump moves, about 46 ms at 44,100 Hz.
constexpr uint32_t kPumpFrames = 2048;
constexpr uint32_t kLegacyQueueLimit = 35280;  // 200 ms of 44,100 Hz stereo 16-bit

SDL_AudioDeviceID s_dev;
bool s_subsystem;
RabState s_drc;
// s_drc may be used only while this is true; until then the callback plays silence.
bool s_drc_ready;
// Underrun frames already traced; only growth beyond this is reported.
uint64_t s_underrun_base;
// Set once the legacy queue has been fed, so that its being empty before the first push is not
// counted as an underrun.
bool had_audio;
int16_t sdl_audio_buf[kPumpFrames * 2];

std::string s_device_name;

}  // namespace

void psx_sdl_audio_set_device_name(const char* name) { s_device_name = name ? name : ""; }

// Opens one device at a time: returns 0 if one is already open. A named device that fails falls
// back to the default one. Only the rate may differ from the request; SDL converts the format and
// channels itself.
uint32_t psx_sdl_audio_open(const PsxAudioSpec* desired, PsxAudioSpec* obtained) {
  if (!desired || s_dev) return 0;
  SDL_AudioSpec want{}, have{};
  want.freq = desired->rate;
  want.format = (SDL_AudioFormat)desired->format;
  want.channels = desired->channels;
  want.samples = desired->samples;
  want.callback = desired->callback;
  want.userdata = desired->userdata;
  SDL_AudioDeviceID dev = 0;
  if (!s_device_name.empty()) {
    dev = SDL_OpenAudioDevice(s_device_name.c_str(), 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (dev == 0)
      std::fprintf(stderr, "kelvane runtime: audio device \"%s\" cannot be opened (%s); using the default\n",
                   s_device_name.c_str(), SDL_GetError());
  }
  if (dev == 0) dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (dev == 0) return 0;  // SDL_GetError() says why
  s_dev = dev;
  if (obtained) {
    *obtained = PsxAudioSpec{};
    obtained->rate = have.freq;
    obtained->format = have.format;
    obtained->channels = have.channels;
    obtained->samples = desired->samples;
  }
  return dev;
}

// SDL opens devices paused, so nothing plays before this call.
int psx_sdl_audio_resume(uint32_t) {
  if (!s_dev) return -1;
  SDL_PauseAudioDevice(s_dev, 0);
  return 0;
}

void psx_sdl_audio_set_paused(uint32_t, int paused) {
  if (s_dev) SDL_PauseAudioDevice(s_dev, paused ? 1 : 0);
}

void psx_sdl_audio_close(uint32_t) {
  if (!s_dev) return;
  SDL_CloseAudioDevice(s_dev);
  s_dev = 0;
}

// Empties SDL's own queue, which only the legacy mode fills; the resampling buffer is not touched.
void psx_sdl_audio_clear(uint32_t) {
  if (s_dev) SDL_ClearQueuedAudio(s_dev);
}

uint32_t psx_sdl_audio_queued_size(uint32_t) { return s_dev ? SDL_GetQueuedAudioSize(s_dev) : 0; }

// SDL copies the data, so the caller may reuse its buffer at once.
int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
  if (!s_dev || !data) return -1;
  return SDL_QueueAudio(s_dev, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
  if (s_dev) SDL_LockAudioDevice(s_dev);
}

void psx_sdl_audio_unlock(uint32_t) {
  if (s_dev) SDL_UnlockAudioDevice(s_dev);
}

// Reads the environment once and keeps the answer, so the mode cannot change during a run. Only
// the first character counts: "1" turns it on, while unset, empty or "0" leaves it off.
bool audio_legacy_mode() {
  static int legacy = -1;
  if (legacy < 0) {
    const char* v = getenv("KELVANE_AUDIO_LEGACY");
    legacy = v && v[0] != '\0' && v[0] != '0';
  }
  return legacy;
}

bool spu_output_suppressed() {
  return psx_match_resimulating() || psx_match_selfcheck_resim() || g_psx_audio_host.gate == 1;
}

void sdl_drc_callback(void*, uint8_t* buffer, int bytes) {
  if (!buffer || bytes <= 0) return;
  if (!s_drc_ready) {
    SDL_memset(buffer, 0, (size_t)bytes);
    return;
  }
  // Two channels of two bytes each: 4096 bytes are 1024 frames.
  int frames = bytes / 4;
  rab_pull(&s_drc, (int16_t*)buffer, frames);
  audio_trace_pcm(2, (const int16_t*)buffer, frames);
}

// Applies fade-in and volume in place. The ramp carries over between calls: with 1764 frames left
// and n = 735, the gain runs from 0 to 734/1764 (about 0.42), and the next call continues from
// 735/1764.
void sdl_audio_shape(int16_t* frames, uint32_t n) {
  if (sdl_audio_fadein_left > 0) {
    const int left = sdl_audio_fadein_left;
    const int m = (int)n < left ? (int)n : left;
    for (int j = 0; j < m; j++) {
      double gain = 1.0 - (double)(left - j) / kFadeInFrames;
      frames[j * 2] = (int16_t)(frames[j * 2] * gain);
      frames[j * 2 + 1] = (int16_t)(frames[j * 2 + 1] * gain);
    }
    sdl_audio_fadein_left = left - m;
  }
  int vol = g_psx_audio_host.volume;
  if (vol < 100) {
    if (vol < 0) vol = 0;
    for (uint32_t i = 0; i < n * 2; i++) frames[i] = (int16_t)(frames[i] * vol / 100);
  }
}

// Moves one batch from the SPU to the device, or discards it when sink is true. Device state is
// read first, so the traced depth is the level before this push: bytes in legacy mode,
// milliseconds otherwise.
void sdl_audio_pump(bool sink) {
  const bool legacy = audio_legacy_mode();
  uint32_t queued = 0, depth = 0;
  bool skip = false;
  if (!sink && sdl_audio_device) {
    if (legacy) {
      queued = psx_sdl_audio_queued_size(sdl_audio_device);
      depth = queued;
      if (queued == 0 && had_audio) {
        g_legacy_underruns++;
        audio_trace_event(4, 0, 0);
      }
      // Over the limit the batch is still popped below but not queued, which keeps the delay from
      // growing.
      if (queued > kLegacyQueueLimit) {
        audio_trace_event(3, queued, 0);
        skip = true;
      }
    } else if (s_drc_ready) {
      psx_sdl_audio_lock(sdl_audio_device);
      uint64_t underruns = s_drc.underrun_frames;
      depth = (uint32_t)s_drc.fill_ms;
      psx_sdl_audio_unlock(sdl_audio_device);
      if (g_audio_unmute_resync) {
        s_underrun_base = underruns;
        g_audio_unmute_resync = 0;
      } else if (underruns > s_underrun_base) {
        audio_trace_event(4, (uint32_t)(underruns - s_underrun_base), 1);
        s_underrun_base = underruns;
      }
    }
  }

  spu_catch_up();
  // A resync plays nothing in this pass. Legacy mode also drops what SDL has queued; otherwise the
  // underrun baseline is renewed on the next pass.
  if (g_audio_cycle_resync) {
    spu_output_flush();
    g_audio_cycle_resync = 0;
    if (legacy && sdl_audio_device)
      psx_sdl_audio_clear(sdl_audio_device);
    else
      g_audio_unmute_resync = 1;
    return;
  }

  uint32_t avail = spu_output_available();
  // With 3000 frames waiting, 952 are dropped and 2048 popped. A sink pass counts both parts, so
  // its total rises by the full 3000.
  if (avail > kPumpFrames) {
    spu_output_drop(avail - kPumpFrames);
    if (sink) g_turbo_audio_sink_frames += avail - kPumpFrames;
  }
  audio_trace_event(2, avail < kPumpFrames ? avail : kPumpFrames, depth);
  uint32_t n = spu_output_pop(sdl_audio_buf, kPumpFrames);

  if (sink) {
    g_turbo_audio_sink_frames += n;
    audio_trace_event(10, n, 0);
    return;
  }
  // The frames have left the SPU by now, so without a usable device they are simply lost rather
  // than piling up.
  if (!sdl_audio_device || (!legacy && !s_drc_ready) || (legacy && skip) || n == 0) return;

  sdl_audio_shape(sdl_audio_buf, n);

  if (!legacy) {
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, sdl_audio_buf, (int)n);
    psx_sdl_audio_unlock(sdl_audio_device);
  } else {
    // Legacy mode has no callback, so tap 2 is fed here; otherwise sdl_drc_callback feeds it with
    // the resampled output.
    audio_trace_pcm(2, sdl_audio_buf, (int)n);
    psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, n * 4);
    had_audio = true;
  }
}

void sdl_audio_pump_midframe() {
  if (g_psx_audio_host.gate == 1) return;
  sdl_audio_pump(g_psx_audio_host.gate == 2);
}

// Any out pointer may be null. Returns 1 when output is active. Legacy mode has no target,
// overflow or correction, so those read 0.
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow,
                        double* correction, int* legacy, int* host_rate) {
  const bool is_legacy = audio_legacy_mode();
  double fill = 0, target = 0, corr = 0;
  uint64_t under = 0, over = 0;
  int active;
  if (!is_legacy && s_drc_ready) {
    // One lock spans all the reads, so the figures belong to the same moment.
    psx_sdl_audio_lock(sdl_audio_device);
    RabStats st;
    rab_get_stats(&s_drc, &st);
    st.fill_ms = rab_fill_ms(&s_drc);
    target = s_drc.cfg.target_ms;
    psx_sdl_audio_unlock(sdl_audio_device);
    fill = st.fill_ms;
    under = st.underrun_frames;
    over = st.overflow_frames;
    corr = st.correction;
    active = 1;
  } else {
    // 44,100 frames of 4 bytes are 176,400 bytes a second: 17,640 queued bytes give 100 ms.
    fill = sdl_audio_device ? psx_sdl_audio_queued_size(sdl_audio_device) / 176400.0 * 1000.0 : 0;
    under = g_legacy_underruns;
    active = sdl_audio_device != 0;
  }
  if (fill_ms) *fill_ms = fill;
  if (target_ms) *target_ms = target;
  if (underruns) *underruns = under;
  if (overflow) *overflow = over;
  if (correction) *correction = corr;
  if (legacy) *legacy = is_legacy;
  if (host_rate) *host_rate = g_audio_host_rate;
  return active;
}

// Zero or negative arguments select 44,100 Hz and 180 ms. If the audio subsystem fails, a later
// call tries again; if only the device fails, later calls return 0 until psx_audio_stop.
int psx_audio_start(int rate, double latency_ms) {
  if (s_subsystem) return sdl_audio_device != 0;  // already started
  if (rate <= 0) rate = 44100;
  if (latency_ms <= 0) latency_ms = 180;
  const bool legacy = audio_legacy_mode();
  audio_trace_init();
  // The sound libraries SDL tries print their own errors when there is no
  // device; the one line below says what matters.
  plat_audio_quiet_library_messages();
  s_subsystem = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!s_subsystem) fprintf(stderr, "kelvane: no sound device (%s); running without sound\n", SDL_GetError());
  if (s_subsystem) {
    PsxAudioSpec want{}, have{};
    want.rate = rate;
    want.format = PSX_AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    // A null callback puts SDL in queue mode, which psx_sdl_audio_queue needs.
    want.callback = legacy ? nullptr : sdl_drc_callback;
    sdl_audio_device = psx_sdl_audio_open(&want, &have);
    if (sdl_audio_device) {
      g_audio_host_rate = have.rate;
      audio_trace_set_tap_rate(2, (uint32_t)have.rate);
      if (!legacy) {
        RabConfig cfg;
        rab_config_defaults(&cfg);
        cfg.input_rate = 44100;
        // The device may have been granted another rate than requested, so the resampler must aim
        // at the actual one.
        cfg.output_rate = have.rate;
        cfg.target_ms = latency_ms;
        psx_sdl_audio_lock(sdl_audio_device);
        int rc = rab_init(&s_drc, &cfg);
        s_drc_ready = rc == RAB_OK;
        psx_sdl_audio_unlock(sdl_audio_device);
        if (rc != RAB_OK) fprintf(stderr, "kelvane: audio: resampling buffer not ready (code %d)\n", rc);
      }
      psx_sdl_audio_resume(sdl_audio_device);
    } else {
      fprintf(stderr, "kelvane: no sound device (%s); running without sound\n", SDL_GetError());
    }
  }
  // The hooks are installed even without a device, so the SPU output keeps being drained.
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  spu_set_output_gate(spu_output_suppressed);
  sdl_audio_pump_midframe();
  return sdl_audio_device != 0;
}

// The order matters: the hook goes first so no pump runs mid-teardown, and the device is closed
// before rab_free because the callback reads s_drc until then.
void psx_audio_stop() {
  psx_set_midframe_audio_pump(nullptr);
  if (sdl_audio_device) {
    psx_sdl_audio_clear(sdl_audio_device);
    psx_sdl_audio_close(sdl_audio_device);
    sdl_audio_device = 0;
  }
  if (s_drc_ready) {
    s_drc_ready = false;
    rab_free(&s_drc);
  }
  had_audio = false;
  s_underrun_base = 0;
  if (s_subsystem) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    s_subsystem = false;
  }
}
