// Two ICE agents in one process whose signals are carried by the test:
// each agent's emitted records queue on its side and are handed to the
// other agent (a description becomes a remote description, a candidate a
// remote candidate) between polls, as the lobby would carry them.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/transport/rnet_ice.h"
#include "net/transport/rnet_os.h"
#include "tests/net/ice_env.h"

namespace rnet_test {

struct IceSide {
  RnetIceAgent* agent = nullptr;
  std::vector<RnetSignal> out;  // not yet delivered
  std::vector<RnetSignal> all;  // every record emitted
  ~IceSide() { rnet_ice_agent_destroy(agent); }
};

inline void ice_collect(const RnetSignal* s, void* user) {
  IceSide* side = static_cast<IceSide*>(user);
  side->out.push_back(*s);
  side->all.push_back(*s);
}

inline RnetSignal ice_as_received(const RnetSignal& s) {
  RnetSignal r = s;
  if (s.kind == RNET_SIG_LOCAL_DESC) r.kind = RNET_SIG_REMOTE_DESC;
  if (s.kind == RNET_SIG_LOCAL_CAND) r.kind = RNET_SIG_REMOTE_CAND;
  return r;
}

inline void ice_deliver(IceSide& from, IceSide& to) {
  std::vector<RnetSignal> q;
  q.swap(from.out);
  for (const RnetSignal& s : q) {
    const RnetSignal r = ice_as_received(s);
    rnet_ice_agent_push_signal(to.agent, &r);
  }
}

inline RNetIceConfig ice_config(const char* bind, bool controlling) {
  RNetIceConfig c{};
  c.bind_addr = bind;
  c.controlling = controlling ? 1 : 0;
  return c;
}

// The usual pair: a controlling on the namespace's first address, b on its
// second; made, not yet connected.
inline bool ice_make_pair(IceSide& a, IceSide& b) {
  RNetIceConfig ca = ice_config(kIceAddrA, true), cb = ice_config(kIceAddrB, false);
  a.agent = rnet_ice_agent_create(&ca, ice_collect, &a);
  b.agent = rnet_ice_agent_create(&cb, ice_collect, &b);
  return a.agent && b.agent;
}

inline RNetIceConfig ice_turn_config(const char* bind, bool controlling, uint16_t turn_port, bool relay_only) {
  RNetIceConfig c = ice_config(bind, controlling);
  c.turn_host = kIceTurnAddr;
  c.turn_port = turn_port;
  c.turn_user = kIceTurnUser;
  c.turn_pass = kIceTurnPass;
  c.force_relay = relay_only ? 1 : 0;
  return c;
}

inline bool ice_is_up(const IceSide& s) {
  const uint32_t st = rnet_ice_agent_state(s.agent);
  return st == RNET_ICE_CONNECTED || st == RNET_ICE_COMPLETED;
}

// Polls and carries signals until `done` holds or `ms` pass (bounded).
template <class Done>
bool ice_pump_until(IceSide& a, IceSide& b, Done done, int ms) {
  const uint64_t end = rnet_os_monotonic_ms() + uint64_t(ms);
  while (rnet_os_monotonic_ms() < end) {
    rnet_ice_agent_poll(a.agent);
    rnet_ice_agent_poll(b.agent);
    ice_deliver(a, b);
    ice_deliver(b, a);
    if (done()) return true;
    rnet_os_sleep_micros(5000);
  }
  return false;
}

inline bool ice_connect(IceSide& a, IceSide& b, int ms = 10000) {
  if (rnet_ice_agent_start_gathering(a.agent) != 0 || rnet_ice_agent_start_gathering(b.agent) != 0) return false;
  return ice_pump_until(a, b, [&] { return ice_is_up(a) && ice_is_up(b); }, ms);
}

// Takes what arrives within `ms`, up to `want` datagrams.
inline std::vector<std::string> ice_drain(RnetIceAgent* agent, size_t want, int ms) {
  std::vector<std::string> got;
  const uint64_t end = rnet_os_monotonic_ms() + uint64_t(ms);
  char buf[RNET_ICE_RECV_BYTES];
  while (got.size() < want && rnet_os_monotonic_ms() < end) {
    size_t n = 0;
    if (rnet_ice_agent_recv(agent, buf, sizeof buf, &n) == 0) got.emplace_back(buf, n);
    else rnet_os_sleep_micros(1000);
  }
  return got;
}

}  // namespace rnet_test
