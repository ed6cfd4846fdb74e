// The run's video settings (host_render_services.h), at the runtime
// configuration's defaults until start-up copies the layered values in.
#include "render/link/host_render_services.h"

// Holds the video, threading and frame pacing settings as plain global variables, with no lock or
// range check of their own. The initialisers are constants, so the defaults are in place before
// any constructor or start-up code can read them.
int g_video_scale = 1;
int g_video_internal_res = 0;
int g_video_dynres = 0;
int g_video_dynres_min = 720;
int g_video_dynres_start_min = 0;
int g_video_aa = 1;
int g_video_post_aa = 0;
float g_video_bloom = 0.0f;
// In thousandths, so that an integer can hold fractions: 1000 is a factor of 1.0 and 1500 would be
// 1.5.
int g_video_ss_milli = 1000;
int g_video_texfilter = 0;
int g_video_fmv_filter = 0;
int g_video_geometry_correction = 0;
int g_video_perspective_texturing = 0;
double g_video_pgxp_tolerance = 0.5;
int g_video_pgxp_position_fallback = 1;
int g_video_pgxp_preserve_projection = 0;
int g_video_pgxp_depth_buffer = 0;
int g_video_pgxp_color_correction = 0;
float g_video_pgxp_depth_threshold = 4096.0f;
int g_video_pgxp_seam = 0;
int g_video_dithering = 1;
int g_video_fmv_chroma = 0;
int g_video_texture_lod = 0;
int g_video_aniso = 1;
int g_render_thread = 0;
int g_present_thread = 0;
int g_present_thread_slots = 3;
int g_frame_generation = 0;
int g_frame_generation_method = 0;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
int g_video_ref_lines = 240;
int g_video_match_max_lines = 0;
int g_video_ss_disable_at_lines = 0;
int g_video_renderer = 1;
