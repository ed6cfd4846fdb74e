// Parity trace rings (two of 131,072 records) and configuration. Records are
// written by the dispatcher (kind 0) and the syscall path (kind 3); the
// guest memory writers keep the last-writer tables of the watched words.
// Guest addresses in the watch list are compared by physical address.
#include "diag/parity_trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/device_trace.h"
#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "diag/diag_ring.h"
#include "diag/fntrace.h"
#include "diag/psx_diag.h"
#include "platform/plat_memory.h"

// Slot n % 131,072 holds record n, so record 131,073 takes slot 1 and replaces record 1. Watched
// reads go to a ring of their own, so a burst of them cannot push dispatch records out.
static ParityRecord (&s_ring)[PARITY_RING_SIZE] =
    plat_mem_table<ParityRecord[PARITY_RING_SIZE]>("the parity write ring");
static std::atomic<uint64_t> s_seq{0};
static ParityRecord (&s_rring)[PARITY_RING_SIZE] =
    plat_mem_table<ParityRecord[PARITY_RING_SIZE]>("the parity read ring");
static std::atomic<uint64_t> s_rseq{0};

static std::atomic<int> s_armed{0};
static std::atomic<int> s_frozen{0};
// Zero turns the thread filter off: records of any thread are kept, with epc and state left 0.
static uint32_t s_watched_tcb = 0;
static uint32_t s_trigger = 0;
static uint32_t s_epc_off = 0x88;
static uint32_t s_state_off = 0;
static uint32_t s_watch[PARITY_WATCH_MAX];
static int s_watch_count = 0;
// Last writer of each watched word, with the same index as s_watch. All zero until a store hits
// that word.
static uint32_t s_wpc[PARITY_WATCH_MAX];
static uint64_t s_wcycle[PARITY_WATCH_MAX];
static uint32_t s_wframe[PARITY_WATCH_MAX];
static uint32_t s_wtcb[PARITY_WATCH_MAX];
// parity_trace_note_write cannot read guest memory, so it names the writing thread from here: the
// thread seen by the latest parity_trace_record call.
static uint32_t s_last_current_tcb = 0;

// The mask drops the top three address bits, so 0x8006D9AC and 0xA006D9AC both compare as
// 0x0006D9AC.
enum : uint32_t { PHYS_MASK = 0x1FFFFFFFu, GUEST_CURRENT_THREAD_PTR = 0x108 };

static void clear_writers() {
  std::memset(s_wpc, 0, sizeof(s_wpc));
  std::memset(s_wcycle, 0, sizeof(s_wcycle));
  std::memset(s_wframe, 0, sizeof(s_wframe));
  std::memset(s_wtcb, 0, sizeof(s_wtcb));
}

// Neither arms nor unfreezes the trace. The last writers are dropped because index i may now mean
// another word, and the read count restarts; the records and count of the main ring stay.
void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off,
                         const uint32_t* watch, int count) {
  if (count < 0) count = 0;
  if (count > int(PARITY_WATCH_MAX)) count = PARITY_WATCH_MAX;
  s_watched_tcb = watched_tcb;
  s_trigger = trigger;
  s_epc_off = epc_off;
  s_state_off = state_off;
  // Unused places become 0, which the feeders skip as "no word". A null list therefore watches
  // nothing, whatever the count.
  for (int i = 0; i < int(PARITY_WATCH_MAX); ++i) s_watch[i] = (watch && i < count) ? watch[i] : 0;
  s_watch_count = count;
  clear_writers();
  s_rseq.store(0);
}

int g_diag_store_watch = 0;
uint32_t g_diag_store_pages[64];

void diag_store_watch_set(int bit, int on) {
  // Only the given bit changes, so other users of the store watch keep theirs.
  g_diag_store_watch = on ? (g_diag_store_watch | bit) : (g_diag_store_watch & ~bit);
  g_diag_machine.store_watch_changed();
}

