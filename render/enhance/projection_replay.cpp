// Projection histories (see projection_replay.h). Each history keeps two
// record vectors, this frame's and the previous frame's, that swap at
// capture_begin, and an index from a record's key to its positions. The
// index serves pairing at frame end (over the previous vector) and then the
// replays of the frame (over the current vector). Records of one key are
// matched in registration order, so two identical transforms from one call
// site pair and replay first with first.
#include "render/enhance/projection_replay.h"

#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/gte/gte.h"

namespace {

// The hook masks a command word to its low six bits before comparing, so these are the bare
// function codes.
constexpr uint32_t kRtps = 0x01, kRtpt = 0x30;
constexpr double kMaxTurn = 1.2;  // radians between two frames a replay blends across

// `previous` is meaningful only while `paired` is 1. A record rejected for moving too far has
// `previous` filled in as well, so readers must test `paired` first.
struct Projection {
  uint64_t key;
  uint32_t inputs[6];  // V0 xy, V0 z, V1 xy, V1 z, V2 xy, V2 z (zero past V0 for RTPS)
  uint32_t call_site;
  uint32_t op;
  PsxTransform current;
  PsxTransform previous;
  uint8_t paired;
};

}  // namespace

// `index` and `used` hold positions into one of the two vectors at a time. They must be rebuilt
// whenever the vector they describe changes, or positions would point at unrelated records.
struct PsxProjectionHistory {
  uint32_t capacity;
  std::vector<Projection> records[2];
  int current_side;
  std::unordered_map<uint64_t, std::vector<uint32_t>> index;
  std::vector<uint8_t> used;
  PsxProjectionStats stats;
  uint8_t capturing, replaying, previous_valid;
  double phase;
  PsxProjectionHistory* next;
};

