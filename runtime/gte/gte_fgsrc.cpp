// Frame-generation source map: which 3D point produced a screen vertex.
//
// While frame generation is on, every main-machine RTPS/RTPT notes, for each
// new screen word, a source record (camera-space position, H after the
// field-of-view scale, and a key hashed from the calling code and the
// model-space vertex) in a ring of 0x20000 records, and a map of one slot per
// whole pixel of the 2048x2048 screen-coordinate range keeps up to two
// sources seen in the current host frame. A record is valid while its ring
// slot still carries its sequence number; a map slot ages out four host
// frames after it was written. Guest thread only; nothing here is saved.
#include <cstdlib>

#include "runtime/gte/gte_internal.h"
#include "runtime/gte/gte_neighbours.h"

namespace Kelvane::GTE {
namespace {

constexpr uint32_t kRingSize = 0x20000;
constexpr uint32_t kMapSize = 0x400000;

struct SourceRecord {
  uint32_t seq;  // 0 = never written
  uint32_t key;
  uint32_t caller;
  int32_t cx, cy, cz;
  uint32_t h;
};

struct MapSlot {
  uint32_t first, second;  // sequence numbers, 0 = none
  uint32_t stamp;          // frame tag shifted left 1; bit 0 = conflict
};

SourceRecord* s_fgsrc_ring = nullptr;
MapSlot* s_fgsrc = nullptr;
uint32_t s_fgsrc_seq = 0;

uint32_t frame_tag() { return uint32_t(s_frame_count + 1) & 0x7FFFFFFFu; }

// Map index of a screen word, or -1 outside -1024..1023 on either axis.
int64_t slot_of(uint32_t sxy) {
  const int32_t sx = int16_t(uint16_t(sxy)), sy = int16_t(uint16_t(sxy >> 16));
  if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return -1;
  return int64_t(sy + 1024) * 2048 + (sx + 1024);
}

const SourceRecord* record_of(uint32_t seq) {
  if (seq == 0) return nullptr;
  const SourceRecord* r = &s_fgsrc_ring[seq & (kRingSize - 1)];
  return r->seq == seq ? r : nullptr;
}

bool near(const SourceRecord& a, const SourceRecord& b) {
  auto close = [](int32_t p, int32_t q) { return int64_t(p) - q <= 2 && int64_t(q) - p <= 2; };
  return close(a.cx, b.cx) && close(a.cy, b.cy) && close(a.cz, b.cz);
}

uint32_t source_key(uint32_t caller, const Vec3& v) {
  uint8_t bytes[16] = {};
  for (int k = 0; k < 4; ++k) bytes[k] = uint8_t(caller >> (8 * k));
  const int16_t c[3] = {v.x, v.y, v.z};
  for (int k = 0; k < 3; ++k) {
    bytes[4 + 4 * k] = uint8_t(uint16_t(c[k]));
    bytes[5 + 4 * k] = uint8_t(uint16_t(c[k]) >> 8);
  }
  uint32_t hash = 2166136261u;  // FNV-1a, 32-bit
  for (uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
  return hash == 0 ? 1 : hash;
}

int32_t camera_axis(const GTEState* s, int row, int32_t t, const Vec3& v) {
  const int16_t* m = s->RT[row];
  const int64_t sum = int64_t(t) * 4096 + int64_t(m[0]) * v.x + int64_t(m[1]) * v.y + int64_t(m[2]) * v.z;
  return int32_t(sum >> 12);
}

}  // namespace

void fgsrc_note(const GTEState* s, uint32_t sxy, uint32_t caller, const Vec3& v) {
  if (!s_fgsrc) return;
  const int64_t index = slot_of(sxy);
  if (index < 0) return;

  if (++s_fgsrc_seq == 0) s_fgsrc_seq = 1;
  const uint32_t seq = s_fgsrc_seq;
  SourceRecord& rec = s_fgsrc_ring[seq & (kRingSize - 1)];
  rec.seq = seq;
  rec.key = source_key(caller, v);
  rec.caller = caller;
  rec.cx = camera_axis(s, 0, s->TRX, v);
  rec.cy = camera_axis(s, 1, s->TRY, v);
  rec.cz = camera_axis(s, 2, s->TRZ, v);
  rec.h = gte_h_scaled(s);

  MapSlot& slot = s_fgsrc[index];
  const uint32_t f = frame_tag();
  if ((slot.stamp >> 1) != f || slot.first == 0) {
    slot = MapSlot{seq, 0, f << 1};
    return;
  }
  const SourceRecord* first = record_of(slot.first);
  if (first && near(*first, rec)) {
    if (rec.key < first->key) slot.first = seq;
    return;
  }
  if (slot.second != 0) {
    const SourceRecord* second = record_of(slot.second);
    if (!second || !near(*second, rec)) {
      slot.stamp |= 1;  // a third distinct point: the pixel is ambiguous
      return;
    }
    if (!(rec.key < second->key)) return;
  }
  slot.second = seq;
}

}  // namespace Kelvane::GTE

using namespace Kelvane::GTE;

void gte_fg_source_set(int on) {
  if (on) {
    if (s_fgsrc && s_fgsrc_ring) return;
    s_fgsrc = static_cast<MapSlot*>(std::calloc(kMapSize, sizeof(MapSlot)));
    s_fgsrc_ring = static_cast<SourceRecord*>(std::calloc(kRingSize, sizeof(SourceRecord)));
    if (s_fgsrc && s_fgsrc_ring) return;
  }
  std::free(s_fgsrc);
  std::free(s_fgsrc_ring);
  s_fgsrc = nullptr;
  s_fgsrc_ring = nullptr;
}

int gte_fg_source_enabled() { return s_fgsrc != nullptr; }

int gte_fg_source_lookup(uint32_t sxy, GteFgSource out[2]) {
  if (!s_fgsrc) return 0;
  const int64_t index = slot_of(sxy);
  if (index < 0) return 0;
  const MapSlot& slot = s_fgsrc[index];
  if (slot.first == 0 || (slot.stamp & 1)) return 0;
  if (((frame_tag() - (slot.stamp >> 1)) & 0x7FFFFFFFu) > 4) return 0;
  int n = 0;
  for (uint32_t seq : {slot.first, slot.second}) {
    const SourceRecord* r = record_of(seq);
    if (!r) continue;
    out[n++] = GteFgSource{r->key, r->caller, r->cx, r->cy, r->cz, r->h};
  }
  return n;
}
