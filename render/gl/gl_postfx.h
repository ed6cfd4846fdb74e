// Post effects on the OpenGL renderer: four fixed stages run over the
// presented picture in this order: built-in bloom, the player's own "pfx 1"
// preset, built-in FXAA, built-in high-quality FXAA. These are the settings
// through which the host, plugins and the debug server switch them. Setters
// take the GL state from a running render thread first; plain getters read
// one word. psx_host_set_post_uniform is safe from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diag/render_diag_types.h"

// The player's preset path ("" turns the stage off). PSX_POST_SHADER, when
// set (even to ""), wins over every call for the rest of the run.
void gl_renderer_set_post_shader(const char* path);
int gl_renderer_post_shader_loaded();  // 1 when the player's stage is loaded and not failed
// JSON object members (no braces): "path", "status", "uniforms". Length.
int gl_renderer_post_shader_debug(char* buf, size_t size);

// Bloom strength 0..2 (0 off); a non-empty PSX_BLOOM replaces the argument.
void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom();
// Sets the strength when it lies in 0..2 and the threshold when above 0
// (PSX_BLOOM is not consulted); fills the statistics when stats is given.
void gl_renderer_bloom_debug(float strength, float threshold, PfxBloomStats* stats);

// 0 off, 1 fxaa, 2 fxaa_hq; anything else is 0. Returns 1.
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa();
uint64_t gl_renderer_post_aa_passes();
double gl_renderer_post_aa_gpu_us();  // not measured: 0

// A named value for every pass uniform of that name (names under 32
// characters, at most 16 names for the run). Any thread.
void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w);

// Counters for tests and diagnostics.
struct PfxCounters {
  uint64_t builds, reused, bloom_passes, aa_passes;
  uint64_t copies, down_blits;  // full-size copies and scaled-down blits of the window
  int mask_wanted, depth_wanted;
};
void gl_renderer_postfx_counters(PfxCounters* out);
