// Motion sets (see motion_blend.h). A set holds two captures that swap roles
// each frame; a capture is sorted (and de-duplicated, the latest snapshot
// winning) once, before pairing or the first sorted look-up. Pairs index the
// two captures and live until the next begin.
#include "render/enhance/motion_blend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "render/enhance/enhance_mod_services.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Clamps before the cast, because converting a double outside the int32 range is undefined.
// Rounding follows the current mode; under the default one ties go to even, so 2.5 gives 2.
int32_t round_i32(double v) {
  const double r = std::nearbyint(v);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return (int32_t)r;
}

// Widens to double before subtracting, so that two values at opposite ends of the int32 range
// cannot overflow.
double lerp(int32_t a, int32_t b, double t) { return (double)a + ((double)b - (double)a) * t; }

// Signed shortest step between two 12-bit angles, in -2048..2047. From 4090 to 10 the difference
// is -4080, masked to 16, so the blend moves 16 units forward instead of 4080 back. An exact half
// turn comes out as -2048.
int wrap12(int32_t d) {
  d &= 0xFFF;
  return d >= 2048 ? d - 4096 : d;
}

int components(int kind) { return kind == PSX_MOTION_WORD ? 1 : 3; }

// Loses nothing: snapshot filled these slots by sign-extending 16-bit values.
void entry_rotation(const PsxMotionEntry& e, int16_t r[9]) {
  for (int k = 0; k < 9; ++k) r[k] = (int16_t)e.v[k];
}

// Reads guest memory at once, so the capture holds what the location contained at the time of the
// call. Slots a kind does not use stay zero. Matrix kinds keep the rotation in v[0..8] and the
// translation in v[9..11]; other kinds start at v[0].
void snapshot(PsxMotionEntry* e, int kind, uint32_t address) {
  std::memset(e->v, 0, sizeof e->v);
  switch (kind) {
    case PSX_MOTION_TRANSFORM:
    case PSX_MOTION_TRANSLATION:
    case PSX_MOTION_ROTATION:
      for (int k = 0; k < 9; ++k) e->v[k] = (int16_t)enhance_mod_read_half(address + 2 * k);
      // The translation-only kind still captures the rotation, so that output_values can hand out
      // a complete transform for it.
      if (kind != PSX_MOTION_ROTATION)
        for (int k = 0; k < 3; ++k) e->v[9 + k] = (int32_t)enhance_mod_read_word(address + 20 + 4 * k);
      break;
    case PSX_MOTION_VECTOR:
      for (int k = 0; k < 3; ++k) e->v[k] = (int32_t)enhance_mod_read_word(address + 4 * k);
      break;
    case PSX_MOTION_SHORT_VECTOR:
    case PSX_MOTION_ANGLES:
      for (int k = 0; k < 3; ++k) e->v[k] = (int16_t)enhance_mod_read_half(address + 2 * k);
      break;
    case PSX_MOTION_WORD:
      e->v[0] = (int32_t)enhance_mod_read_word(address);
      break;
  }
}

// std::sort is not stable, so order settles entries that share address and kind; sort_capture
// keeps the last of such a run.
bool entry_less(const PsxMotionEntry& a, const PsxMotionEntry& b) {
  if (a.address != b.address) return a.address < b.address;
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.order < b.order;
}

// Identity of a tracked location: address and kind, without order or tag. It has to agree with the
// leading fields of entry_less, since the merge in prepare and the binary search in
// psx_motion_blend_at both walk the sorted array with it.
int key_cmp(const PsxMotionEntry& a, const PsxMotionEntry& b) {
  if (a.address != b.address) return a.address < b.address ? -1 : 1;
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  return 0;
}

// Compacts in place; n never passes i, so no unread entry is overwritten. Entries change index
// here, which is why prepare sorts both captures before it stores any pair.
void sort_capture(PsxMotionCapture* c) {
  if (c->sorted) return;
  std::sort(c->entries, c->entries + c->count, entry_less);
  uint32_t n = 0;
  for (uint32_t i = 0; i < c->count; ++i) {
    if (n && key_cmp(c->entries[n - 1], c->entries[i]) == 0)
      c->entries[n - 1] = c->entries[i];  // the later registration wins
    else
      c->entries[n++] = c->entries[i];
  }
  c->count = n;
  c->sorted = 1;
}

