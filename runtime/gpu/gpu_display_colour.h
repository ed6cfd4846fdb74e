// Display colour conversion: displayed VRAM pixels to host RGB for the
// presenter, screenshots, thumbnails, rewind captures and the debug server.
// 15-bit pixels go through the screen colour table chosen by the host (or
// PSX_SCREEN); 24-bit (movie) pixels are read as bytes and never mapped.
// The 24-bit staging fills a whole output frame, black outside the picture
// and beyond the part of the movie frame uploaded so far. Guest thread and
// debug handlers; the table cache has no lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/gpu/gpu.h"

void gpu_set_screen_kind(int kind);
// The screen model in use (0 raw, 1 crt, 2 composite, 3 trinitron): the
// host's choice unless PSX_SCREEN names another. Renderers that map colours
// themselves build their own table of it.
int gpu_screen_kind();
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b);
void gpu_display_pixel_rgb_in(const uint16_t* vram_copy, const GpuDisplayInfo* info, int x, int y,
                              uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y);
// The display's 24-bit colour bit (GP1 08h), kept apart from the registers
// where it changes (reset, GP1 08h, a loaded state): renderers ask before
// every call they record, so the answer is a load, not a call. The render
// thread's presentation reads it too while the guest thread loads a state:
// relaxed atomics (plain moves on x86) keep that exchange defined.
extern int g_gpu_display_depth24;
inline int gpu_display_is_depth24() { return __atomic_load_n(&g_gpu_display_depth24, __ATOMIC_RELAXED); }
inline void gpu_display_set_depth24(int on) { __atomic_store_n(&g_gpu_display_depth24, on, __ATOMIC_RELAXED); }
// One displayed row (y from the top of the displayed area) as 0xAARRGGBB,
// width pixels: the accessor above along the row, the table looked up once.
void gpu_display_row_argb(const GpuDisplayInfo* info, int y, uint32_t* out, int width);
// Pixels a renderer scanned out with the plain 5-to-8-bit expansion, mapped
// in place through the screen colour model (for pictures at internal scale).
void gpu_display_map_argb(uint32_t* pixels, size_t n);
// The displayed area at half its size each way straight from VRAM: rows x
// cols RGB565 pixels, each the average of its 2 x 2 block of the colours
// gpu_display_row_argb gives (their low bits dropped as RGB565 drops them),
// the same pixels a box average of those rows makes. 1 when done; 0, with
// nothing written, for a 24-bit display or one shown through a screen
// colour model.
int gpu_display_half_565(const GpuDisplayInfo* info, uint16_t* out, int rows, int cols);
// The same for a caller that reduces the display again and again into one
// out: keep holds the VRAM rows out was made from, and a row pair that
// still holds those pixels keeps its reduced row (a still picture costs a
// compare, not a reduction). out must hold the last result made with keep.
// A caller that knows where VRAM may have changed since the keep's last
// call sets `changed` for the next call (rows[r] bit b: columns 64b ..
// 64b + 63 of row r; null: anywhere): a row pair none of whose columns'
// bands is set keeps its row without the compare.
struct GpuHalfKeep {
  bool valid = false;
  uint32_t x = 0, y = 0;
  int rows = 0, cols = 0;
  const uint16_t* changed = nullptr;
  uint16_t src[1024 * 512];  // each thumbnail row's two source rows, packed
};
int gpu_display_half_565_kept(const GpuDisplayInfo* info, uint16_t* out, int rows, int cols, GpuHalfKeep* keep);

// Fills out (width pixels per row, the info's frame height rows); returns
// the picture rows staged, 0 when nothing was.
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, uint32_t width,
                              uint32_t trailing_margin);
void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t row, uint32_t* out, uint32_t width);
int gpu_depth24_present_hold_tick();
void gpu_depth24_on_savestate_loaded();
void gpu_depth24_upload_span_reset();
uint32_t gpu_depth24_rgb_limit(uint32_t x, uint32_t n);
