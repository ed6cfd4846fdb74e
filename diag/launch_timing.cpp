// The launch-timing ring and its scopes (launch_timing.h).
#include "diag/launch_timing.h"

#include <chrono>
#include <cstring>

namespace {

// The innermost scope open on this thread. The ring is kept with the id because ids are counted
// per ring; a new thread starts without a parent.
thread_local HostLaunchTimingParent t_parent = {nullptr, 0};

int64_t steady_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Returns 1 when the label did not fit.
uint32_t copy_label(char (&field)[64], const char* label) {
  if (!label) return 0;
  const size_t n = std::strlen(label);
  const size_t kept = n < sizeof field - 1 ? n : sizeof field - 1;
  std::memcpy(field, label, kept);
  field[kept] = '\0';
  return n > kept ? 1 : 0;
}

}  // namespace

HostLaunchTimingRing& host_launch_timing_ring() {
  static HostLaunchTimingRing ring;
  return ring;
}

HostLaunchTimingParent host_launch_timing_parent() { return t_parent; }

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char* package, const char* feature,
                                             HostLaunchTimingRing& ring)
    : ring_(ring), entry_{}, previous_(t_parent) {
  {
    std::lock_guard<std::mutex> lock(ring_.mutex);
    entry_.scope_id = ++ring_.next_id;
  }
  // An id means nothing in another ring, so a scope nested in one from a different ring records
  // parent 0.
  entry_.parent_id = previous_.ring == &ring_ ? previous_.id : 0;
  entry_.stage = stage;
  // The bitwise or runs both copies; a logical or would skip the feature once the package was cut.
  entry_.labels_truncated = copy_label(entry_.package, package) | copy_label(entry_.feature, feature);
  entry_.start_us = steady_us();
  t_parent = {&ring_, entry_.scope_id};
}

// Scopes must end in reverse order of opening, on the thread that opened them, for t_parent to be
// restored correctly. The entry is written only now, so an inner scope precedes its outer one in
// the ring.
HostLaunchTimingScope::~HostLaunchTimingScope() {
  entry_.duration_us = steady_us() - entry_.start_us;
  t_parent = previous_;
  host_launch_timing_write(ring_, entry_);
}

void host_launch_timing_write(HostLaunchTimingRing& ring, HostLaunchTimingEntry entry) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  entry.seq = ++ring.written;
  ring.entries[(entry.seq - 1) % k_host_launch_timing_capacity] = entry;
}

// Copies the newest entries, oldest first, under one lock so that counts and entries agree. With 5
// written, all still held, and max 2, it copies seq 4 and 5. A null out still gets the counts
// filled.
extern "C" uint32_t host_launch_timing_snapshot(HostLaunchTimingEntry* out, uint32_t max, uint64_t* total,
                                                uint64_t* overwritten) {
  HostLaunchTimingRing& ring = host_launch_timing_ring();
  std::lock_guard<std::mutex> lock(ring.mutex);
  const uint64_t written = ring.written;
  if (total) *total = written;
  if (overwritten)
    *overwritten = written >= k_host_launch_timing_capacity ? written - k_host_launch_timing_capacity : 0;
  if (!out) return 0;
  uint64_t n = written < k_host_launch_timing_capacity ? written : k_host_launch_timing_capacity;
  if (n > max) n = max;
  for (uint64_t i = 0; i < n; ++i) out[i] = ring.entries[(written - n + i) % k_host_launch_timing_capacity];
  return uint32_t(n);
}

extern "C" const char* host_launch_timing_stage_name(uint32_t stage) {
  // Indexed by the stage number, so the order must be kept.
  static const char* const names[] = {"provider_commit",  "runtime_commit",    "commit",
                                      "disc_hash",        "prepare_resources", "media_provider",
                                      "resolve",          "overlay_verify",    "derived_disc",
                                      "save_state",       "build_disc_index",  "overlay_worker",
                                      "overlay_join",     "plugin_activation", "plugin_callback",
                                      "provider_netplay_commit"};
  return stage < sizeof names / sizeof names[0] ? names[stage] : "unknown";
}
