// Fuzz target: what the ICE side reads from peers and the lobby. The first
// byte picks the reader: relay-only stripping of a description, the
// round-trip datagrams, one signal pushed into an agent (the second byte is
// its kind, the rest its text), or one lobby signal pushed into a host hub
// (type and flag from the next bytes). The process runs in a private network
// namespace of its own, so candidates taken from the input reach nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/transport/rnet_host_ice.h"
#include "net/transport/rnet_ice.h"
#include "tests/net/ice_env.h"

namespace {
[[maybe_unused]] const bool g_in_netns = rnet_test::ice_netns_ready();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a namespace of its own the target must not touch an agent.
  if (size < 2) return 0;
  const uint8_t pick = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  if (pick == 0) {
    std::vector<char> out(4096);
    const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    if (rnet_ice_strip_non_relay(in.c_str(), out.data(), out.size()) == 0 && std::strlen(out.data()) >= out.size())
      std::abort();
  } else if (pick == 1) {
    std::vector<uint8_t> copy(data + 1, data + size);
    char kind = 0;
    uint64_t stamp = 0;
    uint32_t hold = 0;
    if (rnet_rtt_parse(copy.data(), copy.size(), "RNETHP1", &kind, &stamp, &hold) && kind != 'P' && kind != 'Q')
      std::abort();
    int sample = 0;
    if (rnet_rtt_pong_sample(stamp + hold, stamp, hold, &sample) && sample < 0) std::abort();
  } else if (pick == 2) {
    if (!rnet_test::ice_netns_error().empty()) return 0;
    static RnetIceAgent* agent = nullptr;
    if (!agent) {
      RNetIceConfig cfg{};
      cfg.bind_addr = rnet_test::kIceAddrA;
      cfg.controlling = 1;
      agent = rnet_ice_agent_create(&cfg, nullptr, nullptr);
      if (!agent || rnet_ice_agent_start_gathering(agent) != 0) return 0;
    }
    RnetSignal sig;
    sig.kind = data[1];
    sig.flag = 1;
    sig.seat = 255;
    std::memcpy(sig.text, text.data(), text.size() < sizeof sig.text ? text.size() : sizeof sig.text);
    if (text.size() < sizeof sig.text) sig.text[text.size()] = 0;
    rnet_ice_agent_push_signal(agent, &sig);
    rnet_ice_agent_poll(agent);
    if (rnet_ice_agent_remote_candidates(agent) > int(RNET_ICE_REMOTE_CAND_MAX)) std::abort();
  } else {
    if (!rnet_test::ice_netns_error().empty() || size < 3) return 0;
    static RnetHostIce* hub = nullptr;
    if (!hub) {
      hub = rnet_host_ice_create();
      RnetHostIceParams p{};
      static const RnetHostIcePeer none{nullptr, 0};
      p.enabled = 1;
      p.host = 1;
      p.peers = &none;
      p.stun_host = "";
      rnet_host_ice_update(hub, &p);
    }
    const std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const char id[2] = {char('a' + data[1] % 12), 0};
    rnet_host_ice_push_signal(hub, id, data[1] % 3, 129 + data[1] % 9, data[2], rest.c_str());
    if (rnet_host_ice_held_count(hub, id) > int(RNET_SIG_HOLD_PER_PLAYER)) std::abort();
  }
  return 0;
}