// Straight-line distance over three values from v[first]: 9 for the translation of a matrix kind,
// 0 for a vector. Doubles hold the squares, which can reach about 2^64.
double translation_change(const PsxMotionEntry& a, const PsxMotionEntry& b, int first) {
  double s = 0;
  for (int k = 0; k < 3; ++k) {
    const double d = (double)b.v[first + k] - (double)a.v[first + k];
    s += d * d;
  }
  return std::sqrt(s);
}

// Decides whether prev may be blended into cur. limit covers the whole gap between the captures,
// not one frame, and a negative one turns the distance test off; a change exactly at the limit
// passes.
int pair_plausible(const PsxMotionEntry& prev, const PsxMotionEntry& cur, double limit, double max_angle) {
  switch (cur.kind) {
    case PSX_MOTION_TRANSFORM:
    case PSX_MOTION_TRANSLATION:
      if (limit >= 0 && translation_change(prev, cur, 9) > limit) return 0;
      // This kind never blends its rotation, so a jump in the rotation must not reject the pair.
      if (cur.kind == PSX_MOTION_TRANSLATION) return 1;
      [[fallthrough]];
    case PSX_MOTION_ROTATION: {
      int16_t a[9], b[9];
      entry_rotation(prev, a);
      entry_rotation(cur, b);
      return psx_motion_rotation_plausible(a, b, max_angle);
    }
    case PSX_MOTION_VECTOR:
    case PSX_MOTION_SHORT_VECTOR:
      return limit < 0 || translation_change(prev, cur, 0) <= limit;
    case PSX_MOTION_WORD:
      return limit < 0 || std::fabs((double)cur.v[0] - (double)prev.v[0]) <= limit;
    case PSX_MOTION_ANGLES:
      // Each axis is tested separately, with radians converted to 1/4096 turns: a max_angle of
      // pi/2 allows 1024 units. Without a limit no test is needed, since wrap12 never exceeds 2048
      // units, which is already a half turn.
      if (max_angle <= 0) return 1;
      for (int k = 0; k < 3; ++k)
        if (std::abs(wrap12(cur.v[k] - prev.v[k])) > max_angle * 4096.0 / (2 * kPi)) return 0;
      return 1;
  }
  return 0;
}

// Starts from the current values, so whatever is not blended, such as the rotation of a
// translation-only entry, comes out as captured. t = 0 stands for prev and t = 1 for cur.
void blend_entry(const PsxMotionEntry& prev, const PsxMotionEntry& cur, double t, int32_t out[12]) {
  std::memcpy(out, cur.v, sizeof cur.v);
  switch (cur.kind) {
    case PSX_MOTION_TRANSFORM:
    case PSX_MOTION_ROTATION: {
      int16_t a[9], b[9], r[9];
      entry_rotation(prev, a);
      entry_rotation(cur, b);
      // The angle was already judged in prepare, so 2 pi is passed to refuse nothing on that
      // ground. If only one of the matrices is a reflection the call still declines, and r then
      // holds the current rotation.
      psx_motion_blend_rotation(a, b, t, 2 * kPi, r);
      for (int k = 0; k < 9; ++k) out[k] = r[k];
      if (cur.kind == PSX_MOTION_ROTATION) break;
      [[fallthrough]];
    }
    case PSX_MOTION_TRANSLATION:
      for (int k = 9; k < 12; ++k) out[k] = round_i32(lerp(prev.v[k], cur.v[k], t));
      break;
    case PSX_MOTION_ANGLES:
      // The result can leave 0..4095: from 4090 to 10 at t = 0.5 gives 4090 + 8 = 4098, which
      // write_values masks to 2.
      for (int k = 0; k < 3; ++k) out[k] = round_i32(prev.v[k] + wrap12(cur.v[k] - prev.v[k]) * t);
      break;
    default:
      for (int k = 0; k < components(cur.kind); ++k) out[k] = round_i32(lerp(prev.v[k], cur.v[k], t));
  }
}

