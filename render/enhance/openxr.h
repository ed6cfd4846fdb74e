// The OpenXR layer: the place where a headset session would present the
// game. This build carries no runtime binding, so the installed layer is
// the stub: it keeps the whole interface, validates what it is handed and
// reports the stage "not_compiled"; no session ever becomes active. The
// layer sits behind a function table so that tests can install a fake
// running layer and drive the renderer's copy, mirror and surface code.
#pragma once
#include <cstdint>

#include "render/enhance/render_pass.h"

struct PsxOpenxrEyeView {
  float position_m[3];
  float orientation_xyzw[4];
  float fov_lrud[4];
  int32_t rotation_q12[9];
  int32_t translation[3];
  int32_t projection_q16[4];
};

struct PsxOpenxrStats {
  int compiled, enabled, initialized, running, state, tracking, frame_open;
  int result;
  char stage[32];
  char runtime[64];
  char last_failure[96];
  int last_failure_result;
  uint64_t view_flags;
  uint64_t waits, submitted, empty, failures;
  uint64_t session_generation, submitted_session_generation;
  uint64_t predicted_time;
  double ipd_m, origin_up_dot;
  uint32_t origin_inversion_streak, origin_ambiguous;
  double units_per_meter;
  uint64_t gl_version, min_gl_version, max_gl_version;
  int64_t swapchain_format;
  uint32_t submitted_layer;
  uint64_t quad_submitted;
  uint32_t submitted_source;
  uint64_t native_submitted, submitted_native_frame;
  double quad_distance_m, quad_width_m, quad_height_m;
  uint64_t losses;
  uint32_t submitted_surfaces;
  uint64_t surface_uploads, surface_failures;
  uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
  PsxOpenxrEyeView eyes[2];
};

// Controller input. size must be 96 on a read.
struct PsxOpenxrInput {
  uint32_t size;
  uint32_t synthetic;
  uint64_t sequence;  // grows with every read
  uint32_t focused;
  uint32_t active[2];
  float stick[2][2];
  float trigger[2], squeeze[2];
  uint32_t trigger_active[2], squeeze_active[2];
  uint32_t buttons[2], buttons_active[2];
  uint32_t reserved;
};
static_assert(sizeof(PsxOpenxrInput) == 96);

struct PsxOpenxrHandPose {
  uint32_t active, flags;
  float position_m[3];
  float orientation_xyzw[4];
};

// Hand poses. size must be 240 on a read.
struct PsxOpenxrHands {
  uint32_t size;
  int32_t primary_hand;  // -1: none
  uint64_t recenter_generation;
  uint64_t sequence;
  uint64_t predicted_time;
  uint32_t synthetic, focused, origin_valid, age_ms;
  float origin_position_m[3];
  float origin_orientation_xyzw[4];
  PsxOpenxrHandPose pose[2][2];
  uint8_t reserved[20];
};
static_assert(sizeof(PsxOpenxrHands) == 240);

// An eye image handed in by a plugin (RGBA8, rows of width pixels).
struct PsxOpenxrSurface {
  uint32_t size;  // 64
  uint32_t eye;   // 0 or 1
  uint32_t width, height;  // 1..1024 each
  uint32_t format;         // 0 or 1
  float position[3];       // metres, each finite, |c| <= 100
  float orientation[4];    // quaternion, length² within 0.01 of 1
  float width_m, height_m; // 0.001..2
  const void* pixels;
};
static_assert(sizeof(PsxOpenxrSurface) == 64);

// Copies an eye's picture (or the native picture) into a swapchain image.
typedef int (*PsxOpenxrCopy)(int eye, unsigned texture, int width, int height);

// The exchangeable layer. Every member is required.
struct PsxOpenxrLayer {
  int (*enable)(int on);
  void (*shutdown)();
  int (*session_active)();
  void (*stats)(PsxOpenxrStats* out);
  uint64_t (*recenter)();
  int (*input)(PsxOpenxrInput* out);
  void (*input_snapshot)(PsxOpenxrInput* out);
  int (*hands)(PsxOpenxrHands* out);
  int (*surface)(const PsxOpenxrSurface* s);
  int (*surface_get)(uint32_t eye, PsxOpenxrSurface* out);
  int (*begin)(int width, int height, int units);
  int (*quad)(float distance, float width, float height);
  int (*end)(int submit, PsxOpenxrCopy copy_eye);
  int (*view)(int eye, PsxOpenxrEyeView* out);
  void (*pair_metadata)(uint64_t pair_id, uint64_t guest_cycle);
  void (*native_metadata)(uint64_t frame);
};

// The layer without a runtime binding; installed at start.
const PsxOpenxrLayer* psx_openxr_stub_layer();
// Installs a layer (null puts the stub back); returns the previous one.
const PsxOpenxrLayer* psx_openxr_install(const PsxOpenxrLayer* layer);

int psx_openxr_enable(int on);
void psx_openxr_shutdown();
int psx_openxr_session_active();
void psx_openxr_stats(PsxOpenxrStats* out);
uint64_t psx_openxr_recenter();
int psx_openxr_input(PsxOpenxrInput* out);
void psx_openxr_input_snapshot(PsxOpenxrInput* out);
int psx_openxr_hands(PsxOpenxrHands* out);
int psx_openxr_interp_gate(int a, int b, int c, int d);
int psx_openxr_surface_valid(const PsxOpenxrSurface* s);
int psx_openxr_surface(const PsxOpenxrSurface* s);
int psx_openxr_surface_get(uint32_t eye, PsxOpenxrSurface* out);
int psx_openxr_begin(int width, int height, int units);
int psx_openxr_quad(float distance, float width, float height);
int psx_openxr_end(int submit, PsxOpenxrCopy copy_eye);
int psx_openxr_view(int eye, PsxOpenxrEyeView* out);
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t frame);

// Pose math, independent of any runtime. Game axes are OpenXR's with y and z
// negated. Each returns 1, or 0 for input out of range (outputs untouched).
int matrix(const double q[4], double m[9]);
int vr_pose_to_transform(const double q_head[4], const double p_head[3], const double q_ref[4],
                         const double p_ref[3], double units_per_m, double rotation[9], double translation[3]);
int vr_pose_to_view(const double q_eye[4], const double p_eye[3], const double q_ref[4], const double p_ref[3],
                    const double fov[4], double units_per_m, int width, int height, PSXModRenderView* out);
