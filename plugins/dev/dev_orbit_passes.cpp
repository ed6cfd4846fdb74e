// Render passes on the orbit disc: samples of the plain-pass services. At
// each vblank after orbit finished a frame (orbit_drawn moved), the active
// sample re-runs orbit's drawing code in that frame's passes, each on a CPU
// record of its own; the transaction puts back everything the re-run wrote.
//   dev.orbit-passes   in-between frames: orbit_frame_between at each
//                      planned phase, shown by interpolation in hold mode.
//   dev.orbit-replay   projection replay: orbit_frame at the newest phase
//                      with its transforms replayed halfway back; the mesh
//                      lands between the last two frames.
//   dev.orbit-motion   motion blending: orbit_view (the frame's transform)
//                      paired with the previous frame's and written halfway
//                      back before orbit_redraw draws with it.
//   dev.orbit-isolated each re-run in an isolated span; says after 10 spans
//                      whether the game's memory stayed as it was.
//   dev.orbit-span     orbit_paint run through the interpreter as a guest
//                      span inside each pass.
//   dev.orbit-half     a capture pair of the left half of the frame with the
//                      halfway grid drawn over it (orbit_ghost, which draws
//                      across the whole drawing area), read back: a pass
//                      smaller than the drawing area, outside which nothing
//                      may land.
#include <cstdio>
#include <cstring>
#include <vector>

#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_orbit.h"
#include "plugins/dev/dev_sample.h"
#include "render/enhance/draw_isolation.h"
#include "render/enhance/motion_blend.h"
#include "render/enhance/projection_replay.h"
#include "render/enhance/render_pass.h"
#include "render/enhance/xr_stereo.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"

