// The link simulator (see rnet_netsim.h). One heap record per transport
// with a pool of hold slots that starts at 256 and doubles when it fills, up
// to what the configured hold could ever need; held slots sit in a min-heap
// by due time (ties in the order they were held), so a busy link costs a
// logarithm per datagram instead of a scan of the pool. Loss and jitter draw
// from one xorshift32 stream, so a seed replays the same drops.
#include "net/transport/rnet_netsim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_proto.h"

// A datagram enters through rnet_netsim_hold, which may discard it as simulated loss and otherwise
// copies it into a free slot with a due time; rnet_netsim_due later hands back the earliest one
// whose time has come. The heap and the free list hold only slot indices, so ordering never moves
// a payload. Each index is in exactly one of the two, hence queue plus free_count equals capacity
// and neither array needs a bounds check. The caller passes in the time.
struct RnetNetsimSlot {
  uint8_t bytes[RNET_DATAGRAM_MAX];
  uint64_t length;
  uint64_t due_ms;
  uint64_t seq;  // order of holding, for equal due times
  RnetSockaddrIn source;
};

struct RnetNetsim {
  RnetNetsimSlot* slots;
  uint32_t* heap;  // held slot indices, earliest due first
  uint32_t* free_list;
  uint32_t capacity, max_capacity, free_count;
  uint64_t next_seq;
  uint32_t latency_ms, jitter_ms, loss_pct, rng, seed;
  uint64_t next_report_ms;
  uint64_t next_overflow_log_ms;
  uint64_t held, overflow, dropped;
  uint32_t queue, peak_queue;
};

namespace {

// An unsigned decimal; a value that does not parse counts as 0, one too
// large for 32 bits as the largest.
uint32_t env_u32(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return 0;
  uint64_t n = 0;
  for (const char* p = v; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    // Stops growing at 2^32, which keeps n inside 64 bits, but the loop runs on so that a stray
    // character after many digits still yields 0.
    if (n < 0x100000000ull) n = n * 10 + uint64_t(*p - '0');
  }
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
}

uint32_t next_random(RnetNetsim* sim) {
  // The state must never be 0, since xorshift maps 0 to 0 for good; rnet_netsim_create ensures
  // this by replacing a zero seed.
  uint32_t x = sim->rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  sim->rng = x;
  return x;
}

// The seq tie-break makes the order total: with jitter off, datagrams held in the same millisecond
// come out as they went in.
bool earlier(const RnetNetsim* sim, uint32_t a, uint32_t b) {
  const RnetNetsimSlot& x = sim->slots[a];
  const RnetNetsimSlot& y = sim->slots[b];
  return x.due_ms != y.due_ms ? x.due_ms < y.due_ms : x.seq < y.seq;
}

void heap_push(RnetNetsim* sim, uint32_t slot) {
  uint32_t at = sim->queue++;
  sim->heap[at] = slot;
  while (at > 0) {
    const uint32_t up = (at - 1) / 2;
    if (!earlier(sim, sim->heap[at], sim->heap[up])) break;
    const uint32_t t = sim->heap[at];
    sim->heap[at] = sim->heap[up];
    sim->heap[up] = t;
    at = up;
  }
}

// Needs a non-empty heap. The last entry fills the root and sinks below the earlier of its
// children until neither is due before it.
uint32_t heap_pop(RnetNetsim* sim) {
  const uint32_t top = sim->heap[0];
  sim->heap[0] = sim->heap[--sim->queue];
  for (uint32_t at = 0;;) {
    const uint32_t l = 2 * at + 1, r = l + 1;
    uint32_t best = at;
    if (l < sim->queue && earlier(sim, sim->heap[l], sim->heap[best])) best = l;
    if (r < sim->queue && earlier(sim, sim->heap[r], sim->heap[best])) best = r;
    if (best == at) break;
    const uint32_t t = sim->heap[at];
    sim->heap[at] = sim->heap[best];
    sim->heap[best] = t;
    at = best;
  }
  return top;
}

// Pools of `capacity` slots; on failure the old pools stay as they were.
bool reserve(RnetNetsim* sim, uint32_t capacity) {
  // realloc may move a block and free the old one, so each pointer is stored as soon as its call
  // succeeds. After a later failure the earlier arrays are merely larger than capacity says.
  RnetNetsimSlot* slots = static_cast<RnetNetsimSlot*>(std::realloc(sim->slots, sizeof(RnetNetsimSlot) * capacity));
  if (!slots) return false;
  sim->slots = slots;
  uint32_t* heap = static_cast<uint32_t*>(std::realloc(sim->heap, sizeof(uint32_t) * capacity));
  if (!heap) return false;
  sim->heap = heap;
  uint32_t* free_list = static_cast<uint32_t*>(std::realloc(sim->free_list, sizeof(uint32_t) * capacity));
  if (!free_list) return false;
  sim->free_list = free_list;
  // Only the new indices are added, highest first, so the lowest is handed out first: growing 256
  // to 512 pushes 511 down to 256.
  for (uint32_t i = capacity; i-- > sim->capacity;) sim->free_list[sim->free_count++] = i;
  sim->capacity = capacity;
  return true;
}

void log_engaged(const RnetNetsim* sim) {
  std::fprintf(stderr,
               "rnet: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side only; "
               "peer adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
               sim->latency_ms, sim->jitter_ms, sim->loss_pct, (unsigned long long)sim->held,
               (unsigned long long)sim->dropped, (unsigned long long)sim->overflow, sim->peak_queue, sim->capacity);
  std::fflush(stderr);
}

void rnet_netsim_free(RnetNetsim* sim) {
  std::free(sim->slots);
  std::free(sim->heap);
  std::free(sim->free_list);
  std::free(sim);
}

}  // namespace

