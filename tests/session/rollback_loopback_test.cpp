// Engines of two and three seats over in-process sessions on loopback,
// used as the rollback host uses them: each peer keeps its input history
// (its own seat real, remote rows arriving late or never, the missing ones
// predicted by holding the last input), opens an episode every few ticks,
// seals the span, extends it now and then, sends its own seat's sealed rows
// through the session's rollback-control channel and merges what the peers
// send. After every exchange all engines hold the same sealed rows with the
// same authority, and no engine call allocates: a counting allocator
// watches every call after creation. The first peer also admits every tick
// through the admit scheduler, bound to its session, which allocates
// nothing either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "net/session/admit_scheduler.h"
#include "net/session/rollback_engine.h"
#include "tests/net/session_node.h"

namespace {
bool g_counting = false;
long g_allocations = 0;
}  // namespace

// Every form the engine (or anything else) could allocate with, counted
// only while g_counting is set; all of them malloc underneath.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_counting) ++g_allocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

struct Counting {
  Counting() { g_counting = true; }
  ~Counting() { g_counting = false; }
};

// The input every machine agrees seat `seat` gave at `tick`.
RnetInputRow real_row(int seat, uint32_t tick) {
  RnetInputRow r = {};
  r.tick = tick;
  const uint32_t h = (tick / 5 + 1) * 2654435761u ^ uint32_t(seat) * 40503u;
  r.buttons = uint16_t(0xFFFF ^ (h >> 20 & 0x0F0F));
  r.stick_x = int8_t(h >> 8);
  r.stick_y = int8_t(h >> 16);
  r.pad_type = 1;
  r.aux0 = uint8_t(h);
  r.present = 1;
  return r;
}

struct Peer {
  rnet_test::Node* node = nullptr;
  int seat = 0;
  RnetInputHist hist;
  RnetRb* rb = nullptr;
  uint32_t exported_target = 0;
  bool exported = false;
};

bool get_row(void* user, int seat, uint32_t tick, RnetInputRow* out) {
  return rnet_ih_get(&static_cast<Peer*>(user)->hist, seat, tick, out);
}
int no_load(void*, uint32_t) { return 0; }
int no_advance(void*) { return 0; }

struct Match {
  rnet_test::Net net;
  std::vector<Peer> peers;
  std::mt19937 rng{0x5EA1u};
  int seats;
  // Per receiver, seat and tick % 128: the tick at which the row arrives
  // (never when 0xFFFFFFFF).
  std::vector<uint32_t> arrival;

  explicit Match(int n) : peers(size_t(n)), seats(n), arrival(size_t(n) * 8 * 128, 0xFFFFFFFFu) {
    if (n == 2) {
      net.direct_pair(3, 3);
    } else {
      net.hub(uint8_t(n), 3);
    }
    EXPECT_TRUE(net.run_handshake());
    for (int p = 0; p < n; ++p) {
      Peer& peer = peers[size_t(p)];
      peer.node = net.nodes[size_t(p)].get();
      peer.seat = peer.node->seat;
      rnet_ih_reset(&peer.hist, n);
      RnetRbConfig cfg = {};
      cfg.local_seat = uint32_t(peer.seat);
      cfg.seat_count = uint32_t(n);
      cfg.tip_runway = 24;
      cfg.light_tip_max_depth = 24;
      RnetRbHostOps ops = {};
      ops.user = &peer;
      ops.load_state = no_load;
      ops.advance_sim = no_advance;
      ops.get_input_row = get_row;
      const long before = g_allocations;
      {
        Counting c;
        peer.rb = rnet_rb_create(&cfg, &ops);
      }
      EXPECT_EQ(g_allocations - before, 2) << "the engine and its row table";
    }
  }
  ~Match() {
    for (Peer& p : peers) rnet_rb_destroy(p.rb);
  }
  // The scheduler, bound to the first peer's session as the runtime binds it.
  RnetSession* sched_session = nullptr;
  int delay = 3, prediction = 8, slot = 0;
  static uint32_t clock_ms(void* ctx) { return uint32_t(static_cast<rnet_test::Clock*>(ctx)->now); }
  void bind_scheduler() {
    sched_session = peers[0].node->s;
    slot = peers[0].seat;
    RnetSchedBind b = {};
    b.session = &sched_session;
    b.delay = &delay;
    b.prediction = &prediction;
    b.local_slot = &slot;
    b.ctx = &net.clock;
    b.now_ms = clock_ms;
    rnet_sched_bind(&b);
  }
  // One admit of tick t on the first peer: its history says which remote
  // rows arrived.
  void admit(uint32_t t) {
    Counting c;
    rnet_sched_sync_delay_from_session();
    const uint32_t wire = rnet_sched_wire_for_sim(t);
    // The remote tip as this peer knows it: the newest real row of any remote seat.
    uint32_t tip = 0;
    for (int s = 0; s < seats; ++s) {
      for (uint32_t back = 0; s != peers[0].seat && back < 8 && back <= t; ++back) {
        RnetInputRow row;
        if (rnet_ih_get(&peers[0].hist, s, t - back, &row) && !row.predicted) {
          tip = std::max(tip, t - back);
          break;
        }
      }
    }
    RnetSessionStats st = {};
    st.sim_tick = t;
    st.highest_remote_tick = tip;
    st.remote_lead = tip - t;
    rnet_sched_pre_admit(t, wire, &st);
    int invented = 0;
    for (int s = 0; s < seats; ++s) {
      if (s == peers[0].seat) continue;
      RnetInputRow row;
      if (rnet_ih_get(&peers[0].hist, s, t, &row) && !row.predicted) {
        rnet_sched_note_remote_hit();
      } else {
        const char* reason;
        invented |= rnet_sched_on_remote_miss(s, t, wire, &st, prediction, &reason) == 0;
      }
    }
    rnet_sched_post_admit(invented);
  }

