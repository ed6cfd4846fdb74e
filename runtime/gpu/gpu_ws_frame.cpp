// Widescreen per-frame state the GTE feeds: the count of vertices projected
// in each frame and the stamps of frames that counted as 3D, which the
// native-4:3 scene decision reads. Also the frame replay's slots that make
// every widescreen decision use the replayed frame. Kept apart from the rest
// of the widescreen machinery because the GTE calls in here and needs
// nothing else of the GPU. Main thread.
#include "runtime/gpu/gpu_ws_internal.h"

int32_t ws_gte_game_mode_cfg = 0;
int32_t ws_gte_frame = -1, ws_gte_count = 0, ws_gte_prev_verts = 0;
int32_t ws_last_gte_stamp = -1000, ws_last_world3d_stamp = -1000, ws_sust_world3d_stamp = -1000;

const GpuReplaySource* s_replay = nullptr;
uint32_t s_replay_frame = 0;
int32_t s_replay_world_scene = 0, s_replay_native_scene = 0, s_replay_retained_scene = 0;

void gpu_ws_set_gte_game_mode(int on) { ws_gte_game_mode_cfg = on ? 1 : 0; }

void psx_ws_note_gte_project(unsigned count) {
  const int32_t frame = int32_t(ws_frame());
  int32_t n;
  if (frame != ws_gte_frame) {
    ws_gte_prev_verts = frame == ws_gte_frame + 1 ? ws_gte_count : 0;
    ws_gte_frame = frame;
    n = int32_t(count);
  } else {
    n = ws_gte_count + int32_t(count);
  }
  ws_gte_count = n;
  if (ws_gte_game_mode_cfg) {
    if (n <= 2) return;
    ws_last_gte_stamp = frame;
  }
  // A frame of 48 or more projected vertices is a 3D world frame; the second
  // of two in a row sustains it.
  if (n > 47 && ws_last_world3d_stamp != frame) {
    if (ws_last_world3d_stamp == frame - 1) ws_sust_world3d_stamp = frame;
    ws_last_world3d_stamp = frame;
  }
}

void gpu_ws_reset_frame_state() {
  const int32_t frame = int32_t(ws_frame());
  ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = frame - 1000;
  ws_gte_frame = -1;
  ws_gte_count = ws_gte_prev_verts = 0;
}