namespace {

struct Orbit {
  uint32_t between = 0, frame = 0, redraw = 0, view = 0, drawn = 0, paint = 0, paint_end = 0, ghost = 0;
};
Orbit s_orbit;
uint32_t s_last = 0xFFFFFFFFu;
PsxRenderPassCallback s_callback = nullptr;
void (*s_frame_hook)(uint32_t drawn) = nullptr;  // runs the frame's passes itself (the capture pair)
PsxProjectionHistory* s_history = nullptr;
PsxMotionSet* s_motion = nullptr;
bool s_told_replay = false, s_told_motion = false;

// Orbit's labels; false (and the sample idle) when the game lacks one.
bool find_labels(const char* sample) {
  Orbit o;
  o.between = dev_label(sample, "orbit_frame_between");
  o.frame = dev_label(sample, "orbit_frame");
  o.redraw = dev_label(sample, "orbit_redraw");
  o.view = dev_label(sample, "orbit_view");
  o.drawn = dev_label(sample, "orbit_drawn");
  o.paint = dev_label(sample, "orbit_paint");
  o.paint_end = dev_label(sample, "orbit_paint_end");
  o.ghost = dev_label(sample, "orbit_ghost");
  s_orbit = o;
  return o.between && o.frame && o.redraw && o.view && o.drawn && o.paint && o.paint_end && o.ghost;
}

int draw_between(CPUState* cpu, void* user, uint32_t alpha) {
  dev_call(cpu, s_orbit.between, *static_cast<const uint32_t*>(user), alpha);
  return 1;
}

// The newest frame again, its transforms replayed halfway back.
int draw_replayed(CPUState* cpu, void* user, uint32_t) {
  psx_projection_replay_begin(s_history, 32768);
  dev_call(cpu, s_orbit.frame, *static_cast<const uint32_t*>(user), 0);
  psx_projection_replay_end(s_history);
  PsxProjectionStats st{};
  psx_projection_stats(s_history, &st);
  if (st.replayed && !s_told_replay) {
    s_told_replay = true;
    std::fprintf(stderr, "dev: projection replayed %u of %u paired\n", st.replayed, st.paired);
  }
  return 1;
}

// The newest frame redrawn with its view blended halfway back.
int draw_blended(CPUState* cpu, void* user, uint32_t) {
  PsxTransform older{}, newer{};
  const int paired = psx_motion_blend_at(s_motion, PSX_MOTION_TRANSFORM, s_orbit.view, 0.0, &older) == 1 &&
                     psx_motion_blend_at(s_motion, PSX_MOTION_TRANSFORM, s_orbit.view, 1.0, &newer) == 1;
  psx_motion_apply(s_motion, 0.5);
  if (paired && !s_told_motion) {
    s_told_motion = true;
    // The spin's sine (row 1, column 3) of both frames and of the blend.
    std::fprintf(stderr, "dev: motion blended r13 older=%d newer=%d written=%d\n", older.m[2], newer.m[2],
                 int16_t(psx_mod_read_half(s_orbit.view + 4)));
  }
  dev_call(cpu, s_orbit.redraw, *static_cast<const uint32_t*>(user), 0);
  return 1;
}

int s_isolated = 0, s_isolated_same = 0;

// The re-run inside an isolated span, the public memory compared before
// and after it.
int draw_isolated(CPUState* cpu, void* user, uint32_t alpha) {
  if (!psx_draw_iso_begin(cpu, 0)) return draw_between(cpu, user, alpha);
  const uint8_t* ram = memory_get_ram_ptr();
  const uint8_t* pad = memory_get_scratchpad_ptr();
  const std::vector<uint8_t> ram0(ram, ram + g_psx_ram_size), pad0(pad, pad + 1024);
  std::vector<uint8_t> gte0(256);
  std::memcpy(gte0.data(), cpu->cop2d, 256);
  int rc = 0;
  if (psx_draw_iso_enter(cpu)) {
    rc = draw_between(cpu, user, alpha);
    psx_draw_iso_leave(cpu);
  }
  const bool same = std::memcmp(ram0.data(), ram, ram0.size()) == 0 && std::memcmp(pad0.data(), pad, 1024) == 0 &&
                    std::memcmp(gte0.data(), cpu->cop2d, 256) == 0;
  PsxDrawIsoStats st{};
  psx_draw_iso_get_stats(&st);
  psx_draw_iso_end();
  s_isolated_same += same;
  if (++s_isolated == 10)
    std::fprintf(stderr, "dev: isolation spans=%d unchanged=%d written=%llu gpu_writes=%llu\n", s_isolated,
                 s_isolated_same, (unsigned long long)st.written[0], (unsigned long long)st.mmio_by_class[1]);
  return rc;
}

// orbit_paint interpreted from its first instruction until it returns to
// the end of its code.
int s_spans = 0;
int draw_span(CPUState* cpu, void* user, uint32_t alpha) {
  cpu->gpr[4] = *static_cast<const uint32_t*>(user);
  cpu->gpr[5] = alpha;
  cpu->gpr[29] = kDevStack;
  cpu->gpr[31] = s_orbit.paint_end;
  if (!psx_mod_run_guest_span(cpu, s_orbit.paint, s_orbit.paint_end))
    dev_say_once("span-failed", "orbit-span: the guest span did not run to its end");
  else if (++s_spans == 5)
    std::fprintf(stderr, "dev: 5 guest spans of orbit_paint ran to their end\n");
  return 1;
}

// The left half of the frame with the halfway grid over it as a capture
// pair: both eyes read back, nothing presented.
std::vector<uint8_t> s_half_pixels;
int s_half_pairs = 0;
void capture_half(uint32_t drawn) {
  CPUState cpu;
  dev_pass_cpu(&cpu);
  uint32_t phase = drawn;
  const PSXModRenderPass req = {sizeof(PSXModRenderPass), 0, 0, uint16_t((drawn & 1u) ? 256 : 0), 160, 240};
  s_half_pixels.resize(size_t(req.w) * req.h * 8);
  static uint32_t halfway = 32768;
  auto eye = [](CPUState* c, void* user, uint32_t) {
    dev_call(c, s_orbit.ghost, *static_cast<const uint32_t*>(user), halfway);
    return 1;
  };
  if (psx_mod_render_capture_rgba_pair(&cpu, &req, eye, &phase, &phase, s_half_pixels.data(), s_half_pixels.size()) &&
      ++s_half_pairs == 5) {
    uint32_t sum = 0;
    for (size_t i = 0; i < s_half_pixels.size() / 2; ++i) sum = sum * 31u + s_half_pixels[i];
    std::fprintf(stderr, "dev: captured 5 pairs of the left half (%ux%u), left eye checksum 0x%08X\n", req.w, req.h,
                 sum);
  }
}

}  // namespace

