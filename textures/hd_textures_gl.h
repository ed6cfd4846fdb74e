// What the texture-replacement session calls in the OpenGL renderer: its
// replacement-texture mode, its cache of replacement textures and the stop
// of its render thread before the session changes. Programs without the
// renderer get the weak stand-ins of hd_textures_gl_standin.cpp (no
// renderer: nothing cached, nothing to stop).
#pragma once
#include <cstdint>

void gl_renderer_set_hd_texture_mode(int on);
void gl_renderer_clear_hd_texture_cache();
int gl_renderer_hd_texture_cached(uint64_t key_a, uint64_t key_b, int* out_w, int* out_h);
void gl_renderer_render_thread_sync(const char* reason);
