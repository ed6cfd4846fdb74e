// Key readers, error replies, reply buffers and ring windows for the
// command families (see debug_reply.h).
#include "diag/debug_reply.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_json.h"

namespace {

// Room kept past the entry budget for the tail that closes the reply.
constexpr size_t kTailRoom = 128;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole text as an unsigned number in `base` (digits only, at least
// one); false on anything else or past 64 bits.
bool whole_number(const char* p, unsigned base, uint64_t* out) {
  uint64_t v = 0;
  if (!*p) return false;
  for (; *p; ++p) {
    const int d = hex_digit(*p);
    if (d < 0 || unsigned(d) >= base) return false;
    // Tests before multiplying, so v never wraps. In base 10, v = 1844674407370955161 still takes
    // the digit 5 (giving UINT64_MAX) but refuses 6.
    if (v > (UINT64_MAX - unsigned(d)) / base) return false;
    v = v * base + unsigned(d);
  }
  *out = v;
  return true;
}

// Appends the whole formatted piece or nothing. room_end counts the terminator too, so a piece
// must leave one byte free; a piece that was cut is undone by putting the terminator back at len.
bool vappend(DebugReply* r, size_t room_end, const char* fmt, va_list ap) {
  if (r->len >= room_end) return false;
  const size_t room = room_end - r->len;
  const int n = std::vsnprintf(r->buf + r->len, room, fmt, ap);
  if (n < 0 || size_t(n) >= room) {
    r->buf[r->len] = 0;
    return false;
  }
  r->len += size_t(n);
  return true;
}

}  // namespace

// The value is always read as hexadecimal, but json_get_str_n has already turned a bare decimal
// number into "0x" text: a bare 2048 gives 0x800, while the quoted "2048" gives 0x2048. An empty
// value is bad here, unlike in debug_key_cnum.
int debug_key_hex32(const char* request, const char* key, uint32_t* out) {
  char text[40];
  size_t full = 0;
  if (!json_get_str_n(request, key, text, sizeof text, &full)) return DEBUG_KEY_ABSENT;
  if (full >= sizeof text || std::strlen(text) != full) return DEBUG_KEY_BAD;
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint64_t v = 0;
  // Eight digits at most, leading zeros included, so the value fits 32 bits and the cast below
  // loses nothing; "0x000000001" is refused.
  if (std::strlen(p) > 8 || !whole_number(p, 16, &v)) return DEBUG_KEY_BAD;
  *out = uint32_t(v);
  return DEBUG_KEY_OK;
}

// The notation picks the base: "0x10" is 16, "010" is 8 and "10" is 10. A bare 010 reaches this as
// "0xA" and gives 10. Signs are refused, since whole_number takes digits only.
int debug_key_cnum(const char* request, const char* key, uint64_t* out) {
  char text[40];
  size_t full = 0;
  if (!json_get_str_n(request, key, text, sizeof text, &full)) return DEBUG_KEY_ABSENT;
  if (full >= sizeof text || std::strlen(text) != full) return DEBUG_KEY_BAD;
  if (!text[0]) {
    *out = 0;
    return DEBUG_KEY_OK;
  }
  const char* p = text;
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The leading 0 is not skipped, so a lone "0" still has the one digit whole_number asks for.
    base = 8;
  }
  uint64_t v = 0;
  if (!whole_number(p, base, &v)) return DEBUG_KEY_BAD;
  *out = v;
  return DEBUG_KEY_OK;
}

int debug_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Stands in while no sink is set, so s_sink is never null and the reply functions call it
// unchecked.
static void no_sink(const char*) {}
static DebugReplySink s_sink = no_sink;

void debug_reply_set_sink(DebugReplySink sink) { s_sink = sink ? sink : no_sink; }

void debug_reply_line(const char* line) {
  if (line) s_sink(line);
}

void debug_reply_printf(const char* fmt, ...) {
  char small[1024];
  va_list ap, again;
  va_start(ap, fmt);
  // The first vsnprintf uses ap up, so the second pass for a long line needs its own copy, taken
  // beforehand.
  va_copy(again, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n >= 0 && size_t(n) < sizeof small) {
    s_sink(small);
  } else if (n >= 0) {
    // A long line is formatted once more into a buffer of its size.
    char* big = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (big) {
      std::vsnprintf(big, size_t(n) + 1, fmt, again);
      // The buffer is freed as soon as the sink returns, so a sink must be done with the text, or
      // have copied it, by then.
      s_sink(big);
      std::free(big);
    }
  }
  va_end(again);
}

