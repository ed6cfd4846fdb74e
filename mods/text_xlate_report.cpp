// The translation debug report: counters, a reload, the VRAM patches (and a
// forced patching), the glyph labels and the capture inventory, as compact
// JSON. Text is appended with the room left and cut at the buffer's end;
// the lists stop early so that objects stay whole. Holds g_xl.mtx
// throughout.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "mods/text_xlate.h"
#include "mods/text_xlate_internal.h"

namespace {

// Builds a JSON report chosen by name in the caller's fixed buffer. text_xlate_debug_json takes
// the lock, hands an Out to one of the builders and writes the closing NUL itself. Out copies what
// still fits, while len keeps growing past the end, and the list builders compare len with size to
// stop before an entry might be cut. Two reports also change state: "reload" rebuilds the tables
// and "vpatch" may write VRAM.
struct Out {
  char* buf;
  int size;
  long len = 0;  // the whole report's length, also past the buffer

  void put(const char* s, size_t n) {
    // Once len has passed the end, the subtraction below would go negative and turn into a huge
    // size_t. With size 10 and len 7, a put of 5 copies 2 and leaves len at 12.
    if (len < size - 1) {
      const size_t room = size_t(size - 1 - len);
      std::memcpy(buf + len, s, n < room ? n : room);
    }
    len += long(n);
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put(const std::string& s) { put(s.data(), s.size()); }
  void fmt(const char* f, ...) __attribute__((format(printf, 2, 3))) {
    char tmp[256];
    va_list ap;
    va_start(ap, f);
    const int n = std::vsnprintf(tmp, sizeof tmp, f, ap);
    va_end(ap);
    // vsnprintf returns the uncut length, so it is capped at the 255 characters tmp holds; text of
    // unknown length goes through str instead.
    if (n > 0) put(tmp, size_t(n < int(sizeof tmp) ? n : int(sizeof tmp) - 1));
  }
  void str(const std::string& s) {
    std::string e = "\"";
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') e += '\\', e += char(c);
      else if (c < 0x20) {
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", c);
        e += u;
      } else e += char(c);
    }
    e += '"';
    put(e);
  }
};

const char* tf(bool b) { return b ? "true" : "false"; }

void stats(Out& o) {
  size_t glyph_patched = 0, msg_patched = 0;
  uint64_t vram_applied = 0;
  for (const GlyphLabel& l : g_xl.glyph_labels) glyph_patched += l.patched;
  // Includes messages xlate_message_pass marked as patched without writing, because no text
  // fitted.
  for (const MsgInplace& m : g_xl.msg_inplace) msg_patched += m.patched;
  for (const VramPatch& p : g_xl.vram_patches) vram_applied += p.applied;
  o.put("{\"lang\":");
  o.str(g_xl.lang);
  o.fmt(",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu", tf(g_xl.apply_armed),
        tf(g_xl.capture_on), g_xl.table.size(), g_xl.inv.size());
  o.fmt(",\"calls\":%" PRIu64 ",\"hits\":%" PRIu64, g_xl.calls.load(), g_xl.hits.load());
  o.fmt(",\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d", g_xl.glyph_labels.size(), glyph_patched,
        int(g_xl.glyph_pending));
  o.fmt(",\"vram_patches\":%zu,\"vram_applied\":%" PRIu64, g_xl.vram_patches.size(), vram_applied);
  o.fmt(",\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d", g_xl.msg_inplace.size(),
        msg_patched, int(g_xl.msg_inplace_pending));
  o.put(",\"refused\":[");
  // Two strings of 512 bytes with their keys and quotes take 1045 characters; the rest of the 1280
  // is for escapes and the closing brackets.
  for (size_t i = 0; i < g_xl.refused.size() && o.len < o.size - 1280; ++i) {
    o.put(i ? ",{\"file\":" : "{\"file\":");
    o.str(g_xl.refused[i].file.substr(0, 512));
    o.put(",\"why\":");
    o.str(g_xl.refused[i].why.substr(0, 512));
    o.put("}");
  }
  o.put("]}");
}

void vpatch(Out& o) {
  // Forcing skips the rectangle test, hence the zeros, but a patch is still written only where
  // VRAM holds its source pixels. Running it first lets the counts below include it.
  const int now = g_xl.apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
  o.fmt("{\"applied_now\":%d,\"patches\":[", now);
  bool first = true;
  for (const VramPatch& p : g_xl.vram_patches) {
    // An entry takes at most 97 characters even with the widest numbers, so it fits whole.
    if (o.len >= o.size - 159) break;
    o.fmt("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%" PRIu64 "}", first ? "" : ",", p.x, p.y, p.w, p.h,
          p.applied);
    first = false;
  }
  o.put("]}");
}

void glyphs(Out& o) {
  o.put("[");
  bool first = true;
  for (const GlyphLabel& l : g_xl.glyph_labels) {
    if (o.len >= o.size - 255) break;
    o.fmt("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":", first ? "" : ",", l.addr, l.width, tf(l.patched));
    o.str(l.text);
    o.put("}");
    first = false;
  }
  o.put("]");
}

void captures(Out& o, bool todo) {
  o.put("[");
  bool first = true;
  // The map has no order, so entries may come in a different order after the inventory changes.
  for (const auto& [k, r] : g_xl.inv) {
    if (todo && r.xl) continue;
    // Up to 255 characters of fields, 192 hex digits for 96 bytes and two closing characters make
    // 449, within the 511 kept free.
    if (o.len >= o.size - 511) break;
    o.fmt("%s{\"hash\":\"%016" PRIx64 "\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%" PRIu64
          ",\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
          first ? "" : ",", k, r.addr, r.pc, r.ra, unsigned(r.len), r.count, r.term == 2 ? "ffff" : "nul", tf(r.xl));
    for (unsigned i = 0; i < r.kept_len && o.len < o.size - 4; ++i) o.fmt("%02x", r.bytes[i]);
    o.put("\"}");
    first = false;
  }
  o.put("]");
}

}  // namespace

int text_xlate_debug_json(const char* sub, char* buf, int size) {
  if (!buf || size < 1) return 0;
  Out o{buf, size};
  const std::string s = sub ? sub : "stats";
  // The mutex is not recursive: a caller must not hold it, and the builders must call only
  // functions that expect it held.
  std::lock_guard<std::mutex> lock(g_xl.mtx);
  if (s == "reload") {
    xlate_load_tables_locked();
    o.fmt("{\"reloaded\":true,\"entries\":%zu}", g_xl.table.size());
  } else if (s == "stats") stats(o);
  else if (s == "vpatch") vpatch(o);
  else if (s == "glyph") glyphs(o);
  else captures(o, s == "todo");
  buf[o.len < size - 1 ? o.len : size - 1] = '\0';
  return int(o.len);
}
