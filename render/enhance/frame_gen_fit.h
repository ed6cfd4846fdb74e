// Frame generation's camera fit: the record a real frame's triangles are
// captured in, one rigid camera motion per view (drawing area) estimated
// from vertex correspondences between two captured frames, the labels that
// say how each vertex moves, the placement of a frame's vertices at an
// in-between time and the per-view affine transforms reprojection uploads.
// Plain CPU code over records the caller owns; no GL, no state of its own.
// Screen positions are native pixels relative to the display origin; view
// space is the geometry engine's camera space (z is depth).
#pragma once
#include <cstdint>

// One captured triangle, 31 words.
struct FgPrim {
  uint32_t id;         // position in the frame's raw capture
  uint32_t draw_hash;  // fg_hash(draw identity, rectangle)
  uint32_t view_key;   // fg_hash(0x811C9DC5, rectangle): equal keys, same view
  float rect[4];       // drawing area x0, y0, x1, y1 relative to the display origin
  uint32_t key[3];     // source keys, 0 = no geometry source
  float sx[3], sy[3];  // screen position
  float pos[3][3];     // view-space x, y, z of each vertex
  float h[3];          // projection distance
  float depth[3];      // captured depth (not read by the fit)
};
static_assert(sizeof(FgPrim) == 31 * 4, "a captured triangle is 31 words");

struct FgPrimList {
  FgPrim* items;
  uint32_t count, capacity;
};

struct FgSourcePoint {
  uint32_t key;
  float x, y, z, h;
};

struct FgCamConfig {
  int32_t iterations;
  float tol_px, min_inlier_frac;
  uint32_t min_count;
  float max_turn, max_move, own_motion_frac;
  int32_t partial, mode;
};

struct FgViewFit {
  uint32_t view_key, points, pairs, inliers, ok;
  float rect[4];
  double q[4];  // w, x, y, z; unit, w >= 0
  double t[3];
  const char* reason;
};

// b = R a + t carries a view-space point a of list A into list B's view space.
struct FgCamFit {
  uint32_t ok, mode;
  const char* reason;
  uint32_t views, prims;
  uint32_t n_camera, n_own, n_inferred, n_static;  // labels in states 1, 2, 3, 0
  uint32_t clamped, spread;                        // written by the placement
  FgViewFit view[4];
};

// States: 0 static, 1 moves with its view's camera, 2 moves by itself
// (between the earlier position and its own), 3 inferred from neighbours.
struct FgVertexLabel {
  uint8_t state;
  int8_t view;
  uint8_t paired;
  float ex, ey, ez;  // earlier position (state 2)
};

void fg_prims_reset(FgPrimList* list);
void fg_prims_free(FgPrimList* list);
int fg_prims_add(FgPrimList* list, const FgPrim* prim);

uint32_t fg_hash(uint32_t seed, const uint32_t* words, int n);
void fg_cam_defaults(FgCamConfig* config);
// labels: room for 3 x B.count. 1 when result->ok.
int fg_cam_fit(const FgPrimList* a, const FgPrimList* b, const FgCamConfig* config, FgCamFit* result,
               FgVertexLabel* labels);
// Screen positions of B's vertices at f (0: A's camera, 1: B's own);
// gaps[view][left, top, right, bottom] when given.
void fg_cam_place(const FgPrimList* b, FgCamFit* result, const FgVertexLabel* labels, double f, float* out_x,
                  float* out_y, float (*gaps)[4]);
int fg_view_affine(const FgCamFit* result, int view, double f, float m[9], float t[3]);
int fg_view_affine_older(const FgCamFit* result, int view, double f, float m[9], float t[3]);
