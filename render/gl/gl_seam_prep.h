// Seam snapping prepared ahead of time for asynchronous render passes. While
// such a pass is recorded on the main thread, the seam inputs of its
// triangles are collected into a stream; at the end of recording the stream
// goes to the "seam-prep" thread, which snaps it on a copy of the seam table
// as the render thread will restore it when the pass replays; the render
// thread then takes each triangle's pushes from the prepared record instead
// of snapping live, as long as every triangle matches the prepared one.
#pragma once

#include <cstdint>
#include <cstdio>

struct SeamTable;

// 19 words: one triangle's seam inputs, also the key of its prepared result.
struct SeamTri {
  int32_t x[3], y[3];
  int32_t px[3], py[3];  // 16.16
  float sz[3];
  uint32_t ids[3];  // always 0
  int32_t reset;    // the table starts over before this triangle
};
static_assert(sizeof(SeamTri) == 76, "hashed as 76 bytes");

struct SeamPreparedEntry {
  SeamTri tri;
  uint64_t hash;   // FNV-1a over tri
  uint64_t index;  // position in the pass
  float e[3];      // edge pushes
  int32_t count;   // pushes above 0
};
static_assert(sizeof(SeamPreparedEntry) == 112, "entry layout");

struct SeamPrepared;

// The stream's command kinds (what gl_rth.cpp's recorders pass).
enum : int {
  SEAM_KIND_NONE = 0,
  SEAM_KIND_PRECISE = 1,
  SEAM_KIND_DEPTH = 2,
  SEAM_KIND_SEMI = 3,
  SEAM_KIND_AREA = 4,
  SEAM_KIND_FLAT = 5,
  SEAM_KIND_GOURAUD = 6,
  SEAM_KIND_TEXTURED = 7,
  SEAM_KIND_SHADED_TEXTURED = 8,
  SEAM_KIND_UNPREPARABLE = 9,
};

// ---- main thread: collection and hand-over ----
extern int s_async_seam_collecting;
// Arms the stream when PGXP depth and seam snapping are on and
// PSX_SEAM_PREP is not "0"; 1 when it collects.
int seam_prep_collect_begin();
// One recorded command.
void pgxp_rth_seam_stream_feed(int kind, const uint32_t* words, int count);
int seam_stream_valid();
// A command the stream cannot follow: the stream is unusable from here.
void seam_stream_invalidate(int op);
// The first op that made the stream unusable is kept for the statistics.
void seam_stream_note_invalidating_op(int op);
// Stops collecting. With hand_over (the pass is committed) a usable stream
// holding triangles becomes a record for the identity, queued for the
// worker and pushed on the ready list: the record, or null (nothing to
// prepare, invalid stream). A full queue or a thread that cannot start
// counts fallback; the record is then on the ready list only.
SeamPrepared* seam_prep_collect_end(int hand_over, uint64_t epoch, uint64_t generation, uint64_t seam_key,
                                    uint64_t first_ns);
// The batch could not be committed after all: the record leaves the ready list.
void seam_prep_withdraw(SeamPrepared* r);
// A scene change: every prepared record is dropped.
void seam_prep_drop_ready();
// The statistics line (PSX_SEAM_PREP_STATS).
void seam_prep_stats_line(std::FILE* out);
// Records waiting in the queue (tests).
int seam_prep_queued();

// ---- render thread ----
// Stores the seam snapshot (null: empty) of a captured pass as baseline
// `slot` (0 to 2) for the worker.
void seam_prep_publish_baseline(int slot, const SeamTable* snap, uint64_t epoch, uint64_t generation,
                                const int area[4]);
// Takes the record of the identity off the ready list (null when none).
SeamPrepared* seam_prep_take_ready(uint64_t epoch, uint64_t generation, uint64_t seam_key);
// Adopts a taken record for the replay about to run on `restored` (the seam
// table as restored): 1 when it becomes the active record (used counted);
// otherwise fallback is counted and the record released. Waits for a
// record still being prepared until `until_ns` at most.
int seam_prep_adopt(SeamPrepared* r, uint64_t generation, const SeamTable* restored, uint64_t until_ns);
// The end of the replay: 1 when the active record (if any) was consumed
// whole without a mismatch; the record is released.
int seam_prep_finish();
// Releases a taken record or the active one without judging it.
void seam_prep_release(SeamPrepared* r);
void async_seam_prepared_unref(SeamPrepared* r);
// The consumer (seam_snap_measure): -1 when no record is active, else the
// prepared push count with the pushes in out (0 and no pushes once the
// record failed).
int seam_prep_measure(const int x[3], const int y[3], const int32_t px[3], const int32_t py[3], const float sz[3],
                      float out[3]);
// The drawing area changed (before the table resets).
void seam_prep_note_area_change();

// ---- shared helpers ----
// Copies the used part of a table (counts, heads, used cells, used marks,
// epoch, used edges and lines, counters).
void seam_table_copy_used(SeamTable* dst, const SeamTable* src);
// An empty table whose epoch starts over (what a pass without a seam
// snapshot replays on, on both sides).
void seam_table_empty(SeamTable* t);
// FNV-1a (64-bit) over the used part of a table.
uint64_t seam_table_hash(const SeamTable* t);
uint64_t seam_tri_hash(const SeamTri& t);

// Renderer shutdown: the worker stops (under its mutex) and is joined.
void seam_prep_stop();
void seam_prep_reset_statics();

struct SeamPrepStats {
  uint64_t collect, triangles, invalid, candidates, prepared, used, mismatch, fallback, verify_tris,
      verify_mismatch;
  int first_invalid_op;
};
void seam_prep_get_stats(SeamPrepStats* out);