  uint32_t& arrives(int receiver, int seat, uint32_t tick) {
    return arrival[(size_t(receiver) * 8 + size_t(seat)) * 128 + tick % 128];
  }

  // One simulated tick: local input, remote rows that arrive now, and
  // predictions for the remote rows still missing at this tick.
  void tick(uint32_t t) {
    for (int p = 0; p < seats; ++p) {
      Peer& me = peers[size_t(p)];
      const RnetInputRow mine = real_row(me.seat, t);
      ASSERT_TRUE(rnet_ih_put(&me.hist, me.seat, &mine));
      for (int s = 0; s < seats; ++s) {
        if (s == me.seat) continue;
        // Schedule this tick's row: 1 in 8 is lost, the rest come 0..6 ticks late.
        arrives(p, s, t) = rng() % 8 == 0 ? 0xFFFFFFFFu : t + rng() % 7;
        for (uint32_t back = 0; back <= 6 && back <= t; ++back) {
          const uint32_t x = t - back;
          if (arrives(p, s, x) != t) continue;
          const RnetInputRow late = real_row(s, x);
          ASSERT_TRUE(rnet_ih_promote(&me.hist, s, &late));
        }
        if (!rnet_ih_get(&me.hist, s, t, nullptr)) {
          ASSERT_TRUE(rnet_ih_invent_hold_last(&me.hist, s, t, nullptr));
        }
      }
    }
  }

  void send_own_rows(Peer& me, uint32_t epoch) {
    RnetInputRow rows[24];
    const uint32_t span = rnet_rb_get_seal_span(me.rb);
    for (uint32_t first = 0; first < span; first += 24) {
      uint32_t n = 0;
      {
        Counting c;
        ASSERT_TRUE(rnet_rb_export_seal_rows_chunk(me.rb, me.seat, first, 24, rows, &n));
      }
      ASSERT_EQ(rnet_session_send_rb_seal_rows(me.node->s, epoch, rnet_rb_get_seal_base_tick(me.rb),
                                               rnet_rb_get_target_tick(me.rb), uint8_t(me.seat), first, rows, int(n)),
                0);
    }
    me.exported = true;
    me.exported_target = rnet_rb_get_target_tick(me.rb);
  }

  // An episode opened by `initiator` over load..target; some peers extend
  // before they send. Returns when every engine holds every expected row.
  void episode(uint32_t round, int initiator, uint32_t load, uint32_t target) {
    const uint32_t epoch = round << 3 | uint32_t(initiator);
    for (Peer& me : peers) {
      RnetRbEpisode e = {};
      e.epoch_id = epoch;
      e.mismatch_tick = load;
      e.load_tick = load;
      e.target_tick = target;
      e.corrected_seat = -1;
      e.initiator = me.seat == initiator;
      e.from_peer_notify = me.seat != initiator;
      Counting c;
      rnet_rb_begin_episode(me.rb, &e);
      rnet_rb_seal_inputs(me.rb, load, target);
      ASSERT_TRUE(rnet_rb_inputs_sealed(me.rb));
      if (rng() % 3 == 0) {
        ASSERT_TRUE(rnet_rb_extend_target(me.rb, target + 1 + rng() % 2));
      }
      me.exported = false;
    }
    bool settled = false;
    for (int pass = 0; pass < 200 && !settled; ++pass) {
      for (Peer& me : peers) {
        if (!me.exported || me.exported_target != rnet_rb_get_target_tick(me.rb)) send_own_rows(me, epoch);
      }
      net.pump_all(1);
      bool any = false;
      for (Peer& me : peers) {
        uint32_t e_id, base, peer_target, first;
        uint8_t seat;
        uint16_t count;
        RnetInputRow rows[24];
        while (rnet_session_take_rb_seal_rows(me.node->s, &e_id, &base, &peer_target, &seat, &first, rows, &count)) {
          any = true;
          Counting c;
          // A row set for an older target is refused; its sender sends again
          // once it extends.
          rnet_rb_apply_peer_seal_rows(me.rb, e_id, base, peer_target, seat, first, rows, count);
        }
      }
      settled = !any;
      for (Peer& me : peers) {
        Counting c;
        settled = settled && me.exported_target == rnet_rb_get_target_tick(me.rb) &&
                  rnet_rb_all_peer_seal_rows_complete(me.rb);
      }
    }
    ASSERT_TRUE(settled) << "round " << round;
  }

