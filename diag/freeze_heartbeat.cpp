// Freeze heartbeat and freeze dumps (see freeze_heartbeat.h for the model).
// State is file-level; the tick runs on the heartbeat thread (or a test),
// the fatal dump on whichever thread faulted. All formatting goes through
// DiagOut into static buffers so that nothing here allocates; the only lock
// is the snapshot's, which the fatal path never takes.
#include "diag/freeze_heartbeat.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "diag/crash_trace.h"
#include "diag/diag_host.h"
#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "diag/diag_out.h"
#include "diag/diag_probes.h"
#include "diag/diag_stream.h"
#include "diag/freeze_stack.h"
#include "diag/guest_cycle_profile.h"
#include "diag/psx_diag.h"
#include "platform/plat_sync.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"

// ---- pure functions -----------------------------------------------------------------

const char* freeze_wedge_kind_name(int kind) {
  // The names go into the dumps next to the number. A value outside the enum still yields a
  // printable string.
  switch (kind) {
    case WEDGE_NONE: return "none";
    case WEDGE_HARD_FREEZE: return "hard_freeze";
    case WEDGE_REENTRY_STORM: return "reentry_storm";
    case WEDGE_SLOW_FRAMES: return "slow_frames";
    case WEDGE_FATAL: return "fatal";
    case WEDGE_SPIN_FREEZE: return "spin_freeze";
  }
  return "unknown";
}

// WEDGE_FATAL is left out because the fatal dump is written directly and does not pass through the
// policy.
static bool dump_worthy(int kind) {
  return kind == WEDGE_HARD_FREEZE || kind == WEDGE_REENTRY_STORM || kind == WEDGE_SLOW_FRAMES ||
         kind == WEDGE_SPIN_FREEZE;
}

// Returns 1 when the caller must write a dump now and then report the outcome to
// freeze_dump_policy_record_result. A suppressed call changes nothing, not even the calm count.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, int kind, int suppress) {
  if (!p || suppress) return 0;
  if (dump_worthy(kind)) {
    p->calm = 0;
    if (p->in_episode) {
      // Only a hard freeze overtaking an episode of another kind goes on.
      if (kind != WEDGE_HARD_FREEZE || p->episode_kind == WEDGE_HARD_FREEZE) return 0;
      // The episode is relabelled, so an episode of slow frames that turns into a hard freeze can
      // ask for a second dump, and further hard ticks are then ignored.
      p->episode_kind = WEDGE_HARD_FREEZE;
    } else {
      p->in_episode = 1;
      p->episode_kind = uint32_t(kind);
    }
    // There are two budgets, one for hard freezes and one shared by the other kinds. After a
    // successful slow_frames dump, a later spin_freeze episode is counted as suppressed, while a
    // hard freeze may still be dumped.
    uint32_t& done = kind == WEDGE_HARD_FREEZE ? p->done_hard : p->done_other;
    if (done) {
      ++p->suppressed;
      return 0;
    }
    // Remembers which budget the outcome belongs to; record_result ignores calls while this is 0.
    p->pending = uint32_t(kind);
    return 1;
  }
  if (kind == WEDGE_NONE && p->in_episode) {
    // Calm ticks must follow one another, since any dump-worthy kind sets the count back to 0.
    // Until enough of them pass, a returning wedge belongs to the same episode.
    if (++p->calm >= FREEZE_CALM_TO_CLOSE) p->calm = p->episode_kind = p->in_episode = 0;
  }
  return 0;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int success) {
  if (!p || !p->pending) return;
  const bool hard = p->pending == WEDGE_HARD_FREEZE;
  if (success) {
    (hard ? p->done_hard : p->done_other) = 1;
    ++p->written;
  } else {
    ++p->failed;
    uint32_t& fails = hard ? p->fail_hard : p->fail_other;
    // After FREEZE_MAX_FAILURES failed writes the budget is closed as if it had succeeded, so a
    // folder that cannot be written is not tried for ever.
    if (++fails >= FREEZE_MAX_FAILURES) (hard ? p->done_hard : p->done_other) = 1;
    // Ending the episode lets the next tick of the same kind open a new one and try again; within
    // an open episode it would return early.
    p->calm = p->episode_kind = p->in_episode = 0;
  }
  p->pending = 0;
}

int freeze_dump_format_path(char* buf, size_t size, const char* backend, int64_t epoch, uint32_t sequence) {
  // Returns 1 with the complete name, or 0 with an empty buffer if it does not fit. Backend
  // psx-runtime, epoch 1000 and sequence 2 give psx_freeze_dump_psx-runtime_1000_2.json.
  if (!buf || !size || !backend) return 0;
  DiagOut o = {buf, size, 0, false};
  o.put("psx_freeze_dump_");
  o.put(backend);
  o.put("_");
  o.put_i64(epoch);
  o.put("_");
  o.put_u64(sequence);
  o.put(".json");
  buf[o.failed ? 0 : o.pos] = 0;
  return o.failed ? 0 : 1;
}

int freeze_distinct_add(FreezeDistinctSet* set, uint32_t value) {
  if (!set) return 0;
  // Returns 1 once the set is full, also on later calls, and adds nothing more. A repeated value
  // in a set that is not full returns 0.
  if (set->count >= FREEZE_DISTINCT_MAX) return 1;
  for (uint32_t i = 0; i < set->count; ++i)
    if (set->values[i] == value) return 0;
  set->values[set->count++] = value;
  return set->count == FREEZE_DISTINCT_MAX ? 1 : 0;
}

