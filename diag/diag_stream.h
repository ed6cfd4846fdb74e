// A document too large for one buffer, written in pieces to an open stream
// (diag_host.h): room() hands out the buffer with at least 4 KiB free,
// writing what it holds first when less is left. The freeze dump is one;
// what the layers above add to it (the debug server's rings) writes through
// the same stream. No allocation: safe on the heartbeat thread and in a
// fatal path.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diag/diag_host.h"
#include "diag/diag_out.h"

struct DiagStream {
  DiagOut o;
  int fd;
  bool bad;
  void flush() {
    if (o.pos && diag_host_stream_write(fd, o.buf, o.pos) != 0) bad = true;
    o.pos = 0;
    o.failed = false;
  }
  DiagOut& room() {
    if (o.cap - o.pos < 4096) flush();
    return o;
  }
};

// "  \"key\":[" opening a list member.
static inline void diag_stream_list_start(DiagStream& d, const char* key) {
  DiagOut& o = d.room();
  o.put("  \"");
  o.put(key);
  o.put("\":[");
}

// The member "key" listing the newest records of a ring that has made
// `total` of `ring` slots, at most `cap` of them, oldest first:
// entry(o, seq, separator) writes one and returns false for a slot that no
// longer holds its record (it is left out). Ends with "],\n".
template <class Fn>
static void diag_stream_ring_tail(DiagStream& d, const char* key, uint64_t total, uint64_t ring, uint64_t cap,
                                  Fn entry) {
  diag_stream_list_start(d, key);
  uint64_t n = total < ring ? total : ring;
  if (n > cap) n = cap;
  bool first = true;
  for (uint64_t s = total - n; s < total; ++s) {
    DiagOut& o = d.room();
    if (entry(o, s, first ? "" : ",")) first = false;
  }
  d.room().put("],\n");
}