void debug_reply_ok(int id) {
  char line[64];
  std::snprintf(line, sizeof line, "{\"id\":%d,\"ok\":true}", id);
  s_sink(line);
}

void debug_reply_error(int id, const char* text) {
  // The escaped text takes at most 511 characters and the rest of the line at most 40, so the
  // closing quote and brace always fit in line.
  char esc[512], line[600];
  json_escape_string(esc, sizeof esc, text);
  std::snprintf(line, sizeof line, "{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, esc);
  s_sink(line);
}

void debug_reply_errorf(int id, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  // The text is formatted raw, since debug_reply_error escapes it; escaping an argument beforehand
  // would double the backslashes.
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  debug_reply_error(id, text);
}

bool debug_reply_open(DebugReply* r, size_t cap, size_t entry_limit) {
  *r = DebugReply{};
  if (cap < kTailRoom * 2) cap = kTailRoom * 2;
  r->buf = static_cast<char*>(std::malloc(cap));
  if (!r->buf) return false;
  r->buf[0] = 0;
  r->cap = cap;
  // Entries stop kTailRoom short of the end whatever the caller asks for: with cap 4096 the limit
  // is at most 3968. That leaves room for debug_reply_put to close the reply.
  r->entry_limit = entry_limit < cap - kTailRoom ? entry_limit : cap - kTailRoom;
  return true;
}

void debug_reply_put(DebugReply* r, const char* fmt, ...) {
  if (!r->buf) return;
  va_list ap;
  va_start(ap, fmt);
  // Unlike an entry, this may write up to cap, into the room kept for the tail. A piece that does
  // not fit is dropped whole.
  vappend(r, r->cap, fmt, ap);
  va_end(ap);
}

bool debug_reply_entry(DebugReply* r, const char* fmt, ...) {
  // The limit is tested before writing, so the last entry may run past entry_limit, though not
  // past cap - kTailRoom.
  if (!r->buf || r->full || r->len >= r->entry_limit) {
    r->full = true;
    return false;
  }
  const size_t mark = r->len;
  // The comma fits because len is below entry_limit; going back to mark on failure takes it away
  // again with the entry.
  if (r->emitted) r->buf[r->len++] = ',';
  va_list ap;
  va_start(ap, fmt);
  const bool fit = vappend(r, r->cap - kTailRoom, fmt, ap);
  va_end(ap);
  if (!fit) {
    r->len = mark;
    r->buf[mark] = 0;
    // Once one entry is refused, later ones are too, even shorter ones, so the list has no gap in
    // its middle.
    r->full = true;
    return false;
  }
  ++r->emitted;
  return true;
}

void debug_reply_list(DebugReply* r) {
  // The text written so far stays; only the comma and the full state start afresh, for another
  // list in the same reply.
  r->emitted = 0;
  r->full = false;
}

void debug_reply_send(DebugReply* r) {
  if (r->buf) s_sink(r->buf);
  debug_reply_free(r);
}

void debug_reply_free(DebugReply* r) {
  std::free(r->buf);
  *r = DebugReply{};
}

DebugRingWindow debug_ring_window(uint64_t total, uint64_t capacity, uint64_t lo, uint64_t hi) {
  DebugRingWindow w;
  w.total = total;
  // With total 1000 and capacity 256 the oldest entry held is 744: a request for 100 to 2000
  // becomes 744 to 1000, and one for 100 to 200 becomes the empty 744 to 744.
  w.oldest = total - (total < capacity ? total : capacity);
  w.lo = lo < w.oldest ? w.oldest : lo > total ? total : lo;
  w.hi = hi > total ? total : hi;
  if (w.hi < w.lo) w.hi = w.lo;  // empty, but inside what is held
  return w;
}

DebugRingWindow debug_ring_tail(uint64_t total, uint64_t capacity, uint64_t n) {
  const uint64_t held = total < capacity ? total : capacity;
  // Taking the smaller of n and held keeps the subtraction from wrapping below zero: with total 10
  // and n 50 the window starts at 0.
  return debug_ring_window(total, capacity, total - (n < held ? n : held), total);
}
