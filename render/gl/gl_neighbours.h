// What the OpenGL renderer calls in other subsystems: the software
// rasteriser and display state of the GPU core, the host's render services,
// the mod runtime and the rendering enhancements' other share. Where an
// owner has not landed yet, a weak stand-in named for it answers "off"
// (mod_runtime_standins.cpp).
#pragma once
#include <cstdint>

#include "diag/diag_marks.h"
#include "render/enhance/openxr.h"
#include "render/link/host_render_services.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_sw.h"
#include "state/rewind.h"
#include "textures/hd_textures.h"

// Texture replacement (GpuHdTextureImage is textures/hd_textures.h's).
int gpu_hd_textures_acquire_gl_draw(uint16_t page, int clut_x, int clut_y, const int limits[4], uint32_t window,
                                    int semi, GpuHdTextureImage* image);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
void gpu_hd_textures_note_applied();
void gpu_hd_textures_note_gl_cache(int evicted);
// The VRAM copy tracking reads, keeping what is tracked.

// Rendering enhancements: the OpenXR layer (its runtime binding compiled
// out of this build) and the native floating screen's settings last
// accepted.
extern float s_native_surface_distance, s_native_surface_width;
extern int s_native_surface_units;
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_m);
