// Seam snapping prepared ahead of time for asynchronous render passes.
//
// Snapping is sequential (each triangle against the edges of every one drawn
// before it), so a pass recorded on the main thread can be snapped whole
// before the render thread replays it, provided the worker starts from the
// very table the replay will start from. The render thread publishes that
// table (the seam snapshot of the captured frame) as a baseline when it
// captures the frame; the worker copies it, replays the pass's triangles on
// the copy and leaves the pushes in a record; the replay then takes each
// triangle's pushes from the record after checking that the triangle is
// exactly the one prepared. Any difference switches the record off for the
// rest of the pass (no pushes) rather than mixing prepared and live results;
// the pass is then not shown.
//
// Threads: the main thread collects and hands over, the "seam-prep" worker
// prepares, the render thread publishes baselines and consumes. The queue
// is guarded by a mutex and condition, the ready list and the baselines by
// byte spin locks; records are reference-counted (one for the ready list,
// one while queued), whoever drops the last reference frees the record.
#include "render/gl/gl_seam_prep.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/plat_sync.h"
#include "platform/plat_thread.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_seam_snap.h"
#include "render/gl/gl_settings.h"
#include "render/gl/present_thread.h"

int s_async_seam_collecting = 0;

namespace {

constexpr int kQueueMax = 8;
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

struct SeamAreaEvent {
  uint64_t before;  // triangles collected before it
  int32_t area[4];  // left, top, right, bottom
};

struct SeamStream {
  SeamTri* tris;
  uint64_t tri_count, tri_capacity;
  SeamAreaEvent* events;
  uint64_t event_count, event_capacity;
  float sz[3];
  int32_t precise[6];
  float near_z;
  int precise_valid, depth_valid;
  int blocked;
  int depth_on, seam_mode;
  int ok;
};

void stream_free(SeamStream* s) {
  std::free(s->tris);
  std::free(s->events);
  std::memset(s, 0, sizeof *s);
}

}  // namespace

struct SeamPrepared {
  SeamTable* table;  // the table after the pass
  SeamPreparedEntry* entries;
  uint64_t entry_capacity, count, cursor;
  uint64_t generation_copy;
  uint64_t baseline_hash;
  int done, live;
  SeamStream stream;
  uint64_t epoch, generation, seam_key, first_ns;
  int area[4];  // the baseline's drawing area
  int status;   // 0 pending, 1 ready, 2 failed
  int refs;
  SeamPrepared* ready_next;
  SeamPrepared* work_next;
};

namespace {

// Main thread.
SeamStream s_async_seam_stream = {};

// Queue and worker.
PlatMutex s_async_seam_work_mutex;
PlatCond s_async_seam_work_cv;
int s_async_seam_work_init = 0;
int s_async_seam_work_stop = 0;
SeamPrepared* s_async_seam_work_head = nullptr;
SeamPrepared* s_async_seam_work_tail = nullptr;
int s_async_seam_work_n = 0;
PlatThread* s_async_seam_worker = nullptr;
int s_async_seam_worker_failed = 0;

// Ready list.
uint8_t s_async_seam_ready_guard = 0;
SeamPrepared* s_async_seam_ready = nullptr;

// Baselines.
struct Baseline {
  SeamTable* table;
  int empty;
  uint64_t epoch, generation;
  int area[4];
  int valid;
};
uint8_t s_async_seam_lock = 0;
Baseline s_async_seam_baseline[3] = {};

// Render thread (consumer).
SeamPrepared* s_async_seam_active = nullptr;
int s_async_seam_failed = 0, s_async_seam_reset_pending = 0;
int s_async_seam_verify = -1;

// Counters (atomic adds: the statistics read them from the main thread).
uint64_t s_async_seam_collect_count = 0, s_async_seam_triangle_count = 0, s_async_seam_invalid_count = 0,
         s_async_seam_candidate_count = 0, s_async_seam_prepared_count = 0, s_async_seam_used_count = 0,
         s_async_seam_mismatch_count = 0, s_async_seam_fallback_count = 0, s_async_seam_verify_tris = 0,
         s_async_seam_verify_mismatch = 0;
int s_async_seam_first_invalid_op = 0;

void add(uint64_t* v, uint64_t n = 1) { __atomic_fetch_add(v, n, __ATOMIC_RELAXED); }

void spin_lock(uint8_t* f) {
  while (__atomic_exchange_n(f, uint8_t(1), __ATOMIC_ACQUIRE)) plat_cpu_relax();
}
void spin_unlock(uint8_t* f) { __atomic_store_n(f, uint8_t(0), __ATOMIC_RELEASE); }

uint64_t fnv(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= kFnvPrime;
  }
  return h;
}

