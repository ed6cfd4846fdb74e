// The null backend: accepts every operation and draws nothing, keeping only
// the bound VRAM for pixel reads and writes and the drawing area. It takes
// textured quads in one call, as the software backend does, so that the
// command path ahead of it is the software backend's. Used where
// the core must run without a picture (benchmarks of the command processor,
// tools that only need GPU state).
#include "runtime/gpu/gpu_render.h"

static uint16_t* s_vram = nullptr;
static int s_area[4];

static void n_init(uint16_t* vram) { s_vram = vram; }
static int n_one(int) { return 1; }
static int n_scale() { return 1; }
static int n_zero(int) { return 0; }
static int n_zero0() { return 0; }
static void n_ii(int, int) {}
static void n_u32(uint32_t) {}
static void n_iiii(int, int, int, int) {}
static void n_precise(int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
static void n_ifff(int, float, float, float) {}
static void n_i(int) {}
static void n_rect(int, int, int, int, uint16_t) {}
static void n_copy(int, int, int, int, int, int) {}
static void n_ftri(int, int, int, int, int, int, uint16_t) {}
static void n_gtri(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {}
static void n_ttri(int, int, int, int, int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
static void n_sttri(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int, int, uint32_t,
                    uint16_t, uint16_t, uint16_t, int) {}
static void n_trect(int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
static void n_srect(int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
static void n_line(int, int, int, int, uint16_t) {}
static void n_sline(int, int, uint16_t, int, int, uint16_t) {}
static int n_display(uint32_t*, int, int, int, int, int) { return 0; }
static void n_write(int x, int y, uint16_t v) {
  if (s_vram) s_vram[(y & 511) * 1024 + (x & 1023)] = v;
}
static uint16_t n_read(int x, int y) { return s_vram ? s_vram[(y & 511) * 1024 + (x & 1023)] : 0; }
static void n_in(int, int, int, int, const uint16_t*) {}
static void n_out(int, int, int w, int h, uint16_t* p) {
  for (int i = 0; p && i < w * h; ++i) p[i] = 0;
}
static void n_quad(const GrTexQuad*) {}
static void n_set_area(int l, int t, int r, int b) {
  s_area[0] = l, s_area[1] = t, s_area[2] = r, s_area[3] = b;
}
static void n_get_area(int* l, int* t, int* r, int* b) {
  *l = s_area[0], *t = s_area[1], *r = s_area[2], *b = s_area[3];
}

extern const GpuRenderBackend GR_NULL_BACKEND = {
    "null", n_init, n_one, n_scale, n_zero, n_zero0, n_ii, n_ii, n_u32, n_iiii, n_precise, n_ifff, n_i,
    n_rect, n_copy, n_ftri, n_gtri, n_ttri, n_sttri, n_rect, n_trect, n_srect, n_line, n_sline, n_display,
    n_display, n_write, n_read, n_in, n_out, n_set_area, n_get_area, n_ii, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, n_quad, nullptr, nullptr,
};
