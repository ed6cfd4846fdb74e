// State and window-dump probes for the end-to-end tests (see state_probe.h).
#include "tests/host/state_probe.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// The top byte is widened before its shift: a uint8_t promotes to int, and 0x80 or more shifted by
// 24 doesn't fit one. Bytes 78 56 34 12 give 0x12345678. The caller makes sure four bytes are
// there.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Holds offsets, not pointers, so it is only meaningful with the state it was read from. The
// section's 16-byte header lies just before at.
struct Section {
  uint32_t id, flags;
  size_t at, len;  // payload offset and length in the state
};

// Walks the sections from byte 36, each a 16-byte header (id, flags, 64-bit length) and its
// payload. A first payload of 100 bytes lies at 52 and the next header at 152. A state cut short
// yields the sections before the cut.
std::vector<Section> sections(const ProbeBytes& s) {
  std::vector<Section> out;
  if (s.size() < 36) return out;
  const uint32_t count = le32(&s[28]);
  size_t off = 36;
  for (uint32_t i = 0; i < count && off + 16 <= s.size(); ++i) {
    const uint64_t len = le32(&s[off + 8]) | uint64_t(le32(&s[off + 12])) << 32;
    if (off + 16 + len > s.size()) break;
    out.push_back({le32(&s[off]), le32(&s[off + 4]), off + 16, size_t(len)});
    off += 16 + size_t(len);
  }
  return out;
}

// A section's bytes as they were before compression.
bool payload(const ProbeBytes& s, const Section& sec, ProbeBytes* out) {
  if (sec.flags == 0) {
    out->assign(s.begin() + long(sec.at), s.begin() + long(sec.at + sec.len));
    return true;
  }
  if (sec.len < 4) return false;
  // A compressed payload starts with its unpacked size, then the zlib stream. n goes in as the
  // room available and comes back as the bytes produced; a stream that yields fewer than announced
  // is refused.
  uLongf n = le32(&s[sec.at]);
  out->resize(n);
  return uncompress(out->data(), &n, &s[sec.at + 4], uLong(sec.len - 4)) == Z_OK && n == out->size();
}

}  // namespace

bool state_ram_word(const ProbeBytes& state, uint32_t phys, uint32_t* out) {
  for (const Section& sec : sections(state)) {
    if (sec.id != 2) continue;
    ProbeBytes ram;
    if (!payload(state, sec, &ram) || size_t(phys) + 4 > ram.size()) return false;
    *out = le32(&ram[phys]);
    return true;
  }
  return false;
}

bool state_ram(const ProbeBytes& state, ProbeBytes* ram) {
  for (const Section& sec : sections(state))
    if (sec.id == 2) return payload(state, sec, ram);
  return false;
}

ProbeBytes state_with_resume_pc(const ProbeBytes& state, uint32_t pc) {
  for (const Section& sec : sections(state)) {
    if (sec.id != 1) continue;
    ProbeBytes cpu;
    if (!payload(state, sec, &cpu) || cpu.size() < 132) return {};
    // The PC occupies bytes 128 to 131 of the record, hence the minimum of 132 above.
    put_le32(&cpu[128], pc);
    ProbeBytes stored = cpu;
    if (sec.flags == 1) {
      // compressBound gives the worst case; the buffer is trimmed to the real size after
      // compressing.
      uLongf n = compressBound(uLong(cpu.size()));
      stored.assign(4 + n, 0);
      if (compress2(&stored[4], &n, cpu.data(), uLong(cpu.size()), 1) != Z_OK) return {};
      stored.resize(4 + n);
      put_le32(&stored[0], uint32_t(cpu.size()));
    }
    // Everything before this section's header and after its payload is copied unchanged. The new
    // payload may differ in length, which later sections tolerate because they are found by
    // walking the lengths.
    ProbeBytes out(state.begin(), state.begin() + long(sec.at - 16));
    const size_t head = out.size();
    out.resize(head + 16);
    put_le32(&out[head], sec.id);
    put_le32(&out[head + 4], sec.flags);
    put_le32(&out[head + 8], uint32_t(stored.size()));
    put_le32(&out[head + 12], 0);
    out.insert(out.end(), stored.begin(), stored.end());
    out.insert(out.end(), state.begin() + long(sec.at + sec.len), state.end());
    return out;
  }
  return {};
}

namespace {

// The pixels of a 24-bit TrueColor xwd dump for which pick(rgb, row, rows)
// holds; -1 when the file is not such a dump.
template <class Pick>
long xwd_count(const ProbeBytes& x, Pick pick, int* width, int* height) {
  if (x.size() < 100) return -1;
  const uint32_t header = be32(&x[0]), format = be32(&x[8]), depth = be32(&x[12]);
  const uint32_t w = be32(&x[16]), h = be32(&x[20]), byte_order = be32(&x[28]), bpp = be32(&x[44]);
  const uint32_t line = be32(&x[48]), red = be32(&x[56]), green = be32(&x[60]), blue = be32(&x[64]);
  const uint32_t colours = be32(&x[76]);
  // These masks let the low 24 bits of a pixel be read directly as 0xRRGGBB.
  if (format != 2 || depth != 24 || bpp != 32 || red != 0xFF0000u || green != 0xFF00u || blue != 0xFFu) return -1;
  // The pixels come after the header and the colour map, 12 bytes an entry.
  const size_t data = size_t(header) + size_t(colours) * 12;
  if (data + size_t(line) * h > x.size()) return -1;
  if (width) *width = int(w);
  if (height) *height = int(h);
  long n = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t i = 0; i < w; ++i) {
      const uint8_t* p = &x[data + size_t(y) * line + 4 * i];
      // The header is read big-endian throughout, but the pixels follow the byte order it names.
      const uint32_t v = byte_order == 0 ? le32(p) : be32(p);
      n += pick(v & 0xFFFFFFu, y, h);
    }
  return n;
}

}  // namespace

long xwd_count_colour(const ProbeBytes& x, uint32_t rgb, int* width, int* height) {
  return xwd_count(x, [rgb](uint32_t v, uint32_t, uint32_t) { return v == rgb; }, width, height);
}

long xwd_count_vivid(const ProbeBytes& x, int from_percent, const std::vector<uint32_t>& except) {
  return xwd_count(
      x,
      [&](uint32_t v, uint32_t y, uint32_t h) {
        // Multiplying avoids rounding: with 480 rows and 50 percent, row 239 is skipped (23900 <
        // 24000) and row 240 counts.
        if (uint64_t(y) * 100 < uint64_t(h) * uint64_t(from_percent)) return false;
        for (uint32_t e : except)
          if (v == e) return false;
        const int r = int(v >> 16), g = int(v >> 8 & 0xFF), b = int(v & 0xFF);
        const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
        // (200, 100, 90) spreads over 110 and counts; (200, 190, 180) is as bright but spreads
        // over only 20.
        return hi >= 160 && hi - lo >= 96;
      },
      nullptr, nullptr);
}

// A file that can't be opened gives an empty buffer, which the probes above answer with their
// failure values.
ProbeBytes probe_read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ProbeBytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
