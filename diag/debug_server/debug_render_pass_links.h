// What the render-pass commands read and steer: the pass statistics of the
// rendering enhancements and the OpenGL renderer's pass counters, switches
// and dump, and the interpreter's last span failure. Programs linked
// without them get the weak stand-ins of render_pass_standin.cpp.
#pragma once
#include <cstdint>

#include "render/enhance/render_pass.h"
#include "runtime/core/dirty_ram_interp.h"

int gl_renderer_pass_queued();
int gl_renderer_pass_force_refuse(int flag);
int gl_renderer_pass_dump_arm(const char* dir, int n);
void gl_renderer_pass_queued_counts(uint64_t* shed, uint64_t* refused, uint64_t* leaks);
void gl_renderer_pass_diag(uint64_t* promotions, uint64_t* presents, uint64_t* blends, uint64_t* expired,
                           uint64_t* unmatched, uint64_t* late, uint64_t* early, double* cost_us, uint32_t* images,
                           uint64_t* rewarms);
uint64_t gl_renderer_pass_journaled();
uint64_t gl_renderer_pass_backups_reused();
uint64_t gl_renderer_pass_image_textures(uint64_t* bytes_out);
void gl_renderer_pass_plan_diag(RenderPassPlanDiag* out);
void gl_renderer_pass_async_stats(RenderPassAsyncCounters* out);
