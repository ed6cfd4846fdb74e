// "dev.orbit-stereo": stereo pairs of the orbit disc, presented side by
// side. At each vblank after orbit finished a frame, a pair of that frame
// is rendered: each eye installs a render pose of its own
// (psx_mod_render_view: the view moved 48 units to its side, projected by
// the pose with orbit's own projection distance, so the eye draws
// projectively) and re-runs orbit_frame_between on a CPU record of its own.
// Each eye compares the faces its drawing culled under the pose with the
// real frame's and counts the answer ("dev.stereo.culled-match" or
// "-differ" in mod_counters); it times its guest drawing as the frame
// trace's game_world stage and notes the phase on the pair's record.
// Dumps of the pairs are the debug server's stereo_dump.
#include <cstdio>
#include <cstring>

#include "mods/psx_mod_plugin.h"
#include "plugins/dev/dev_sample.h"
#include "render/enhance/render_pass.h"
#include "render/enhance/xr_stereo.h"
#include "runtime/core/cpu_state.h"
#include "runtime/gpu/gpu.h"

namespace {

constexpr int32_t kEyeOffset = 48;     // view units either side of the centre
constexpr int32_t kDistance = 300;     // orbit's projection distance (H)
constexpr uint32_t kGameWorld = 22;    // the frame trace's game_world stage

uint32_t s_between = 0, s_drawn = 0, s_culled = 0;
uint32_t s_last = 0xFFFFFFFFu;
uint32_t s_unposed_culled = 0;
int s_pairs = 0, s_pairs_same = 0, s_eyes_same = 0;

// The eye's pose: no turn, the view moved sideways, the projection the
// console's own (scale H in 16.16, no offset, no reference distance).
PSXModRenderView eye_pose(int eye) {
  PSXModRenderView v;
  std::memset(&v, 0, sizeof v);
  v.size = sizeof v;
  v.rotation[0] = v.rotation[4] = v.rotation[8] = 4096;
  v.translation[0] = eye ? kEyeOffset : -kEyeOffset;
  v.projection_override = 1;
  v.projection_w = v.projection_h = kDistance << 16;
  return v;
}

int draw_eye(CPUState* cpu, void* user, int eye, void*) {
  const uint32_t phase = *static_cast<const uint32_t*>(user);
  const PSXModRenderView pose = eye_pose(eye);
  if (!psx_mod_render_view(&pose)) dev_say_once("pose", "orbit-stereo: the eye's pose was refused");
  psx_mod_frame_trace_stage_begin(kGameWorld);
  dev_call(cpu, s_between, phase, 0);
  psx_mod_frame_trace_stage_end(kGameWorld);
  // The eye's own count (what it wrote, seen inside the pass).
  const bool same = psx_mod_read_word(s_culled) == s_unposed_culled;
  psx_mod_counter_add(same ? "dev.stereo.culled-match" : "dev.stereo.culled-differ", 1);
  s_eyes_same += same;
  if (eye == 0) {
    char note[24];
    std::snprintf(note, sizeof note, "orbit phase %u", phase);
    psx_mod_frame_trace_note(note);
  }
  return 1;
}

void stereo_vblank() {
  if (!s_between || !s_drawn) return;
  // Nothing before orbit's first frame: its code is not loaded yet.
  const uint32_t drawn = psx_mod_read_word(s_drawn);
  if (drawn == s_last || drawn == 0) return;
  s_last = drawn;
  s_unposed_culled = psx_mod_read_word(s_culled);
  CPUState cpu;
  dev_pass_cpu(&cpu);
  uint32_t phase = drawn;
  const PSXModRenderPass req = {sizeof(PSXModRenderPass), 2, 0, uint16_t((drawn & 1u) ? 256 : 0), 320, 240};
  s_eyes_same = 0;
  if (psx_mod_render_stereo(&cpu, &req, draw_eye, &phase) && ++s_pairs <= 5) {
    s_pairs_same += s_eyes_same == 2;
    if (s_pairs == 5)
      std::fprintf(stderr, "dev: 5 stereo pairs; in %d both eyes culled the %u faces the frame culled\n",
                   s_pairs_same, s_unposed_culled);
  }
}

void activate() {
  s_between = dev_label("orbit-stereo", "orbit_frame_between");
  s_drawn = dev_label("orbit-stereo", "orbit_drawn");
  s_culled = dev_label("orbit-stereo", "orbit_culled");
  s_last = 0xFFFFFFFFu;
  s_pairs = s_pairs_same = 0;
  if (!s_between || !s_drawn || !s_culled) {
    s_between = s_drawn = 0;
    return;
  }
  psx_mod_set_render_projective(1);
  if (!psx_mod_set_stereo_presentation(1)) dev_say_once("presentation", "orbit-stereo: side by side refused");
}

void session_reset() { s_between = s_drawn = 0; }

__attribute__((constructor)) void register_orbit_stereo() {
  psx_mod_register_activation_plugin("dev.orbit-stereo", activate);
  psx_mod_register_vblank_plugin("dev.orbit-stereo", stereo_vblank);
  psx_mod_register_session_reset_plugin("dev.orbit-stereo", session_reset);
}

}  // namespace
