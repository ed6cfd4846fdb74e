// Launch timings: named, nested timings of start-up and mod-commit stages in
// one process-wide ring of the newest 256 entries, which diagnostics read.
// A scope object times one stage; scopes opened while another is open on
// the same thread (for the same ring) name it as their parent.
//
// Any thread. The ring has its own mutex, taken twice per scope (an id at
// opening, the entry at closing); a scope never allocates.
#pragma once
#include <cstdint>
#include <mutex>

enum HostLaunchStage : uint32_t {
  HOST_LAUNCH_PROVIDER_COMMIT = 0,
  HOST_LAUNCH_RUNTIME_COMMIT = 1,
  HOST_LAUNCH_COMMIT = 2,
  HOST_LAUNCH_DISC_HASH = 3,
  HOST_LAUNCH_PREPARE_RESOURCES = 4,
  HOST_LAUNCH_MEDIA_PROVIDER = 5,
  HOST_LAUNCH_RESOLVE = 6,
  HOST_LAUNCH_OVERLAY_VERIFY = 7,
  HOST_LAUNCH_DERIVED_DISC = 8,
  HOST_LAUNCH_SAVE_STATE = 9,
  HOST_LAUNCH_BUILD_DISC_INDEX = 10,
  HOST_LAUNCH_OVERLAY_WORKER = 11,
  HOST_LAUNCH_OVERLAY_JOIN = 12,
  HOST_LAUNCH_PLUGIN_ACTIVATION = 13,
  HOST_LAUNCH_PLUGIN_CALLBACK = 14,
  HOST_LAUNCH_PROVIDER_NETPLAY_COMMIT = 15,
};

struct HostLaunchTimingEntry {
  uint64_t seq;        // 1-based number of this write into the ring
  uint64_t scope_id;   // 1-based, from the ring's id counter
  uint64_t parent_id;  // innermost scope open on this thread when it opened; 0: none
  int64_t start_us;    // steady clock
  int64_t duration_us;
  uint32_t stage;  // HostLaunchStage
  uint32_t ok;     // 1: the owner marked it successful
  uint32_t labels_truncated;
  char package[64];
  char feature[64];
};

constexpr uint32_t k_host_launch_timing_capacity = 256;

struct HostLaunchTimingRing {
  std::mutex mutex;
  HostLaunchTimingEntry entries[k_host_launch_timing_capacity] = {};
  uint64_t next_id = 0;  // the last id handed out
  uint64_t written = 0;
};

// The process-wide ring, made at first use.
HostLaunchTimingRing& host_launch_timing_ring();

struct HostLaunchTimingParent {
  HostLaunchTimingRing* ring;
  uint64_t id;
};
// The calling thread's innermost open scope; (null, 0) when none is.
HostLaunchTimingParent host_launch_timing_parent();

class HostLaunchTimingScope {
 public:
  // Labels (may be null) are cut to 63 characters.
  explicit HostLaunchTimingScope(HostLaunchStage stage, const char* package = nullptr, const char* feature = nullptr,
                                 HostLaunchTimingRing& ring = host_launch_timing_ring());
  ~HostLaunchTimingScope();
  HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
  HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;
  // The stage succeeded.
  void succeed() { entry_.ok = 1; }
  void set_ok(bool ok) { entry_.ok = ok ? 1 : 0; }

 private:
  HostLaunchTimingRing& ring_;
  HostLaunchTimingEntry entry_;
  HostLaunchTimingParent previous_;
};

// Writes a finished entry (its seq is filled in) without a scope object.
void host_launch_timing_write(HostLaunchTimingRing& ring, HostLaunchTimingEntry entry);

extern "C" {
// Copies the newest min(written, 256, max) entries, oldest first; `total`
// gets all written so far, `overwritten` those no longer held. With `out`
// null nothing is copied and 0 returned.
uint32_t host_launch_timing_snapshot(HostLaunchTimingEntry* out, uint32_t max, uint64_t* total,
                                     uint64_t* overwritten);
// "provider_commit" .. "provider_netplay_commit"; "unknown" above 15.
const char* host_launch_timing_stage_name(uint32_t stage);
}
