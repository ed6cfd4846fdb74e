// Stereo pairs on the OpenGL renderer: two eye images captured from render
// transactions of kind 1, published as a pair for the presenter (side by
// side, or a headset's eyes), dumped as PNG files and read back as RGBA for
// plugins; and the OpenXR hand-over (eye and native copies into swapchain
// images, overlay panels, the desktop mirror).
#pragma once
#include <cstddef>
#include <cstdint>

// 0 available; 1 not capable (no context, no rasteriser or internal
// surface, 24-bit display off the render thread); 2 refused (dual raster,
// HD-texture authority, window tiles, native-wide surfaces, forced).
uint32_t gl_renderer_stereo_unavailable();
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse);
// Captures the eye into the staging pair when ok; 1 also when not ok
// (nothing to capture); the pass rectangle is restored in every case.
int gl_renderer_stereo_end(int eye, int ok);
void gl_renderer_stereo_stage_reset();
// Copies the internal surface's rectangle (native pixels) into the staging
// pair's eye at internal scale; 0 over the 16,777,216-pixel cap or on a GL error.
int stereo_stage_capture(int eye, int x, int y, int w, int h);
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
// Both staged eyes scaled to w x h, left then right (w x 2h RGBA rows, VRAM
// order); 0 unless both are staged and the size is in range.
int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* pixels);
void gl_renderer_stereo_reset();
int gl_renderer_stereo_set_presentation(int mode);

struct GlStereoDiag {
  uint32_t valid;
  uint64_t pair_id, guest_cycle;
  uint32_t width, height, staged_mask, mode;
  uint64_t presents;
};
void gl_renderer_stereo_diag(GlStereoDiag* out);

struct GlStereoCapture {
  uint64_t pair_id, guest_cycle;
  uint32_t width, height;
  int32_t views[2][3];
};
// Arms PNG dumps of the next n pairs (at most 100) into dir; an empty dir or
// n <= 0 disarms. Arming clears the capture records. 0 when disarmed or
// refused (a folder over 399 characters is refused, never cut).
int gl_renderer_stereo_dump_arm(const char* dir, int n);
int gl_renderer_stereo_capture_records(GlStereoCapture* out, int max);

// The published pair's identity (0 when none).
uint64_t stereo_current_pair_id();
uint64_t stereo_current_pair_cycle();

// ---- OpenXR presentation ----
// The plugin's OpenXR calls: each takes the GL context back from a running
// render thread; most refuse during a render pass.
int psx_mod_openxr_enable(int on);
uint64_t psx_mod_openxr_recenter();
int psx_mod_openxr_quad();
struct PsxOpenxrSurface;
struct PsxOpenxrEyeView;
struct PsxOpenxrInput;
struct PsxOpenxrHands;
int psx_mod_openxr_surface(const PsxOpenxrSurface* s);
int psx_mod_openxr_begin(uint32_t w, uint32_t h);
int psx_mod_openxr_view(int eye, PsxOpenxrEyeView* out);
int psx_mod_openxr_input(PsxOpenxrInput* out);
int psx_mod_openxr_hands(PsxOpenxrHands* out);
int psx_mod_openxr_end(int submit);
// Desktop mirror (PSX_VR_DESKTOP_MIRROR, read once): 0 off, 1 left eye, 2 both
// side by side, 3 right eye; the result is non-zero only while a session runs.
int xr_mirror_active();
int xr_mirror_mode_parse(const char* text);
void xr_mirror_reset();
int openxr_surface_draw(int eye);
int openxr_copy_eye(int eye, unsigned texture, int width, int height);
int openxr_copy_native(int eye_unused, unsigned texture, int width, int height);
int openxr_color_draw(unsigned source, int width, int height, int flip, float gamma, int linear);
void openxr_gl_free();
// The published pair's eye framebuffer and size, and its texture (0 when none).
int stereo_eye_target(int eye, unsigned* fbo, int* width, int* height);
unsigned stereo_eye_texture(int eye);
// What the copies did, for tests: panels drawn, blits and shader copies.
extern uint64_t g_xr_panels_drawn, g_xr_copy_blits, g_xr_copy_shader;