namespace {

PsxProjectionHistory* s_histories = nullptr;  // newest first
PsxProjectionHistory* s_active = nullptr;

std::vector<Projection>& current_records(PsxProjectionHistory* h) { return h->records[h->current_side]; }
std::vector<Projection>& previous_records(PsxProjectionHistory* h) { return h->records[h->current_side ^ 1]; }

// Pointer and hook change together here and in deactivate(). Activating one history silently
// replaces whichever was active.
void activate(PsxProjectionHistory* h) {
  s_active = h;
  g_psx_projection_command = psx_projection_command;
}

void deactivate() {
  s_active = nullptr;
  g_psx_projection_command = nullptr;
}

// clear() alone may leave a large bucket array behind after a busy frame; rehash(1) asks for the
// smallest one.
void reset_index(PsxProjectionHistory* h) {
  h->index.clear();
  h->index.rehash(1);
}

// Positions are appended in ascending order, which is what makes records of one key match in
// registration order.
void build_index(PsxProjectionHistory* h, const std::vector<Projection>& records) {
  reset_index(h);
  for (uint32_t i = 0; i < records.size(); ++i) h->index[records[i].key].push_back(i);
  h->used.assign(records.size(), 0);
}

// Forgets the frames but keeps the capacity, the list link and the current side, so the history
// can go straight into another capture.
void clear_contents(PsxProjectionHistory* h) {
  if (s_active == h) deactivate();
  h->records[0].clear();
  h->records[1].clear();
  reset_index(h);
  h->used.clear();
  h->stats = {};
  h->capturing = h->replaying = h->previous_valid = 0;
  h->phase = 1.0;
}

// Each word is xored in and then multiplied, so word order matters. Different sources can still
// land on one key, which is why same_source() is checked after every lookup.
uint64_t key_of(uint32_t call_site, uint32_t op, const uint32_t* inputs, int n) {
  uint64_t h = (0x14650FB0739D0383ull ^ call_site) * 0x100000001B3ull;
  h = (h ^ op) * 0x100000001B3ull;
  for (int k = 0; k < n; ++k) h = (h ^ inputs[k]) * 0x100000001B3ull;
  return h;
}

int input_count(uint32_t op) { return op == kRtpt ? 6 : 2; }

// All six words can be compared for RTPS too, because the record is zero-initialised and the
// unused ones stay 0.
bool same_source(const Projection& a, const Projection& b) {
  return a.call_site == b.call_site && a.op == b.op && std::memcmp(a.inputs, b.inputs, sizeof a.inputs) == 0;
}

// RT lives in control words 0..4 as packed halves (RT33 alone in word 4),
// TR in words 5..7.
void read_rt_tr(CPUState* cpu, PsxTransform* m) {
  *m = PsxTransform{};
  for (int k = 0; k < 4; ++k) {
    const uint32_t w = gte_read_ctrl(cpu, (uint8_t)k);
    // The cast to int16_t restores the sign of each half. For k = 1 the word fills m[2] from its
    // low half and m[3] from its high half.
    m->m[2 * k] = (int16_t)(w & 0xFFFF);
    m->m[2 * k + 1] = (int16_t)(w >> 16);
  }
  m->m[8] = (int16_t)(gte_read_ctrl(cpu, 4) & 0xFFFF);
  for (int k = 0; k < 3; ++k) m->t[k] = (int32_t)gte_read_ctrl(cpu, (uint8_t)(5 + k));
}

// The uint16_t casts keep a negative element inside its half: -1 becomes 0xFFFF instead of
// 0xFFFFFFFF, which would overwrite its neighbour.
void write_rt_tr(CPUState* cpu, const PsxTransform& m) {
  for (int k = 0; k < 4; ++k)
    gte_write_ctrl(cpu, (uint8_t)k, (uint16_t)m.m[2 * k] | ((uint32_t)(uint16_t)m.m[2 * k + 1] << 16));
  gte_write_ctrl(cpu, 4, (uint32_t)(int32_t)m.m[8]);
  for (int k = 0; k < 3; ++k) gte_write_ctrl(cpu, (uint8_t)(5 + k), (uint32_t)m.t[k]);
}

bool transforms_differ(const PsxTransform& a, const PsxTransform& b) {
  return std::memcmp(a.m, b.m, sizeof a.m) != 0 || std::memcmp(a.t, b.t, sizeof a.t) != 0;
}

// A squared distance used only to rank candidates. Matrix differences weigh a sixteenth, so an
// element that is off by 4 counts as much as a translation off by 1.
double distance(const PsxTransform& a, const PsxTransform& b) {
  double d = 0;
  for (int k = 0; k < 3; ++k) {
    const double e = (double)a.t[k] - (double)b.t[k];
    d += e * e;
  }
  for (int k = 0; k < 9; ++k) {
    const double e = (double)a.m[k] - (double)b.m[k];
    d += e * e / 16.0;
  }
  return d;
}

// The limit applies to each axis separately and grows with the gap: with gap 2 and max_move 100, a
// step of 200 passes and 201 does not.
bool moved_too_far(const PsxTransform& a, const PsxTransform& b, int gap, double max_move) {
  if (max_move <= 0) return false;  // no limit asked for
  for (int k = 0; k < 3; ++k)
    if (std::fabs((double)b.t[k] - (double)a.t[k]) > gap * max_move) return true;
  return false;
}

// Greedy matching: each current record, in order, claims the nearest unclaimed previous record of
// the same source.
void pair_frame(PsxProjectionHistory* h, int gap, double max_move) {
  std::vector<Projection>& prev = previous_records(h);
  build_index(h, prev);
  for (Projection& r : current_records(h)) {
    r.paired = 0;
    auto it = h->index.find(r.key);
    int64_t best = -1;
    double best_d = 0;
    if (it != h->index.end())
      for (uint32_t pos : it->second) {
        if (h->used[pos] || !same_source(prev[pos], r)) continue;
        const double d = distance(prev[pos].current, r.current);
        // The strict comparison keeps the earliest candidate on a tie, so identical transforms
        // pair first with first.
        if (best < 0 || d < best_d) best = pos, best_d = d;
      }
    if (best < 0) {
      ++h->stats.unmatched;
      continue;
    }
    // Claimed before the checks below, so a rejected pair still uses up its previous record and a
    // later one cannot take it.
    h->used[(size_t)best] = 1;
    r.previous = prev[(size_t)best].current;
    // The blended result is thrown away; the halfway blend only tests whether the two matrices can
    // be blended within the turn limit.
    PsxTransform probe;
    if (moved_too_far(r.previous, r.current, gap, max_move) ||
        !psx_motion_blend_matrix(&r.previous, &r.current, 0.5, kMaxTurn, &probe)) {
      ++h->stats.rejected;
      continue;
    }
    r.paired = 1;
    ++h->stats.paired;
    if (transforms_differ(r.previous, r.current)) ++h->stats.moving;
  }
}

}  // namespace

PsxProjectionHistory* psx_projection_create(uint32_t capacity) {
  if (capacity == 0 || capacity > PSX_PROJECTION_MAX_CAPACITY) return nullptr;
  auto* h = new (std::nothrow) PsxProjectionHistory{};
  if (!h) return nullptr;
  try {
    // Both sides reserve their full capacity here, and the hook stops adding at that size, so
    // recording never reallocates.
    h->records[0].reserve(capacity);
    h->records[1].reserve(capacity);
    h->index.max_load_factor(1.0f);
    h->index.rehash(1);
  } catch (const std::bad_alloc&) {
    // The history is not in the list yet, so deleting it is enough.
    delete h;
    return nullptr;
  }
  h->capacity = capacity;
  h->phase = 1.0;
  h->next = s_histories;
  s_histories = h;
  return h;
}

void psx_projection_destroy(PsxProjectionHistory* history) {
  if (!history) return;
  // Removes the hook if this history is active, before its memory goes away.
  clear_contents(history);
  for (PsxProjectionHistory** p = &s_histories; *p; p = &(*p)->next)
    if (*p == history) {
      *p = history->next;
      break;
    }
  delete history;
}

