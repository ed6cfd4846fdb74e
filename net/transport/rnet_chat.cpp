#include "net/transport/rnet_chat.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern const unsigned char rnet_chat_filter_words[];
extern const unsigned long rnet_chat_filter_words_size;

namespace {

enum : uint32_t {
  kMaxEntries = 1024,
  kMaxEntryLen = 32,
  kWindow = 1024,   // code points filtered at a time
  kAdvance = 512,   // a longer text moves on by this much: matches up to this long are never cut
  kRawByte = 0x40000000u,  // a byte that is not UTF-8, kept as it is
};

struct Entry {
  uint32_t cp[kMaxEntryLen];
  uint8_t len;
  uint8_t anywhere;
};

Entry s_entries[kMaxEntries];
int s_count = 0;
bool s_loaded = false, s_disabled = false;
const char* s_test_words = nullptr;
size_t s_test_length = 0;

uint32_t s_raw[kWindow], s_fold[kWindow];

// The entries by first code point, those matching anywhere first (inside a
// word only they can start a match): a hash of first code points to their
// run in the sorted table.
struct Run {
  uint32_t cp;             // 0: free
  uint16_t begin, middle;  // anywhere entries: begin..middle, then whole-word ones to end
  uint16_t end;
};
constexpr uint32_t kIndexSlots = 4096;  // a power of two, over twice the entries
Run s_index[kIndexSlots];
// Beside the table, what most entries fail on: their second code point
// (0 for one letter) and whether they take joiners (over three letters).
uint32_t s_second[kMaxEntries];
uint8_t s_joins[kMaxEntries];

uint32_t slot_of(uint32_t cp) { return (cp * 2654435761u) >> 20 & (kIndexSlots - 1); }

const Run* run_of(uint32_t cp) {
  for (uint32_t i = slot_of(cp);; i = (i + 1) & (kIndexSlots - 1)) {
    if (s_index[i].cp == cp) return &s_index[i];
    if (s_index[i].cp == 0) return nullptr;
  }
}

// ---- folding ----------------------------------------------------------------

uint32_t fold_ascii(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  switch (c) {
    case '|': return 'l';
    case '!': case '1': return 'i';
    case '$': case '5': return 's';
    case '+': case '7': return 't';
    case '0': return 'o';
    case '3': return 'e';
    case '4': case '@': return 'a';
    default: return c;
  }
}

// U+00C0..U+00FF to their base letters (x: unchanged).
const char k_map[65] =
    "aaaaaaaceeeeiiiidnooooo" "xouuuuyts"   // C0-DF: × at D7
    "aaaaaaaceeeeiiiidnooooo" "xouuuuyty";  // E0-FF: ÷ at F7

// U+0100..U+017F to their base letters.
const char k_base[129] =
    "aaaaaacccccccc" "dddd" "eeeeeeeeee" "gggggggg" "hhhh" "iiiiiiiiii" "jjjj" "kkk" "llllllllll"
    "nnnnnnnnn" "oooooooo" "rrrrrr" "ssssssss" "tttttt" "uuuuuuuuuuuu" "ww" "yyy" "zzzzzz" "s";

uint32_t fold(uint32_t c) {
  if (c < 0x80) return fold_ascii(c);
  if (c >= 0xC0 && c <= 0xFF) return k_map[c - 0xC0] == 'x' ? c : uint32_t(k_map[c - 0xC0]);
  if (c >= 0x100 && c <= 0x17F) return uint32_t(k_base[c - 0x100]);
  if (c >= 0x391 && c <= 0x3A9) return c + 0x20;
  switch (c) {
    case 0x3C2: return 0x3C3;
    case 0x386: case 0x3AC: return 0x3B1;
    case 0x388: case 0x3AD: return 0x3B5;
    case 0x389: case 0x3AE: return 0x3B7;
    case 0x38A: case 0x3AF: return 0x3B9;
    case 0x38C: case 0x3CC: return 0x3BF;
    case 0x38E: case 0x3CD: return 0x3C5;
    case 0x38F: case 0x3CE: return 0x3C9;
    case 0x401: case 0x451: return 0x435;
    case 0x404: return 0x454;
    case 0x406: return 0x456;
    case 0x407: return 0x457;
    case 0x490: return 0x491;
    case 0x20AC: return 'e';
    default: break;
  }
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0xFF01 && c <= 0xFF5E) return fold_ascii(c - 0xFEE0);
  return c;
}

