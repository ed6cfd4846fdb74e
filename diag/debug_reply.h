// What every command family uses to read its request and build its reply:
// typed key readers, the error reply, a reply built in one heap buffer with
// a budget for its entries, and the window helper for listing a
// sequence-numbered ring (the newest n records, or [lo, hi) clamped to what
// the ring still holds, each record checked against its stored sequence).
//
// A listing, the usual shape:
//
//   DebugReply r;
//   if (!debug_reply_open(&r, count * 512 + 256, count * 512 - 256)) return debug_reply_error(id, "oom");
//   const DebugRingWindow w = debug_ring_tail(total, RING_SIZE, count);
//   debug_reply_put(&r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, total);
//   debug_ring_walk<Record>(w, false, count, &r, fetch, [&](uint64_t seq, const Record& e) {
//     return debug_reply_entry(&r, "{\"seq\":%llu,...}", seq, ...);
//   });
//   debug_reply_put(&r, "],\"emitted\":%u}", r.emitted);
//   debug_reply_send(&r);
//
// Emulation thread, inside a command.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- request keys -----------------------------------------------------------------
// A key's reading: absent, present with a value of the right kind, or
// present with one of the wrong kind (which commands answer like an absent
// required key, changing nothing).
enum : int { DEBUG_KEY_BAD = -1, DEBUG_KEY_ABSENT = 0, DEBUG_KEY_OK = 1 };

// An address or value given as hexadecimal text ("0x" optional, 1 to 8
// digits: "256" is 0x256) or as a JSON number 0..0xFFFFFFFF (256 is 0x100).
int debug_key_hex32(const char* request, const char* key, uint32_t* out);
// An unsigned 64-bit number in C notation (0x hexadecimal, leading-0 octal,
// else decimal), quoted or bare; an empty value reads as 0.
int debug_key_cnum(const char* request, const char* key, uint64_t* out);
// v moved into [lo, hi].
int debug_clamp(int v, int lo, int hi);

// Where the replies go, one line each: the debug server's reply buffer,
// which the server hands over when host/ attaches it; until then replies are
// dropped.
typedef void (*DebugReplySink)(const char* line);
void debug_reply_set_sink(DebugReplySink sink);
// One line of the reply, and one printf'd.
void debug_reply_line(const char* line);
void debug_reply_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// {"id":N,"ok":true}: the reply of a command that only acts.
void debug_reply_ok(int id);
// {"id":N,"ok":false,"error":"<text, escaped>"}.
void debug_reply_error(int id, const char* text);
void debug_reply_errorf(int id, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- a reply in one buffer --------------------------------------------------------
struct DebugReply {
  char* buf = nullptr;
  size_t cap = 0, len = 0;
  size_t entry_limit = 0;  // an entry is started only while len < entry_limit
  uint32_t emitted = 0;    // entries of the current list
  bool full = false;       // the budget ended the current list
};

// A buffer of `cap` bytes; false (nothing held) when memory ran out.
bool debug_reply_open(DebugReply* r, size_t cap, size_t entry_limit);
// Text outside the lists (head, separators, tail); cut at the buffer's end.
void debug_reply_put(DebugReply* r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// One entry of a list, with a comma before all but the first; written
// whole or not at all. False once the budget is spent (full is then set).
bool debug_reply_entry(DebugReply* r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Starts the next list: emitted 0, budget open again.
void debug_reply_list(DebugReply* r);
// Sends the text as the command's reply line and frees the buffer.
void debug_reply_send(DebugReply* r);
void debug_reply_free(DebugReply* r);

// ---- ring windows -----------------------------------------------------------------
// Records [lo, hi) of a ring that has written `total` records and holds the
// newest `capacity` of them (oldest = the first still held).
struct DebugRingWindow {
  uint64_t total, oldest;
  uint64_t lo, hi;  // lo <= hi; empty when equal
};
// The requested [lo, hi) clamped to [oldest, total) (an empty request
// gives an empty window inside it).
DebugRingWindow debug_ring_window(uint64_t total, uint64_t capacity, uint64_t lo, uint64_t hi);
// The newest n records held (n 0: none).
DebugRingWindow debug_ring_tail(uint64_t total, uint64_t capacity, uint64_t n);

// Visits the window oldest first (or newest first): fetch(seq, &rec) says
// whether the slot still holds record seq (one never written or written
// over is passed by); emit(seq, rec) appends its entry and says whether it
// did (a filter may pass a record by). Stops after `count` entries or when
// the reply's budget is spent; returns the entries emitted.
template <class Rec, class Fetch, class Emit>
uint32_t debug_ring_walk(const DebugRingWindow& w, bool newest_first, uint64_t count, DebugReply* r, Fetch fetch,
                         Emit emit) {
  uint32_t got = 0;
  for (uint64_t i = 0, n = w.hi - w.lo; i < n && got < count && !r->full; ++i) {
    const uint64_t seq = newest_first ? w.hi - 1 - i : w.lo + i;
    Rec rec;
    if (!fetch(seq, &rec)) continue;
    if (emit(seq, rec)) ++got;
  }
  return got;
}

// The newest n records of a ring whose getter copies slot seq mod capacity
// whatever it holds, as "tail":N,"entries":[… (the caller closes the list):
// a record whose stored sequence differs is passed by; emit(seq, rec)
// appends its entry.
template <class Rec, class Emit>
void debug_reply_tail(DebugReply* r, uint64_t total, uint64_t capacity, uint64_t n, void (*get)(Rec*, uint32_t),
                      Emit emit) {
  const DebugRingWindow w = debug_ring_tail(total, capacity, n);
  debug_reply_put(r, "\"tail\":%llu,\"entries\":[", (unsigned long long)(w.hi - w.lo));
  debug_ring_walk<Rec>(
      w, false, w.hi - w.lo, r,
      [get](uint64_t seq, Rec* e) {
        get(e, uint32_t(seq));
        return e->seq == seq;
      },
      emit);
}
