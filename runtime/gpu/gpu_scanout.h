// The displayed picture for presentation, screenshots and tests: the
// current display area (GpuDisplayInfo) read through the renderer (15-bit)
// or the 24-bit staging, or, while native-wide rendering widens the frame,
// the displayed framebuffer's wide surface (ws_nw_present_width x the
// display height), as 0xAARRGGBB pixels or as a PNG file; the colour form
// goes through the screen colour model as the player sees it.
#pragma once
#include <cstddef>
#include <cstdint>

// Fills out with the displayed picture, rows packed; hires asks for the
// internal resolution. Returns the pixel count, 0 when nothing is displayed
// or capacity is short (width and height are still set when given).
int gpu_scanout_display_argb(uint32_t* out, int capacity_pixels, int* width, int* height, int hires);

// The displayed picture as the player sees it: through the screen colour
// model (display colour conversion), black while the display is off, a 24-bit
// display staged with trailing_margin black columns at its right edge.
// Same sizes and result as gpu_scanout_display_argb.
int gpu_scanout_display_colour(uint32_t* out, int capacity_pixels, int* width, int* height, int hires,
                               uint32_t trailing_margin);

// The picture gpu_scanout_display_colour gives at 1x, at half its size
// each way (RGB565, each pixel its 2 x 2 block's average: a thumbnail), cols
// x rows pixels into out, straight from VRAM: 1 when the displayed picture
// is a 15-bit display exactly twice that size, drawn at scale 1 with plain
// colours, not native-wide and not off; 0, with nothing written, otherwise.
// With keep, rows whose pixels did not change since the last call keep
// their reduced pixels (gpu_display_half_565_kept).
struct GpuHalfKeep;
int gpu_scanout_half_565(uint16_t* out, int cols, int rows, GpuHalfKeep* keep = nullptr);

// Writes the displayed picture (as the player sees it) to a PNG file (replaced atomically). 0 on
// success; negative with the reason in err.
int gpu_scanout_write_png(const char* path, int hires, char* err, size_t err_len);

// Writes 0xAARRGGBB pixels (pitch in bytes) as an RGBA PNG file.
int gpu_png_write_argb(const char* path, const uint32_t* argb, int width, int height, int pitch_bytes,
                       char* err, size_t err_len);
