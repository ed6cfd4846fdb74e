// PGXP seam snapping: the edge table, the snapping core, widening, the
// seam-fill triangles and attribute re-interpolation. Positions are native
// pixels (floats; precise inputs in 16.16 fixed point), depths are PGXP
// depths (valid above 0). Everything here runs on the thread that executes
// renderer commands; the core takes its table as an argument so a worker
// can run it on a private one.
#pragma once

#include <cstdint>

struct GlTexVertex;

// Half the buckets hold row bins (edges mostly along x), half column bins.
constexpr int SEAM_BUCKETS = 65536;
constexpr int SEAM_MAX_EDGES = 24576;
constexpr int SEAM_MAX_CELLS = 196608;
// A measured triangle starts a new table above these, so one triangle's
// three edges and their cells always fit.
constexpr int SEAM_RESET_EDGES = 24573;
constexpr int SEAM_RESET_CELLS = 192512;
constexpr int SEAM_MAX_CANDIDATES = 48;  // per vertex, on the stack
constexpr uint32_t SEAM_EPOCH_WRAP = 0x20000000u;

// One entry of an edge in one bucket of the spatial hash: a bucket's walk
// reads the edge's SeamLine, not its whole record.
struct SeamCell {
  int next;  // next entry in the bucket, -1 at the end
  int edge;  // index into SeamTable::edges and ::lines, | SEAM_CELL_REPEATS
};
// The edge may have more than one cell in a bucket (it spans 64 bins, so
// two of its bins share buckets, or its numbers are too large to tell):
// only then must a walk check it has not taken the edge already.
constexpr int SEAM_CELL_REPEATS = 1 << 30;

// What a bucket's walk tests of an edge, together in 32 bytes.
struct SeamLine {
  float ix, iy;  // the edge's integer start point
  float dx, dy;  // the edge's integer unit direction
  float ex, ey;  // its integer end point; NaN when the edge is too long for the end test
  uint32_t key_a, key_b;
};

struct SeamEdge {
  float px0, py0, px1, py1;  // precise end points
  float ix0, iy0, ix1, iy1;  // integer end points
  float iw0, iw1;            // 1 / depth at the ends
  float cx, cy;              // precise centroid of the triangle that drew it
  float idx, idy;            // integer unit direction
  float ilen;                // integer length
  float nx, ny;              // precise unit normal away from the centroid (0 when too short)
  uint32_t key_a, key_b;
};

// Emptied by setting both counts to 0 and every head to -1: edges, lines,
// cells and marks are overwritten as they are reused; marks are validated
// by the epoch.
struct SeamTable {
  int edge_count, cell_count;
  int heads[SEAM_BUCKETS];
  // Cell i is cells[1 + i] (seam_cells): cells[0] is where a walk past a
  // list's end (-1) reads, so it needs no choice of index.
  SeamCell cells[SEAM_MAX_CELLS + 1];
  uint32_t marks[SEAM_MAX_EDGES];  // epoch x 8 | which vertices of the current triangle found the edge
  uint32_t epoch;
  SeamEdge edges[SEAM_MAX_EDGES];
  SeamLine lines[SEAM_MAX_EDGES];
  uint64_t tris, snapped_tris, snapped_edges;
};
static_assert(sizeof(SeamTable) == 4587568, "one fixed allocation");

inline SeamCell* seam_cells(SeamTable* t) { return t->cells + 1; }
inline const SeamCell* seam_cells(const SeamTable* t) { return t->cells + 1; }

void seam_table_reset(SeamTable* t);

// Pushes edges 0->1, 1->2, 2->0 of the triangle out by the gaps it leaves
// against the table's edges, then registers its own edges. Returns how many
// pushes are above 0.
int pgxp_snap_triangle(SeamTable* t, const int x[3], const int y[3], const int32_t px[3], const int32_t py[3],
                       const float sz[3], const uint32_t ids[3], float out[3]);
// The same core built for the baseline processor, for AVX2 and for
// AVX-512 (same results); pgxp_snap_triangle takes the widest build the
// processor has (seam_snap_avx512_ok says whether that is the AVX-512 one).
// Call each only there.
using SeamSnapFn = int (*)(SeamTable*, const int*, const int*, const int32_t*, const int32_t*, const float*,
                           const uint32_t*, float*);
int pgxp_snap_triangle_base(SeamTable* t, const int x[3], const int y[3], const int32_t px[3], const int32_t py[3],
                            const float sz[3], const uint32_t ids[3], float out[3]);
int pgxp_snap_triangle_avx2(SeamTable* t, const int x[3], const int y[3], const int32_t px[3], const int32_t py[3],
                            const float sz[3], const uint32_t ids[3], float out[3]);
int pgxp_snap_triangle_avx512(SeamTable* t, const int x[3], const int y[3], const int32_t px[3], const int32_t py[3],
                              const float sz[3], const uint32_t ids[3], float out[3]);
bool seam_snap_avx512_ok();

// The seam-fill triangles (at most 9, 27 vertices) that cover the bands the
// pushes e[3] open along the triangle's edges. Returns the triangle count.
int snap_strip_tris_e(const float xs[3], const float ys[3], const float e[3], float out_x[27], float out_y[27]);
// The same for the pushes of the last measured triangle.
int snap_strip_tris(const float xs[3], const float ys[3], float out_x[27], float out_y[27]);

// Moves every edge of the triangle outward by width (in place) and gives
// the new corners' weights relative to the old triangle; 1 when it moved.
int seam_expand(float xs[3], float ys[3], float width, float bary[9]);
// bary[3k + i]: the weight of corner i for point (qx[k], qy[k]).
void snap_bary(const float xs[3], const float ys[3], const float qx[3], const float qy[3], float bary[9]);

// Re-interpolation with weights from seam_expand or snap_bary. w (three
// perspective weights, or null) gives perspective-correct values.
void seam_attr(const float bary[9], float* attrs, int stride, const float* w);  // three channels
void seam_attr(const float bary[9], GlTexVertex v[3], const float* w);         // texture coordinates
void seam_q(const float bary[9], float q[3]);
void seam_sz(const float bary[9], float sz[3]);

// Renderer side: the last measured pushes, the table in use, switches.
extern float s_snap_e[3];
extern SeamTable* s_snap;
extern int s_snap_force, s_snap_suspend;
// s_snap_ticks: plat_cycles() spent snapping, from one measure in eight
// counted eight times (gl_renderer_seam_snap_us turns them into time).
extern uint64_t s_snap_ticks, s_snap_strip_tris, s_seam_tris;
int seam_snap_measure(const int x[3], const int y[3]);
float pgxp_seam_width();
// The near depth of PGXP depth mode (PSX_PGXP_DEPTH_NEAR, read once).
float pgxp_depth_near();
// The table, allocated on first use (null when that fails).
SeamTable* seam_table_get();
