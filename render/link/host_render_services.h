// What the host offers the renderer: the window and its GL attributes, the
// start-up switches the renderer reads (environment overrides, whether the
// OpenGL context came up), the host frame's period and fast-forward flag, the
// HUD and overlay draw hooks the final composition calls, the present-shot
// request the host frame stages and the presenter takes, the on-screen
// display images and the video telemetry counters. It sits below the
// renderer (docs/layout.md): the renderer, the launcher, mods and plugins
// read it, and the host fills it. Main thread unless noted.
#pragma once
#include <cstdint>
#include <string>

struct SDL_Window;

// ---- start-up ---------------------------------------------------------------
// Set once the OpenGL renderer's context was created at start-up.
extern bool g_gl_active;
// Environment overrides of the video settings: PSX_INTERNAL_RESOLUTION (0
// unset), PSX_DYNRES (1 on, 0 off, -1 unset), PSX_DYNRES_MIN (0 unset). They
// keep these values until the quality presets parse the variables.
extern int g_video_internal_res_env;
extern int g_video_dynres_env;
extern int g_video_dynres_min_env;
// The run's video settings, copied from the layered runtime configuration at
// start-up (quality_apply_video_globals) and read by the renderer set-up and
// the live video settings.
extern int g_video_scale;           // integer internal scale 1..32
extern int g_video_internal_res;    // lines; 1 native, -1 match the display, 0 none
extern int g_video_dynres;
extern int g_video_dynres_min;      // lines; -1 match the display
extern int g_video_dynres_start_min;
extern int g_video_aa;
extern int g_video_post_aa;
extern float g_video_bloom;
extern int g_video_ss_milli;        // supersample factor in thousandths, 1000..4000
extern int g_video_texfilter;
extern int g_video_fmv_filter;
extern int g_video_geometry_correction;
extern int g_video_perspective_texturing;
extern double g_video_pgxp_tolerance;
extern int g_video_pgxp_position_fallback;
extern int g_video_pgxp_preserve_projection;
extern int g_video_pgxp_depth_buffer;
extern int g_video_pgxp_color_correction;
extern float g_video_pgxp_depth_threshold;
extern int g_video_pgxp_seam;
extern int g_video_dithering;
extern int g_video_fmv_chroma;
extern int g_video_texture_lod;
extern int g_video_aniso;
extern int g_render_thread;
extern int g_present_thread;
extern int g_present_thread_slots;
extern int g_frame_generation;
extern int g_frame_generation_method;
extern int g_frame_interpolation;
extern int g_frame_interpolation_fps;
extern int g_video_ref_lines;            // the guest's reference lines; 240 when not positive
extern int g_video_match_max_lines;      // cap on the display's lines when matching it; 0 none
extern int g_video_ss_disable_at_lines;  // displays with this many lines get no supersampling; 0 never
extern int g_video_renderer;             // 0 software, 1 OpenGL, 2 Vulkan
// The game window (null in headless runs and before it opens).
extern SDL_Window* sdl_window;
// Asks SDL for an OpenGL 3.3 core-profile, double-buffered context with an
// 8-bit stencil; call before the window is created.
void configure_core_gl_context_attributes();
// The smallest a window the player sees may be dragged to: 640 x 480, where
// the menus' text is still read at a glance (the settings' window_width
// starts there too), or the display's usable area when that is smaller.
// Nothing on a driver without a screen.
void psx_window_set_minimum_size(SDL_Window* window);

// ---- host frame ---------------------------------------------------------------
// The host frame's period in milliseconds (the guest's vblank period).
extern double g_frame_period_ms;
// Non-zero while fast forward is on.
extern int s_presentation_fast_forward;
// Non-zero when vsync pacing owns the presentation cadence, so every vblank
// is presented even when the picture is unchanged.
int psx_present_vsync_owns_cadence();

// HUD and overlay hooks. Each callback draws with GL into the current
// framebuffer; registering (or unregistering with null, null) publishes the
// callback and its user pointer together and waits until a draw of that
// hook running on another thread has finished, unless called from inside a
// draw. Any thread.
typedef void (*PsxHudDrawFn)(int width, int height, void* user);
int psx_host_set_hud_draw_cb(PsxHudDrawFn cb, void* user);
void psx_host_hud_draw(int width, int height);
void psx_host_set_overlay_draw_cb(PsxHudDrawFn cb, void* user);
void psx_host_overlay_draw(int width, int height);

// ---- present shots -------------------------------------------------------------
// The host frame stages a capture of the next presented picture
// (present_shot_request: 1, or 0 for an empty path or while one is staged);
// the presenter takes the staged path (present_shot_take: 1 and the path cut
// to size - 1 characters, 0 when none is staged, path is null or size is not
// positive) and reports the outcome (present_shot_done). Any thread.
int present_shot_request(const char* path);
// The same for a player's screenshot: written compressed and as a new file,
// never over one of that name.
int present_shot_request_new(const char* path);
// 1 while the shot taken is such a screenshot.
int present_shot_taken_new();
// The same for a picture of the whole window as it is presented, the
// on-screen display and the in-game menu over the picture (the OpenGL
// composition's shots are that already; the software presentation reads
// its window back for it, present_shot_take_window: 1 with the path only
// while such a shot is staged).
int present_shot_request_window(const char* path);
int present_shot_take_window(char* path, int size);

int present_shot_take(char* path, int size);
// 1 while a shot is staged and not yet taken.
int present_shot_staged();
void present_shot_done(int ok);
uint64_t present_shot_seq();       // completed shots
int present_shot_last_ok();        // outcome of the last one
std::string present_shot_last_path();

// ---- on-screen display -----------------------------------------------------------
// The host's on-screen display, as the compositions ask for it: whether an
// unchanged frame must still be presented (something shows, or was shown
// and must be cleared), the message and status image, the volume
// indicator, the host's own menu (the save-state or disc menu) and the note
// that the display was presented. Images are 32-bit BGRA, top row first,
// valid until the next call on that thread. The host hands its functions
// over once at start-up (host_osd_set_source); until then, and for a slot
// left null, nothing shows and nothing needs presenting.
struct HostOsdSource {
  int (*needs_present)();
  int (*present_done)();
  int (*image)(const uint32_t** pixels, int* width, int* height);
  int (*volume_image)(const uint32_t** pixels, int* width, int* height);
  int (*menu_image)(const uint32_t** pixels, int* width, int* height);
};
void host_osd_set_source(const HostOsdSource* source);
int host_osd_needs_present();
int host_osd_image(const uint32_t** pixels, int* width, int* height);
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
int host_osd_present_done();

// ---- video telemetry --------------------------------------------------------------
// The last composition (kind 2: a VRAM picture) and the swap counts.
struct PsxVideoTelemetry {
  int kind, scale, source_w, source_h, window_w, window_h, view_w, view_h;
  uint64_t compositions;
  uint64_t swaps_ok, swaps_failed;
  int last_swap_failed;
};
void psx_video_telemetry_compose(int kind, int scale, int source_w, int source_h, int window_w, int window_h,
                                 int view_w, int view_h);
void psx_video_telemetry_present(int ok);
void psx_video_telemetry_get(PsxVideoTelemetry* out);