// Writes back only what the kind blends. A translation-only entry leaves the guest's rotation
// alone, and the two padding bytes at offset 18 are not written for any kind.
void write_values(int kind, uint32_t address, const int32_t v[12]) {
  switch (kind) {
    case PSX_MOTION_TRANSFORM:
    case PSX_MOTION_ROTATION:
      for (int k = 0; k < 9; ++k) enhance_mod_write_half(address + 2 * k, (uint16_t)v[k]);
      if (kind == PSX_MOTION_ROTATION) break;
      [[fallthrough]];
    case PSX_MOTION_TRANSLATION:
      for (int k = 0; k < 3; ++k) enhance_mod_write_word(address + 20 + 4 * k, (uint32_t)v[9 + k]);
      break;
    case PSX_MOTION_VECTOR:
      for (int k = 0; k < 3; ++k) enhance_mod_write_word(address + 4 * k, (uint32_t)v[k]);
      break;
    case PSX_MOTION_SHORT_VECTOR:
      for (int k = 0; k < 3; ++k) enhance_mod_write_half(address + 2 * k, (uint16_t)v[k]);
      break;
    case PSX_MOTION_ANGLES:
      for (int k = 0; k < 3; ++k) enhance_mod_write_half(address + 2 * k, (uint16_t)(v[k] & 0xFFF));
      break;
    case PSX_MOTION_WORD:
      enhance_mod_write_word(address, (uint32_t)v[0]);
      break;
  }
}

// The caller's buffer must fit the kind: a 32-byte PsxTransform for the three matrix kinds, one
// int32 for a word, three int32 for the rest. Short vectors and angles are therefore handed out
// widened, not as halves.
void output_values(int kind, const int32_t v[12], void* out) {
  if (kind == PSX_MOTION_TRANSFORM || kind == PSX_MOTION_TRANSLATION || kind == PSX_MOTION_ROTATION) {
    PsxTransform m{};
    for (int k = 0; k < 9; ++k) m.m[k] = (int16_t)v[k];
    for (int k = 0; k < 3; ++k) m.t[k] = v[9 + k];
    std::memcpy(out, &m, sizeof m);
  } else {
    std::memcpy(out, v, sizeof(int32_t) * components(kind));
  }
}

// The two captures trade roles by flipping this index; no entries are copied.
PsxMotionCapture* current_capture(PsxMotionSet* s) { return &s->capture[s->current]; }
PsxMotionCapture* previous_capture(PsxMotionSet* s) { return &s->capture[s->current ^ 1]; }

}  // namespace

// 32-bit FNV-1a over the twelve bytes of a, b and c, low byte first, so the result does not depend
// on host byte order. Argument order matters, and different inputs can collide.
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = 0x811C9DC5u;
  for (uint32_t w : {a, b, c})
    for (int k = 0; k < 4; ++k) h = (h ^ ((w >> (8 * k)) & 0xFFu)) * 16777619u;
  return h;
}

// capacity is the number of entries per capture, and duplicates use it up too. Returns null for
// zero, for an overflowing size or when an allocation fails. Both captures start closed, so
// tracking is refused until the first begin.
PsxMotionSet* psx_motion_set_create(uint32_t capacity) {
  if (capacity == 0) return nullptr;
  // Sizes in size_t; a product that does not fit is refused like a failed
  // allocation rather than wrapping into a small buffer.
  size_t entry_bytes = 0, pair_bytes = 0;
  if (__builtin_mul_overflow((size_t)capacity, sizeof(PsxMotionEntry), &entry_bytes) ||
      __builtin_mul_overflow((size_t)capacity, sizeof(PsxMotionPair), &pair_bytes))
    return nullptr;
  auto* s = (PsxMotionSet*)std::calloc(1, sizeof(PsxMotionSet));
  if (!s) return nullptr;
  s->capacity = capacity;
  s->capture[0].entries = (PsxMotionEntry*)std::calloc(1, entry_bytes);
  s->capture[1].entries = (PsxMotionEntry*)std::calloc(1, entry_bytes);
  s->pairs = (PsxMotionPair*)std::calloc(1, pair_bytes);
  // The set was zeroed, so a buffer that failed to allocate is null and destroy can release a
  // partly built set.
  if (!s->capture[0].entries || !s->capture[1].entries || !s->pairs) {
    psx_motion_set_destroy(s);
    return nullptr;
  }
  return s;
}