int freeze_window_fn_diversity(uint64_t first, uint64_t end, uint64_t oldest, FreezeSampleReader read) {
  if (!read) return -1;
  FreezeDistinctSet set = {};
  bool any = false;
  // The range is half open and starts no earlier than the oldest sample still held.
  for (uint64_t s = first > oldest ? first : oldest; s < end; ++s) {
    uint32_t fn = 0, in_exc = 0;
    // Samples taken inside an exception are skipped, so a handler running on top of a spin does
    // not pass for progress.
    if (!read(s, &fn, &in_exc) || in_exc) continue;
    any = true;
    // 9 is the marker for a full set, which freeze_wedge_classify tests for. Otherwise the result
    // is the number of distinct functions, or -1 when no sample was usable.
    if (freeze_distinct_add(&set, fn)) return 9;
  }
  return any ? int(set.count) : -1;
}

int freeze_wedge_classify(const WedgeWindowSample* w, int n, int diversity, FreezeActivityProbe probe) {
  if (!w || n <= 1) return WEDGE_NONE;
  // The samples must be in time order, oldest first. Frame and re-entry rates come from the two
  // ends; the spin test further down looks at every sample.
  const WedgeWindowSample& a = w[0];
  const WedgeWindowSample& b = w[n - 1];
  // Tested before the subtraction, which would wrap to a huge frame count. A counter that went
  // backwards is classed with one that stands still.
  if (b.frame < a.frame) return WEDGE_HARD_FREEZE;
  const uint64_t df = b.frame - a.frame;
  if (df == 0) return WEDGE_HARD_FREEZE;
  // The division is by whole frames: over 3 frames, 60,003 re-entries give 20,001 and count as a
  // storm, while 60,002 give 20,000 and do not. df cannot be 0 here.
  if (b.exc_re >= a.exc_re && (b.exc_re - a.exc_re) / df > 20000) return WEDGE_REENTRY_STORM;
  if (df <= 9) return WEDGE_SLOW_FRAMES;
  // Frames advance at a fair rate from here on, so a wedge needs the same function, the same store
  // address and the same instruction count in every sample. One difference is taken as progress.
  for (int i = 1; i < n; ++i)
    if (w[i].cur_fn != a.cur_fn || w[i].store_pc != a.store_pc || w[i].dirty_insns != a.dirty_insns)
      return WEDGE_NONE;
  if (diversity == 9) return WEDGE_NONE;
  if (!probe) return WEDGE_SPIN_FREEZE;
  // df + 1 is the span handed to the probe, clamped first to 32 bits and then to the positive
  // range of int.
  const uint64_t frames = df + 1 < 0xFFFFFFFFull ? df + 1 : 0xFFFFFFFFull;
  // A guest idling in one place while a movie decodes is not wedged.
  return probe(int(frames > 0x7FFFFFFF ? 0x7FFFFFFF : frames)) == 0 ? WEDGE_SPIN_FREEZE : WEDGE_NONE;
}

int gcp_sample_fn(uint64_t seq, uint32_t* fn, uint32_t* in_exc) {
  GcpSample s;
  // Adapts the cycle profile to FreezeSampleReader. in_exc receives the masked flag bit, so
  // callers may test it for non-zero but not for 1.
  if (!guest_cycle_profile_get(seq, &s)) return 0;
  if (fn) *fn = s.fn;
  if (in_exc) *in_exc = s.flags & GCP_FLAG_IN_EXCEPTION;
  return 1;
}

// ---- state ---------------------------------------------------------------------------------

static HeartbeatSample s_ring[FREEZE_RING];
// s_ring_head is the slot the next sample goes to. s_ring_count is the number of samples since the
// last pause or beat, at most FREEZE_RING; it can restart at 0 while the head keeps moving.
static uint32_t s_ring_head = 0, s_ring_count = 0;
static FreezeDumpPolicy s_dump_policy = {};
static char s_backend[32] = "psx-runtime";
static std::atomic<int> s_started{0};
static std::atomic<int> s_wedge_classification_paused{0};
static std::atomic<uint64_t> s_beats{0};
static uint64_t s_beats_seen = 0;  // heartbeat thread
static int s_last_wedge_kind = 0;
// Guards s_dump_buf, s_path and s_path_tmp, which a tick and a fatal dump on another thread would
// otherwise share.
static std::atomic<int> s_dump_in_progress{0};
static uint32_t s_dump_sequence = 0;
static std::atomic<int> s_fatal_dumped{0};
static PlatThread* s_thread = nullptr;
static unsigned long s_main_thread_id = 0;
static FreezeSourceReader s_reader = nullptr;
static FreezeActivityProbe s_probe = nullptr;
// Tells whether a probe was installed; if not, classify_now uses the machine's own movie test.
static bool s_probe_set = false;

// These stand in for hooks the host leaves null, so the callers need no null tests.
static void no_sources(FreezeSources*) {}
static int no_activity(int) { return 0; }
static void no_traces(DiagStream&) {}
// What the host filled in (freeze_heartbeat_set_machine).
static FreezeSourceReader s_machine_read = no_sources;
static FreezeActivityProbe s_movie_active = no_activity;
static void (*s_traces)(DiagStream& d) = no_traces;

static char s_hb_buf[64 << 10];
static size_t s_hb_len = 0;
static char s_dump_buf[64 << 10];
static char s_dir[1024];
static bool s_dir_fixed = false;  // set once before the heartbeat thread starts
static char s_last_dump[1280];
static char s_path_tmp[1300];
static char s_path[1300];