bool separator(uint32_t c) {
  if (c & kRawByte) return true;
  if (c < 0x80) return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  return c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF || (c >= 0x2000 && c <= 0x206F) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
}

bool joiner(uint32_t c) {
  return c == ' ' || c == '\'' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_' || c == 0xA0 ||
         c == 0x2019;
}

// ---- UTF-8 --------------------------------------------------------------------

// One code point at p (before end): its length, 0 when the bytes there are
// not a valid sequence (the caller keeps the first byte raw).
int decode(const unsigned char* p, const unsigned char* end, uint32_t* out) {
  const unsigned c = p[0];
  int n;
  uint32_t v;
  if (c < 0x80) {
    *out = c;
    return 1;
  } else if (c >= 0xC0 && c <= 0xDF) {
    n = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF7) {
    n = 4;
    v = c & 0x07;
  } else {
    return 0;
  }
  if (end - p < n) return 0;
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = v << 6 | (p[i] & 0x3F);
  }
  *out = v;
  return n;
}

int encode(uint32_t c, char* out) {
  if (c & kRawByte) {
    out[0] = char(c & 0xFF);
    return 1;
  }
  if (c < 0x80) {
    out[0] = char(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = char(0xC0 | c >> 6);
    out[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = char(0xE0 | c >> 12);
    out[1] = char(0x80 | (c >> 6 & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | c >> 18);
  out[1] = char(0x80 | (c >> 12 & 0x3F));
  out[2] = char(0x80 | (c >> 6 & 0x3F));
  out[3] = char(0x80 | (c & 0x3F));
  return 4;
}

// ---- the word table -------------------------------------------------------------

void load_from(const unsigned char* text, size_t length) {
  s_count = 0;
  const unsigned char* p = text;
  const unsigned char* end = text + length;
  while (p < end && s_count < int(kMaxEntries)) {
    const unsigned char* line_end = static_cast<const unsigned char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!line_end) line_end = end;
    Entry& e = s_entries[s_count];
    e.len = 0;
    e.anywhere = 0;
    const unsigned char* q = p;
    if (q < line_end && *q == '~') {
      e.anywhere = 1;
      ++q;
    }
    while (q < line_end) {
      uint32_t c;
      const int n = decode(q, line_end, &c);
      if (n == 0) {
        ++q;  // not UTF-8: skipped
        continue;
      }
      q += n;
      if (c == ' ' || c == '\r') continue;
      if (e.len < kMaxEntryLen) e.cp[e.len++] = fold(c);
    }
    if (e.len) ++s_count;
    p = line_end + 1;
  }
  std::stable_sort(s_entries, s_entries + s_count, [](const Entry& a, const Entry& b) {
    return a.cp[0] != b.cp[0] ? a.cp[0] < b.cp[0] : a.anywhere > b.anywhere;
  });
  for (int i = 0; i < s_count; ++i) {
    s_second[i] = s_entries[i].len > 1 ? s_entries[i].cp[1] : 0;
    s_joins[i] = s_entries[i].len > 3;
  }
  std::memset(s_index, 0, sizeof s_index);
  for (int b = 0; b < s_count;) {
    int e = b, m = b;
    for (; e < s_count && s_entries[e].cp[0] == s_entries[b].cp[0]; ++e)
      if (s_entries[e].anywhere) m = e + 1;
    uint32_t i = slot_of(s_entries[b].cp[0]);
    while (s_index[i].cp) i = (i + 1) & (kIndexSlots - 1);
    s_index[i] = {s_entries[b].cp[0], uint16_t(b), uint16_t(m), uint16_t(e)};
    b = e;
  }
}

void load() {
  if (s_loaded) return;
  s_loaded = true;
  const char* env = std::getenv("RNET_CHAT_FILTER");
  s_disabled = env && env[0] && std::strchr("0fFnN", env[0]);
  if (s_test_words)
    load_from(reinterpret_cast<const unsigned char*>(s_test_words), s_test_length);
  else
    load_from(rnet_chat_filter_words, rnet_chat_filter_words_size);
}

// ---- matching ------------------------------------------------------------------

// Where the entry matching at b ends, or 0 when it does not match.
// before_sep tells whether what precedes b is a separator (or the start).
size_t match(const Entry& e, size_t b, size_t n, bool before_sep) {
  if (!e.anywhere && !before_sep) return 0;
  size_t p = b;
  for (int i = 0; i < e.len; ++i) {
    if (i > 0 && e.len > 3) {
      while (p < n && joiner(s_fold[p])) ++p;
      if (p >= n) return 0;
    }
    if (p >= n || s_fold[p] != e.cp[i]) return 0;
    ++p;
    // Stretched letters: the same letter again, unless the entry itself
    // doubles it next.
    if (i + 1 == e.len || e.cp[i + 1] != e.cp[i])
      while (p < n && s_fold[p] == e.cp[i]) ++p;
  }
  if (!e.anywhere && p < n && !separator(s_raw[p])) return 0;
  return p;
}

// Masks matches starting before `limit` in the n code points of the window;
// with `whole` false (the text goes on past the window) a match must end
// inside it. The count of masked spans.
int scan(size_t n, size_t limit, bool whole, bool start_sep) {
  int spans = 0;
  size_t b = 0;
  while (b < limit) {
    if (separator(s_fold[b])) {
      ++b;
      continue;
    }
    const bool before_sep = b == 0 ? start_sep : separator(s_raw[b - 1]);
    size_t best = 0;
    const Run* r = run_of(s_fold[b]);
    const int last = !r ? 0 : before_sep ? r->end : r->middle;
    if (r && last > r->begin) {
      // Where an entry's second code point must stand: after the first
      // letter's stretch (unless the entry doubles it), past joiners for
      // entries over three letters.
      const uint32_t c0 = s_fold[b];
      size_t after = b + 1;
      while (after < n && s_fold[after] == c0) ++after;
      size_t joined = after, joined_double = b + 1;
      while (joined < n && joiner(s_fold[joined])) ++joined;
      while (joined_double < n && joiner(s_fold[joined_double])) ++joined_double;
      auto at = [&](size_t p) { return p < n ? s_fold[p] : 0u; };
      const uint32_t want[4] = {at(after), at(joined), at(b + 1), at(joined_double)};
      for (int i = r->begin; i < last; ++i) {
        const uint32_t c1 = s_second[i];
        if (c1 && want[(c1 == c0 ? 2 : 0) + s_joins[i]] != c1) continue;
        const size_t end = match(s_entries[i], b, n, before_sep);
        if (end > best && (whole || end < n)) best = end;
      }
    }
    if (best) {
      for (size_t i = b; i < best; ++i) s_raw[i] = '*';
      ++spans;
      b = best;
    } else {
      ++b;
    }
  }
  return spans;
}

}  // namespace

int rnet_chat_filter_apply(char* buf, size_t size) {
  load();
  if (!buf || size == 0 || s_disabled || s_count == 0 || buf[0] == 0) return 0;
  const char* nul = static_cast<const char*>(std::memchr(buf, 0, size));
  size_t text_len = nul ? size_t(nul - buf) : size;
  int total = 0;
  size_t at = 0;          // the window's first byte
  bool start_sep = true;  // what lies before the window
  bool changed = false;
  // A text longer than the window goes in overlapping windows: each takes
  // the matches starting in its first half, the last one all of them.
  for (;;) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buf) + at;
    const unsigned char* end = reinterpret_cast<const unsigned char*>(buf) + text_len;
    size_t n = 0;
    size_t offset[kWindow + 1];
    while (p < end && n < kWindow) {
      offset[n] = size_t(p - reinterpret_cast<const unsigned char*>(buf));
      uint32_t c;
      const int k = decode(p, end, &c);
      // A byte that is not UTF-8 stays as it is and counts as a separator.
      if (k == 0) c = kRawByte | *p;
      s_raw[n] = c;
      s_fold[n] = (c & kRawByte) ? c : fold(c);
      p += k ? k : 1;
      ++n;
    }
    offset[n] = size_t(p - reinterpret_cast<const unsigned char*>(buf));
    const bool last = p >= end;
    const size_t limit = last ? n : size_t(kAdvance);
    const int spans = scan(n, limit, last, start_sep);
    size_t next_at = last ? 0 : offset[kAdvance];
    if (spans) {
      // Masks only shrink the text: the window's code points go back in
      // place and the rest moves up behind them.
      char out[kWindow * 4];
      size_t o = 0, next_o = 0;
      for (size_t i = 0; i < n; ++i) {
        if (i == kAdvance) next_o = o;
        o += size_t(encode(s_raw[i], out + o));
      }
      const size_t window_bytes = offset[n] - at;
      std::memcpy(buf + at, out, o);
      std::memmove(buf + at + o, buf + at + window_bytes, text_len - at - window_bytes);
      text_len -= window_bytes - o;
      if (!last) next_at = at + next_o;
      total += spans;
      changed = true;
    }
    if (last) break;
    start_sep = separator(s_raw[kAdvance - 1]);
    at = next_at;
  }
  if (!changed) return 0;
  // The text must end inside the buffer: a code point that would not fit
  // beside the NUL goes.
  if (text_len >= size) {
    size_t cut = size - 1;
    while (cut > 0 && (static_cast<unsigned char>(buf[cut]) & 0xC0) == 0x80) --cut;
    text_len = cut;
  }
  buf[text_len] = 0;
  return total;
}