void dev_orbit_passes_vblank() {
  if (!s_orbit.drawn || (!s_callback && !s_frame_hook)) return;
  const uint32_t drawn = psx_mod_read_word(s_orbit.drawn);
  // Nothing before orbit's first frame: its code is not loaded yet.
  if (drawn == s_last || drawn == 0) return;
  s_last = drawn;
  if (s_frame_hook) return s_frame_hook(drawn);
  // A frame finished: its projections and its view pair with the previous
  // frame's, the passes replay or blend them, and the next frame's capture
  // starts.
  if (s_history) psx_projection_capture_end(s_history, 1, 0);
  if (s_motion) {
    const PsxMotionLimits limits = {0.0, 0.5};  // orbit turns 3 degrees a frame
    psx_motion_begin(s_motion, drawn);
    psx_motion_track(s_motion, PSX_MOTION_TRANSFORM, s_orbit.view, 0);
    psx_motion_prepare(s_motion, &limits, nullptr);
  }
  CPUState cpu;
  dev_pass_cpu(&cpu);
  uint32_t phase = drawn;
  const PSXModRenderPassFrame frame = {sizeof(PSXModRenderPassFrame), 2, 0, 0, uint16_t((drawn & 1u) ? 256 : 0),
                                       320, 240};
  psx_mod_render_pass_frame(&cpu, &frame, s_callback, &phase);
  if (s_history) psx_projection_capture_begin(s_history);
}

bool dev_orbit_passes_start(const char* sample, PsxRenderPassCallback callback) {
  s_callback = nullptr;
  s_frame_hook = nullptr;
  s_last = 0xFFFFFFFFu;
  if (!find_labels(sample)) return false;
  s_callback = callback;
  if (!psx_mod_activate_render_pass_rate(nullptr, nullptr, nullptr, 0))
    dev_say_once("rate", "%s: render-pass interpolation refused", sample);
  return true;
}

uint32_t dev_orbit_label(const char* name) { return psx_mod_game_label(name); }

namespace {

void activate_passes() { dev_orbit_passes_start("orbit-passes", draw_between); }
void activate_isolated() {
  s_isolated = s_isolated_same = 0;
  dev_orbit_passes_start("orbit-isolated", draw_isolated);
}
void activate_span() {
  s_spans = 0;
  dev_orbit_passes_start("orbit-span", draw_span);
}
void activate_replay() {
  if (!s_history) s_history = psx_projection_create(1024);
  s_told_replay = false;
  dev_orbit_passes_start("orbit-replay", draw_replayed);
}
void activate_motion() {
  if (!s_motion) s_motion = psx_motion_set_create(4);
  psx_motion_invalidate(s_motion);
  s_told_motion = false;
  dev_orbit_passes_start("orbit-motion", draw_blended);
}
void activate_half() {
  s_half_pairs = 0;
  s_callback = nullptr;
  s_frame_hook = nullptr;
  s_last = 0xFFFFFFFFu;
  if (find_labels("orbit-half")) s_frame_hook = capture_half;
}

// A session without one of these samples leaves the others' state behind:
// the histories stop being fed.
void session_reset() {
  s_callback = nullptr;
  s_frame_hook = nullptr;
}

__attribute__((constructor)) void register_orbit_passes() {
  struct Sample {
    const char* id;
    void (*activate)();
  };
  for (const Sample& s : {Sample{"dev.orbit-passes", activate_passes}, Sample{"dev.orbit-replay", activate_replay},
                          Sample{"dev.orbit-motion", activate_motion}, Sample{"dev.orbit-isolated", activate_isolated},
                          Sample{"dev.orbit-span", activate_span}, Sample{"dev.orbit-half", activate_half}}) {
    psx_mod_register_activation_plugin(s.id, s.activate);
    psx_mod_register_vblank_plugin(s.id, dev_orbit_passes_vblank);
    psx_mod_register_session_reset_plugin(s.id, session_reset);
  }
}

}  // namespace
