// The guest cycle profile (see guest_cycle_profile.h). gcp_record sits on
// the guest's hot path: a fixed handful of loads and stores into a static
// ring, no allocation, no lock, no formatting. Aggregation and export are
// the readers' work.
#include "diag/guest_cycle_profile.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "platform/plat_file.h"

static GcpSample s_gcp[GCP_RING_SIZE];
static std::atomic<uint64_t> s_gcp_total{0};
static const uint32_t* s_ra_source = nullptr;
static GcpWordSources s_words = {nullptr, nullptr, nullptr};
static bool s_words_all = false;  // every word given: samples read them in place
uint32_t psx_cycle_sample_period = 0;
void (*psx_cycle_sample_hook)(uint64_t, uint32_t, uint64_t) = nullptr;

void guest_cycle_profile_set_ra_source(const uint32_t* ra) { s_ra_source = ra; }
void guest_cycle_profile_set_word_sources(const GcpWordSources& w) {
  s_words = w;
  s_words_all = w.exec_phase && w.in_exception && w.native_function;
}

int guest_cycle_profile_install() {
  uint32_t period = GCP_DEFAULT_PERIOD;
  const char* v = std::getenv("PSX_GCP_PERIOD");
  if (v && *v) {
    // C base rules; a text that is not a number reads as 0 and switches
    // sampling off.
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 0);
    period = end == v ? 0 : n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
  }
  psx_cycle_sample_hook = gcp_record;
  psx_cycle_sample_period = period;
  return int(period);
}

namespace {

inline void put_sample(uint64_t cycle, uint32_t weight, uint32_t native, int phase, int in_exception) {
  const uint64_t n = s_gcp_total.load(std::memory_order_relaxed);
  GcpSample& s = s_gcp[n % GCP_RING_SIZE];
  s.cycle = cycle;
  s.weight = weight;
  s.frame = uint32_t(s_frame_count);
  s.block = g_psx_last_block;
  s.fn = g_psx_last_fn_entry;
  s.ra = s_ra_source ? *s_ra_source : 0;
  s.native = native;
  s.disp = g_debug_current_func_addr;
  s.phase = uint8_t(phase);
  s.flags = in_exception ? uint8_t(GCP_FLAG_IN_EXCEPTION) : uint8_t(0);
  s_gcp_total.store(n + 1, std::memory_order_release);
}

// Without the words, through the machine table; kept out of line so that the
// usual path makes no call and saves no registers.
[[gnu::noinline]] void record_by_table(uint64_t cycle, uint32_t weight) {
  put_sample(cycle, weight, g_diag_machine.native_function(), g_diag_machine.exec_phase(),
             g_diag_machine.in_exception());
}

}  // namespace

void gcp_record(uint64_t cycle, uint32_t weight, uint64_t) {
  if (!s_words_all) return record_by_table(cycle, weight);
  put_sample(cycle, weight, *s_words.native_function, *s_words.exec_phase, *s_words.in_exception);
}

uint32_t guest_cycle_profile_period() { return psx_cycle_sample_period; }
uint64_t guest_cycle_profile_total() { return s_gcp_total.load(std::memory_order_acquire); }
uint32_t guest_cycle_profile_capacity() { return GCP_RING_SIZE; }

uint64_t guest_cycle_profile_oldest() {
  const uint64_t total = guest_cycle_profile_total();
  return total >= GCP_RING_SIZE ? total - GCP_RING_SIZE : 0;
}

int guest_cycle_profile_get(uint64_t seq, GcpSample* out) {
  const uint64_t total = guest_cycle_profile_total();
  if (!out || seq >= total || total - seq > GCP_RING_SIZE) return 0;
  *out = s_gcp[seq % GCP_RING_SIZE];
  // A writer that lapped the reader meanwhile may have torn the copy.
  return guest_cycle_profile_total() - seq <= GCP_RING_SIZE ? 1 : 0;
}

int guest_cycle_profile_write_csv(const char* path, uint64_t frame_lo, uint64_t frame_hi, uint64_t* rows_out,
                                  uint64_t* weight_out) {
  char err[512];
  PlatAtomicFile* f = plat_atomic_file_open(path, err, sizeof err);
  if (!f) return 0;
  static const char kHeader[] = "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n";
  plat_atomic_file_write(f, kHeader, sizeof kHeader - 1);
  uint64_t rows = 0, weight = 0;
  // The total is read again after every row: samples taken meanwhile join.
  for (uint64_t seq = guest_cycle_profile_oldest(); seq < guest_cycle_profile_total(); ++seq) {
    GcpSample s;
    if (!guest_cycle_profile_get(seq, &s) || s.frame < frame_lo || s.frame > frame_hi) continue;
    char line[160];
    // Integers only: the C library writes them the same in every locale.
    const int n = std::snprintf(line, sizeof line, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n",
                                (unsigned long long)seq, (unsigned long long)s.cycle, s.frame, s.weight, s.phase,
                                s.flags, s.block, s.fn, s.ra, s.native, s.disp);
    plat_atomic_file_write(f, line, size_t(n));
    ++rows;
    weight += s.weight;
  }
  if (plat_atomic_file_commit(f, err, sizeof err) != 0) return 0;
  if (rows_out) *rows_out = rows;
  if (weight_out) *weight_out = weight;
  return 1;
}
