// A stand-in guest machine for the diagnostics tests: 2 MiB of guest RAM, a
// scratchpad, a cycle counter the test sets, and counters of the calls that
// marking the game started makes.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_state.h"
#include "runtime/gpu/gpu.h"

struct FakeCore {
  uint64_t cycles;
  int baseline_clears, scratch_clears, cdrom_notices, boot_captures, mod_dispatches, text_dispatches;
  int image_registered;
  uint32_t native_ok_addr;  // the one address psx_game_text_native_ok accepts
  uint32_t overlay_inprogress;
  int interp_active;
  int exec_phase, in_exception;
  GpuDisplayInfo display;  // what gpu_get_display_info reports
  uint16_t* vram;          // gpu_get_vram (null: none)
  // gpu_vram_bands_take: answers bands_known, handing over bands and
  // clearing them (the test marks what it writes).
  int bands_known;
  uint16_t bands[512];
  const uint16_t* renderer_vram;  // gl_renderer_fbo_peek_deferred's picture (null: no renderer)
  int pad_buttons;         // sio_get_pad_buttons
};
extern FakeCore g_fake;
extern uint8_t g_fake_scratch[1024];

// Clears the fake machine (RAM, scratchpad, counters).
void fake_core_reset();
void fake_ram_write32(uint32_t addr, uint32_t value);
uint32_t fake_read_word(uint32_t addr);
// A CPU record whose read_word reads the fake RAM.
CPUState fake_cpu(uint32_t sp = 0x801FFF00, uint32_t ra = 0x80010000);
