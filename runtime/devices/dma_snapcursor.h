// Bounded little-endian cursors for device state sections.
//
// A writer with no buffer only counts, so one routine both measures and
// writes a section; a write that does not fit fails but still counts. A
// reader fails on any read past its end. Plain inline helpers, no state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct PstWriter {
  uint8_t* pos;    // null: count only
  uint8_t* end;
  uint32_t count;  // bytes the section needs so far
  bool ok;         // false once a write did not fit
};

struct PstReader {
  const uint8_t* pos;
  const uint8_t* end;
};

static inline PstWriter pst_writer(uint8_t* buf, size_t size) {
  return PstWriter{buf, buf ? buf + size : nullptr, 0, true};
}

static inline bool pst_w_bytes(PstWriter* w, const void* src, uint32_t n) {
  w->count += n;
  if (!w->pos) return w->ok;
  if ((size_t)(w->end - w->pos) < n) {
    w->pos = w->end;
    w->ok = false;
    return false;
  }
  if (n) std::memcpy(w->pos, src, n);
  w->pos += n;
  return w->ok;
}

static inline bool pst_w_u32(PstWriter* w, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return pst_w_bytes(w, b, 4);
}

static inline bool pst_w_u16(PstWriter* w, uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  return pst_w_bytes(w, b, 2);
}

static inline bool pst_w_u8(PstWriter* w, uint8_t v) { return pst_w_bytes(w, &v, 1); }

static inline bool pst_r_bytes(PstReader* r, void* dst, uint32_t n) {
  if ((size_t)(r->end - r->pos) < n) return false;
  if (n) std::memcpy(dst, r->pos, n);
  r->pos += n;
  return true;
}

static inline bool pst_r_u32(PstReader* r, uint32_t* v) {
  uint8_t b[4];
  if (!pst_r_bytes(r, b, 4)) return false;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

static inline bool pst_r_u16(PstReader* r, uint16_t* v) {
  uint8_t b[2];
  if (!pst_r_bytes(r, b, 2)) return false;
  *v = uint16_t(b[0] | b[1] << 8);
  return true;
}

static inline bool pst_r_u8(PstReader* r, uint8_t* v) { return pst_r_bytes(r, v, 1); }
