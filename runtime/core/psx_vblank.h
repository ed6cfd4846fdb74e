// The vblank counter: guest time, not the GPU, decides the vblank. The device
// service adds the CPU cycles that elapsed; every g_psx_vblank_cycles of them
// (564480 NTSC, 0xA5600 PAL) interrupt line 0 is raised and the GPU's vblank
// work runs, which calls the host frame. A remainder carries into the next
// frame. Also the SPU sample events (every 768 cycles, one 44.1 kHz sample)
// that let host audio be pumped mid-frame, and the distance to the next
// enabled device interrupt. Units: guest CPU cycles. Main thread only.
#pragma once
#include <cstdint>

extern uint32_t g_psx_vblank_cycles;  // CPU cycles per frame, set by the video timing
extern int g_psx_spu_sample_events;   // -1 until first use, then 0/1 (PSX_SPU_SAMPLE_EVENTS)
extern uint32_t g_psx_video_timing_gen; // bumped by every change of the video timing

enum : uint32_t { PSX_SPU_SAMPLE_PERIOD = 768, PSX_VBLANK_CYCLES_NTSC = 564480, PSX_VBLANK_CYCLES_PAL = 0xA5600 };

// Device service entry points.
void interrupts_advance_cycles(uint32_t cycles);
void interrupts_service_scheduled_events();
uint32_t interrupts_cycles_to_vblank();
uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();

uint32_t interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(uint32_t cycles);
// Cycles to the next interrupt of a line enabled in I_MASK; 0xFFFFFFFF none.
uint32_t cycles_to_next_event();
void psx_set_midframe_audio_pump(void (*pump)());
// Video timing: NTSC (0) or PAL (non-zero); sets g_psx_vblank_cycles,
// g_psx_hblank_cycles and g_psx_lines_per_frame (which start NTSC) and bumps
// the generation; 1 when the standard changed, 0 (nothing touched) when it
// already was the requested one. The host re-derives its frame period when
// the generation moves (it wraps).
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal();
uint32_t psx_video_timing_generation();

// Shared with the interrupt check: note controller-port progress, and raise
// the vblanks that are due (never while a guest exception handler runs).
void interrupts_note_sio_progress();
void interrupts_raise_due_vblanks();
uint64_t interrupts_last_sio_progress_cycle();
void interrupts_set_last_sio_progress_cycle(uint64_t cycle);
// Start-up and state-load reset: counter (start-up only) and the port
// progress remembered as of now.
void interrupts_vblank_reset(int clear_counter);
