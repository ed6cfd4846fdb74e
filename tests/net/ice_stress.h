// Agents created, restarted and destroyed while datagrams flow both ways:
// the sanitizers watch the GLib thread's callbacks against the owner's
// reads (also as another sender's datagrams hand the reading back to the
// GLib thread and the owner takes it again), a peer restart that recreates
// the libnice agent under traffic, and a side destroyed while its peer
// still sends.
#pragma once
#include <gtest/gtest.h>

#include "tests/net/ice_pair.h"

namespace rnet_test {

inline void ice_stress_round(int round) {
  IceSide a, b;
  RNetIceConfig ca = ice_config(kIceAddrA, true), cb = ice_config(kIceAddrB, false);
  a.agent = rnet_ice_agent_create(&ca, ice_collect, &a);
  b.agent = rnet_ice_agent_create(&cb, ice_collect, &b);
  ASSERT_TRUE(a.agent && b.agent);
  ASSERT_TRUE(ice_connect(a, b)) << "round " << round;
  char buf[RNET_ICE_RECV_BYTES];
  size_t n = 0;
  const char msg[32] = "traffic";
  RawPeer stranger;
  char local[96], host[64];
  uint16_t port = 0;
  RnetSockaddrIn at{};
  rnet_ice_agent_selected_info(a.agent, nullptr, 0, local, sizeof local, nullptr, 0);
  const bool aimed = rnet_os_parse_hostport(local, host, sizeof host, &port) == 0 && port &&
                     rnet_os_resolve_sockaddr(host, port, &at) == 0;
  for (int i = 0; i < 300; ++i) {
    if (aimed && i % 20 == 10) rnet_os_sendto(stranger.sock, "stranger", 8, &at);
    rnet_ice_agent_send(a.agent, msg, sizeof msg);
    rnet_ice_agent_send(b.agent, msg, sizeof msg);
    while (rnet_ice_agent_recv(a.agent, buf, sizeof buf, &n) == 0) {
    }
    if (i % 3 == 0) rnet_ice_agent_poll(b.agent);
    if (i == 150) {
      // The controlling side's description again: b restarts under traffic.
      for (const RnetSignal& s : a.all)
        if (s.kind == RNET_SIG_LOCAL_DESC) {
          const RnetSignal r = ice_as_received(s);
          rnet_ice_agent_push_signal(b.agent, &r);
          break;
        }
    }
  }
  // One side goes while the other still sends to it.
  if (round % 2) {
    rnet_ice_agent_destroy(b.agent);
    b.agent = nullptr;
  }
  for (int i = 0; i < 100; ++i) rnet_ice_agent_send(a.agent, msg, sizeof msg);
}

}  // namespace rnet_test
