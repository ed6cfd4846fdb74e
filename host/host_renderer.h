// The renderer of a run: the start-up stage that decides which one draws
// and brings the OpenGL renderer up on the game window, and the host
// frame's presentation through it. The software presentation (SDL's 2D
// renderer) stays in the host frame; this is the switch's other side.
// OpenGL that cannot start leaves the run on software: the renderer says
// why, and selecting it then falls back with the GPU core's line. Main
// thread.
#pragma once
#include <cstdint>
#include <string>

#include "config/config_types.h"
#include "host/host_cmdline.h"

struct SDL_Window;

// What start-up hands the OpenGL renderer before its context exists.
struct HostRendererSettings {
  int scale = 1;          // internal scale, through the backend's set_scale slot
  int swap_interval = 1;  // 0 immediate, 1 vsync, -1 adaptive
  int scanlines = 0;
  float scanline_strength = 0.5f;
  int fmv_filter = 0;
  int fmv_chroma = 0;
  int smooth_scaling = 1;  // linear filtering of the picture scaled to the window
  // PGXP rendering, texture-window batching and frame generation, after
  // the environment's overrides (PSX_PGXP_DEPTH, PSX_PGXP_COLOR,
  // PSX_PGXP_SEAM, PSX_PGXP_DEPTH_THRESHOLD, PSX_GL_TEXWIN_BATCH,
  // PSX_FRAME_GEN, PSX_FRAME_GEN_METHOD "redraw" or "reprojection").
  int pgxp_depth = 0;
  int pgxp_color = 0;
  int pgxp_seam = 0;
  float pgxp_depth_threshold = 4096.0f;
  int texwin_batching = 0;
  int frame_gen = 0;
  int frame_gen_method = 0;  // 0 redraw, 1 reprojection
  // Draw-state settings, through their setters before the context exists.
  int texture_filter = 0;  // 0 nearest, 1 bilinear, 3 xBR
  int dithering = 1;       // 0 off, 1 native grid, 2 internal grid
  int texture_lod = 0;
  int anisotropy = 1;
  int accurate_blending = 1;
  // Dynamic resolution wanted (PSX_DYNRES over the settings): the context
  // prepares its step resources and ceiling.
  int dynres = 0;
  // Post effects: bloom strength 0..2, anti-aliasing 0 off / 1 fxaa /
  // 2 fxaa_hq, the player's preset file (PSX_POST_SHADER wins over it).
  float bloom = 0.0f;
  int post_aa = 0;
  std::string post_shader;
  // Frame interpolation and its presents per second (0: the display's).
  int interpolation = 0;
  int interpolation_fps = 0;
};
// The scale is the run's video scale (g_video_scale: supersampling, or the
// internal-resolution request resolved by apply_internal_resolution).
HostRendererSettings host_renderer_settings(const KelvaneV4::RuntimeConfig& runtime);
// The software renderer's share of the settings: its texture filter, and
// one line for each OpenGL-only key set off its default ("[video] KEY needs
// the OpenGL renderer; ignored"), once per run. Returns how many lines.
int host_renderer_apply_software(const KelvaneV4::RuntimeConfig& runtime);

// The renderer id (GR_BACKEND_*) a run asks for: --renderer when given,
// else the settings' choice (settings.toml over game.toml). A run without a
// window has only the software renderer; --headless-opengl asks for OpenGL.
int host_renderer_requested(const HostOptions& options, const KelvaneV4::RuntimeConfig& runtime);

// The settings into the OpenGL renderer through its setters; before its
// context they wait for it, on a live one they take effect at once.
void host_renderer_apply_gl_settings(const HostRendererSettings& settings);

// Start-up's OpenGL stage, in this order: the renderer's settings, the GL
// context attributes, a window made with SDL_WINDOW_OPENGL (and the SDL
// window flags given), the context on it. The window when the renderer is
// live (g_gl_active set); null when it could not start (the reason is
// printed and nothing is left open).
SDL_Window* host_renderer_open_gl(const HostRendererSettings& settings, const char* title, int width, int height,
                                  uint32_t window_flags);
// The renderer down before its window goes; the GPU core back on software.
void host_renderer_close_gl();

// The scanline effect, for the debug server: the switch (its strength,
// 0..1, through the pointer); off on the software presentation.
int psx_video_get_scanlines(float* strength);
void psx_video_set_scanlines(int on, float strength);

// The backend id start-up chose; host_machine_init selects it at each boot.
int host_renderer_backend();
void host_renderer_set_backend(int id);

// Per vblank with OpenGL: the display area (24-bit: the 1x copy brought
// current through slot 24, then the movie frame as a CPU picture), black
// while the display is off; `hold` shows the picture presented last (a
// movie's frame held while its geometry settles). While paused: the held
// picture, else the display area presented anew (black while it is off).
void host_renderer_present_gl(bool hold = false);
void host_renderer_present_gl_paused();
// A state was loaded: the GL copy of VRAM is staged again from the 1x copy
// and nothing presented before is reused.
void host_renderer_state_loaded();
// The settings' swap interval changed while the game runs (0 immediate, 1
// vsync, -1 adaptive); fast forward keeps presenting without waiting.
void host_renderer_set_swap_interval(int interval);
// Fast forward presents without waiting for the display's refresh (swap
// interval 0); off again, the settings' interval returns.
void host_renderer_fast_forward(bool on);
// A match's presents stop waiting for the display (off) or wait again as
// the settings ask; true when the OpenGL presentation took the change.
bool host_renderer_match_vsync_off(bool off);

// Whether the host's pacer stands aside this frame: interpolation owns the
// cadence and the last frame's present waited out its source interval on
// this thread (with the present thread the pacer keeps the guest's rate and
// the present thread times the in-between presents). Once per frame.
bool host_renderer_interpolation_paces();

// Frame interpolation for plugins: the presents per second (0 the display's
// refresh, else 60..1000; it switches interpolation on), the blend (0
// linear, 1 change-adaptive, 2 hold) and the source (0 every vblank, 1 the
// guest's frame flips). 1 when accepted, 0 (rate: with a line) otherwise.
int psx_mod_set_frame_interpolation(int rate);
int psx_mod_set_frame_interpolation_blend(int mode);
int psx_mod_set_frame_interpolation_source(int source, int unused);
