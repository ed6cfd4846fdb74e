// Sealed datagrams between transports over in-memory links (agent mode, and
// an ICE hub with two guests): the key exchange, what a proven peer's
// address may still deliver, a first key that was forged, and the hub's
// re-sealing for each guest.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_seal.h"
#include "net/transport/rnet_transport.h"
#include "tests/net/rnet_test_util.h"

namespace {

using namespace rnet_test;
using Bytes = std::vector<uint8_t>;

// One direction of a link: what was sent waits to be read at the far end.
struct Queue {
  std::deque<Bytes> q;
  static int send_fn(void* a, const void* bytes, int n) {
    static_cast<Queue*>(a)->q.emplace_back(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
    return n;
  }
  static int recv_fn(void* a, void* buf, int cap) {
    auto* self = static_cast<Queue*>(a);
    if (self->q.empty()) return 0;
    Bytes d = self->q.front();
    self->q.pop_front();
    const int n = int(d.size()) < cap ? int(d.size()) : cap;
    std::memcpy(buf, d.data(), size_t(n));
    return n;
  }
};

// A transport in agent mode whose sends go to `out` and whose reads come
// from `in` (Queue's functions are called with the same pointer for both,
// so each end gets its own pair of queues through a small switch).
struct End {
  RnetTransport t;
  Clock clock;
  Queue* in;
  Queue* out;
  static int send_fn(void* a, const void* b, int n) { return Queue::send_fn(static_cast<End*>(a)->out, b, n); }
  static int recv_fn(void* a, void* buf, int cap) { return Queue::recv_fn(static_cast<End*>(a)->in, buf, cap); }
  End(Queue* from, Queue* to, uint8_t wire_id) : in(from), out(to), wire(wire_id) {
    rnet_transport_init(&t);
    rnet_transport_set_clock(&t, clock_read, &clock);
    EXPECT_EQ(rnet_transport_start_agent(&t, send_fn, recv_fn, this), 0);
  }
  ~End() { rnet_transport_shutdown(&t); }
  uint8_t wire;
  void pump() { rnet_transport_seal_pump(&t, RNET_MAGIC, kSid, wire); }
  // Every datagram that reaches the caller, in order.
  std::vector<Bytes> drain() {
    std::vector<Bytes> got;
    uint8_t buf[RNET_DATAGRAM_MAX];
    for (int n; (n = rnet_transport_recv(&t, buf, sizeof buf)) > 0;) got.emplace_back(buf, buf + n);
    return got;
  }
  void send(const Bytes& d) { rnet_transport_send(&t, d.data(), int(d.size())); }
};

Bytes ready(uint8_t sender) {
  Bytes b(RNET_DATAGRAM_MAX);
  b.resize(size_t(rnet_proto_encode_ready(b.data(), int(b.size()), RNET_MAGIC, kSid, sender)));
  return b;
}

void reseal_checksum(Bytes& d) {
  const uint32_t h = rnet_proto_checksum(d.data(), d.size() - 4);
  for (int i = 0; i < 4; ++i) d[d.size() - 4 + size_t(i)] = uint8_t(h >> (8 * i));
}

// Both ends offer their keys (again, past the cadence), and a datagram each
// way proves them.
void link_up(End& a, End& b) {
  a.clock.now += RNET_SEAL_KEY_EVERY_MS;
  b.clock.now += RNET_SEAL_KEY_EVERY_MS;
  a.pump();
  b.pump();
  EXPECT_TRUE(a.drain().empty()) << "a KEY reaches nobody above the transport";
  EXPECT_TRUE(b.drain().empty());
  a.send(ready(0));
  b.send(ready(1));
  ASSERT_EQ(b.drain(), (std::vector<Bytes>{ready(0)}));
  ASSERT_EQ(a.drain(), (std::vector<Bytes>{ready(1)}));
  EXPECT_TRUE(a.t.seal.peers[RNET_SEAL_DIRECT].proven);
  EXPECT_TRUE(b.t.seal.peers[RNET_SEAL_DIRECT].proven);
}

TEST(RnetSeal, KeysAreOfferedUntilProvenAndThenOnlySealedDatagramsPass) {
  Queue ab, ba;
  End a(&ba, &ab, 0), b(&ab, &ba, 1);
  // Before any key: plain datagrams pass as before.
  a.send(ready(0));
  EXPECT_EQ(ab.q.back(), ready(0));
  EXPECT_EQ(b.drain(), (std::vector<Bytes>{ready(0)}));
  // A's key goes out; again only after the cadence, while B has not proven it.
  a.pump();
  ASSERT_EQ(ab.q.size(), 1u);
  EXPECT_EQ(ab.q.back().size(), size_t(RNET_SEAL_KEY_BYTES));
  a.pump();
  EXPECT_EQ(ab.q.size(), 1u);
  a.clock.now += RNET_SEAL_KEY_EVERY_MS;
  a.pump();
  EXPECT_EQ(ab.q.size(), 2u);
  ab.q.clear();
  link_up(a, b);
  EXPECT_EQ(ab.q.size(), 0u);
  // Sealed: the codec's bytes, a counter and a tag.
  a.send(ready(0));
  ASSERT_EQ(ab.q.back().size(), ready(0).size() + RNET_SEAL_MAX);
  const Bytes sealed = ab.q.back();
  EXPECT_EQ(b.drain(), (std::vector<Bytes>{ready(0)}));
  // Proven: no more keys offered to it.
  a.clock.now += 10 * RNET_SEAL_KEY_EVERY_MS;
  a.pump();
  EXPECT_TRUE(ab.q.empty());

  // From the proven peer's address: a changed byte with the checksum made
  // right, the datagram plain, a tag of another key, a KEY of another key,
  // all dropped, and so is an exact replay.
  Bytes changed = sealed;
  changed[10] = 7;
  reseal_checksum(changed);
  Bytes retagged = sealed;
  retagged.back() ^= 1;
  Queue xy, yx;
  End stranger(&yx, &xy, 1);
  stranger.pump();
  const Bytes other_key = xy.q.front();
  for (const Bytes& d : {changed, ready(0), retagged, other_key}) ab.q.push_back(d);
  ab.q.push_back(sealed);
  EXPECT_TRUE(b.drain().empty());
  EXPECT_EQ(b.t.seal.refused, 3u);
  EXPECT_EQ(b.t.seal.replays, 1u);
  EXPECT_EQ(b.t.seal.keys_refused, 1u);
  // The key stayed: A's next datagram still opens.
  a.send(ready(0));
  EXPECT_EQ(b.drain(), (std::vector<Bytes>{ready(0)}));
}

// A KEY that came first but was not the peer's (damaged, or sent by someone
// else) is replaced by the peer's own while nothing has opened yet.
TEST(RnetSeal, AFirstKeyThatWasNotThePeersIsReplaced) {
  Queue ab, ba, xy, yx;
  End a(&ba, &ab, 0), b(&ab, &ba, 1), stranger(&yx, &xy, 0);
  a.pump();
  b.pump();
  ab.q.clear();  // A's key was lost, and a stranger's came instead
  stranger.pump();
  ab.q.push_back(xy.q.front());
  EXPECT_TRUE(b.drain().empty());
  EXPECT_TRUE(b.t.seal.peers[RNET_SEAL_DIRECT].keyed);
  // B seals for the stranger's key: A cannot open it but still takes the
  // datagram (B is not proven), and both offer their keys again.
  b.send(ready(1));
  EXPECT_EQ(a.drain(), (std::vector<Bytes>{ready(1)}));
  EXPECT_FALSE(a.t.seal.peers[RNET_SEAL_DIRECT].proven);
  // The match's own traffic does not pass unchecked from a peer that offered
  // a key: it waits for the seal.
  Bytes confirm(RNET_DATAGRAM_MAX);
  confirm.resize(size_t(rnet_proto_encode_input_confirm(confirm.data(), int(confirm.size()), RNET_MAGIC, kSid, 1, 0,
                                                        7, 0xABCDu)));
  b.send(confirm);
  a.send(confirm);
  EXPECT_TRUE(a.drain().empty());
  EXPECT_TRUE(b.drain().empty());
  link_up(a, b);

  // A key of no use (a small-order point) is refused.
  Bytes zero = xy.q.front();
  std::memset(zero.data() + 14, 0, 32);
  reseal_checksum(zero);
  Queue pq, qp;
  End fresh(&pq, &qp, 1);
  fresh.pump();
  pq.q.push_back(zero);
  EXPECT_TRUE(fresh.drain().empty());
  EXPECT_FALSE(fresh.t.seal.peers[RNET_SEAL_DIRECT].keyed);
  EXPECT_EQ(fresh.t.seal.keys_refused, 1u);
}

// An ICE hub between two guests: each guest's datagram reaches the other
// sealed for that other's key, and a forged one from a guest's agent is
// neither seen nor forwarded.
TEST(RnetSeal, AHubReSealsWhatItForwardsForEachGuest) {
  Queue to2, from2, to5, from5;
  struct HubAgent {
    Queue* in;
    Queue* out;
  } a2{&from2, &to2}, a5{&from5, &to5};
  auto send = [](void* a, const void* b, int n) { return Queue::send_fn(static_cast<HubAgent*>(a)->out, b, n); };
  auto recv = [](void* a, void* buf, int cap) { return Queue::recv_fn(static_cast<HubAgent*>(a)->in, buf, cap); };
  RnetTransport hub;
  Clock clock;
  rnet_transport_init(&hub);
  rnet_transport_set_clock(&hub, clock_read, &clock);
  void* agents[RNET_MAX_SEATS] = {};
  agents[2] = &a2;
  agents[5] = &a5;
  ASSERT_EQ(rnet_transport_start_ice_hub(&hub, send, recv, agents), 0);
  const RnetHubGuard guard = {RNET_MAGIC, kSid, 6, RNET_HUB_REBIND_MS};
  rnet_transport_set_hub_guard(&hub, &guard);
  End g2(&to2, &from2, 2), g5(&to5, &from5, 5);
  auto hub_drain = [&] {
    std::vector<Bytes> got;
    uint8_t buf[RNET_DATAGRAM_MAX];
    for (int n; (n = rnet_transport_recv(&hub, buf, sizeof buf)) > 0;) got.emplace_back(buf, buf + n);
    return got;
  };
  rnet_transport_seal_pump(&hub, RNET_MAGIC, kSid, 0);
  g2.pump();
  g5.pump();
  g2.drain();
  g5.drain();
  EXPECT_TRUE(hub_drain().empty());
  // Each guest speaks once: the hub sees it and forwards it to the other.
  g2.send(ready(2));
  g5.send(ready(5));
  EXPECT_EQ(hub_drain(), (std::vector<Bytes>{ready(2), ready(5)}));
  EXPECT_EQ(g5.drain(), (std::vector<Bytes>{ready(2)}));
  EXPECT_EQ(g2.drain(), (std::vector<Bytes>{ready(5)}));
  // The hub speaks: now both guests have proven it, and it them.
  const Bytes h = ready(0);
  rnet_transport_send(&hub, h.data(), int(h.size()));
  EXPECT_EQ(g2.drain(), (std::vector<Bytes>{h}));
  EXPECT_EQ(g5.drain(), (std::vector<Bytes>{h}));
  for (int seat : {2, 5}) EXPECT_TRUE(hub.seal.peers[seat].proven) << seat;
  EXPECT_TRUE(g2.t.seal.peers[RNET_SEAL_DIRECT].proven);
  // Sealed for seat 2, forwarded sealed for seat 5: both open.
  g2.send(ready(2));
  EXPECT_EQ(from2.q.back().size(), ready(2).size() + RNET_SEAL_MAX);
  EXPECT_EQ(hub_drain(), (std::vector<Bytes>{ready(2)}));
  EXPECT_EQ(g5.drain(), (std::vector<Bytes>{ready(2)}));
  // A plain one on seat 2's agent is dropped at the hub, never forwarded.
  from2.q.push_back(ready(2));
  EXPECT_TRUE(hub_drain().empty());
  EXPECT_TRUE(to5.q.empty());
  EXPECT_EQ(hub.seal.refused, 1u);
  rnet_transport_shutdown(&hub);
}

// Two seals that exchanged keys directly; `old_b` makes B a program from
// before the counter (its KEY's byte 11 is 0, and A's reaches it as such).
struct SealPair {
  RnetSeal a{}, b{};
  explicit SealPair(bool old_b) {
    EXPECT_EQ(rnet_seal_start(&a, RNET_MAGIC, kSid, 0), 0);
    EXPECT_EQ(rnet_seal_start(&b, RNET_MAGIC, kSid, 1), 0);
    uint8_t ka[RNET_SEAL_KEY_BYTES], kb[RNET_SEAL_KEY_BYTES];
    EXPECT_TRUE(rnet_seal_key_due(&a, RNET_SEAL_DIRECT, 1, ka));
    EXPECT_TRUE(rnet_seal_key_due(&b, RNET_SEAL_DIRECT, 1, kb));
    if (old_b)
      for (uint8_t* k : {ka, kb}) {
        k[11] = 0;
        const uint32_t h = rnet_proto_checksum(k, RNET_SEAL_KEY_BYTES - 4);
        for (int i = 0; i < 4; ++i) k[RNET_SEAL_KEY_BYTES - 4 + i] = uint8_t(h >> (8 * i));
      }
    EXPECT_EQ(rnet_seal_open(&b, RNET_SEAL_DIRECT, ka, sizeof ka, 1), 0);
    EXPECT_EQ(rnet_seal_open(&a, RNET_SEAL_DIRECT, kb, sizeof kb, 1), 0);
  }
  static Bytes sealed(RnetSeal* from, const Bytes& d) {
    Bytes out(d.size() + RNET_SEAL_MAX);
    std::memcpy(out.data(), d.data(), d.size());
    out.resize(size_t(rnet_seal_close(from, RNET_SEAL_DIRECT, out.data(), int(d.size()), int(out.size()))));
    return out;
  }
  // What A's open makes of it: the length it passes on, 0 dropped.
  int open_at_a(Bytes d) { return rnet_seal_open(&a, RNET_SEAL_DIRECT, d.data(), int(d.size()), 1); }
};

// Each sealed datagram passes once: an exact replay, or one more than 64
// counters below the newest taken, is dropped; datagrams that cross each
// other on the way (within the window) all pass.
TEST(RnetSeal, EachSealedDatagramPassesOnce) {
  SealPair p(false);
  const int body = int(ready(1).size());
  std::vector<Bytes> d;
  for (int i = 0; i < 70; ++i) d.push_back(SealPair::sealed(&p.b, ready(1)));
  ASSERT_EQ(d[0].size(), ready(1).size() + RNET_SEAL_MAX);
  struct Step {
    int index, want;
  } steps[] = {
      {2, body}, {0, body}, {1, body}, {1, 0},  // crossed on the way, then one again
      {69, body}, {6, body}, {5, 0},            // 63 back: the window's last; 64 back: too old
      {69, 0},   {68, body}, {2, 0},
  };
  for (const Step& s : steps) EXPECT_EQ(p.open_at_a(d[size_t(s.index)]), s.want) << "datagram " << s.index;
  EXPECT_EQ(p.a.replays, 4u);
  // Without the counter, from a peer that counts: dropped as well.
  p.b.peers[RNET_SEAL_DIRECT].counted = 0;  // B's seal as a program without the counter makes it
  const Bytes plain_tag = SealPair::sealed(&p.b, ready(1));
  ASSERT_EQ(plain_tag.size(), ready(1).size() + RNET_SEAL_TAG);
  EXPECT_EQ(p.open_at_a(plain_tag), 0);
  EXPECT_EQ(p.a.replays, 5u);
}

// A program from before the counter (its KEY says so) is sealed for and
// read without it, as it seals; its datagrams have no replay window.
TEST(RnetSeal, APeerWithoutTheCounterIsSealedForAndReadAsBefore) {
  SealPair p(true);
  EXPECT_FALSE(p.a.peers[RNET_SEAL_DIRECT].counted);
  const Bytes from_old = SealPair::sealed(&p.b, ready(1));
  ASSERT_EQ(from_old.size(), ready(1).size() + RNET_SEAL_TAG);
  EXPECT_EQ(p.open_at_a(from_old), int(ready(1).size()));
  EXPECT_TRUE(p.a.peers[RNET_SEAL_DIRECT].proven);
  EXPECT_EQ(p.open_at_a(from_old), int(ready(1).size())) << "no window without the counter";
  Bytes to_old = SealPair::sealed(&p.a, ready(0));
  ASSERT_EQ(to_old.size(), ready(0).size() + RNET_SEAL_TAG);
  EXPECT_EQ(rnet_seal_open(&p.b, RNET_SEAL_DIRECT, to_old.data(), int(to_old.size()), 1), int(ready(0).size()));

  // A forged KEY that says a counting peer does not count is undone by the
  // peer's own KEY, or by its first counted datagram.
  SealPair q(true);
  uint8_t kb[RNET_SEAL_KEY_BYTES];
  q.b.peers[RNET_SEAL_DIRECT].key_sent_ms = 0;
  ASSERT_TRUE(rnet_seal_key_due(&q.b, RNET_SEAL_DIRECT, 1, kb));
  EXPECT_EQ(rnet_seal_open(&q.a, RNET_SEAL_DIRECT, kb, sizeof kb, 1), 0);
  EXPECT_TRUE(q.a.peers[RNET_SEAL_DIRECT].counted);
  SealPair r(true);
  r.b.peers[RNET_SEAL_DIRECT].counted = 1;  // B counts; A was told otherwise
  const Bytes counted = SealPair::sealed(&r.b, ready(1));
  EXPECT_EQ(r.open_at_a(counted), int(ready(1).size()));
  EXPECT_TRUE(r.a.peers[RNET_SEAL_DIRECT].counted);
  EXPECT_EQ(r.open_at_a(counted), 0);
  EXPECT_EQ(SealPair::sealed(&r.a, ready(0)).size(), ready(0).size() + RNET_SEAL_MAX);
}

// The seal code: both ends of one exchange compute the same; someone who
// answered each end's KEY with his own leaves them different codes.
TEST(RnetSeal, BothEndsOfAnExchangeShowTheSameSealCode) {
  SealPair p(false);
  const std::string code = rnet_seal_code(&p.a, RNET_SEAL_DIRECT);
  ASSERT_EQ(code.size(), 14u);
  EXPECT_EQ(code[4], '-');
  EXPECT_EQ(code, rnet_seal_code(&p.b, RNET_SEAL_DIRECT));
  EXPECT_EQ(std::string(rnet_seal_code(&p.a, 3)), "") << "no key, no code";
  // A man in the middle: A exchanged keys with M, and M (another key) with B.
  SealPair am(false), mb(false);
  EXPECT_NE(std::string(rnet_seal_code(&am.a, RNET_SEAL_DIRECT)), std::string(rnet_seal_code(&mb.b, RNET_SEAL_DIRECT)));
}

}  // namespace
