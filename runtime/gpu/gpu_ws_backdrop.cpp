// Backdrop values at backdrop sites: some game code computes how much of a
// scrolling backdrop to preload from the 4:3 screen; at a configured site
// the interpreter and native overlays replace the loaded value with one
// widened by the margin, in native-wide mode while the frame is widened.
// Every decision lands in a ring of the last 512 for the debug server
// (aligned 32-bit stores, so a reader sees whole values). Main thread.
#include <algorithm>
#include <cstdio>

#include "runtime/gpu/gpu_ws_internal.h"

namespace {

struct BdEntry {
  int32_t f, pc, o, fin, base, dl, k, wc, ext, cam, cnt;
};
constexpr uint32_t kRing = 512;
BdEntry s_bd_ring[kRing];
uint32_t s_bd_ring_seq = 0;

}  // namespace

uint32_t psx_ws_backdrop_value(int32_t value, int right, int32_t extent) {
  const int from_interp = g_ws_bd_from_interp;
  g_ws_bd_from_interp = 0;
  if (!psx_ws_backdrop_preload()) return uint32_t(value);
  int32_t result = value;
  if (g_ws_bd_margin == -2) {
    const int64_t M = psx_ws_x_margin(), W = ws_disp_w(), e = extent < 0 ? -int64_t(extent) : extent;
    const int64_t g = M > 0 && e != 0 && W > 0 ? std::min<int64_t>((e * M + W - 1) / W, 0x3FFF) : 0;
    result = int32_t(std::clamp<int64_t>(right ? int64_t(value) + g : int64_t(value) - g, 0, 0x7FFF));
  }
  if (from_interp) return uint32_t(result);  // the interpreter writes its own ring entry
  psx_ws_backdrop_ring_note(0, right ? 2 : 1, extent < 0 ? -extent : extent, value, uint32_t(result), 0, 0, 0, 0, 0);
  return uint32_t(result);
}

void psx_ws_backdrop_ring_note(uint32_t pc, int k, int32_t wc, int32_t o, uint32_t fin, int32_t ext, int32_t cam,
                               uint32_t cnt, uint32_t base, uint32_t dl) {
  BdEntry& e = s_bd_ring[s_bd_ring_seq % kRing];
  e = BdEntry{int32_t(ws_frame()), int32_t(pc), o, int32_t(fin), int32_t(base), int32_t(dl), k, wc, ext, cam,
              int32_t(cnt)};
  ++s_bd_ring_seq;
}

int psx_ws_backdrop_ring_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const uint32_t seq = s_bd_ring_seq, n = std::min(seq, kRing);
  int len = std::snprintf(buf, size_t(size), "\"seq\":%u,\"n\":%d,\"ents\":[", unsigned(seq), int(n));
  if (len < 0 || len >= size) {
    buf[0] = 0;
    return 0;
  }
  for (uint32_t i = seq - n; i < seq; ++i) {
    if (size - len < 200) break;
    const BdEntry& e = s_bd_ring[i % kRing];
    const int r = std::snprintf(
        buf + len, size_t(size - len),
        "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,\"cnt\":%d,"
        "\"base\":\"%08x\",\"dl\":\"%08x\"}",
        i == seq - n ? "" : ",", unsigned(e.f), unsigned(e.pc), e.k, e.wc, int(int16_t(e.o)), int(int16_t(e.fin)),
        e.ext, e.cam, e.cnt, unsigned(e.base), unsigned(e.dl));
    if (r < 0 || r >= size - len) {
      buf[len] = 0;
      break;
    }
    len += r;
  }
  if (len + 1 < size) buf[len++] = ']';
  buf[len] = 0;
  return len;
}

