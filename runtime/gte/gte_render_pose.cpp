// Render pose and view of the main GTE. Render passes re-run a span of the
// game's code to draw the scene from another camera; every RTPS/RTPT then
// applies the pose: an extra rotation and translation of the camera-space
// vertex (or, with a projective renderer, a double-precision camera
// transform), optionally the pose's own projection scale and offsets. The
// render view is the pose's translation alone. Set and read on the guest
// thread; draw contexts use their snapshot's copy. Not part of save states.
#include <cstring>

#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/gte_internal.h"

namespace Kelvane::GTE {

GteRenderPose s_render_pose = {};
bool s_render_rotate = false;

void gte_render_pose_snapshot(GteCtx* out) {
  out->render_pose = s_render_pose;
  out->render_rotate = s_render_rotate ? 1 : 0;
  std::memcpy(out->render_view, s_render_pose.view, sizeof out->render_view);
}

}  // namespace Kelvane::GTE

using namespace Kelvane::GTE;

namespace {

bool rotates(const GteRenderPose& p) {
  if (!p.size) return false;
  for (int k = 0; k < 9; ++k)
    if (p.r[k] != ((k % 4 == 0) ? 4096 : 0)) return true;
  return false;
}

}  // namespace

void gte_render_pose_set(const void* pose) {
  if (pose)
    std::memcpy(&s_render_pose, pose, sizeof s_render_pose);
  else
    s_render_pose = GteRenderPose{};
  s_render_rotate = rotates(s_render_pose);
}

void gte_render_pose_get(void* out) {
  if (out) std::memcpy(out, &s_render_pose, sizeof s_render_pose);
}

void gte_render_view_set(const int32_t v[3]) {
  if (!v) return;
  std::memcpy(s_render_pose.view, v, sizeof s_render_pose.view);
}

void gte_render_view_get(int32_t out[3]) {
  if (out) std::memcpy(out, s_render_pose.view, sizeof s_render_pose.view);
}