  void expect_same_rows(uint32_t round) {
    Counting c;
    const Peer& ref = peers[0];
    const uint32_t base = rnet_rb_get_seal_base_tick(ref.rb), span = rnet_rb_get_seal_span(ref.rb);
    for (const Peer& me : peers) {
      ASSERT_EQ(rnet_rb_get_seal_base_tick(me.rb), base) << "round " << round;
      ASSERT_EQ(rnet_rb_get_seal_span(me.rb), span) << "round " << round;
      ASSERT_TRUE(rnet_rb_all_peer_seal_rows_complete(me.rb));
    }
    for (uint32_t i = 0; i < span; ++i) {
      const uint32_t tick = base + i;
      for (int s = 0; s < seats; ++s) {
        RnetInputRow want, got;
        ASSERT_EQ(rnet_rb_get_sealed_frame(ref.rb, s, tick, &want), 1);
        const RnetInputRow truth = real_row(s, tick);
        ASSERT_EQ(std::memcmp(&want, &truth, sizeof want), 0) << "seat " << s << " tick " << tick;
        for (const Peer& me : peers) {
          ASSERT_EQ(rnet_rb_get_sealed_frame(me.rb, s, tick, &got), 1);
          ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
              << "peer " << me.seat << " seat " << s << " tick " << tick;
          ASSERT_TRUE(rnet_rb_seat_row_authoritative(me.rb, s, tick));
        }
      }
    }
  }

  void finish_episode() {
    Counting c;
    for (Peer& me : peers) {
      rnet_rb_set_phase(me.rb, RNET_RB_AWAIT_BASELINE);
      rnet_rb_set_phase(me.rb, RNET_RB_REPLAY);
      rnet_rb_set_phase(me.rb, RNET_RB_VERIFY);
      ASSERT_TRUE(rnet_rb_enter_tip_hold(me.rb));
      rnet_rb_session_reset(me.rb);
    }
  }

  void play(uint32_t ticks) {
    uint32_t round = 0;
    bind_scheduler();
    for (uint32_t t = 0; t < ticks; ++t) {
      tick(t);
      if (testing::Test::HasFatalFailure()) return;
      admit(t);
      if (t < 40 || t % 12 != 11) continue;
      // Extensions reach at most two ticks past the target: never past now.
      const uint32_t target = t - 2 - rng() % 3;
      const uint32_t load = target - 16 - rng() % 8;
      ++round;
      episode(round, int(round % uint32_t(seats)), load, target);
      if (testing::Test::HasFatalFailure()) return;
      expect_same_rows(round);
      if (testing::Test::HasFatalFailure()) return;
      finish_episode();
    }
    EXPECT_GT(round, 150u);
    rnet_sched_bind(nullptr);
  }
};

TEST(RollbackLoopback, TwoSeatsAgreeOnEverySealedRowWithoutAllocating) {
  Match m(2);
  g_allocations = 0;
  m.play(2000);
  EXPECT_EQ(g_allocations, 0) << "no engine call allocates after creation";
  for (const Peer& p : m.peers) EXPECT_GT(p.hist.invented, 100u) << "late and lost input was predicted";
}

TEST(RollbackLoopback, ThreeSeatsOverAHubAgreeOnEverySealedRowWithoutAllocating) {
  Match m(3);
  g_allocations = 0;
  m.play(2000);
  EXPECT_EQ(g_allocations, 0);
  EXPECT_EQ(rnet_rb_resolved_through(m.peers[1].rb), rnet_rb_resolved_through(m.peers[2].rb));
}

}  // namespace