bool verify_on() {
  if (s_async_seam_verify < 0) {
    const char* v = std::getenv("PSX_SEAM_PREP_VERIFY");
    s_async_seam_verify = v && *v && std::strcmp(v, "0") != 0 ? 1 : 0;
  }
  return s_async_seam_verify != 0;
}

template <class T>
bool grow(T** arr, uint64_t* cap, uint64_t need, uint64_t first) {
  if (need <= *cap) return true;
  uint64_t n = *cap ? *cap : first;
  while (n < need) n *= 2;
  void* p = std::realloc(*arr, size_t(n) * sizeof(T));
  if (!p) return false;
  *arr = static_cast<T*>(p);
  *cap = n;
  return true;
}

void ready_push(SeamPrepared* r) {
  spin_lock(&s_async_seam_ready_guard);
  r->ready_next = s_async_seam_ready;
  s_async_seam_ready = r;
  spin_unlock(&s_async_seam_ready_guard);
}

// Unlinks r from the ready list; whether it was there.
bool ready_unlink(SeamPrepared* r) {
  bool found = false;
  spin_lock(&s_async_seam_ready_guard);
  for (SeamPrepared** p = &s_async_seam_ready; *p; p = &(*p)->ready_next)
    if (*p == r) {
      *p = r->ready_next;
      found = true;
      break;
    }
  spin_unlock(&s_async_seam_ready_guard);
  if (found) r->ready_next = nullptr;
  return found;
}

int refs(SeamPrepared* r) { return __atomic_load_n(&r->refs, __ATOMIC_ACQUIRE); }

// ---- the worker --------------------------------------------------------------------------------

bool over_limits(const SeamTable* t) {
  return t->edge_count < 0 || t->cell_count < 0 || t->edge_count > SEAM_MAX_EDGES || t->cell_count > SEAM_MAX_CELLS;
}

// Copies the baseline of the record's identity into its final table: 1
// once copied, 0 while not there.
int take_baseline(SeamPrepared* r) {
  int got = 0;
  spin_lock(&s_async_seam_lock);
  for (Baseline& b : s_async_seam_baseline) {
    if (!b.valid || b.epoch != r->epoch || b.generation != r->generation) continue;
    if (b.empty || !b.table)
      seam_table_empty(r->table);
    else
      seam_table_copy_used(r->table, b.table);
    std::memcpy(r->area, b.area, sizeof r->area);
    got = 1;
    break;
  }
  spin_unlock(&s_async_seam_lock);
  return got;
}

// Fills the record; 1 when its results are ready.
int prepare(SeamPrepared* r) {
  if (refs(r) <= 1) return 0;  // nobody waits for it any more
  if (!r->table) r->table = static_cast<SeamTable*>(std::malloc(sizeof(SeamTable)));
  if (!r->table) return 0;
  r->table->tris = r->table->snapped_tris = r->table->snapped_edges = 0;
  // The baseline appears when the render thread captures the pass's frame;
  // past the pass's first image there is no point in waiting.
  for (;;) {
    if (take_baseline(r)) break;
    if (refs(r) <= 1 || pt_clock_ns() >= r->first_ns) return 0;
    std::this_thread::yield();
  }
  SeamStream& s = r->stream;
  if (!s.ok) return 0;
  // The live renderer resets its table when the area changes to another
  // rectangle: mark the triangle after each such change.
  int area[4];
  std::memcpy(area, r->area, sizeof area);
  uint64_t ev = 0;
  for (uint64_t i = 0; i < s.tri_count; ++i) {
    int reset = 0;
    for (; ev < s.event_count && s.events[ev].before <= i; ++ev) {
      if (std::memcmp(area, s.events[ev].area, sizeof area) != 0) {
        std::memcpy(area, s.events[ev].area, sizeof area);
        reset = 1;
      }
    }
    s.tris[i].reset = reset;
  }
  if (over_limits(r->table)) return 0;
  r->baseline_hash = seam_table_hash(r->table);
  if (!grow(&r->entries, &r->entry_capacity, s.tri_count, s.tri_count)) return 0;
  for (uint64_t i = 0; i < s.tri_count; ++i) {
    SeamPreparedEntry& e = r->entries[i];
    std::memset(&e, 0, sizeof e);
    e.tri = s.tris[i];
    e.hash = seam_tri_hash(e.tri);
    e.index = i;
    SeamTable* t = r->table;
    if (e.tri.reset || t->edge_count > SEAM_RESET_EDGES || t->cell_count > SEAM_RESET_CELLS) seam_table_reset(t);
    e.count = pgxp_snap_triangle(t, e.tri.x, e.tri.y, e.tri.px, e.tri.py, e.tri.sz, e.tri.ids, e.e);
  }
  r->generation_copy = r->generation;
  r->count = s.tri_count;
  r->cursor = 0;
  return 1;
}

