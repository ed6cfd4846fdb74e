// The link simulator: when RNET_SIM_LATENCY_MS or RNET_SIM_LOSS_PCT asks for
// it, a transport holds every datagram it receives for the latency (with
// RNET_SIM_JITTER_MS of spread) or drops it at the loss rate, so the netcode
// can be tried under a bad link. It acts on this side's receives only; a
// peer adds its own. Times are milliseconds of the caller's clock, passed
// in, so a session with a scripted clock simulates in its own time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/rnet_os.h"

enum : uint32_t {
  RNET_SIM_SLOTS = 256,  // the hold queue's first size; it grows with the traffic
  // The most a queue may grow to, per ms of the longest hold. An unpaced
  // three-seat rollback match on a busy machine holds bursts of about fifty
  // datagrams a millisecond (a seat that was not scheduled reads what queued
  // meanwhile at once), so twice that leaves room.
  RNET_SIM_SLOTS_PER_MS = 128,
  RNET_SIM_LOSS_MAX = 90,
  RNET_SIM_LATENCY_CEILING_MS = 2000,
  RNET_SIM_REPORT_MS = 10000,
  RNET_SIM_DEFAULT_SEED = 0x5EED1234u,
};

struct RnetNetsim;

// Reads RNET_SIM_LATENCY_MS, RNET_SIM_LOSS_PCT, RNET_SIM_JITTER_MS and
// RNET_SIM_SEED (clamping and logging as it goes) and returns a simulator,
// or null when neither latency nor loss is asked for, the latency is above
// the 2000 ms ceiling, or memory runs out.
RnetNetsim* rnet_netsim_create(uint64_t now_ms);
// Logs the release line with the counters and frees the simulator.
void rnet_netsim_destroy(RnetNetsim* sim);
// Offers one received datagram of 1..1200 bytes: 1 when it was taken (held
// for later, or dropped as simulated loss), 0 when the caller must deliver
// it now (other sizes). A full hold queue grows (a datagram delivered
// undelayed would make the run test a faster link than configured); at its
// ceiling the datagram is dropped and counted as an overflow.
int rnet_netsim_hold(RnetNetsim* sim, const void* bytes, size_t length, const RnetSockaddrIn* source,
                     uint64_t now_ms);
// The held datagram that is due (earliest due time first): its length and
// source, or 0 when none is due.
int rnet_netsim_due(RnetNetsim* sim, void* buf, size_t cap, RnetSockaddrIn* source, uint64_t now_ms);
// Repeats the engaged line with the counters at most every 10 s.
void rnet_netsim_heartbeat(RnetNetsim* sim, uint64_t now_ms);

// What a simulator was configured with and has done (tests, statistics).
struct RnetNetsimInfo {
  uint32_t latency_ms, jitter_ms, loss_pct, seed;
  uint64_t held, dropped, overflow;
  uint32_t queue, peak_queue;
  uint32_t capacity, max_capacity;  // hold slots now, and the most it may grow to
};
void rnet_netsim_info(const RnetNetsim* sim, RnetNetsimInfo* out);