void parity_trace_arm(int on) {
  s_armed.store(on != 0);
  diag_store_watch_set(DIAG_STORE_WATCH_PARITY, on);
}
int parity_trace_is_armed() { return s_armed.load(std::memory_order_relaxed); }
int parity_trace_is_frozen() { return s_frozen.load(std::memory_order_relaxed); }
uint64_t parity_trace_total() { return s_seq.load(std::memory_order_acquire); }
uint64_t parity_trace_reads_total() { return s_rseq.load(std::memory_order_acquire); }
int parity_trace_watch_count() { return s_watch_count; }
uint32_t parity_trace_watch_get(int index) { return index >= 0 && index < int(PARITY_WATCH_MAX) ? s_watch[index] : 0; }

// Configuration and arming survive a reset. The freeze is lifted after both rings are released, so
// a frozen trace takes no record while they are being emptied.
void parity_trace_reset() {
  s_seq.store(0);
  s_rseq.store(0);
  diag_ring_release(s_ring);
  diag_ring_release(s_rring);
  s_frozen.store(0);
  clear_writers();
  s_last_current_tcb = 0;
}

static void copy_writer(ParityRecord& r, int i) {
  r.wwpc[i] = s_wpc[i];
  r.wwcy[i] = s_wcycle[i];
  r.wwf[i] = s_wframe[i];
  r.wwt[i] = s_wtcb[i];
}

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, ParityReadFn read,
                         CPUState* ctx) {
  if (!s_armed.load(std::memory_order_relaxed) || s_frozen.load(std::memory_order_relaxed) || !read) return;
  uint32_t p = read(ctx, GUEST_CURRENT_THREAD_PTR);
  // Two steps: the word at 0x108 points to a word that holds the current thread. A null pointer
  // gives thread 0.
  uint32_t cur = p ? read(ctx, p) : 0;
  // Set before the thread filter, so stores by threads that are not recorded are still credited to
  // the right one.
  s_last_current_tcb = cur;
  if (s_watched_tcb && cur != s_watched_tcb) return;

  const bool triggers = s_trigger && target == s_trigger;
  uint64_t n = diag_ring_claim(s_seq);
  ParityRecord& r = s_ring[n % PARITY_RING_SIZE];
  diag_slot_open(r);
  r.frame = parity_host_frame();
  // The trigger kind replaces the caller's kind, which is not kept. A trigger address of 0 never
  // matches.
  r.kind = triggers ? uint32_t(PARITY_TRIGGER) : kind;
  r.cycle = parity_host_cycle();
  r.cur_tcb = cur;
  r.pc = pc;
  r.ra = ra;
  r.sp = sp;
  // Read from the watched thread's block in guest memory: with 0xA000E35C and offset 0x88, from
  // 0xA000E3E4.
  r.epc = s_watched_tcb ? read(ctx, s_watched_tcb + s_epc_off) : 0;
  r.state = s_watched_tcb ? read(ctx, s_watched_tcb + s_state_off) : 0;
  r.target = target;
  for (int i = 0; i < int(PARITY_WATCH_MAX); ++i) {
    r.w[i] = (i < s_watch_count && s_watch[i]) ? read(ctx, s_watch[i]) : 0;
    copy_writer(r, i);
  }
  diag_slot_publish(r, n);
  // Frozen only after publishing, so the record that hit the trigger is itself in the ring.
  if (triggers) s_frozen.store(1);
}

void parity_trace_note_write(uint32_t addr, unsigned width, uint32_t pc) {
  if (!s_armed.load(std::memory_order_relaxed) || s_frozen.load(std::memory_order_relaxed) || s_watch_count == 0)
    return;
  const uint32_t a = addr & PHYS_MASK, n = width ? width : 1;
  for (int i = 0; i < s_watch_count; ++i) {
    if (!s_watch[i]) continue;
    const uint32_t w = s_watch[i] & PHYS_MASK;
    // Byte ranges overlap: for a word at 0x1000, a one-byte store at 0x1003 hits and one at 0x1004
    // does not. The loop goes on after a hit, since one store can touch two neighbouring words.
    if (a < w + 4 && w < a + n) {
      s_wpc[i] = pc;
      s_wcycle[i] = parity_host_cycle();
      s_wframe[i] = parity_host_frame();
      s_wtcb[i] = s_last_current_tcb;
    }
  }
}