void async_seam_prepare_thread(void*) {
  for (;;) {
    plat_mutex_lock(&s_async_seam_work_mutex);
    while (!s_async_seam_work_head && !s_async_seam_work_stop)
      plat_cond_wait(&s_async_seam_work_cv, &s_async_seam_work_mutex);
    SeamPrepared* r = s_async_seam_work_head;
    if (!r) {
      plat_mutex_unlock(&s_async_seam_work_mutex);
      return;
    }
    s_async_seam_work_head = r->work_next;
    if (!s_async_seam_work_head) s_async_seam_work_tail = nullptr;
    --s_async_seam_work_n;
    plat_mutex_unlock(&s_async_seam_work_mutex);
    r->work_next = nullptr;
    const int ok = prepare(r);
    __atomic_store_n(&r->done, 1, __ATOMIC_RELAXED);
    if (ok) add(&s_async_seam_prepared_count);
    __atomic_store_n(&r->status, ok ? 1 : 2, __ATOMIC_RELEASE);
    async_seam_prepared_unref(r);
  }
}

// Starts the worker and its lock on first use; 0 when it cannot run.
int worker_ready() {
  if (!s_async_seam_work_init) {
    plat_mutex_init(&s_async_seam_work_mutex);
    plat_cond_init(&s_async_seam_work_cv);
    s_async_seam_work_init = 1;
  }
  if (!s_async_seam_worker && !s_async_seam_worker_failed) {
    s_async_seam_work_stop = 0;
    s_async_seam_worker = plat_thread_start("seam-prep", 0, async_seam_prepare_thread, nullptr);
    if (!s_async_seam_worker) s_async_seam_worker_failed = 1;
  }
  return s_async_seam_worker != nullptr;
}

}  // namespace

// ---- shared helpers -----------------------------------------------------------------------------

void seam_table_copy_used(SeamTable* dst, const SeamTable* src) {
  dst->edge_count = src->edge_count;
  dst->cell_count = src->cell_count;
  std::memcpy(dst->heads, src->heads, sizeof dst->heads);
  const size_t cells = size_t(src->cell_count < 0 ? 0 : src->cell_count);
  const size_t edges = size_t(src->edge_count < 0 ? 0 : src->edge_count);
  std::memcpy(seam_cells(dst), seam_cells(src), std::min(cells, size_t(SEAM_MAX_CELLS)) * sizeof(SeamCell));
  std::memcpy(dst->marks, src->marks, std::min(edges, size_t(SEAM_MAX_EDGES)) * sizeof(uint32_t));
  std::memcpy(dst->edges, src->edges, std::min(edges, size_t(SEAM_MAX_EDGES)) * sizeof(SeamEdge));
  std::memcpy(dst->lines, src->lines, std::min(edges, size_t(SEAM_MAX_EDGES)) * sizeof(SeamLine));
  dst->epoch = src->epoch;
  dst->tris = src->tris;
  dst->snapped_tris = src->snapped_tris;
  dst->snapped_edges = src->snapped_edges;
}

