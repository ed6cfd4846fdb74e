// Reverse-order drawing for the software rasteriser (gpu_sw_order.cpp):
// the backend table's polygon draws, queued while VRAM is the only target
// and the AVX-512 kernels draw, and the queue's flush, which everything
// else in the table that touches VRAM calls first.
#pragma once
#include <cstdint>

struct GrTexQuad;

enum { SW_ORDER_OFF, SW_ORDER_AUTO, SW_ORDER_ON };
// SW_ORDER_AUTO (the default) queues draws while that pays: while the
// last few hundred queued draws found a third of themselves hidden, and
// now and then again to see. SW_ORDER_ON always queues, SW_ORDER_OFF never
// (comparisons). The queue is drawn first either way.
void sw_order_set(int mode);
// Draws that go straight to VRAM before SW_ORDER_AUTO tries a queue again.
constexpr unsigned SW_ORDER_RETRY_DRAWS = 1u << 17;

struct SwOrderStats {
  uint64_t queued, hidden;  // draws queued, and of them found hidden
};
SwOrderStats sw_order_stats();

// Draws what is queued; nothing when the queue is empty.
void sw_order_flush();

// Whether a polygon may wait: VRAM the only target, the AVX-512 kernels in
// use, no mask check, nor perspective, precise vertices or filtering
// (gpu_sw_raster.cpp, which knows the targets and kernels).
bool sw_order_ready();

// Draws left to go straight to VRAM before a queue is tried again, the
// queue being empty; 0 while draws may wait. The backend table's polygon
// slots test it first (SwOrderRoute), so that a draw going straight on
// costs a plain call.
extern uint32_t g_sw_order_direct;
template <auto Direct, auto Queued>
struct SwOrderRoute;
template <class... A, void (*Direct)(A...), void (*Queued)(A...)>
struct SwOrderRoute<Direct, Queued> {
  static void call(A... a) {
    if (g_sw_order_direct) [[likely]] {
      --g_sw_order_direct;
      Direct(a...);
      return;
    }
    Queued(a...);
  }
};

// The backend table's polygon draws, queued or drawn (any queue first).
void sw_order_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_order_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2);
void sw_order_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void sw_order_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw);
void sw_order_textured_quad(const GrTexQuad* q);
void sw_order_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_order_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage);
void sw_order_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage);
