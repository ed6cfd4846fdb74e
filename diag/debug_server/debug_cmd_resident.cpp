// Resident packs: the status of every pack a plugin prepared and the ring
// of disc reads served from them. The documents come from the mod runtime
// (registered at start-up); each is tried with a growing buffer until it
// fits. Emulation thread.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"

namespace {

std::atomic<DebugResidentStatusFn> s_status{nullptr};
std::atomic<DebugResidentEventsFn> s_events{nullptr};

// The document in a buffer of `first` bytes, then four times larger up to
// `tries` sizes; empty when it never fitted (*alloc_failed when a buffer
// could not be had).
template <typename Produce>
std::string grow(uint32_t first, int tries, Produce produce, bool* alloc_failed) {
  uint32_t size = first;
  for (int t = 0; t < tries; ++t, size *= 4) {
    char* buf = static_cast<char*>(std::malloc(size));
    if (!buf) {
      *alloc_failed = true;
      return {};
    }
    const int ok = produce(buf, size);
    std::string text = ok ? std::string(buf) : std::string();
    std::free(buf);
    if (ok) return text;
  }
  return {};
}

}  // namespace

void debug_server_set_resident_reports(DebugResidentStatusFn status, DebugResidentEventsFn events) {
  s_status.store(status);
  s_events.store(events);
}

// Reply "packs": the status document, "[]" until a plugin prepares a pack.
void handle_resident_status(int id, const char*) {
  const DebugResidentStatusFn fn = s_status.load();
  bool alloc_failed = false;
  const std::string text =
      fn ? grow(4096, 6, [&](char* b, uint32_t n) { return fn(b, n); }, &alloc_failed) : std::string("[]");
  if (text.empty()) {
    debug_reply_error(id, alloc_failed ? "alloc failed" : "resident status too large");
    return;
  }
  const std::string line = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"packs\":" + text + "}";
  debug_server_send_line(line.c_str());
}

// frame_lo (negative: 0), frame_hi (negative: no bound), count (positive,
// 4,096 by default); the events object's fields follow "id" and "ok".
void handle_resident_events(int id, const char* request) {
  const int lo = json_get_int(request, "frame_lo", 0);
  const int hi = json_get_int(request, "frame_hi", -1);
  const int count = json_get_int(request, "count", 4096);
  if (count <= 0) {
    debug_reply_error(id, "count must be positive");
    return;
  }
  const uint64_t frame_lo = lo < 0 ? 0 : uint64_t(lo);
  const uint64_t frame_hi = hi < 0 ? UINT64_MAX : uint64_t(hi);
  const DebugResidentEventsFn fn = s_events.load();
  bool alloc_failed = false;
  const std::string text =
      fn ? grow(65536, 5, [&](char* b, uint32_t n) { return fn(b, n, frame_lo, frame_hi, uint32_t(count)); },
                &alloc_failed)
         : std::string("{\"total\":0,\"capacity\":8192,\"entries\":[]}");
  if (text.size() < 2 || text[0] != '{') {
    debug_reply_error(id, alloc_failed ? "alloc failed" : "resident events too large");
    return;
  }
  const std::string line = "{\"id\":" + std::to_string(id) + ",\"ok\":true," + text.substr(1);
  debug_server_send_line(line.c_str());
}