template <class T>
static inline T relaxed(const T& v) {
  // The emulation thread may change these plain globals at any moment. The atomic load gives one
  // whole value, but no order between two of them.
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

const FreezeDumpPolicy* freeze_heartbeat_policy() { return &s_dump_policy; }
int freeze_heartbeat_last_kind() { return s_last_wedge_kind; }
uint32_t freeze_heartbeat_ring_count() { return s_ring_count; }
const char* freeze_heartbeat_backend() { return s_backend; }
const char* freeze_heartbeat_last_dump_path() { return s_last_dump; }
const char* freeze_heartbeat_text(size_t* len) {
  // The pointer leads to the live buffer, which the next tick overwrites.
  if (len) *len = s_hb_len;
  return s_hb_buf;
}
void freeze_heartbeat_set_reader(FreezeSourceReader reader) { s_reader = reader; }
void freeze_heartbeat_set_machine(const FreezeMachine* m) {
  s_machine_read = m && m->read ? m->read : no_sources;
  s_movie_active = m && m->movie_active ? m->movie_active : no_activity;
  s_traces = m && m->traces ? m->traces : no_traces;
}
void freeze_heartbeat_set_probe(FreezeActivityProbe probe) {
  s_probe = probe;
  s_probe_set = probe != nullptr;
}
// A counter instead of a flag: the tick compares it with the value it saw last, so the emulation
// thread has nothing to clear and several beats within one tick act as one.
void freeze_heartbeat_beat() { s_beats.fetch_add(1, std::memory_order_release); }

int freeze_heartbeat_paused() { return s_wedge_classification_paused.load(std::memory_order_acquire); }
int freeze_heartbeat_set_paused(int paused) {
  s_wedge_classification_paused.store(paused != 0, std::memory_order_release);
  return paused != 0;
}

void freeze_heartbeat_reset_for_tests() {
  std::memset(s_ring, 0, sizeof s_ring);
  s_ring_head = s_ring_count = 0;
  s_dump_policy = {};
  s_last_wedge_kind = 0;
  s_dump_sequence = 0;
  s_fatal_dumped.store(0);
  s_wedge_classification_paused.store(0);
  // Takes over the present count instead of 0, or a beat from before the reset would make the next
  // tick count as paused.
  s_beats_seen = s_beats.load();
  s_last_dump[0] = 0;
  s_hb_len = 0;
}

// The diagnostics folder, taken from the crash report's path (settled at
// start-up, so a fault handler reads it without resolving anything). Once
// the heartbeat thread runs the folder stays as it was at its start: the
// report's path is rebuilt by whoever writes the report.
static const char* diag_dir() {
  if (s_dir_fixed) return s_dir;
  const char* rp = psx_crash_trace_report_path();
  size_t n = rp ? std::strlen(rp) : 0;
  while (n && rp[n - 1] != '/') --n;
  // The folder keeps its final slash: /data/diag/report.txt gives /data/diag/. A path without a
  // slash, or a folder of 1,024 bytes or more, leaves the text empty.
  if (!n || n >= sizeof s_dir) n = 0;
  std::memcpy(s_dir, rp, n);
  s_dir[n] = 0;
  return s_dir;
}

static bool join_path(char* out, size_t size, const char* name, const char* suffix) {
  DiagOut o = {out, size, 0, false};
  o.put(diag_dir());
  o.put(name);
  if (suffix) o.put(suffix);
  out[o.failed ? 0 : o.pos] = 0;
  // An empty folder counts as failure, so no file lands in the working directory by accident.
  return !o.failed && diag_dir()[0];
}

// ---- reading the machine --------------------------------------------------------------

static void default_reader(FreezeSources* s) {
  // The machine's hook may be the empty one, so every member needs a defined value first.
  std::memset(s, 0, sizeof *s);
  // Runs before the assignments below, so their values win over whatever the hook put into the
  // same members.
  s_machine_read(s);
  s->wall = int64_t(std::time(nullptr));
  s->frame = relaxed(s_frame_count);
  s->gcp_total = guest_cycle_profile_total();
  s->tcp_ms = g_diag_probes.send_stall_ms();
  s->tcp_dropped = uint32_t(g_diag_probes.send_drops());
  s->cur_fn = relaxed(g_debug_current_func_addr);
  s->store_pc = relaxed(g_debug_last_store_pc);
}

static void read_sources(FreezeSources* s) { (s_reader ? s_reader : default_reader)(s); }

// ---- the emulation thread's snapshot ------------------------------------------------------
// The heartbeat thread never reads the machine itself: each tick asks, and
// the emulation thread copies what a tick needs (the sources and the CPU
// members, formatted) at its next check point, under a lock the two hold
// only for the copy. A machine that no longer reaches a check point keeps
// its last snapshot, which is what a wedge looks like to the classifier.
enum : uint32_t { SNAP_CPU_BYTES = 8192, SNAP_WAIT_MS = 20 };
static PlatMutex s_snap_lock;
static PlatCond s_snap_cond;
static std::atomic<int> s_snap_ready{0};   // lock and condition made
static std::atomic<int> s_snap_wanted{0};  // a tick waits for a snapshot
static std::atomic<int> s_snap_mode{0};    // ticks sample through snapshots
// Under s_snap_lock:
static FreezeSources s_snap_src;
static char s_snap_cpu[SNAP_CPU_BYTES];
static size_t s_snap_cpu_len = 0;
static uint64_t s_snap_gen = 0;
// The heartbeat thread's copy for the tick in progress.
static char s_tick_cpu[SNAP_CPU_BYTES];
static size_t s_tick_cpu_len = 0;
static bool s_tick_from_snapshot = false;

static void put_cpu(DiagOut& o);
static int dump_write(const FreezeSources* src, const char* cpu, size_t cpu_len);

// Makes the lock and condition once, however often sampling is switched on. The flag is set last,
// after both exist.
static void snapshot_prepare() {
  if (s_snap_ready.load(std::memory_order_acquire)) return;
  plat_mutex_init(&s_snap_lock);
  plat_cond_init(&s_snap_cond);
  s_snap_ready.store(1, std::memory_order_release);
}

void freeze_heartbeat_checkpoint() {
  // This test is the whole cost of a check point when no tick is waiting.
  if (!s_snap_wanted.load(std::memory_order_relaxed)) return;
  // Cleared before the machine is read, so a request that arrives during the copy stays set and is
  // served at the next check point.
  s_snap_wanted.store(0, std::memory_order_relaxed);
  // Formatted outside the lock: only the emulation thread gets here.
  static FreezeSources src;
  static char cpu[SNAP_CPU_BYTES];
  read_sources(&src);
  DiagOut o = {cpu, sizeof cpu, 0, false};
  put_cpu(o);
  // CPU text that overflowed is published as empty, not as a cut piece of JSON.
  const size_t len = o.failed ? 0 : o.pos;
  plat_mutex_lock(&s_snap_lock);
  s_snap_src = src;
  std::memcpy(s_snap_cpu, cpu, len);
  s_snap_cpu_len = len;
  // The generation, not the wake-up, tells the waiting tick that the snapshot is new; it changes
  // under the lock together with the data.
  ++s_snap_gen;
  plat_cond_broadcast(&s_snap_cond);
  plat_mutex_unlock(&s_snap_lock);
}

void freeze_heartbeat_sample_via_checkpoints(int on) {
  // The lock must exist before the mode is published, because a tick that sees the mode set takes
  // the lock at once.
  if (on) snapshot_prepare();
  s_snap_mode.store(on != 0, std::memory_order_release);
  if (!on) s_snap_wanted.store(0, std::memory_order_relaxed);
}

// The newest snapshot after asking for a fresh one and waiting a little.
static void read_snapshot(FreezeSources* s) {
  plat_mutex_lock(&s_snap_lock);
  // Read under the lock before the request is made, so a snapshot finished earlier is not mistaken
  // for the answer.
  const uint64_t gen = s_snap_gen;
  s_snap_wanted.store(1, std::memory_order_relaxed);
  // Four waits of 5 ms bound the delay to about 20 ms; a wake-up without a new generation just
  // uses up one of them. On a timeout the older snapshot is used and the request stays pending.
  for (int i = 0; i < 4 && s_snap_gen == gen; ++i) plat_cond_wait_ms(&s_snap_cond, &s_snap_lock, SNAP_WAIT_MS / 4);
  *s = s_snap_src;
  std::memcpy(s_tick_cpu, s_snap_cpu, s_snap_cpu_len);
  // The registers are copied under the same lock as the sources, so both describe one check point.
  s_tick_cpu_len = s_snap_cpu_len;
  plat_mutex_unlock(&s_snap_lock);
  // Nothing has been published yet: the wall clock is the tick's own.
  if (!s->wall) s->wall = int64_t(std::time(nullptr));
}

// Non-null once a fatal error has been noted. The tick uses it to hold back automatic dumps, and
// the heartbeat prints it.
static const char* fatal_reason() { return __atomic_load_n(&g_psx_fatal_reason, __ATOMIC_ACQUIRE); }

// ---- JSON pieces -------------------------------------------------------------------------

static void put_hex4(DiagOut& o, const char* key, uint32_t v) {
  o.put(key);
  o.put("\"0x");
  // Keeps the low 16 bits, so a wider value such as 0x12345 is shown as 2345.
  o.put_hex(v & 0xFFFF, 4);
  o.put("\"");
}

// The backend name comes from the caller: escaped like any other text.
static void put_backend(DiagOut& o) {
  char esc[72];
  diag_json_escape(esc, sizeof esc, s_backend, true);
  // The string is left open here; the first piece in put_head begins with the closing quote.
  o.put("{\n  \"backend\":\"");
  o.put(esc);
}

static void put_sample(DiagOut& o, const HeartbeatSample& h, bool last) {
  o.kv_i64("    {\"wall\":", h.wall);
  o.kv_u64(",\"frame\":", h.frame);
  o.kv_u64(",\"cyc\":", h.cyc);
  o.kv_u64(",\"exc_re\":", h.exc_re);
  o.kv_u64(",\"dirty_insns\":", h.dirty_insns);
  o.kv_addr(",\"cur_fn\":", h.cur_fn);
  o.kv_addr(",\"store_pc\":", h.store_pc);
  o.kv_addr(",\"i_stat\":", h.i_stat);
  put_hex4(o, ",\"sio_stat\":", h.sio_stat);
  put_hex4(o, ",\"sio_ctrl\":", h.sio_ctrl);
  o.kv_u64(",\"in_exc\":", h.in_exc);
  o.kv_u64(",\"mc_max\":", h.mc_max);
  o.kv_u64(",\"t1_count\":", h.t1_count);
  o.kv_u64(",\"t1_irq_fired\":", h.t1_irq_fired);
  o.kv_u64(",\"tcp_ms\":", h.tcp_ms);
  // JSON allows no comma after the last element, so the caller must know which sample ends the
  // list; each_sample passes that on.
  o.put(last ? "}\n" : "},\n");
}

// The samples since the last baseline, oldest first: the newest n end at
// the head (a pause starts the count again without moving the head).
template <class Fn>
static void each_sample(Fn fn) {
  const uint32_t n = s_ring_count < FREEZE_RING ? s_ring_count : FREEZE_RING;
  // FREEZE_RING is added before n is taken off, so the unsigned value cannot wrap. With head 2 and
  // 5 samples the walk starts at slot FREEZE_RING - 3 and ends at slot 1.
  const uint32_t start = (s_ring_head + FREEZE_RING - n) % FREEZE_RING;
  for (uint32_t i = 0; i < n; ++i) fn(s_ring[(start + i) % FREEZE_RING], i + 1 == n);
}

static void put_cpu(DiagOut& o) {
  DiagCpu c;
  // Without a CPU to read, all registers are shown as zero and the shape of the document stays the
  // same.
  if (!g_diag_machine.cpu(&c)) std::memset(&c, 0, sizeof c);
  const uint32_t sr = c.sr;
  // Writes bare members without enclosing braces or a trailing comma, so the same text can be
  // stored in a snapshot and appended to either file.
  o.kv_addr("  \"cpu\":{\"pc\":", c.pc);
  o.kv_addr(",\"hi\":", c.hi);
  o.kv_addr(",\"lo\":", c.lo);
  o.kv_addr(",\"sr\":", sr);
  o.kv_addr(",\"cause\":", c.cause);
  o.kv_addr(",\"epc\":", c.epc);
  // Bit 0 and bit 10 of the status register are written out separately: an sr of 0x401 gives iec 1
  // and im2 1.
  o.kv_u64(",\"iec\":", sr & 1);
  o.kv_u64(",\"im2\":", (sr >> 10) & 1);
  o.put(",\"gpr\":[");
  for (int i = 0; i < 32; ++i) o.kv_addr(i ? "," : "", c.gpr[i]);
  o.put("]},\n  \"scratchpad\":\"");
  // The 1,024 bytes become 2,048 hex digits, a good part of the SNAP_CPU_BYTES a snapshot has for
  // this text.
  if (const uint8_t* sp = g_diag_machine.scratchpad()) o.put_bytes_hex(sp, 1024);
  o.put("\"");
  // The same peeks as the crash report.
  o.put(",\n  \"ram_peeks\":{");
  crash_put_ram_peeks(o, c.gpr[31], c.gpr[16]);
  o.put("}");
}

// ---- one tick -----------------------------------------------------------------------------

static void take_sample(const FreezeSources& s) {
  // Fills the slot and moves the head but leaves s_ring_count alone; whether the sample counts is
  // decided in the tick.
  HeartbeatSample& h = s_ring[s_ring_head];
  h.frame = s.frame;
  h.cyc = s.cyc;
  h.exc_re = s.exc_re;
  h.dirty_insns = s.dirty_insns;
  h.cur_fn = s.cur_fn;
  h.store_pc = s.store_pc;
  h.i_stat = s.i_stat;
  h.sio_stat = s.sio_stat;
  h.sio_ctrl = s.sio_ctrl;
  h.in_exc = uint8_t(s.in_exc ? 1 : 0);
  h.mc_max = uint8_t(s.mc_max);
  h.wall = s.wall;
  h.tcp_ms = s.tcp_ms;
  h.t1_count = s.t1_count;
  h.t1_irq_fired = s.t1_fired;
  h.gcp_total = s.gcp_total;
  s_ring_head = (s_ring_head + 1) % FREEZE_RING;
}

static int classify_now() {
  WedgeWindowSample w[FREEZE_WINDOW];
  const HeartbeatSample* src[FREEZE_WINDOW];
  for (uint32_t i = 0; i < FREEZE_WINDOW; ++i) {
    // The window is the last FREEZE_WINDOW slots before the head, oldest first. The tick calls
    // this once that many samples have been counted, so no slot from before a pause is included.
    const HeartbeatSample& h = s_ring[(s_ring_head + FREEZE_RING - FREEZE_WINDOW + i) % FREEZE_RING];
    src[i] = &h;
    w[i] = {h.frame, h.exc_re, h.dirty_insns, h.cur_fn, h.store_pc};
  }
  FreezeActivityProbe probe = s_probe_set ? s_probe : s_movie_active;
  // The first pass passes -1 for the diversity, so the cycle profile is walked just when the
  // cheaper tests already point to a spin.
  int k = freeze_wedge_classify(w, FREEZE_WINDOW, -1, probe);
  if (k == WEDGE_SPIN_FREEZE) {
    // The profile totals stored in the first and last sample bound the profile entries made during
    // the window. If none of them is usable, the result is -1 again and the verdict stays a spin.
    int d = freeze_window_fn_diversity(src[0]->gcp_total, src[FREEZE_WINDOW - 1]->gcp_total,
                                       guest_cycle_profile_oldest(), gcp_sample_fn);
    k = freeze_wedge_classify(w, FREEZE_WINDOW, d, probe);
  }
  return k;
}

// Root counter 1, the bail records, the tripwire and the interrupt counters.
static void put_machine_detail(DiagOut& o, const FreezeSources& s) {
  o.kv_u64(",\n  \"t1_count\":", s.t1_count);
  o.kv_u64(",\n  \"t1_target\":", s.t1_target);
  put_hex4(o, ",\n  \"t1_mode\":", s.t1_mode);
  // The mode word is split for the reader: 0x0110 gives clock source 1 from bits 8 and 9, and
  // interrupt on target 1 from bit 4.
  o.kv_u64(",\n  \"t1_clock_src\":", (s.t1_mode >> 8) & 3);
  o.kv_u64(",\n  \"t1_irq_on_target\":", (s.t1_mode >> 4) & 1);
  o.kv_u64(",\n  \"t1_irq_fired\":", s.t1_fired);
  o.kv_addr(",\n  \"bail_top_site_ra\":", s.bail_top_site_ra);
  o.kv_addr(",\n  \"bail_top_wild_pc\":", s.bail_top_wild_pc);
  o.kv_addr(",\n  \"bail_top_site_sp\":", s.bail_top_site_sp);
  o.kv_addr(",\n  \"bail_top_guest_sp\":", s.bail_top_guest_sp);
  o.kv_u64(",\n  \"bail_top_count\":", s.bail_top_count);
  o.kv_u64(",\n  \"bail_unique_keys\":", s.bail_unique);
  o.kv_addr(",\n  \"bail_first_site_ra\":", s.bail_first_site_ra);
  o.kv_addr(",\n  \"bail_first_wild_pc\":", s.bail_first_wild_pc);
  o.kv_u64(",\n  \"bail_first_frame\":", s.bail_first_frame);
  o.kv_u64(",\n  \"bail_first_in_exc\":", s.bail_first_in_exc);
  o.kv_u64(",\n  \"ra_tw_latched\":", s.ra_tw_latched);
  o.kv_u64(",\n  \"ra_tw_site\":", s.ra_tw_site);
  o.kv_addr(",\n  \"ra_tw_pc\":", s.ra_tw_pc);
  o.kv_addr(",\n  \"ra_tw_prev_ra\":", s.ra_tw_prev_ra);
  o.kv_u64(",\n  \"ra_tw_frame\":", s.ra_tw_frame);
  o.kv_u64(",\n  \"ra_tw_in_exc\":", s.ra_tw_in_exc);
  o.kv_addr(",\n  \"ra_tw_sp\":", s.ra_tw_sp);
  o.kv_u64(",\n  \"vblank_raise_count\":", s.vblank_raise);
  o.kv_u64(",\n  \"vblank_deliver_count\":", s.vblank_deliver);
  o.kv_u64(",\n  \"vblank_ack_count\":", s.vblank_ack);
  o.kv_u64(",\n  \"irq_deliver_count\":", s.irq_deliver);
}

// The head both files share; the heartbeat carries a few more fields
// between them.
static void put_head(DiagOut& o, const FreezeSources& s, bool heartbeat) {
  put_backend(o);
  o.kv_i64("\",\n  \"wall_clock_epoch\":", s.wall);
  o.kv_u64(",\n  \"frame_count\":", s.frame);
  o.kv_u64(",\n  \"psx_cycle_count\":", s.cyc);
  o.kv_addr(",\n  \"current_func\":", s.cur_fn);
  o.kv_addr(",\n  \"last_store_pc\":", s.store_pc);
  o.kv_u64(",\n  \"total_checks\":", s.total_checks);
  o.kv_u64(",\n  \"dispatch_count\":", s.dispatch_count);
  o.kv_i64(",\n  \"in_exception\":", s.in_exc);
  if (heartbeat) o.kv_i64(",\n  \"post_exception_cooldown\":", s.cooldown);
  o.kv_u64(",\n  \"exception_entries\":", s.exc_entries);
  o.kv_u64(",\n  \"exception_reentry_blocks\":", s.exc_re);
  if (heartbeat) {
    o.kv_i64(",\n  \"sio_irq_pending\":", s.sio_irq_pending);
    o.kv_i64(",\n  \"sio_irq_countdown\":", s.sio_countdown);
  }
  put_hex4(o, ",\n  \"sio_stat\":", s.sio_stat);
  put_hex4(o, ",\n  \"sio_ctrl\":", s.sio_ctrl);
  o.kv_i64(",\n  \"sio_card_active\":", s.sio_card_active);
  o.kv_addr(",\n  \"i_stat\":", s.i_stat);
  o.kv_addr(",\n  \"i_mask\":", s.i_mask);
  o.kv_i64(",\n  \"mc_max_state\":", s.mc_max);
  o.kv_i64(",\n  \"tx_writes\":", s.tx_writes);
  o.kv_u64(",\n  \"dirty_ram_blocks\":", s.dirty_blocks);
  o.kv_u64(",\n  \"dirty_ram_insns\":", s.dirty_insns);
  o.kv_u64(",\n  \"dirty_pump_max_gap_insns\":", s.pump_max_gap);
  o.kv_u64(",\n  \"dirty_pump_count\":", s.pump_count);
  if (heartbeat) put_machine_detail(o, s);
  o.kv_u64(",\n  \"tcp_send_stall_ms\":", s.tcp_ms);
  o.kv_u64(",\n  \"tcp_clients_dropped\":", s.tcp_dropped);
  o.kv_u64(",\n  \"bail_first\":", s.bail_first);
  o.kv_u64(",\n  \"bail_resolved\":", s.bail_resolved);
  o.kv_u64(",\n  \"bail_flattened\":", s.bail_flattened);
  o.kv_u64(",\n  \"bail_anomaly\":", s.bail_anomaly);
}

static void format_heartbeat(const FreezeSources& s) {
  DiagOut o = {s_hb_buf, sizeof s_hb_buf, 0, false};
  put_head(o, s, true);
  // The counts already include a dump written in this same tick, because the tick formats the
  // heartbeat last.
  o.kv_u64(",\n  \"automatic_freeze_dumps\":", s_dump_policy.written);
  o.kv_u64(",\n  \"failed_freeze_dumps\":", s_dump_policy.failed);
  o.kv_u64(",\n  \"suppressed_freeze_events\":", s_dump_policy.suppressed);
  o.kv_u64(",\n  \"automatic_freeze_dump_limit\":", FREEZE_DUMP_LIMIT);
  o.put(",\n  \"fatal\":");
  if (const char* r = fatal_reason()) {
    char esc[384];
    diag_json_escape(esc, sizeof esc, r, true);
    o.put("\"");
    o.put(esc);
    o.put("\"");
  } else {
    o.put("null");
  }
  o.put(",\n  \"ring\":[\n");
  each_sample([&](const HeartbeatSample& h, bool last) {
    size_t m = o.mark();
    put_sample(o, h, last);
    o.commit(m);
  });
  o.put("  ],\n");
  if (s_tick_from_snapshot) {
    // Before the first snapshot there are no registers to show.
    if (s_tick_cpu_len && o.cap - o.pos > s_tick_cpu_len + 8)
      o.put_n(s_tick_cpu, s_tick_cpu_len);
    else
      o.put("  \"cpu\":null");
  } else if (o.cap - o.pos > 63) {
    size_t m = o.mark();
    put_cpu(o);
    o.commit(m);
  }
  // A piece that did not fit leaves the failed mark set; it is cleared so that the closing brace
  // is still written.
  o.failed = false;
  o.put("\n}\n");
  s_hb_len = o.pos;
}

static void write_heartbeat_file() {
  static char path[1300], tmp[1300];
  // Without a usable folder no file is written, but the text stays available through
  // freeze_heartbeat_text.
  if (!join_path(path, sizeof path, PSX_FREEZE_HEARTBEAT_FILE, nullptr)) return;
  if (!join_path(tmp, sizeof tmp, PSX_FREEZE_HEARTBEAT_TMP, nullptr)) return;
  // No flush per tick: the rename is atomic, so a crash keeps the last
  // whole file either way.
  int fd = diag_host_stream_open(tmp);
  if (fd < 0) return;
  bool ok = diag_host_stream_write(fd, s_hb_buf, s_hb_len) == 0;
  diag_host_stream_close(fd, tmp, path, ok, false);
}

void freeze_heartbeat_tick() {
  FreezeSources s;
  // Read once per tick, so the sources, the dump and the heartbeat text agree on where the
  // registers come from, even if the mode is switched meanwhile.
  s_tick_from_snapshot = s_snap_mode.load(std::memory_order_acquire) != 0;
  if (s_tick_from_snapshot)
    read_snapshot(&s);
  else
    read_sources(&s);
  // Done also while paused, which keeps the head moving; the count below decides whether the
  // sample takes part in a verdict.
  take_sample(s);
  // A beat since the last tick: the emulation thread is busy with work it
  // knows is long, so the window so far says nothing about a freeze.
  const uint64_t beats = s_beats.load(std::memory_order_acquire);
  const bool beaten = beats != s_beats_seen;
  s_beats_seen = beats;
  const bool paused = freeze_heartbeat_paused() != 0 || beaten;
  int k = WEDGE_NONE;
  if (paused) {
    // Restarting the count means a full window of fresh samples must pass before the next verdict,
    // so no window spans the pause.
    s_ring_count = 0;
    s_last_wedge_kind = 0;
  } else {
    if (s_ring_count < FREEZE_RING) ++s_ring_count;
    if (s_ring_count >= FREEZE_WINDOW) k = classify_now();
  }
  if (!paused && freeze_dump_policy_observe(&s_dump_policy, k, fatal_reason() != nullptr)) {
    // Must be set before dump_write, which takes the kind for its header and for the choice of
    // stack samples from this variable.
    s_last_wedge_kind = k;
    const bool snap_cpu = s_tick_from_snapshot && s_tick_cpu_len;
    // The outcome is reported at once, so the policy has no dump pending when the next tick asks.
    // Without snapshot text the dump reads the registers itself.
    freeze_dump_policy_record_result(&s_dump_policy, dump_write(&s, snap_cpu ? s_tick_cpu : nullptr, s_tick_cpu_len));
  }
  format_heartbeat(s);
  write_heartbeat_file();
}

// ---- freeze dumps ------------------------------------------------------------------------

// The dump streams through one 64 KiB buffer: every entry is appended whole
// and the buffer goes to the file whenever less than a worst-case entry is
// left.
static void put_traces(DiagStream& d) {
  s_traces(d);
  diag_stream_list_start(d, "dirty_block");
  const uint64_t dt = relaxed(g_dirty_ram_block_log_seq);
  const DirtyRamBlockLog& b = g_dirty_ram_block_log;
  // The log is a single record overwritten in place. It is listed when its own seq matches the
  // counter, so the list has one entry or none.
  if (dt && b.seq == dt - 1) {
    DiagOut& o = d.room();
    o.kv_u64("{\"seq\":", b.seq);
    o.kv_addr(",\"target\":", b.target);
    o.kv_addr(",\"ra\":", b.ra);
    o.kv_addr(",\"a0\":", b.a0);
    o.kv_addr(",\"a1\":", b.a1);
    o.kv_addr(",\"a2\":", b.a2);
    o.kv_addr(",\"a3\":", b.a3);
    o.kv_addr(",\"t0\":", b.t0);
    o.kv_addr(",\"t1\":", b.t1);
    o.kv_addr(",\"sp\":", b.sp);
    o.kv_u64(",\"frame\":", b.frame);
    o.put("}");
  }
  d.room().put("],\n");
}

static void put_header(DiagOut& o, const FreezeSources& s) {
  // The shared head leaves the object open, and the pieces that follow supply their own commas.
  put_head(o, s, false);
  o.kv_u64(",\n  \"present_slow_count\":", s.present_slow_count);
  o.kv_i64(",\n  \"present_vsync_disabled\":", s.present_vsync_disabled);
  o.kv_u64(",\n  \"wedge_kind\":", uint32_t(s_last_wedge_kind));
  o.put(",\n  \"wedge_kind_name\":\"");
  o.put(freeze_wedge_kind_name(s_last_wedge_kind));
  o.put("\",\n  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,"
        "\"thread\":65536,\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
}

static void put_stacks(DiagStream& d) {
  const int kind = s_last_wedge_kind;
  // A thread that writes the dump itself is not sampled: on the main thread both lists stay empty.
  const bool on_main = plat_thread_self_id() == s_main_thread_id;
  DiagOut& o = d.room();
  o.put("  \"main_stack\":");
  // A hard freeze gets one stack. The other kinds get eight below, because their thread is still
  // moving and one sample would say little.
  if (kind == WEDGE_HARD_FREEZE && !on_main) freeze_stack_sample_json(o);
  else o.put("[]");
  o.put(",\n  \"main_stack_samples\":[");
  if ((kind == WEDGE_REENTRY_STORM || kind == WEDGE_SLOW_FRAMES || kind == WEDGE_SPIN_FREEZE) && !on_main &&
      freeze_stack_available()) {
    for (int i = 0; i < 8; ++i) {
      // Seven pauses of 2 ms separate the eight samples, about 14 ms in all.
      if (i) plat_sleep_ns(2000000);
      DiagOut& oo = d.room();
      if (i) oo.put(",");
      freeze_stack_sample_json(oo);
    }
  }
  d.room().put("]\n");
}

// cpu: the CPU members as the tick's snapshot formatted them, or null to
// read them here.
static int dump_write(const FreezeSources* src, const char* cpu, size_t cpu_len) {
  int expected = 0;
  // One dump at a time: a caller that finds another in progress returns 0 without waiting and uses
  // up no sequence number.
  if (!src || !s_dump_in_progress.compare_exchange_strong(expected, 1)) return 0;
  // Counts attempts, not successes, so two dumps within the same second get different names even
  // if the first one failed.
  const uint32_t number = s_dump_sequence++;
  char name[128];
  int ok = 0;
  if (freeze_dump_format_path(name, sizeof name, s_backend, src->wall, number) &&
      join_path(s_path, sizeof s_path, name, nullptr) && join_path(s_path_tmp, sizeof s_path_tmp, name, ".tmp")) {
    // The text goes to the .tmp name, and the final name is handed over when the stream is closed.
    DiagStream d = {{s_dump_buf, sizeof s_dump_buf, 0, false}, diag_host_stream_open(s_path_tmp), false};
    if (d.fd >= 0) {
      put_header(d.o, *src);
      d.room().put("  \"heartbeat_ring\":[\n");
      each_sample([&](const HeartbeatSample& h, bool last) { put_sample(d.room(), h, last); });
      d.room().put("  ],\n");
      put_traces(d);
      put_stacks(d);
      DiagOut& o = d.room();
      o.put(",\n");
      // The CPU block is written straight into the buffer without asking for room, so the buffer
      // is emptied first unless 16 KiB are free. A snapshot's text is at most 8 KiB.
      if (d.o.cap - d.o.pos < 16384) d.flush();
      if (cpu)
        d.o.put_n(cpu, cpu_len);
      else
        put_cpu(d.o);
      d.o.put("\n}\n");
      // Text that overflowed the buffer makes the whole dump count as bad, which the close is told
      // and the result reflects.
      if (d.o.failed) d.bad = true;
      d.flush();
      ok = diag_host_stream_close(d.fd, s_path_tmp, s_path, !d.bad, true) == 0;
      // The folder has at most 1,023 characters and the name 127, so path and terminator lie
      // within the 1,280 bytes copied.
      if (ok) std::memcpy(s_last_dump, s_path, sizeof s_last_dump);
    }
  }
  s_dump_in_progress.store(0, std::memory_order_release);
  return ok;
}

// The registers are read on the calling thread, not taken from a snapshot.
int freeze_dump_write(const FreezeSources* src) { return dump_write(src, nullptr, 0); }

void freeze_heartbeat_fatal_dump(const char*) {
  // The first caller wins; further faults, also on other threads, return at once. Just the test
  // reset opens this again.
  if (s_fatal_dumped.exchange(1)) return;
  FreezeSources s;
  // Reads the machine directly: the thread that would answer a snapshot request may be the one
  // that faulted.
  read_sources(&s);
  // With this kind put_stacks takes no samples, so both stack lists in a fatal dump are empty.
  s_last_wedge_kind = WEDGE_FATAL;
  freeze_dump_write(&s);
}

// ---- the thread ------------------------------------------------------------------------------

static void heartbeat_thread(void*) {
  for (;;) {
    freeze_heartbeat_tick();
    // The pause comes after the work, so the distance between ticks is FREEZE_TICK_MS plus the
    // time of the tick, including its wait for a snapshot.
    plat_sleep_ns(uint64_t(FREEZE_TICK_MS) * 1000000ull);
  }
}

int freeze_heartbeat_start(const char* backend) {
  // Returns 1 when the thread already runs, 0 when it was started now and -1 when it could not be.
  // After -1 another call may try again, because s_started is still 0.
  if (s_started.load(std::memory_order_acquire)) return 1;
  if (backend && backend[0]) {
    size_t n = 0;
    // Keeps 31 characters. A null or empty name leaves the default in place.
    for (; backend[n] && n < sizeof s_backend - 1; ++n) s_backend[n] = backend[n];
    s_backend[n] = 0;
  }
  // The caller becomes the thread whose stack the dumps sample, so this must be called on the
  // emulation thread.
  s_main_thread_id = plat_thread_self_id();
  freeze_stack_prepare();
  diag_dir();
  // Fixed just when a folder was found; otherwise each later use asks for the report path again.
  s_dir_fixed = s_dir[0] != 0;
  // Must come before the thread starts, so that its first tick already finds the lock made and
  // asks for a snapshot instead of reading the machine itself.
  freeze_heartbeat_sample_via_checkpoints(1);
  s_thread = plat_thread_start("psx-heartbeat", 0, heartbeat_thread, nullptr);
  if (!s_thread) return -1;
  s_started.store(1, std::memory_order_release);
  return 0;
}
