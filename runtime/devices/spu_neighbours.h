// What the sound processor and the host audio output call in their
// neighbours: the guest clock and interrupt line (guest machine core), the
// shadow mix and audio trace, the host frame's gate and volume, and the
// netplay status queries. Until those modules land, spu_standins.cpp gives
// weak stand-ins with the same signatures; the real definitions replace them
// at link time.
#pragma once
#include <cstdint>

// Guest machine core.
uint64_t psx_get_cycle_count();
void psx_irq_raise(int line, int source);
void psx_set_midframe_audio_pump(void (*pump)());

// Shadow mix and audio trace.
bool spu_shadow_enabled();
void spu_shadow_reset();
void spu_shadow_process(int16_t* frames, int count);
void audio_trace_init();
void audio_trace_set_tap_rate(int tap, uint32_t rate);
void audio_trace_pcm(int tap, const int16_t* frames, int count);
void audio_trace_event(int kind, uint32_t a, uint32_t b);

// Host frame loop.
extern uint64_t s_frame_count;
extern int s_audio_gate;  // 0 open, 1 muted, 2 fast-forward sink
int host_volume_get();    // percent, 0..100

// Netplay session and rollback self-check.
int psx_netplay_is_resimulating();
int psx_selfcheck_resim_active();