uint64_t seam_table_hash(const SeamTable* t) {
  const size_t cells = size_t(std::min(std::max(t->cell_count, 0), SEAM_MAX_CELLS));
  const size_t edges = size_t(std::min(std::max(t->edge_count, 0), SEAM_MAX_EDGES));
  uint64_t h = kFnvBasis;
  h = fnv(h, &t->edge_count, sizeof t->edge_count);
  h = fnv(h, &t->cell_count, sizeof t->cell_count);
  h = fnv(h, t->heads, sizeof t->heads);
  h = fnv(h, seam_cells(t), cells * sizeof(SeamCell));
  h = fnv(h, t->marks, edges * sizeof(uint32_t));
  h = fnv(h, &t->epoch, sizeof t->epoch);
  h = fnv(h, t->edges, edges * sizeof(SeamEdge));
  return fnv(h, t->lines, edges * sizeof(SeamLine));
}

void seam_table_empty(SeamTable* t) {
  seam_table_reset(t);
  t->epoch = 0;
}

uint64_t seam_tri_hash(const SeamTri& t) { return fnv(kFnvBasis, &t, sizeof t); }

void async_seam_prepared_unref(SeamPrepared* r) {
  if (!r || __atomic_sub_fetch(&r->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
  std::free(r->entries);
  stream_free(&r->stream);
  std::free(r->table);
  delete r;
}

// ---- main thread --------------------------------------------------------------------------------

int seam_prep_collect_begin() {
  stream_free(&s_async_seam_stream);
  s_async_seam_collecting = 0;
  const char* env = std::getenv("PSX_SEAM_PREP");
  if (env && std::strcmp(env, "0") == 0) return 0;
  if (!s_pgxp_depth || s_pgxp_seam <= 0 || !gl_renderer_seam_snap_active()) return 0;
  SeamStream& s = s_async_seam_stream;
  s.depth_on = s_pgxp_depth;
  s.seam_mode = s_pgxp_seam;
  const float near_z = pgxp_depth_near();
  s.near_z = near_z < 0.0f ? 1024.0f : near_z;
  s.blocked = 1;
  s.ok = 1;
  s_async_seam_collecting = 1;
  add(&s_async_seam_collect_count);
  return 1;
}

int seam_stream_valid() { return s_async_seam_stream.ok; }

void seam_stream_note_invalidating_op(int op) {
  if (!__atomic_load_n(&s_async_seam_first_invalid_op, __ATOMIC_RELAXED))
    __atomic_store_n(&s_async_seam_first_invalid_op, op, __ATOMIC_RELAXED);
}

void seam_stream_invalidate(int op) {
  if (!s_async_seam_stream.ok) return;
  s_async_seam_stream.ok = 0;
  seam_stream_note_invalidating_op(op);
}

void pgxp_rth_seam_stream_feed(int kind, const uint32_t* words, int count) {
  SeamStream& s = s_async_seam_stream;
  if (!s.ok || kind == SEAM_KIND_NONE) return;
  static const int k_words[10] = {0, 7, 4, 2, 4, 7, 9, 15, 19, 0};
  if (!words || kind < 1 || kind > 8 || count != k_words[kind]) {
    s.ok = 0;
    return;
  }
  switch (kind) {
    case SEAM_KIND_PRECISE:
      s.precise_valid = words[0] != 0;
      std::memcpy(s.precise, words + 1, sizeof s.precise);
      return;
    case SEAM_KIND_DEPTH:
      std::memcpy(s.sz, words + 1, sizeof s.sz);
      s.depth_valid = words[0] != 0 && s.sz[0] > 0.0f && s.sz[1] > 0.0f && s.sz[2] > 0.0f;
      return;
    case SEAM_KIND_SEMI: s.blocked = words[0] != 0; return;
    case SEAM_KIND_AREA:
      if (!grow(&s.events, &s.event_capacity, s.event_count + 1, 8)) {
        s.ok = 0;
        return;
      }
      s.events[s.event_count].before = s.tri_count;
      std::memcpy(s.events[s.event_count].area, words, 4 * sizeof(uint32_t));
      ++s.event_count;
      return;
    default: break;
  }
  // A triangle: collected when the live renderer will measure it (a PGXP
  // depth-mode triangle with finite inputs the 16.16 form can hold).
  const int stride = kind - 3;  // words per vertex: 2, 3, 4, 5
  bool take = s.depth_on && s.seam_mode > 0 && !s.blocked && s.precise_valid && s.depth_valid;
  SeamTri t;
  std::memset(&t, 0, sizeof t);
  for (int i = 0; take && i < 3; ++i) {
    t.x[i] = int32_t(words[i * stride]);
    t.y[i] = int32_t(words[i * stride + 1]);
    // Exactly what measuring derives once the precise setter has run.
    const float fx = float(s.precise[2 * i]) / 65536.0f, fy = float(s.precise[2 * i + 1]) / 65536.0f;
    t.sz[i] = s.sz[i];
    if (!(std::fabs(fx) < 32767.0f) || !(std::fabs(fy) < 32767.0f) || !std::isfinite(t.sz[i]) ||
        !(t.sz[i] >= s.near_z)) {
      take = false;
      break;
    }
    t.px[i] = int32_t(std::lround(double(fx) * 65536.0));
    t.py[i] = int32_t(std::lround(double(fy) * 65536.0));
  }
  if (take) {
    if (!grow(&s.tris, &s.tri_capacity, s.tri_count + 1, 64))
      s.ok = 0;
    else
      s.tris[s.tri_count++] = t;
  }
  s.precise_valid = s.depth_valid = 0;
}

SeamPrepared* seam_prep_collect_end(int hand_over, uint64_t epoch, uint64_t generation, uint64_t seam_key,
                                    uint64_t first_ns) {
  const int was = s_async_seam_collecting;
  s_async_seam_collecting = 0;
  SeamStream& s = s_async_seam_stream;
  if (!was || !hand_over) {
    stream_free(&s);
    return nullptr;
  }
  if (!s.ok) {
    add(&s_async_seam_invalid_count);
    stream_free(&s);
    return nullptr;
  }
  if (!s.tri_count) {
    stream_free(&s);
    return nullptr;
  }
  SeamPrepared* r = new (std::nothrow) SeamPrepared();
  if (!r) {
    stream_free(&s);
    add(&s_async_seam_fallback_count);
    return nullptr;
  }
  add(&s_async_seam_candidate_count);
  add(&s_async_seam_triangle_count, s.tri_count);
  r->stream = s;  // moved: the collector starts empty next time
  std::memset(&s, 0, sizeof s);
  r->epoch = epoch;
  r->generation = generation;
  r->seam_key = seam_key;
  r->first_ns = first_ns;
  r->refs = 1;
  r->live = 1;
  bool queued = false;
  if (worker_ready()) {
    plat_mutex_lock(&s_async_seam_work_mutex);
    if (s_async_seam_work_n < kQueueMax) {
      __atomic_add_fetch(&r->refs, 1, __ATOMIC_ACQ_REL);
      if (s_async_seam_work_tail)
        s_async_seam_work_tail->work_next = r;
      else
        s_async_seam_work_head = r;
      s_async_seam_work_tail = r;
      ++s_async_seam_work_n;
      queued = true;
      plat_cond_signal(&s_async_seam_work_cv);
    }
    plat_mutex_unlock(&s_async_seam_work_mutex);
  }
  if (!queued) {
    add(&s_async_seam_fallback_count);
    r->status = 2;  // never prepared: the replay snaps live
  }
  ready_push(r);
  return r;
}

void seam_prep_withdraw(SeamPrepared* r) {
  if (r && ready_unlink(r)) async_seam_prepared_unref(r);
}

void seam_prep_drop_ready() {
  spin_lock(&s_async_seam_ready_guard);
  SeamPrepared* list = s_async_seam_ready;
  s_async_seam_ready = nullptr;
  spin_unlock(&s_async_seam_ready_guard);
  while (list) {
    SeamPrepared* next = list->ready_next;
    list->ready_next = nullptr;
    async_seam_prepared_unref(list);
    list = next;
  }
}

int seam_prep_queued() {
  if (!s_async_seam_work_init) return 0;
  plat_mutex_lock(&s_async_seam_work_mutex);
  const int n = s_async_seam_work_n;
  plat_mutex_unlock(&s_async_seam_work_mutex);
  return n;
}

void seam_prep_get_stats(SeamPrepStats* o) {
  auto ld = [](const uint64_t* v) { return __atomic_load_n(v, __ATOMIC_RELAXED); };
  o->collect = ld(&s_async_seam_collect_count);
  o->triangles = ld(&s_async_seam_triangle_count);
  o->invalid = ld(&s_async_seam_invalid_count);
  o->candidates = ld(&s_async_seam_candidate_count);
  o->prepared = ld(&s_async_seam_prepared_count);
  o->used = ld(&s_async_seam_used_count);
  o->mismatch = ld(&s_async_seam_mismatch_count);
  o->fallback = ld(&s_async_seam_fallback_count);
  o->verify_tris = ld(&s_async_seam_verify_tris);
  o->verify_mismatch = ld(&s_async_seam_verify_mismatch);
  o->first_invalid_op = __atomic_load_n(&s_async_seam_first_invalid_op, __ATOMIC_RELAXED);
}

void seam_prep_stats_line(std::FILE* out) {
  SeamPrepStats st;
  seam_prep_get_stats(&st);
  using ull = unsigned long long;
  std::fprintf(out,
               "seam_prep collect=%llu tris=%llu invalid=%llu first_op=%d candidates=%llu prepared=%llu used=%llu "
               "mismatch=%llu fallback=%llu verify_tris=%llu verify_mismatch=%llu\n",
               ull(st.collect), ull(st.triangles), ull(st.invalid), st.first_invalid_op, ull(st.candidates),
               ull(st.prepared), ull(st.used), ull(st.mismatch), ull(st.fallback), ull(st.verify_tris),
               ull(st.verify_mismatch));
}

// ---- render thread ------------------------------------------------------------------------------

void seam_prep_publish_baseline(int slot, const SeamTable* snap, uint64_t epoch, uint64_t generation,
                                const int area[4]) {
  if (slot < 0 || slot > 2) return;
  Baseline& b = s_async_seam_baseline[slot];
  // Allocated outside the lock: the worker only ever copies under it.
  SeamTable* table = b.table;
  if (snap && !table) table = static_cast<SeamTable*>(std::malloc(sizeof(SeamTable)));
  spin_lock(&s_async_seam_lock);
  b.table = table;
  b.empty = !snap || !table;
  if (!b.empty) seam_table_copy_used(table, snap);
  b.epoch = epoch;
  b.generation = generation;
  std::memcpy(b.area, area, sizeof b.area);
  b.valid = 1;
  spin_unlock(&s_async_seam_lock);
}

SeamPrepared* seam_prep_take_ready(uint64_t epoch, uint64_t generation, uint64_t seam_key) {
  SeamPrepared* found = nullptr;
  spin_lock(&s_async_seam_ready_guard);
  for (SeamPrepared** p = &s_async_seam_ready; *p; p = &(*p)->ready_next) {
    SeamPrepared* r = *p;
    if (r->epoch == epoch && r->generation == generation && r->seam_key == seam_key) {
      *p = r->ready_next;
      r->ready_next = nullptr;
      found = r;
      break;
    }
  }
  spin_unlock(&s_async_seam_ready_guard);
  return found;
}

int seam_prep_adopt(SeamPrepared* r, uint64_t generation, const SeamTable* restored, uint64_t until_ns) {
  seam_prep_release(s_async_seam_active);
  s_async_seam_active = nullptr;
  s_async_seam_failed = s_async_seam_reset_pending = 0;
  if (!r) return 0;
  // A record still being prepared is worth waiting for: the worker started
  // earlier than the replay would snap live, and gives up at the pass's
  // first image anyway.
  while (__atomic_load_n(&r->status, __ATOMIC_ACQUIRE) == 0 && pt_clock_ns() < until_ns) std::this_thread::yield();
  bool ok = __atomic_load_n(&r->status, __ATOMIC_ACQUIRE) == 1 && r->generation_copy == generation &&
            r->count == r->stream.tri_count;
  if (ok) {
    ok = restored && seam_table_hash(restored) == r->baseline_hash;
    for (uint64_t i = 0; ok && i < r->count; ++i) {
      const SeamPreparedEntry& e = r->entries[i];
      SeamTri key = r->stream.tris[i];
      ok = e.index == i && e.hash == seam_tri_hash(e.tri) && std::memcmp(&e.tri, &key, sizeof key) == 0;
    }
  }
  if (!ok) {
    add(&s_async_seam_fallback_count);
    async_seam_prepared_unref(r);
    return 0;
  }
  r->cursor = 0;
  r->live = 1;
  s_async_seam_active = r;
  add(&s_async_seam_used_count);
  return 1;
}

void seam_prep_release(SeamPrepared* r) {
  if (!r) return;
  if (r == s_async_seam_active) {
    s_async_seam_active = nullptr;
    s_async_seam_failed = s_async_seam_reset_pending = 0;
  }
  async_seam_prepared_unref(r);
}

int seam_prep_finish() {
  SeamPrepared* r = s_async_seam_active;
  if (!r) return 1;
  const size_t consumed = size_t(r->cursor), expected = size_t(r->count);
  if (verify_on() && consumed != expected)
    std::fprintf(stderr, "seam_prep_count consumed=%zu expected=%zu\n", consumed, expected);
  const int ok = !s_async_seam_failed && consumed == expected;
  seam_prep_release(r);
  return ok;
}

int seam_prep_measure(const int x[3], const int y[3], const int32_t px[3], const int32_t py[3], const float sz[3],
                      float out[3]) {
  SeamPrepared* r = s_async_seam_active;
  if (!r) return -1;
  out[0] = out[1] = out[2] = 0.0f;
  if (s_async_seam_failed) return 0;
  SeamTri t;
  std::memset(&t, 0, sizeof t);
  for (int i = 0; i < 3; ++i) {
    t.x[i] = x[i], t.y[i] = y[i], t.px[i] = px[i], t.py[i] = py[i], t.sz[i] = sz[i];
  }
  t.reset = s_async_seam_reset_pending;
  s_async_seam_reset_pending = 0;
  const uint64_t c = r->cursor;
  const SeamPreparedEntry* e = c < r->count ? &r->entries[c] : nullptr;
  // Adoption checked every entry's hash against its own fields and nothing
  // writes an adopted record, so equal fields are an equal hash: the
  // byte-wise hash is not taken again for each triangle.
  if (!e || e->index != c || std::memcmp(&e->tri, &t, sizeof t) != 0) {
    r->live = 0;
    s_async_seam_failed = 1;
    add(&s_async_seam_mismatch_count);
    return 0;
  }
  ++r->cursor;
  if (verify_on()) {
    add(&s_async_seam_verify_tris);
    float live[3] = {};
    int n = -1;
    if (SeamTable* tab = seam_table_get()) {
      if (tab->edge_count > SEAM_RESET_EDGES || tab->cell_count > SEAM_RESET_CELLS) seam_table_reset(tab);
      n = pgxp_snap_triangle(tab, x, y, px, py, sz, t.ids, live);
    }
    if (n != e->count || std::memcmp(live, e->e, sizeof live) != 0) {
      add(&s_async_seam_verify_mismatch);
      s_async_seam_failed = 1;
      return 0;
    }
  }
  std::memcpy(out, e->e, sizeof e->e);
  return e->count;
}

void seam_prep_note_area_change() {
  if (s_async_seam_active) s_async_seam_reset_pending = 1;
}

// ---- life -----------------------------------------------------------------------------------------

void seam_prep_stop() {
  // Unheld records are abandoned: the worker drops them at once.
  seam_prep_drop_ready();
  seam_prep_release(s_async_seam_active);
  s_async_seam_active = nullptr;
  if (s_async_seam_work_init && s_async_seam_worker) {
    plat_mutex_lock(&s_async_seam_work_mutex);
    s_async_seam_work_stop = 1;
    plat_cond_signal(&s_async_seam_work_cv);
    plat_mutex_unlock(&s_async_seam_work_mutex);
    plat_thread_join(s_async_seam_worker);
    s_async_seam_worker = nullptr;
  }
  s_async_seam_worker_failed = 0;
  spin_lock(&s_async_seam_lock);
  for (Baseline& b : s_async_seam_baseline) {
    std::free(b.table);
    b = Baseline{};
  }
  spin_unlock(&s_async_seam_lock);
}

void seam_prep_reset_statics() {
  s_async_seam_collecting = 0;
  stream_free(&s_async_seam_stream);
  s_async_seam_failed = s_async_seam_reset_pending = 0;
  s_async_seam_verify = -1;
}
