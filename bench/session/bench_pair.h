// Two netplay sessions of the session benches, host (seat 0) and guest
// (seat 1), connected over loopback: each samples its tick into its input
// and publishes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"

namespace session_bench {

inline void pair_sample(uint32_t tick, RnetInputEntry* out, void*) {
  out->length = 8;
  out->data[0] = uint8_t(tick);
}
inline void pair_publish(uint32_t, const RnetInputEntry*, uint8_t, void*) {}

// Creates both sessions into s (destroyed by the caller) and pumps until
// both run, at most `rounds` times: true when they do.
inline bool pair_connect(RnetSession* s[2], uint32_t session_id, int input_delay, int rounds) {
  RnetSessionCallbacks cb = {pair_sample, pair_publish, nullptr, nullptr, nullptr};
  RnetSessionConfig host = {2, 0, 0, uint8_t(input_delay), 3, session_id, RNET_MAGIC, 0}, guest = host;
  guest.local_slot = 1;
  s[0] = rnet_session_create(&host, &cb);
  s[1] = rnet_session_create(&guest, &cb);
  if (!s[0] || !s[1] || rnet_session_start_lan(s[0], "127.0.0.1:0", nullptr) != 0) return false;
  const std::string peer = "127.0.0.1:" + std::to_string(rnet_session_local_port(s[0]));
  if (rnet_session_start_lan(s[1], "127.0.0.1:0", peer.c_str()) != 0) return false;
  for (int i = 0; i < rounds && !(rnet_session_is_running(s[0]) && rnet_session_is_running(s[1])); ++i) {
    rnet_session_pump(s[0]);
    rnet_session_pump(s[1]);
    rnet_session_wait_recv(s[0], 1);
  }
  return rnet_session_is_running(s[0]) && rnet_session_is_running(s[1]);
}

}  // namespace session_bench
