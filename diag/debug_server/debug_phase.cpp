// The phase sampler: a thread of its own that wakes about once a
// millisecond while a client reads phases (once every two otherwise: the
// shares come out the same from half the wakes), asks which execution
// phase the emulation thread is in and
// counts it into one-second buckets (64 of them, by the platform clock), and
// for native overlay and translated code counts the function running into a
// hot-address table. The commands phase_profile, phase_hot and idle_skip
// read it (and the core's idle skip) on the emulation thread.
//
// The counters are relaxed atomics: the sampler alone writes them, the
// commands read them while it runs, and the figures are statistical, so a
// reply may catch a bucket mid-update; nothing more is promised.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "codegen/overlay_loader.h"
#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "platform/plat_memory.h"
#include "platform/plat_number.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_idle_skip.h"

namespace {

constexpr int kBuckets = 64;
constexpr uint32_t kHotSlots = 4096;
constexpr uint32_t kHotProbes = 16;

using Counter = std::atomic<uint32_t>;
using Total = std::atomic<uint64_t>;

struct Bucket {
  Total sec;
  Counter total, interp, native, stat, gpu, exc;
};
Bucket s_phase[kBuckets];
Total s_phase_samples_all, s_phase_interp_all;

struct HotTable {
  std::atomic<uint32_t> addr[kHotSlots];
  Total cnt[kHotSlots];
  Total phase_total, drops;
};
HotTable s_phot;   // native overlay code
HotTable s_phots;  // translated code

std::atomic<int> s_started{0};
// When a client last read the phases (plat_mono_ms; 0 never): the sampler
// takes every millisecond for as long as the buckets reach back after it.
std::atomic<uint64_t> s_phase_read_ms{0};
constexpr uint64_t kReadingMs = uint64_t(kBuckets) * 1000;

void note_phase_read() { s_phase_read_ms.store(plat_mono_ms(), std::memory_order_relaxed); }

void bump(Counter& c) { c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
void bump(Total& c) { c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

void hot_count(HotTable& t, uint32_t a) {
  const uint32_t h = (a >> 2) * 0x9E3779B1u;
  for (uint32_t k = 0; k < kHotProbes; ++k) {
    const uint32_t slot = (h + k) % kHotSlots;
    const uint32_t held = t.addr[slot].load(std::memory_order_relaxed);
    if (held == a) return bump(t.cnt[slot]);
    if (held == 0) {
      // Only the sampler writes the table: a plain claim is enough.
      t.cnt[slot].store(1, std::memory_order_relaxed);
      t.addr[slot].store(a, std::memory_order_release);
      return;
    }
  }
  bump(t.drops);
}

}  // namespace

void phase_sampler_sample(uint64_t now_ms) {
  const uint64_t s = now_ms / 1000;
  Bucket& b = s_phase[s % kBuckets];
  if (b.sec.load(std::memory_order_relaxed) != s) {
    b.total.store(0, std::memory_order_relaxed);
    b.interp.store(0, std::memory_order_relaxed);
    b.native.store(0, std::memory_order_relaxed);
    b.stat.store(0, std::memory_order_relaxed);
    b.gpu.store(0, std::memory_order_relaxed);
    b.exc.store(0, std::memory_order_relaxed);
    b.sec.store(s, std::memory_order_relaxed);
  }
  bump(b.total);
  bump(s_phase_samples_all);
  switch (psx_exec_phase()) {
    case 1:
      bump(b.interp);
      bump(s_phase_interp_all);
      break;
    case 2: {
      bump(b.native);
      bump(s_phot.phase_total);
      if (const uint32_t a = overlay_loader_native_inprogress()) hot_count(s_phot, a);
      break;
    }
    case 3: {
      bump(b.stat);
      bump(s_phots.phase_total);
      if (const uint32_t a = g_psx_last_fn_entry) hot_count(s_phots, a);
      break;
    }
    case 4:
      bump(b.gpu);
      break;
    default:
      break;
  }
  if (psx_get_in_exception()) bump(b.exc);
}

namespace {
std::atomic<int> s_populate_asked{0};
std::atomic<size_t> s_populated{0};
}  // namespace

void phase_sampler_ask_populate() { s_populate_asked.store(1, std::memory_order_release); }

size_t phase_sampler_populated() { return s_populated.load(std::memory_order_acquire); }

static void phase_sampler_main(void*) {
  for (uint64_t now = plat_mono_ms();; now = plat_mono_ms()) {
    const uint64_t read = s_phase_read_ms.load(std::memory_order_relaxed);
    plat_sleep_ns(read && now - read < kReadingMs ? 1000000 : 2000000);
    // A few milliseconds of this thread's time, once a run: the pages would
    // otherwise fault in on the emulation thread, at a few microseconds each.
    if (s_populate_asked.exchange(0, std::memory_order_acq_rel))
      s_populated.store(plat_mem_populate_traces() + debug_display_ring_populate(), std::memory_order_release);
    phase_sampler_sample(plat_mono_ms());
  }
}

void phase_sampler_start() {
  // Once per process: a restarted server keeps the sampler it has.
  if (s_started.exchange(1)) return;
  char err[128];
  PlatThread* t = plat_thread_start("psx-phase", 0, phase_sampler_main, nullptr, err, sizeof err);
  if (!t) {
    std::printf("kelvane: phase sampler not started: %s\n", err);
    s_started.store(0);
  }
  // Never joined: it runs until the process ends.
}

int phase_sampler_running() { return s_started.load(); }

namespace {

double share(uint64_t part, uint64_t whole) { return whole ? double(part) / double(whole) : 0.0; }

}  // namespace

void handle_phase_profile(int id, const char* request) {
  note_phase_read();
  int window = json_get_int(request, "window", 10);
  window = window < 1 ? 1 : window > 62 ? 62 : window;
  const uint64_t now = plat_mono_ms() / 1000;
  uint32_t total = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
  for (int k = 1; k <= window && uint64_t(k) <= now; ++k) {
    const uint64_t want = now - uint64_t(k);
    const Bucket& b = s_phase[want % kBuckets];
    if (b.sec.load(std::memory_order_relaxed) != want) continue;
    total += b.total.load(std::memory_order_relaxed);
    interp += b.interp.load(std::memory_order_relaxed);
    native += b.native.load(std::memory_order_relaxed);
    stat += b.stat.load(std::memory_order_relaxed);
    gpu += b.gpu.load(std::memory_order_relaxed);
    exc += b.exc.load(std::memory_order_relaxed);
  }
  const uint32_t known = interp + native + stat + gpu;
  const uint32_t other = total > known ? total - known : 0;
  char line[1024];
  plat_snprintf_c(line, sizeof line,
                  "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
                  "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
                  "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,"
                  "\"exc_samples\":%u,\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
                  id, window, total, interp, share(interp, total), native, share(native, total), stat,
                  share(stat, total), gpu, share(gpu, total), other, share(other, total), exc, share(exc, total),
                  (unsigned long long)s_phase_samples_all.load(), (unsigned long long)s_phase_interp_all.load());
  debug_server_send_line(line);
}

void handle_phase_hot(int id, const char* request) {
  note_phase_read();
  int top = json_get_int(request, "top", 20);
  top = top < 1 ? 1 : top > 64 ? 64 : top;
  char set[16] = "";
  json_get_str(request, "set", set, sizeof set);
  const bool is_static = set[0] == 's';
  const HotTable& t = is_static ? s_phots : s_phot;
  struct Hot {
    uint32_t addr;
    uint64_t count;
  } list[64];
  int n = 0;
  for (uint32_t slot = 0; slot < kHotSlots; ++slot) {
    const uint32_t a = t.addr[slot].load(std::memory_order_acquire);
    if (!a) continue;
    const uint64_t c = t.cnt[slot].load(std::memory_order_relaxed);
    if (n == top && c <= list[n - 1].count) continue;
    if (n == top) --n;  // the smallest leaves
    int at = n;
    while (at > 0 && list[at - 1].count < c) {
      list[at] = list[at - 1];
      --at;
    }
    list[at] = {a, c};
    ++n;
  }
  const uint64_t phase_total = t.phase_total.load(std::memory_order_relaxed);
  char out[4096];
  int len = plat_snprintf_c(out, sizeof out,
                            "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,"
                            "\"top\":[",
                            id, is_static ? "static" : "native", (unsigned long long)phase_total,
                            (unsigned long long)t.drops.load(std::memory_order_relaxed));
  for (int i = 0; i < n && len < 4000; ++i) {
    const int w = plat_snprintf_c(out + len, sizeof out - size_t(len), "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}",
                                  i ? "," : "", unsigned(list[i].addr), (unsigned long long)list[i].count,
                                  share(list[i].count, phase_total));
    if (w < 0 || size_t(len + w) >= sizeof out - 3) break;
    len += w;
  }
  std::snprintf(out + len, sizeof out - size_t(len), "]}");
  debug_server_send_fmt("%s", out);
}

void handle_idle_skip(int id, const char* request) {
  const int enable = json_get_int(request, "enable", -1);
  if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
      "\"last_quantum\":%u}",
      id, g_idle_skip_enabled, (unsigned long long)g_idle_skip_count, (unsigned long long)g_idle_skip_cycles,
      unsigned(g_idle_skip_last_pc), unsigned(g_idle_skip_last_quantum));
}