int rnet_chat_filter_copy(const char* src, char* dst, size_t size) {
  if (!dst || size == 0) return 0;
  dst[0] = 0;
  if (!src) return 0;
  size_t n = std::strlen(src);
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
  return rnet_chat_filter_apply(dst, size);
}

int rnet_chat_filter_enabled() {
  load();
  return !s_disabled && s_count > 0 ? 1 : 0;
}

int rnet_chat_filter_word_count() {
  load();
  return s_count;
}

void rnet_chat_filter_set_words(const char* text, size_t length) {
  s_test_words = text;
  s_test_length = text ? length : 0;
  s_loaded = false;
  if (text) load();
}

// ---- the report ---------------------------------------------------------------

namespace {

// Escapes src into out (room bytes with its NUL), stopping before the first
// escape that would not fit; the written length.
size_t json_escape(const char* src, char* out, size_t room) {
  size_t o = 0;
  out[0] = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(src ? src : ""); *p; ++p) {
    char piece[8];
    size_t k;
    switch (*p) {
      case '"': k = 2, piece[0] = '\\', piece[1] = '"'; break;
      case '\\': k = 2, piece[0] = '\\', piece[1] = '\\'; break;
      case '\n': k = 2, piece[0] = '\\', piece[1] = 'n'; break;
      case '\r': k = 2, piece[0] = '\\', piece[1] = 'r'; break;
      case '\t': k = 2, piece[0] = '\\', piece[1] = 't'; break;
      default:
        if (*p < 0x20) {
          k = size_t(std::snprintf(piece, sizeof piece, "\\u%04x", *p));
        } else {
          k = 1;
          piece[0] = char(*p);
        }
    }
    if (o + k + 1 > room) break;
    std::memcpy(out + o, piece, k);
    o += k;
    out[o] = 0;
  }
  return o;
}

