// Event ring: 65,536 records of 48 bytes, numbered atomically so device code
// on any thread may record; a record is published only once it is whole.
#include "diag/event_ring.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "diag/diag_ring.h"
#include "platform/plat_memory.h"
#include "platform/plat_paths.h"

// Records interrupt and DMA events into a fixed ring and turns the held ones into JSON. record()
// claims a sequence number, fills the slot that number maps to and publishes it last; readers ask
// for a record by number and skip one that is not held. The dumps read the total once at the
// start, so events arriving meanwhile do not prolong them.
static EventRecord (&s_ring)[EVENT_RING_SIZE] =
    plat_mem_table<EventRecord[EVENT_RING_SIZE]>("the event ring", PLAT_TABLE_TRACE);
// The next number to hand out, hence also the count of numbers claimed. Number 65537 lands in slot
// 1 and replaces record 1.
static std::atomic<uint64_t> s_seq{0};

static void record(int kind, int detail, uint32_t aux) {
  if (!diag_server_rings_on()) return;
  uint64_t n = diag_ring_claim(s_seq);
  EventRecord& r = s_ring[n % EVENT_RING_SIZE];
  // Must precede the first field write, so that a reader does not accept a mixture of old and new
  // fields.
  diag_slot_open(r);
  r.cycle = diag_cycles();
  r.pc = g_debug_last_store_pc;
  r.func = g_debug_current_func_addr;
  r.ovl = g_diag_machine.native_block();
  r.kind = uint16_t(kind);
  r.istat = g_diag_machine.irq_status();
  r.imask = g_diag_machine.irq_mask();
  r.aux = aux;
  // A native block takes precedence over the interpreter flag, which is consulted only when ovl is
  // 0.
  r.mode = r.ovl ? EV_MODE_NATIVE_OVERLAY : g_diag_machine.interpreting() ? EV_MODE_INTERP : EV_MODE_STATIC;
  // Only the low eight bits survive: 0x1FF is stored as 0xFF.
  r.detail = uint8_t(detail);
  diag_slot_publish(r, n);
}

void event_ring_record(int kind, int detail) { record(kind, detail, 0); }
void event_ring_record_aux(int kind, int detail, uint32_t aux) { record(kind, detail, aux); }

void event_ring_clear() {
  // Numbering restarts at 0, so numbers a reader kept from before now mean other records.
  s_seq.store(0);
  diag_ring_release(s_ring);
}

uint64_t event_ring_total() { return s_seq.load(std::memory_order_acquire); }

bool event_ring_get(uint64_t seq, EventRecord* out) {
  return diag_slot_read(s_ring[seq % EVENT_RING_SIZE], seq, out);
}

const char* event_ring_kind_name(unsigned kind) {
  // Indexed by the EV_ values, so the order must follow the enum: EV_DMA_KICK is 5 and finds
  // "DMA_KICK".
  static const char* const names[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                      "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",        "DEQ"};
  return kind < sizeof(names) / sizeof(names[0]) ? names[kind] : "NONE";
}

const char* event_ring_mode_name(unsigned mode) {
  switch (mode) {
    case EV_MODE_STATIC: return "STATIC";
    case EV_MODE_NATIVE_OVERLAY: return "NATIVE_OVERLAY";
    case EV_MODE_INTERP: return "INTERP";
    default: return "UNKNOWN";
  }
}

static int format_record(char* out, size_t size, const EventRecord& r) {
  return std::snprintf(out, size,
                       "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":"
                       "\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,"
                       "\"aux\":\"0x%08X\"}",
                       (unsigned long long)r.seq, (unsigned long long)r.cycle, event_ring_kind_name(r.kind),
                       event_ring_mode_name(r.mode), r.pc, r.func, r.ovl, r.istat, r.imask, unsigned(r.detail),
                       r.aux);
}

int event_ring_dump_array(char* buf, size_t size, size_t* len) {
  // Four bytes hold the smallest result: two brackets, a newline and the terminator.
  if (!buf || size < 4) return -1;
  const uint64_t total = event_ring_total();
  size_t n = 0;
  int written = 0;
  buf[n++] = '[';
  for (uint64_t s = diag_ring_oldest(total, EVENT_RING_SIZE); s < total; ++s) {
    EventRecord r;
    if (!event_ring_get(s, &r)) continue;
    if (written) {
      if (n + 2 >= size) return -1;
      buf[n++] = ',';
      buf[n++] = '\n';
    }
    const int k = format_record(buf + n, size - n, r);
    // A length equal to the space left means that the terminator displaced the last character, so
    // it counts as not fitting.
    if (k < 0 || size_t(k) >= size - n) return -1;
    n += size_t(k);
    ++written;
  }
  if (n + 3 > size) return -1;
  buf[n++] = ']';
  buf[n++] = '\n';
  buf[n] = 0;
  if (len) *len = n;
  return written;
}

int event_ring_dump_file(const char* path) {
  // Declared outside the test below because path may point into it until the file is opened.
  const std::string fallback = path ? std::string() : plat_diag_path("event_ring.json");
  if (!path) path = fallback.c_str();
  std::FILE* f = std::fopen(path, "w");
  if (!f) return -1;
  const uint64_t total = event_ring_total();
  int written = 0;
  std::fputs("[", f);
  char line[512];
  for (uint64_t n = diag_ring_oldest(total, EVENT_RING_SIZE); n < total; ++n) {
    EventRecord r;
    if (!event_ring_get(n, &r)) continue;
    format_record(line, sizeof(line), r);
    std::fprintf(f, "%s%s", written ? ",\n" : "", line);
    ++written;
  }
  std::fputs("]\n", f);
  // Read before fclose(), after which the stream may not be used. Closing flushes buffered text,
  // so its own failure counts too.
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) return -1;
  return written;
}

int event_ring_dump_json(char* buf, int size, int n) {
  if (!buf || size <= 0) return 0;
  if (n <= 0) n = 256;
  const uint64_t total = event_ring_total();
  int len = std::snprintf(buf, size_t(size), "{\"total\":%llu,\"events\":[", (unsigned long long)total);
  if (len < 0 || len >= size) {
    buf[0] = 0;
    return 0;
  }
  // Not limited to the ring size: with a total of 100000 and n of 70000 it starts at 30000, and
  // the overwritten numbers up to 34463 are skipped below.
  uint64_t first = total > uint64_t(n) ? total - uint64_t(n) : 0;
  bool any = false;
  for (uint64_t s = first; s < total; ++s) {
    if (len + 600 >= size) break;
    EventRecord r;
    if (!event_ring_get(s, &r)) continue;
    if (any) buf[len++] = ',';
    len += format_record(buf + len, size_t(size - len), r);
    any = true;
  }
  if (len + 3 <= size) {
    buf[len++] = ']';
    buf[len++] = '}';
    buf[len] = 0;
  }
  return len;
}