RnetNetsim* rnet_netsim_create(uint64_t now_ms) {
  uint32_t latency = env_u32("RNET_SIM_LATENCY_MS");
  uint32_t loss = env_u32("RNET_SIM_LOSS_PCT");
  if (latency == 0 && loss == 0) return nullptr;
  if (loss > RNET_SIM_LOSS_MAX) {
    std::fprintf(stderr,
                 "rnet: RNET_SIM_LOSS_PCT=%u clamped to 90 — above that the handshakes never complete and the run "
                 "measures nothing\n",
                 loss);
    std::fflush(stderr);
    loss = RNET_SIM_LOSS_MAX;
  }
  if (latency > RNET_SIM_LATENCY_CEILING_MS) {
    std::fprintf(stderr,
                 "rnet: RNET_SIM_LATENCY_MS=%u exceeds the %u ms ceiling — refusing to engage (a hold that long is "
                 "indistinguishable from a hung link)\n",
                 latency, unsigned(RNET_SIM_LATENCY_CEILING_MS));
    std::fflush(stderr);
    return nullptr;
  }
  uint32_t jitter = env_u32("RNET_SIM_JITTER_MS");
  // After this, jitter never exceeds latency, which the unsigned delay sum in rnet_netsim_hold
  // relies on. With loss only, latency is 0 and so jitter becomes 0.
  if (jitter > latency) {
    std::fprintf(stderr,
                 "rnet: RNET_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need negative "
                 "delay)\n",
                 jitter, latency);
    std::fflush(stderr);
    jitter = latency;
  }
  uint32_t seed = env_u32("RNET_SIM_SEED");
  if (seed == 0) seed = RNET_SIM_DEFAULT_SEED;
  RnetNetsim* sim = static_cast<RnetNetsim*>(std::calloc(1, sizeof(RnetNetsim)));
  if (!sim) return nullptr;
  if (!reserve(sim, RNET_SIM_SLOTS)) {
    rnet_netsim_free(sim);
    return nullptr;
  }
  // The longest hold is latency plus jitter, so the pool limit grows with both. It is kept between
  // the starting pool and 1048576 slots.
  const uint64_t most = uint64_t(latency + jitter + 1) * RNET_SIM_SLOTS_PER_MS;
  sim->max_capacity = most < RNET_SIM_SLOTS ? RNET_SIM_SLOTS : most > (1u << 20) ? (1u << 20) : uint32_t(most);
  sim->latency_ms = latency;
  sim->jitter_ms = jitter;
  sim->loss_pct = loss;
  sim->seed = seed;
  sim->rng = seed;
  log_engaged(sim);
  sim->next_report_ms = now_ms + RNET_SIM_REPORT_MS;
  return sim;
}

void rnet_netsim_destroy(RnetNetsim* sim) {
  if (!sim) return;
  std::fprintf(stderr,
               "rnet: link simulator released — held=%llu dropped=%llu overflow=%llu peak queue=%u (of %u slots)\n",
               (unsigned long long)sim->held, (unsigned long long)sim->dropped, (unsigned long long)sim->overflow,
               sim->peak_queue, sim->capacity);
  std::fflush(stderr);
  rnet_netsim_free(sim);
}