struct Writer {
  char* out;
  size_t cap, len = 0;
  bool ok = true;
  void put(const char* s, size_t n) {
    if (!ok || len + n + 1 > cap) {
      ok = false;
      return;
    }
    std::memcpy(out + len, s, n);
    len += n;
    out[len] = 0;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void field(const char* key, const char* value, size_t cut = 0) {
    char src[1024], esc[1024];
    const char* v = value ? value : "";
    if (cut) {
      size_t n = std::min(std::strlen(v), cut);
      std::memcpy(src, v, n);
      src[n] = 0;
      v = src;
    }
    json_escape(v, esc, sizeof esc);
    put("\"");
    put(key);
    put("\":\"");
    put(esc);
    put("\",");
  }
};

}  // namespace

size_t rnet_chat_report_build(char* out, size_t cap, const char* const* ids, int count, const char* reason,
                              const char* note, const RnetChatReportContext* context) {
  if (!out || cap < 64 || !ids || count <= 0) return 0;
  const int take = std::min(count, 16);
  bool any = false;
  for (int i = 0; i < take; ++i) any = any || (ids[i] && ids[i][0]);
  if (!any) return 0;
  Writer w{out, cap};
  out[0] = 0;
  w.put("{\"op\":\"chat_report\",\"v\":1,");
  w.field("reason", reason && reason[0] ? reason : "other");
  w.field("note", note, 500);
  const RnetChatReportContext none = {};
  const RnetChatReportContext& c = context ? *context : none;
  w.field("game", c.game);
  w.field("game_version", c.game_version);
  w.field("platform", c.platform);
  w.field("server", c.server);
  w.field("lobby", c.lobby);
  w.field("scope", c.scope);
  w.put("\"mids\":[");
  bool first = true;
  for (int i = 0; i < take; ++i) {
    if (!ids[i] || !ids[i][0]) continue;
    char esc[96];
    json_escape(ids[i], esc, sizeof esc);
    if (!first) w.put(",");
    first = false;
    w.put("\"");
    w.put(esc);
    w.put("\"");
  }
  w.put("]}");
  if (!w.ok) {
    out[0] = 0;
    return 0;
  }
  return w.len;
}
