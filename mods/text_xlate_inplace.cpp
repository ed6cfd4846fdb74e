// In-place patches of guest text translation: glyph labels, messages and
// separators written into guest RAM once their untranslated bytes are found
// at their addresses (run from the dispatch hook every 512th call), and VRAM
// pixel patches written after an upload leaves their untranslated pixels in
// VRAM. Written RAM is blessed into the text reference image, so dirty-RAM
// tracking takes it as the memory's own content. Each pass holds g_xl.mtx
// for its whole walk.
#include <cstring>

#include "mods/text_xlate_codec.h"
#include "mods/text_xlate_internal.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu_render.h"

namespace {

bool span_in_ram(uint32_t addr, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i)
    if (!xlate_in_ram(addr + i)) return false;
  return true;
}

bool bytes_at(const uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& want) {
  if (!span_in_ram(addr, uint32_t(want.size()))) return false;
  for (size_t i = 0; i < want.size(); ++i)
    if (ram[xlate_ram_off(addr + uint32_t(i))] != want[i]) return false;
  return true;
}

// Writes the bytes that lie in RAM and notes them for the state digests.
void write_ram(uint8_t* ram, uint32_t addr, const uint8_t* b, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) {
    if (!xlate_in_ram(addr + i)) continue;
    ram[xlate_ram_off(addr + i)] = b[i];
    memory_note_ram_written(xlate_ram_off(addr + i), 1);
  }
}

// The text image takes the bytes now in RAM at addr (those outside RAM as 0).
void bless(const uint8_t* ram, uint32_t addr, uint32_t len) {
  std::vector<uint8_t> now(len);
  for (uint32_t i = 0; i < len; ++i) now[i] = xlate_in_ram(addr + i) ? ram[xlate_ram_off(addr + i)] : 0;
  dirty_ram_text_bless(addr & 0x1FFFFFFFu, now.data(), len);
}

void pad_spaces(std::vector<uint8_t>& out, size_t limit) {
  while (out.size() + 2 <= limit) out.push_back(0x40), out.push_back(0x81);
}

}  // namespace

void xlate_glyph_pass() {
  std::lock_guard<std::mutex> lock(g_xl.mtx);
  uint8_t* ram = memory_get_ram_ptr();
  int32_t pending = 0;
  for (GlyphLabel& l : g_xl.glyph_labels) {
    if (l.patched || l.text.empty() || l.width == 0) continue;
    if (!ram || !span_in_ram(l.addr, l.width) || l.width < l.src.size() || !bytes_at(ram, l.addr, l.src)) {
      ++pending;
      continue;
    }
    const uint32_t limit = l.width & ~1u;
    std::vector<uint8_t> out;
    sj_encode_label(l.text, limit, out);
    pad_spaces(out, limit);
    if (out.empty()) {
      ++pending;
      continue;
    }
    write_ram(ram, l.addr, out.data(), uint32_t(out.size()));
    bless(ram, l.addr, uint32_t(out.size()));
    l.patched = true;
  }
  g_xl.glyph_pending = pending;
}

// A message never grows past its untranslated bytes; its terminator lands
// inside them or over bytes that already hold it, so the record that follows
// is never overwritten (a longer text loses a character to make room).
void xlate_message_pass() {
  std::lock_guard<std::mutex> lock(g_xl.mtx);
  uint8_t* ram = memory_get_ram_ptr();
  int32_t pending = 0;
  for (MsgInplace& m : g_xl.msg_inplace) {
    if (m.patched || m.text.empty()) continue;
    if (!ram || !bytes_at(ram, m.addr, m.src)) {
      ++pending;
      continue;
    }
    std::vector<uint8_t> out;
    sj_encode_message(m.text, out);
    const size_t room = m.src.size();
    while (out.size() > room) out.resize(out.size() - 2);
    if (out.empty()) {
      m.patched = true;
      continue;
    }
    if (m.term != XLATE_TERM_NONE) pad_spaces(out, room);
    const uint8_t tb = m.term == XLATE_TERM_FFFF ? 0xFF : 0x00;
    const size_t tlen = m.term == XLATE_TERM_FFFF ? 2 : m.term == XLATE_TERM_NUL ? 1 : 0;
    auto term_fits = [&] {
      for (size_t k = 0; k < tlen; ++k) {
        const size_t pos = out.size() + k;
        if (pos >= room && (!xlate_in_ram(m.addr + uint32_t(pos)) || ram[xlate_ram_off(m.addr + uint32_t(pos))] != tb))
          return false;
      }
      return true;
    };
    while (!out.empty() && !term_fits()) out.resize(out.size() - 2);
    if (out.empty() && !term_fits()) {
      m.patched = true;
      continue;
    }
    const uint8_t term[2] = {tb, tb};
    write_ram(ram, m.addr, out.data(), uint32_t(out.size()));
    write_ram(ram, m.addr + uint32_t(out.size()), term, uint32_t(tlen));
    bless(ram, m.addr, uint32_t(out.size()) + 2);
    m.patched = true;
  }
  g_xl.msg_inplace_pending = pending;
}

void xlate_separator_pass() {
  std::lock_guard<std::mutex> lock(g_xl.mtx);
  uint8_t* ram = memory_get_ram_ptr();
  int32_t pending = 0;
  static const uint8_t k_ff[2] = {0xFF, 0xFF};
  for (MsgSep& s : g_xl.msg_seps) {
    if (s.done) continue;
    if (!ram || !bytes_at(ram, s.addr, {0x40, 0x81})) {
      ++pending;
      continue;
    }
    write_ram(ram, s.addr, k_ff, 2);
    bless(ram, s.addr, 2);
    s.done = true;
  }
  g_xl.msg_sep_pending = pending;
}

int vram_patches_apply_locked(int x, int y, int w, int h, bool force) {
  int count = 0;
  for (VramPatch& p : g_xl.vram_patches) {
    if (!force && (p.x < x || p.y < y || p.x + p.w > x + w || p.y + p.h > y + h)) continue;
    bool match = true;
    for (int r = 0; r < p.h && match; ++r)
      for (int c = 0; c < p.w; ++c)
        if (gr_vram_read(p.x + c, p.y + r) != p.src[size_t(r * p.w + c)]) { match = false; break; }
    if (!match) continue;
    for (int r = 0; r < p.h; ++r)
      for (int c = 0; c < p.w; ++c) gr_vram_write(p.x + c, p.y + r, p.dst[size_t(r * p.w + c)]);
    ++p.applied;
    ++count;
  }
  return count;
}
