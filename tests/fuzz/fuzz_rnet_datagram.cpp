// Fuzz target: netplay datagrams of any content, through the decoder and
// the running session's receive path over a fake link. Each datagram is
// handed over in an exact-size heap block, so a read past its end trips the
// sanitizer; a datagram the decoder refuses, or one of another session,
// must leave the session exactly as it was.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session_internal.h"
#include "tests/fuzz/rnet_datagrams.h"

namespace {

struct Link {
  const uint8_t* next = nullptr;
  int next_len = 0;
};

int link_send(void*, const void*, int length) { return length; }
int link_recv(void* agent, void* buf, int cap) {
  Link* l = static_cast<Link*>(agent);
  if (!l->next) return 0;
  const int n = l->next_len < cap ? l->next_len : cap;
  std::memcpy(buf, l->next, size_t(n));
  l->next = nullptr;
  return n;
}

// Two bytes, the tick first: the seeds' confirmations are computed for it.
void sample(uint32_t tick, RnetInputEntry* out, void*) {
  out->length = 2;
  out->data[0] = uint8_t(tick);
}
int g_published = 0;
void publish(uint32_t, const RnetInputEntry*, uint8_t, void*) { ++g_published; }
uint64_t frozen_clock(void*) { return 100000; }

// The session without its transport (whose counters move with every read).
std::vector<uint8_t> state_of(const RnetSession* s) {
  RnetSession copy;
  std::memcpy(&copy, s, sizeof copy);
  std::memset(&copy.transport, 0, sizeof copy.transport);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&copy);
  return std::vector<uint8_t>(p, p + sizeof copy);
}

void check_decoded(const RnetDecoded& d) {
  if (d.entry_count > RNET_INPUT_MAX_ENTRIES || d.ack_count > RNET_ACK_TAIL_MAX || d.chunk_length > RNET_CHUNK_MAX ||
      d.row_count > RNET_SEAL_ROWS_MAX || d.text_length > RNET_MODSET_TEXT_MAX || d.text[d.text_length] != 0) {
    std::abort();
  }
  for (int i = 0; i < d.entry_count; ++i) {
    if (d.entries[i].length > RNET_INPUT_MAX || !d.entries[i].valid) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  RnetSessionConfig cfg = {};
  cfg.slot_count = (flags & rnet_fuzz::kThreeSeats) ? 3 : 2;
  cfg.local_slot = (flags & rnet_fuzz::kGuest) ? 1 : 0;
  cfg.input_delay = 2;
  cfg.redundancy = 3;
  cfg.session_id = rnet_fuzz::kSessionId;
  cfg.magic = RNET_MAGIC;
  RnetSessionCallbacks cb = {sample, publish, frozen_clock, nullptr, nullptr};
  RnetSession* s = rnet_session_create(&cfg, &cb);
  Link link;
  rnet_transport_start_agent(&s->transport, link_send, link_recv, &link);
  rnet_session_enter_running(s, 0);

  size_t at = 1;
  while (at + 2 <= size) {
    const size_t n = size_t(data[at] | (data[at + 1] << 8));
    at += 2;
    if (n > size - at || n > RNET_DATAGRAM_MAX) break;
    uint8_t* exact = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    std::memcpy(exact, data + at, n);
    at += n;
    if ((flags & rnet_fuzz::kReseal) && n >= 8) {
      const uint32_t h = rnet_proto_checksum(exact, n - 4);
      for (int b = 0; b < 4; ++b) exact[n - 4 + size_t(b)] = uint8_t(h >> (8 * b));
    }
    RnetDecoded d;
    bool accepted = rnet_proto_decode(exact, int(n), RNET_MAGIC, &d) == 0 && d.session_id == cfg.session_id;
    if (accepted) check_decoded(d);
    // The transport also takes a handshake datagram sealed for a key it does
    // not hold yet without its tag (rnet_seal.h).
    for (size_t seal : {size_t(RNET_SEAL_TAG), size_t(RNET_SEAL_MAX)}) {
      if (accepted || n <= seal || rnet_proto_decode(exact, int(n - seal), RNET_MAGIC, &d) != 0 ||
          d.session_id != cfg.session_id ||
          !(d.type == RNET_MSG_HELLO || d.type == RNET_MSG_READY || d.type == RNET_MSG_START || d.type == RNET_MSG_BYE))
        continue;
      check_decoded(d);
      accepted = true;
    }
    rnet_session_pump(s);  // with nothing to read: sends what the last admission calls for
    const std::vector<uint8_t> before = state_of(s);
    const int published = g_published;
    link.next = exact;
    link.next_len = int(n);
    rnet_session_pump(s);
    if (!accepted && (state_of(s) != before || g_published != published)) std::abort();
    if (rnet_session_try_admit(s, rnet_session_sim_tick(s))) rnet_session_advance(s);
    // A completed transfer is taken and released as the runtime would; a
    // guest answers a probe.
    const uint8_t* blob = nullptr;
    uint32_t blob_size = 0;
    if (rnet_session_state_take_ready(s, nullptr, nullptr, &blob, &blob_size)) {
      if (!blob || blob_size == 0 || blob_size > RNET_STATE_SIZE_MAX) std::abort();
      rnet_session_state_finish(s, 0);
    }
    if (rnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr)) rnet_session_state_probe_reply(s, 1);
    while (rnet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    }
    std::free(exact);
  }
  rnet_session_destroy(s);
  return 0;
}