// Not filtered by thread. The record reuses fields: epc holds the address read and target the
// value.
void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t pc) {
  if (!s_armed.load(std::memory_order_relaxed) || s_frozen.load(std::memory_order_relaxed)) return;
  const uint32_t a = addr & PHYS_MASK;
  int hit = -1;
  for (int i = 0; i < s_watch_count && hit < 0; ++i) {
    const uint32_t w = s_watch[i] & PHYS_MASK;
    // No width is passed, so a read counts as four bytes. The first watched word it overlaps gets
    // the record.
    if (s_watch[i] && a < w + 4 && w < a + 4) hit = i;
  }
  if (hit < 0) return;
  uint64_t n = diag_ring_claim(s_rseq);
  ParityRecord& r = s_rring[n % PARITY_RING_SIZE];
  diag_slot_open(r);
  // The slot may still hold an older record, so everything after seq is cleared; this relies on
  // seq being the first member.
  std::memset(reinterpret_cast<char*>(&r) + sizeof(r.seq), 0, sizeof(r) - sizeof(r.seq));
  r.frame = parity_host_frame();
  r.cycle = parity_host_cycle();
  r.kind = PARITY_DISPATCH;
  r.pc = pc;
  r.epc = addr;
  r.target = value;
  r.w[hit] = value;
  copy_writer(r, hit);
  diag_slot_publish(r, n);
}

uint32_t parity_trace_get(ParityRecord* out, uint32_t max) {
  return diag_ring_copy_tail(s_ring, parity_trace_total(), out, max);
}
uint32_t parity_trace_reads_get(ParityRecord* out, uint32_t max) {
  return diag_ring_copy_tail(s_rring, parity_trace_reads_total(), out, max);
}

const char* parity_kind_str(uint32_t kind) {
  // The order must follow the PARITY_ kinds, 0 to 6.
  static const char* const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
  return kind < sizeof(names) / sizeof(names[0]) ? names[kind] : "?";
}

static int env_on(const char* name) {
  const char* v = std::getenv(name);
  // Only the first character counts: "0" and "01" are both off.
  return v && v[0] && v[0] != '0';
}

static uint32_t env_u32(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  // Base 0 takes 0x as hexadecimal and a leading 0 as octal. Text that is no number gives 0, not
  // the fallback.
  return v && v[0] ? uint32_t(std::strtoul(v, nullptr, 0)) : fallback;
}

// Items of a comma-separated list in C notation; empty items are skipped.
static int parse_watch_list(const char* text, uint32_t* out) {
  int count = 0;
  const char* p = text;
  while (*p && count < int(PARITY_WATCH_MAX)) {
    while (*p == ',' || *p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    char* end = nullptr;
    unsigned long v = std::strtoul(p, &end, 0);
    if (end != p) out[count++] = uint32_t(v);
    // An item that is no number still moves on by one character, then is skipped to its comma:
    // "0x10,zz,,0x20" gives two words.
    p = end != p ? end : p + 1;
    while (*p && *p != ',') ++p;
  }
  return count;
}

void parity_device_trace_arm_from_env() {
  const bool parity = env_on("PSX_PARITY_TRACE");
  if (parity) {
    static const uint32_t defaults[PARITY_WATCH_MAX] = {0x801FEB78, 0x8006D9AC, 0x800CD3F8,
                                                        0x800CD3FC, 0x800CD404, 0x800200F4};
    uint32_t watch[PARITY_WATCH_MAX] = {};
    int count = PARITY_WATCH_MAX;
    const char* w = std::getenv("PSX_PARITY_WATCH");
    if (w && w[0]) count = parse_watch_list(w, watch);
    else std::memcpy(watch, defaults, sizeof(watch));
    uint32_t tcb = env_u32("PSX_PARITY_TCB", 0xA000E35C), trigger = env_u32("PSX_PARITY_TRIGGER", 0x800CD3F8);
    // Configured before arming, so the first record already meets the filter and watch list.
    parity_trace_config(tcb, trigger, 0x88, 0, watch, count);
    parity_trace_arm(1);
    std::printf("kelvane: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
  }
  // The parity trace brings the device trace with it; PSX_DEVTRACE arms the latter alone.
  if (parity || env_on("PSX_DEVTRACE")) {
    device_trace_arm(1);
    std::printf("kelvane: device-event trace ARMED\n");
  }
  std::fflush(stdout);
}
