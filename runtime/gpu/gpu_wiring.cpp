// The GPU's tables for the layers above it (gpu_wiring.h) and their
// "nothing there" answers.
#include "runtime/gpu/gpu_wiring.h"

#include "runtime/gpu/gpu_render.h"

namespace {

// Supplies do-nothing functions for every table entry and the setters that install the host's
// tables over them. A setter fills a local table with these defaults, overlays the non-null
// entries it was given and assigns the result to the global, so callers can call through any entry
// without a null test. Passing a null table puts the defaults back.
const GpuRenderBackend* no_backend() { return nullptr; }
int answer_no() { return 0; }
int no_bank(int) { return 0; }
void no_note(int) {}
void no_fg_source(const GpuFgTriangle*) {}
void no_projected(const double[3][8], int, int, int, int, int, int) {}

void no_vram(uint16_t*) {}
void no_observe(uint16_t, uint16_t, uint16_t, GpuHdUvBox, uint32_t, int) {}
void no_area(int, int, int, int) {}
void no_upload(int, int, int, int, const uint16_t*) {}
void no_copy(int, int, int, int, int, int) {}
void no_end() {}

int no_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
int no_precision(uint32_t, float*, float*) { return 0; }

// The initialisers are positional and must follow the member order of GpuRendererOps. Entries of
// the same signature, such as the two backends, could be swapped without a compile error.
constexpr GpuRendererOps kNoRenderer = {no_backend, no_backend,   answer_no,   no_bank,
                                        no_note,    no_fg_source, answer_no,   no_projected};
// no_area stands in for both invalidate and begin_upload, which share a signature.
constexpr GpuUploadObserver kNoObserver = {no_vram, no_observe, no_area, no_area, no_upload, no_copy, no_end};
constexpr GpuModPackets kNoMods = {no_packet_bank, no_precision};

template <typename T>
void take(T*& slot, T* given) {
  if (given) slot = given;
}

}  // namespace

GpuRendererOps g_gpu_renderer_ops = kNoRenderer;
GpuRendererFlags g_gpu_renderer_flags = {};
GpuUploadObserver g_gpu_upload_observer = kNoObserver;
GpuHdFlags g_gpu_hd = {};
GpuModPackets g_gpu_mod_packets = kNoMods;

void gpu_set_renderer_ops(const GpuRendererOps* ops) {
  // Starts from the defaults, not from the table in force, so an entry left null in a second call
  // goes back to its default instead of keeping the earlier function.
  GpuRendererOps t = kNoRenderer;
  if (ops) {
    take(t.opengl_backend, ops->opengl_backend);
    take(t.vulkan_backend, ops->vulkan_backend);
    take(t.texture_banks_supported, ops->texture_banks_supported);
    take(t.select_texture_bank, ops->select_texture_bank);
    take(t.note_wide_triangle_recovery, ops->note_wide_triangle_recovery);
    take(t.fg_source, ops->fg_source);
    take(t.projective_supported, ops->projective_supported);
    take(t.draw_projected_triangle, ops->draw_projected_triangle);
  }
  g_gpu_renderer_ops = t;
}

void gpu_set_upload_observer(const GpuUploadObserver* observer) {
  GpuUploadObserver t = kNoObserver;
  if (observer) {
    take(t.set_vram, observer->set_vram);
    take(t.observe_draw, observer->observe_draw);
    take(t.invalidate, observer->invalidate);
    take(t.begin_upload, observer->begin_upload);
    take(t.track_upload, observer->track_upload);
    take(t.begin_copy, observer->begin_copy);
    take(t.end_copy, observer->end_copy);
  }
  g_gpu_upload_observer = t;
  // Runs after the table is assigned, so the new observer gets the VRAM; without a set_vram of its
  // own, the call lands in no_vram.
  if (uint16_t* vram = gr_bound_vram()) g_gpu_upload_observer.set_vram(vram);
}

void gpu_set_mod_packets(const GpuModPackets* packets) {
  GpuModPackets t = kNoMods;
  if (packets) {
    take(t.bank, packets->bank);
    take(t.precision, packets->precision);
  }
  g_gpu_mod_packets = t;
}
