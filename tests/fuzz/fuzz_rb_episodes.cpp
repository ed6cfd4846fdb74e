// Fuzz target: what a peer sends the rollback host's episodes, in any order
// and with any values: begins, extensions, aborts, commits and refusals
// (RB_SYNC of every kind), seal rows, baselines, posts and resolved ticks,
// through a running session on a fake link into the host's pump, with the
// live tick moved and local rewinds asked for in between, and media
// keyframes offered (a size and checksum) and delivered (any bytes). The input is a
// first byte (bit 0: this peer holds seat 1) and steps of 20 bytes:
// operation, seat, four u32 little-endian, one byte of kind and flags.
// Nothing may crash, the engine stays in a known phase, a sealed span
// never exceeds the history window, no step leaves a load pending for a
// tick the ring and the pin do not hold (but a keyframe episode's, which
// waits for its keyframe), and a delivered blob that fails the state
// check installs nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/session/hash_confirm.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_host.h"
#include "net/session/rollback_state.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session_internal.h"
#include "runtime/core/cpu_state.h"
#include "state/boot_state.h"

namespace {

constexpr uint32_t kSid = 77;

struct Link {
  uint8_t buf[RNET_DATAGRAM_MAX];
  int len = 0;
};
int link_send(void*, const void*, int length) { return length; }
int link_recv(void* agent, void* buf, int cap) {
  Link* l = static_cast<Link*>(agent);
  if (!l->len) return 0;
  const int n = l->len < cap ? l->len : cap;
  std::memcpy(buf, l->buf, size_t(n));
  l->len = 0;
  return n;
}
void sample(uint32_t, RnetInputEntry* out, void*) { std::memset(out, 0, sizeof *out); }
void publish(uint32_t, const RnetInputEntry*, uint8_t, void*) {}
uint64_t frozen_clock(void*) { return 100000; }

uint32_t u32_at(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

RnetSession* g_session;
CPUState g_cpu;
CPUState* g_cpu_ptr = &g_cpu;
RnetInputHist g_hist;
RnetHashConfirm g_hc;
uint32_t g_words[2] = {1, 2};
int g_seats = 2, g_local = 0, g_delay = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_local = data[0] & 1;
  const uint8_t peer = uint8_t(1 - g_local);
  RnetSessionConfig cfg = {};
  cfg.slot_count = 2;
  cfg.local_slot = uint8_t(g_local);
  cfg.input_delay = 5;
  cfg.redundancy = 3;
  cfg.session_id = kSid;
  cfg.magic = RNET_MAGIC;
  RnetSessionCallbacks cb = {sample, publish, frozen_clock, nullptr, nullptr};
  g_session = rnet_session_create(&cfg, &cb);
  Link link;
  rnet_transport_start_agent(&g_session->transport, link_send, link_recv, &link);
  rnet_session_enter_running(g_session, 0);
  rnet_ih_reset(&g_hist, 2);
  rnet_hc_reset(&g_hc);
  RbHostBinding b = {};
  b.session = &g_session;
  b.cpu = &g_cpu_ptr;
  b.hist = &g_hist;
  b.hc = &g_hc;
  b.bios_word = &g_words[0];
  b.entry_word = &g_words[1];
  b.seat_count = &g_seats;
  b.local_seat = &g_local;
  b.input_delay = &g_delay;
  psx_netplay_rb_bind(&b);
  psx_netplay_rb_start();
  RbeSnapRing* ring = psx_netplay_rb_ring();
  for (uint32_t t = 0; t <= 240 && ring; t += 16) rbe_snap_ring_store(ring, t, std::calloc(1, 16), 16);

  for (size_t at = 1; at + 20 <= size && ring; at += 20) {
    const uint8_t op = data[at] % 7, seat = data[at + 1], extra = data[at + 19];
    const uint32_t a = u32_at(data + at + 2), bb = u32_at(data + at + 6), c = u32_at(data + at + 10),
                   d = u32_at(data + at + 14);
    uint8_t* out = link.buf;
    const int cap = int(sizeof link.buf);
    switch (op) {
      case 0:
        link.len = rnet_proto_encode_rb_sync(out, cap, RNET_MAGIC, kSid, peer, a, bb, c, d, seat, extra % 5,
                                             uint8_t(extra >> 4));
        break;
      case 1: {
        RnetWireRow rows[RNET_SEAL_ROWS_MAX] = {};
        const int n = extra % (RNET_SEAL_ROWS_MAX + 1);
        for (int i = 0; i < n; ++i)
          for (size_t k = 0; k < sizeof rows[i].bytes; ++k) rows[i].bytes[k] = uint8_t(a >> (k % 4 * 8)) ^ uint8_t(i);
        link.len = rnet_proto_encode_rb_seal_rows(out, cap, RNET_MAGIC, kSid, peer, a, bb, c, seat, d % 80, rows, n);
        break;
      }
      case 2:
        link.len = rnet_proto_encode_rb_baseline(out, cap, RNET_MAGIC, kSid, peer, a, bb, c, extra & 1, d, a ^ d);
        break;
      case 3: link.len = rnet_proto_encode_rb_post(out, cap, RNET_MAGIC, kSid, peer, a, bb, c, d, 1); break;
      case 4: link.len = rnet_proto_encode_rb_resolved(out, cap, RNET_MAGIC, kSid, peer, a); break;
      case 5: {
        // A keyframe for the open episode: offered by size and checksum,
        // then the rest of the input as its bytes.
        RbHost& h = rb_host_state();
        if (extra & 1) h.media_kf_episode = rnet_rb_is_active(psx_netplay_rb_engine()) ? 1 : 0;
        psx_netplay_rb_media_kf_probe_match(a, bb);
        const int was_ready = h.media_kf_ready;
        const size_t n = (size - at - 20) < (d % 4096) ? size - at - 20 : d % 4096;
        char why[256];
        const bool good = boot_state_check_buffer(data + at + 20, n, g_words[0], g_words[1], why, sizeof why) != 0;
        psx_netplay_rb_media_kf_on_ready(n ? data + at + 20 : nullptr, n);
        if (!was_ready && n && !good && h.media_kf_ready) std::abort();
        break;
      }
      default:
        rnet_session_set_sim_tick(g_session, a % 400);
        psx_netplay_rb_begin_rewind(bb % 400, int(seat % 3) - 1);
        break;
    }
    if (link.len < 0) link.len = 0;
    rnet_session_pump(g_session);
    psx_netplay_rb_pump();
    RnetRb* rb = psx_netplay_rb_engine();
    if (rnet_rb_get_phase(rb) > RNET_RB_ABORTED) std::abort();
    if (rnet_rb_inputs_sealed(rb) && rnet_rb_get_seal_span(rb) > RNET_RB_MAX_WINDOW) std::abort();
    const RbHost& h = rb_host_state();
    if (h.pending_load_valid && !rbe_snap_ring_has(ring, h.pending_load_tick) &&
        !(h.pin_valid && h.pin_tick == h.pending_load_tick) && !(h.media_kf_episode && !h.media_kf_ready))
      std::abort();
  }
  psx_netplay_rb_shutdown();
  psx_netplay_rb_bind(nullptr);
  rnet_session_destroy(g_session);
  return 0;
}