void psx_projection_invalidate(PsxProjectionHistory* history) {
  if (history) clear_contents(history);
}

void psx_projection_reset_session() {
  for (PsxProjectionHistory* h = s_histories; h; h = h->next) clear_contents(h);
  deactivate();
}

void psx_projection_capture_begin(PsxProjectionHistory* history) {
  if (!history || g_psx_render_pass_active) return;
  // The last captured frame becomes the previous side, and the older one is emptied for reuse.
  history->current_side ^= 1;
  current_records(history).clear();
  history->stats = {};
  history->capturing = 1;
  activate(history);
}

void psx_projection_capture_end(PsxProjectionHistory* history, int gap_frames, double max_move) {
  if (!history) return;
  history->capturing = 0;
  if (s_active == history) deactivate();
  std::vector<Projection>& cur = current_records(history);
  for (Projection& r : cur) r.paired = 0;
  history->stats.captured = (uint32_t)cur.size();
  reset_index(history);
  // An overflowing frame lacks some records, so it is neither paired now nor offered as the
  // previous frame to the next capture.
  const bool overflow = history->stats.overflow != 0;
  if (!history->previous_valid || gap_frames < 1 || gap_frames > 8 || overflow)
    history->stats.unmatched = (uint32_t)cur.size();
  else
    pair_frame(history, gap_frames, max_move);
  // Set only after the test above, which needs the value left by the frame before.
  history->previous_valid = !overflow && !cur.empty();
  // Pairing left the index on the previous side; replays look records up in the current one.
  build_index(history, cur);
}

void psx_projection_replay_begin(PsxProjectionHistory* history, uint32_t phase) {
  if (!history || !g_psx_render_pass_active) return;
  history->replaying = 1;
  // Each replay starts with every record unclaimed, so several passes can replay the same frame at
  // different phases.
  history->used.assign(current_records(history).size(), 0);
  history->stats.replayed = 0;
  // Clamped to the newest frame: 32768 gives 0.5, and anything above 65536 gives 1.0.
  history->phase = (phase > 65536u ? 65536u : phase) / 65536.0;
  activate(history);
}

void psx_projection_replay_end(PsxProjectionHistory* history) {
  if (!history) return;
  history->replaying = 0;
  if (s_active == history) deactivate();
}

void psx_projection_stats(const PsxProjectionHistory* history, PsxProjectionStats* out) {
  if (!out) return;
  *out = history ? history->stats : PsxProjectionStats{};
}

const PsxProjectionHistory* psx_projection_active() { return s_active; }

// Returns 1 only when RT and TR were replaced; on 0 the registers are as the game left them.
int psx_projection_command(CPUState* cpu, uint32_t op) {
  PsxProjectionHistory* h = s_active;
  op &= 0x3F;
  if (!h || !cpu || (op != kRtps && op != kRtpt)) return 0;
  // A replay that outlives its render pass ends itself at the next transform, before it can alter
  // normal drawing.
  if (h->replaying && !g_psx_render_pass_active) {
    h->replaying = 0;
    deactivate();
    return 0;
  }
  Projection r{};
  const int n = input_count(op);
  for (int k = 0; k < n; ++k) r.inputs[k] = gte_read_data(cpu, (uint8_t)k);
  // Register 31 is the MIPS return address. Dropping the top three bits makes the same code match
  // through any segment: 0x80012344 and 0x00012344 both give 0x00012344.
  r.call_site = cpu->gpr[31] & 0x1FFFFFFFu;
  r.op = op;
  read_rt_tr(cpu, &r.current);
  r.key = key_of(r.call_site, op, r.inputs, n);

  if (h->capturing && !g_psx_render_pass_active) {
    std::vector<Projection>& cur = current_records(h);
    if (cur.size() >= h->capacity)
      ++h->stats.overflow;
    else
      cur.push_back(r);
    return 0;
  }
  if (!h->replaying) return 0;
  auto it = h->index.find(r.key);
  if (it == h->index.end()) return 0;
  std::vector<Projection>& cur = current_records(h);
  for (uint32_t pos : it->second) {
    if (h->used[pos] || !same_source(cur[pos], r)) continue;
    // Claimed even if it turns out unpaired or still, so that the next identical transform moves
    // on to its own record.
    h->used[pos] = 1;
    const Projection& rec = cur[pos];
    // Without a partner or any motion there is nothing to blend, and the game's own transform
    // stands.
    if (!rec.paired || !transforms_differ(rec.previous, rec.current)) return 0;
    PsxTransform blended;
    psx_motion_blend_matrix(&rec.previous, &rec.current, h->phase, kMaxTurn, &blended);
    write_rt_tr(cpu, blended);
    ++h->stats.replayed;
    return 1;  // the game's own RT and TR come back after the command
  }
  return 0;
}