// Returns 1 when the datagram has been consumed, whether queued, lost or dropped for want of a
// slot, and 0 when it was not taken.
int rnet_netsim_hold(RnetNetsim* sim, const void* bytes, size_t length, const RnetSockaddrIn* source,
                     uint64_t now_ms) {
  if (!sim || !bytes || length < 1 || length > RNET_DATAGRAM_MAX) return 0;
  // With loss at 10, remainders 0 to 9 are dropped. A lost datagram takes no jitter draw, so the
  // settings shape the random sequence along with the seed.
  if (sim->loss_pct > 0 && next_random(sim) % 100u < sim->loss_pct) {
    ++sim->dropped;
    return 1;
  }
  // Grows only once the last slot is taken. A failed reserve leaves free_count at 0 and falls
  // through to the overflow branch; the next datagram tries again.
  if (sim->free_count == 0) {
    const uint32_t want = sim->capacity * 2 < sim->max_capacity ? sim->capacity * 2 : sim->max_capacity;
    if (want > sim->capacity && reserve(sim, want)) {
      std::fprintf(stderr, "rnet: link simulator hold queue grown to %u slots (held now %u)\n", sim->capacity,
                   sim->queue);
      std::fflush(stderr);
    }
  }
  if (sim->free_count == 0) {
    // Every overflow is counted; the line is written for the first one and
    // then at most once per report period, since a full queue usually
    // overflows on every datagram and would flood the log.
    ++sim->overflow;
    if (sim->overflow == 1 || now_ms >= sim->next_overflow_log_ms) {
      std::fprintf(stderr,
                   "rnet: LINK SIMULATOR OVERFLOW — hold queue full at %u, dropping (total %llu). The loss in this "
                   "run is above the configured one.\n",
                   sim->capacity, (unsigned long long)sim->overflow);
      std::fflush(stderr);
      sim->next_overflow_log_ms = now_ms + RNET_SIM_REPORT_MS;
    }
    return 1;
  }
  const uint32_t index = sim->free_list[--sim->free_count];
  // Taken after any growth, since reserve may move the slots.
  RnetNetsimSlot* slot = &sim->slots[index];
  uint64_t delay = sim->latency_ms;
  if (sim->jitter_ms > 0) {
    // Latency 100 and jitter 20 give a spread of 41, a draw of 0 to 40 and a delay of 80 to 120
    // ms. Datagrams can swap: one held at 0 for 120 ms leaves after one held at 10 for 80.
    const uint32_t spread = 2 * sim->jitter_ms + 1;
    delay = delay + next_random(sim) % spread - sim->jitter_ms;
  }
  std::memcpy(slot->bytes, bytes, length);
  slot->length = length;
  slot->due_ms = now_ms + delay;
  slot->seq = sim->next_seq++;
  if (source) {
    slot->source = *source;
  } else {
    // The slot may have been used before and would otherwise keep the previous sender's address.
    std::memset(&slot->source, 0, sizeof slot->source);
  }
  heap_push(sim, index);
  ++sim->held;
  if (sim->queue > sim->peak_queue) sim->peak_queue = sim->queue;
  return 1;
}

int rnet_netsim_due(RnetNetsim* sim, void* buf, size_t cap, RnetSockaddrIn* source, uint64_t now_ms) {
  // The root is the earliest, so if it is not due, nothing is. At most one datagram leaves per
  // call.
  if (!sim || sim->queue == 0 || sim->slots[sim->heap[0]].due_ms > now_ms) return 0;
  const uint32_t index = heap_pop(sim);
  // Freed before the copy, which works because the slot's bytes stay untouched until a later
  // rnet_netsim_hold claims it.
  sim->free_list[sim->free_count++] = index;
  const RnetNetsimSlot* best = &sim->slots[index];
  if (!buf || cap < best->length) {
    std::fprintf(stderr,
                 "rnet: link simulator dropping a %u-byte datagram into a %u-byte buffer — this is a caller bug, not "
                 "simulated loss\n",
                 unsigned(best->length), unsigned(cap));
    std::fflush(stderr);
    return 0;
  }
  std::memcpy(buf, best->bytes, best->length);
  if (source) *source = best->source;
  return int(best->length);
}

void rnet_netsim_heartbeat(RnetNetsim* sim, uint64_t now_ms) {
  if (!sim || now_ms < sim->next_report_ms) return;
  log_engaged(sim);
  sim->next_report_ms = now_ms + RNET_SIM_REPORT_MS;
}

void rnet_netsim_info(const RnetNetsim* sim, RnetNetsimInfo* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  // Without a simulator the caller reads all zeros, capacity included, which an engaged one never
  // reports.
  if (!sim) return;
  out->latency_ms = sim->latency_ms;
  out->jitter_ms = sim->jitter_ms;
  out->loss_pct = sim->loss_pct;
  out->seed = sim->seed;
  out->held = sim->held;
  out->dropped = sim->dropped;
  out->overflow = sim->overflow;
  out->queue = sim->queue;
  out->peak_queue = sim->peak_queue;
  out->capacity = sim->capacity;
  out->max_capacity = sim->max_capacity;
}