void psx_motion_set_destroy(PsxMotionSet* set) {
  if (!set) return;
  std::free(set->capture[0].entries);
  std::free(set->capture[1].entries);
  std::free(set->pairs);
  std::free(set);
}

// Drops both captures but keeps the buffers. Tracking is refused until the next begin, and the
// first prepare after that finds no open previous capture, so pairs reappear one frame later.
void psx_motion_invalidate(PsxMotionSet* set) {
  if (!set) return;
  for (PsxMotionCapture& c : set->capture) c.count = c.open = c.sorted = c.frame_tag = 0;
  set->previous_open = 0;
  set->pair_count = 0;
  set->gap = 0;
}

// Call once per guest frame, before tracking. The capture filled last becomes the previous one
// with its entries and frame_tag intact, and the older one is emptied for reuse.
void psx_motion_begin(PsxMotionSet* set, uint32_t frame_tag) {
  if (!set) return;
  // Must be read before the flip below, while current still names the capture that is about to
  // become the previous one.
  set->previous_open = current_capture(set)->open;
  set->current ^= 1;
  PsxMotionCapture* c = current_capture(set);
  c->count = 0;
  c->frame_tag = frame_tag;
  c->open = 1;
  c->sorted = 0;
  // Pairs are indices into the captures by role, so they mean nothing once the roles have swapped.
  set->pair_count = 0;
  set->gap = 0;
}

// Returns 1 if the location was recorded, 0 for a null set, an unknown kind, no open capture or a
// full one.
int psx_motion_track(PsxMotionSet* set, int kind, uint32_t address, uint32_t tag) {
  if (!set || kind < PSX_MOTION_TRANSFORM || kind > PSX_MOTION_ROTATION) return 0;
  PsxMotionCapture* c = current_capture(set);
  if (!c->open || c->count >= set->capacity) return 0;
  PsxMotionEntry* e = &c->entries[c->count];
  e->address = address;
  e->tag = tag;
  e->order = c->count;
  e->kind = (uint8_t)kind;
  snapshot(e, kind, address);
  ++c->count;
  // An appended entry breaks the order; until the next prepare, psx_motion_blend_at falls back to
  // its linear scan.
  c->sorted = 0;
  return 1;
}

// Pairs the current capture with the previous one and returns the number of pairs. stats, when
// given, is filled on every path; captured counts entries after duplicates are dropped and equals
// paired + rejected + unpaired.
uint32_t psx_motion_prepare(PsxMotionSet* set, const PsxMotionLimits* limits, PsxMotionStats* stats) {
  PsxMotionStats st{};
  if (!set || !current_capture(set)->open) {
    if (stats) *stats = st;
    return 0;
  }
  PsxMotionCapture* cur = current_capture(set);
  PsxMotionCapture* prev = previous_capture(set);
  sort_capture(cur);
  set->pair_count = 0;
  set->gap = 0;
  st.captured = cur->count;
  // Unsigned subtraction survives a wrapping tag: 0xFFFFFFFF followed by 1 gives 2. A repeated tag
  // gives 0 and a tag that steps back gives a huge gap, and both are refused below.
  const uint32_t gap = cur->frame_tag - prev->frame_tag;
  if (!set->previous_open || !prev->open || gap < 1 || gap > 8) {
    st.unpaired = cur->count;
    if (stats) *stats = st;
    return 0;
  }
  set->gap = gap;
  sort_capture(prev);
  const double max_move = limits ? limits->max_move : 0;
  const double max_angle = limits ? limits->max_angle : 0;
  // max_move is per frame, so it grows with the gap: 100 over 3 frames allows 300. -1 tells
  // pair_plausible there is no limit.
  const double limit = max_move > 0 ? gap * max_move : -1;
  uint32_t p = 0;
  for (uint32_t i = 0; i < cur->count; ++i) {
    const PsxMotionEntry& ce = cur->entries[i];
    while (p < prev->count && key_cmp(prev->entries[p], ce) < 0) ++p;
    // The same address and kind under a different tag counts as unpaired and is not blended.
    if (p >= prev->count || key_cmp(prev->entries[p], ce) != 0 || prev->entries[p].tag != ce.tag) {
      ++st.unpaired;
      continue;
    }
    if (pair_plausible(prev->entries[p], ce, limit, max_angle))
      set->pairs[set->pair_count++] = {p, i};
    else
      ++st.rejected;
  }
  st.paired = set->pair_count;
  st.gap = gap;
  if (stats) *stats = st;
  return set->pair_count;
}

// Writes blends to guest memory for the paired entries only. The captures are not modified, so it
// can run repeatedly with different t after one prepare.
void psx_motion_apply(PsxMotionSet* set, double t) {
  if (!set) return;
  const PsxMotionCapture* cur = current_capture(set);
  const PsxMotionCapture* prev = previous_capture(set);
  for (uint32_t k = 0; k < set->pair_count; ++k) {
    const PsxMotionEntry& ce = cur->entries[set->pairs[k].current];
    int32_t v[12];
    blend_entry(prev->entries[set->pairs[k].previous], ce, t, v);
    write_values(ce.kind, ce.address, v);
  }
}

// Returns 1 with a blend, 0 with the current value when the entry has no pair, and -1 with out
// untouched when nothing matches or no capture is open.
int psx_motion_blend_at(PsxMotionSet* set, int kind, uint32_t address, double t, void* out) {
  if (!set || !out) return -1;
  PsxMotionCapture* cur = current_capture(set);
  if (!cur->open) return -1;
  if (!cur->sorted) {
    // Scans from the newest entry back, so a location tracked twice yields its latest snapshot, as
    // it would after sorting. Pairs are not consulted here.
    for (uint32_t i = cur->count; i-- > 0;) {
      const PsxMotionEntry& e = cur->entries[i];
      if (e.address == address && e.kind == kind) {
        output_values(kind, e.v, out);
        return 0;
      }
    }
    return -1;
  }
  PsxMotionEntry probe{};
  probe.address = address;
  probe.kind = (uint8_t)kind;
  PsxMotionEntry* end = cur->entries + cur->count;
  PsxMotionEntry* it =
      std::lower_bound(cur->entries, end, probe, [](const PsxMotionEntry& a, const PsxMotionEntry& b) {
        return key_cmp(a, b) < 0;
      });
  // lower_bound gives the first entry not below the probe, which may be a different key.
  if (it == end || key_cmp(*it, probe) != 0) return -1;
  const uint32_t index = (uint32_t)(it - cur->entries);
  for (uint32_t k = 0; k < set->pair_count; ++k)
    if (set->pairs[k].current == index) {
      int32_t v[12];
      blend_entry(previous_capture(set)->entries[set->pairs[k].previous], *it, t, v);
      output_values(kind, v, out);
      return 1;
    }
  output_values(kind, it->v, out);
  return 0;
}

// Reads halves at bytes 0..17 and words at 20, 24 and 28. The padding is skipped and left zero in
// out.
void psx_motion_read_matrix(uint32_t address, PsxTransform* out) {
  if (!out) return;
  *out = PsxTransform{};
  for (int k = 0; k < 9; ++k) out->m[k] = (int16_t)enhance_mod_read_half(address + 2 * k);
  for (int k = 0; k < 3; ++k) out->t[k] = (int32_t)enhance_mod_read_word(address + 20 + 4 * k);
}

// With with_rotation zero only the translation words are written and the guest's rotation stays.
void psx_motion_write_matrix(uint32_t address, const PsxTransform* m, int with_rotation) {
  if (!m) return;
  if (with_rotation)
    for (int k = 0; k < 9; ++k) enhance_mod_write_half(address + 2 * k, (uint16_t)m->m[k]);
  for (int k = 0; k < 3; ++k) enhance_mod_write_word(address + 20 + 4 * k, (uint32_t)m->t[k]);
}
