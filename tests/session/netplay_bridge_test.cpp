// The netplay bridge in one process: the start's clamps and refusals (seats,
// local slot, spectator relay slot, rollback delay floor, options identity),
// the content agreement's receiving side, pad normalisation, the local view's
// window, a load committed while a tick runs and the neutral answers outside
// a match. Sessions bind loopback port 0 and never reach a peer (a test plays
// the peer's side into the session itself).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "net/session/netplay_bridge.h"
#include "net/session/netplay_config.h"
#include "net/session/netplay_sync.h"
#include "net/transport/rnet_os.h"
#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"
#include "platform/plat_time.h"
#include "runtime/input/memcard.h"
#include "runtime/input/sio.h"

namespace {

PsxNetplayConfig request() {
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  c.enabled = 1;
  std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
  std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:9");
  return c;
}

struct Started {
  explicit Started(const PsxNetplayConfig& c) { rc = psx_netplay_start(&c); }
  ~Started() { psx_netplay_shutdown(); }
  int rc;
};

TEST(NetplayBridge, StartSettlesSeatsAndSlots) {
  struct Case {
    const char* what;
    int slot_count, host_spectates, local_slot, spectator, relay_slot;
    int rc, seats, slot;
  } cases[] = {
      {"nine seats", 9, 0, 0, 0, 0, 0, 4, 0},
      {"nine seats, the host watching", 9, 1, 0, 0, 0, 0, 5, 0},
      {"one seat", 1, 0, 0, 0, 0, 0, 2, 0},
      {"slot 7 of 3", 3, 0, 7, 0, 0, 0, 3, 2},
      {"slot -1", 3, 0, -1, 0, 0, 0, 3, 0},
      {"spectator, relay slot 0", 2, 0, 0, 1, 0, -1, 0, -1},
      {"spectator, relay slot 256", 2, 0, 0, 1, 256, -1, 0, -1},
      {"spectator, relay slot below the seats", 3, 0, 0, 1, 2, -1, 0, -1},
      {"spectator, relay slot 3 of 3", 3, 0, 0, 1, 3, 0, 3, 3},
  };
  for (const Case& k : cases) {
    PsxNetplayConfig c = request();
    c.slot_count = k.slot_count;
    c.host_spectates = k.host_spectates;
    c.local_slot = k.local_slot;
    c.spectator = k.spectator;
    c.relay_slot = k.relay_slot;
    Started s(c);
    EXPECT_EQ(s.rc, k.rc) << k.what;
    EXPECT_EQ(psx_netplay_seat_count(), k.seats) << k.what;
    EXPECT_EQ(psx_netplay_local_slot(), k.slot) << k.what;
    EXPECT_EQ(psx_netplay_active(), k.rc == 0) << k.what;
  }
  EXPECT_EQ(psx_netplay_active(), 0) << "every start was shut down";
  PsxNetplayConfig off = request();
  off.enabled = 0;
  EXPECT_EQ(psx_netplay_start(&off), -1);
  EXPECT_EQ(psx_netplay_start(nullptr), -1);
}

// Card images travel bare between the peers; a match never starts while a
// codec keeps bytes of its own after them.
TEST(NetplayBridge, AnInstalledCardCodecRefusesTheMatch) {
  memcard_set_extension_codec([](int, const uint8_t*, const uint8_t*, int) { return 0; },
                              [](int, const uint8_t*, uint8_t*, int) { return 0; });
  {
    Started s(request());
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(psx_netplay_active(), 0);
  }
  memcard_set_extension_codec(nullptr, nullptr);
  Started s(request());
  EXPECT_EQ(s.rc, 0);
  EXPECT_EQ(psx_netplay_active(), 1);
}

TEST(NetplayBridge, RollbackRaisesASmallDelay) {
  struct Case {
    int rollback, delay;
    bool floored;
  } cases[] = {{1, 3, true}, {1, 0, false}, {1, 25, false}, {0, 3, false}};
  for (const Case& k : cases) {
    PsxNetplayConfig c = request();
    c.rollback = k.rollback;
    c.input_delay = k.delay;
    testing::internal::CaptureStderr();
    {
      Started s(c);
      EXPECT_EQ(s.rc, 0);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("rb session delay floor 3 → 5") != std::string::npos, k.floored) << err;
    const std::string delay = k.floored ? "5" : k.delay > 20 ? "20" : std::to_string(k.delay);
    EXPECT_NE(err.find(" delay=" + delay + " "), std::string::npos) << err;
  }
}

TEST(NetplayBridge, OptionsIdentityMustBe64HexDigits) {
  struct Case {
    std::string identity;
    int rc;
  } cases[] = {
      {std::string(63, 'a'), -5},
      {std::string(63, 'a') + "g", -5},
      {std::string(64, 'A'), 0},
      {"", 0},
  };
  for (const Case& k : cases) {
    PsxNetplayConfig c = request();
    std::snprintf(c.options_identity, sizeof c.options_identity, "%s", k.identity.c_str());
    Started s(c);
    EXPECT_EQ(s.rc, k.rc) << k.identity;
  }
}

std::string wait_tag() {
  char tag[64];
  psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
  return tag;
}

// Sends the note every 10 ms (as a peer's program repeats its identity)
// until the verdict falls, at most 10 s; how many it took, 0 when none fell.
int notes_until_mismatch(int (*note)()) {
  const uint64_t until = rnet_os_monotonic_ms() + 10000;
  for (int n = 1; rnet_os_monotonic_ms() < until; ++n) {
    EXPECT_EQ(note(), 1);
    if (wait_tag() == "content_mismatch") return n;
    plat_sleep_ns(10000000);
  }
  return 0;
}

TEST(NetplayBridge, ContentNotesFromStrangersChangeNothing) {
  const uint32_t kMagic = 0x504D4431u;
  PsxNetplayConfig c = request();
  Started s(c);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(wait_tag(), "content_agreement");
  struct Case {
    uint32_t magic;
    uint8_t slot, kind, part;
    int taken;
  } ignored[] = {
      {kMagic, 9, 4, 0, 1},        // no such seat
      {kMagic, 0, 4, 0x80, 1},     // the local slot
      {kMagic, 2, 4, 0x80, 1},     // not an expected seat of two
      {kMagic, 1, 3, 0x80, 0},     // another kind of message
      {0x12345678u, 1, 4, 0x80, 0},  // another magic
  };
  for (const Case& k : ignored) {
    EXPECT_EQ(psx_netplay_content_note(k.magic, 0, 0, 3, k.slot, k.kind, k.part), k.taken);
    EXPECT_EQ(wait_tag(), "content_agreement");
  }
  // The peer's own mismatch mark, repeated as its program repeats it, stops
  // the match for good.
  EXPECT_GE(notes_until_mismatch([] { return psx_netplay_content_note(kMagic, 0, 0, 3, 1, 4, 0x80 | 2); }), 3);
  EXPECT_EQ(wait_tag(), "content_mismatch");
  EXPECT_EQ(psx_netplay_poll_admit(), 0);
}

// Other words for a part are asked again: one odd message is no verdict,
// one that keeps coming (at least three over a second, none matching
// between) is, and then it stays.
TEST(NetplayBridge, OtherContentWordsThatPersistAreAMismatch) {
  PsxNetplayConfig c = request();
  Started s(c);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(psx_netplay_content_note(0x504D4431u, 0xDEADBEEFu, 0x01234567u, 3, 1, 4, 1), 1);
  EXPECT_EQ(wait_tag(), "content_agreement");
  EXPECT_GE(notes_until_mismatch([] { return psx_netplay_content_note(0x504D4431u, 0xDEADBEEFu, 0x01234567u, 3, 1, 4, 1); }),
            2);
  EXPECT_EQ(wait_tag(), "content_mismatch");
}

// What the real seat sent first decides: a part it matched is never in
// dispute again, whatever arrives for it from its address afterwards.
TEST(NetplayBridge, ContentThatMatchedOnceIsNotDisputedByLaterMessages) {
  PsxNetplayConfig c = request();
  Started s(c);
  ASSERT_EQ(s.rc, 0);
  uint32_t words[8];
  ASSERT_EQ(psx_netplay_content_words(words), 1);
  EXPECT_EQ(psx_netplay_content_note(0x504D4431u, words[2], words[3], 3, 1, 4, 1), 1);
  // An odd message for another part, then the matching one: the odd one
  // was only a question.
  EXPECT_EQ(psx_netplay_content_note(0x504D4431u, 0xDEADBEEFu, 0, 3, 1, 4, 0), 1);
  EXPECT_EQ(psx_netplay_content_note(0x504D4431u, words[0], words[1], 3, 1, 4, 0), 1);
  const uint64_t until = rnet_os_monotonic_ms() + 1500;
  int sent = 0;
  while (rnet_os_monotonic_ms() < until) {
    EXPECT_EQ(psx_netplay_content_note(0x504D4431u, 0xDEADBEEFu, uint32_t(sent), 3, 1, 4, uint8_t(sent & 1)), 1);
    EXPECT_EQ(psx_netplay_content_note(0x504D4431u, words[0], words[1], 3, 1, 4, 0x80 | (sent & 1)), 1);
    ++sent;
    plat_sleep_ns(1000000);
  }
  EXPECT_EQ(wait_tag(), "content_agreement") << sent << " contradictions";
  // The other parts still agree as they come.
  for (int part : {2, 3})
    EXPECT_EQ(psx_netplay_content_note(0x504D4431u, words[2 * part], words[2 * part + 1], 3, 1, 4, uint8_t(part)), 1);
  EXPECT_NE(wait_tag(), "content_mismatch");
}

TEST(NetplayBridge, PadsAreNormalised) {
  struct Case {
    PsxNetPad in, want;
  } cases[] = {
      {{0x1234, 10, 20, 30, 40, 7, 0}, {0x1234, 0x80, 0x80, 0x80, 0x80, 0, 1}},
      {{0xFFFF, 104, 105, 151, 152, 1, 0}, {0xFFFF, 104, 0x80, 0x80, 152, 1, 1}},
      {{0xFFFF, 105, 105, 105, 105, 2, 1}, {0xFFFF, 0x80, 0x80, 0x80, 0x80, 2, 1}},
      {{0xFFFF, 120, 120, 120, 120, 3, 1}, {0xFFFF, 0x80, 120, 120, 120, 3, 1}},
  };
  for (const Case& k : cases) {
    PsxNetPad p = k.in;
    psx_netplay_normalize_pad(&p);
    EXPECT_EQ(std::memcmp(&p, &k.want, sizeof p), 0)
        << int(k.in.type) << ": " << int(p.a0) << " " << int(p.a1) << " " << int(p.a2) << " " << int(p.a3);
  }
}

TEST(NetplayBridge, TheLocalViewKeepsToItsWindow) {
  PsxNetplayConfig c = request();
  Started s(c);
  ASSERT_EQ(s.rc, 0);
  RnetSession* session = psx_netplay_session();
  ASSERT_NE(session, nullptr);
  uint32_t x = 0, y = 0, w = 0, h = 0;
  rnet_session_set_sim_tick(session, 100);
  EXPECT_EQ(psx_netplay_present_local_view(1000, 0, 30, 20), 100u) << "past VRAM's edge: not stored";
  EXPECT_EQ(psx_netplay_local_view(1024, 512, &x, &y, &w, &h), 0);
  EXPECT_EQ(psx_netplay_present_local_view(16, 8, 160, 120), 100u);
  struct Case {
    uint32_t now;
    int shown;
  } cases[] = {{100, 1}, {108, 1}, {109, 0}, {36, 1}, {35, 0}};
  for (const Case& k : cases) {
    rnet_session_set_sim_tick(session, k.now);
    EXPECT_EQ(psx_netplay_local_view(320, 240, &x, &y, &w, &h), k.shown) << k.now;
  }
  rnet_session_set_sim_tick(session, 100);
  EXPECT_EQ(psx_netplay_local_view(320, 240, &x, &y, &w, &h), 1);
  EXPECT_EQ(x + y + w + h, 16u + 8u + 160u + 120u);
  EXPECT_EQ(psx_netplay_local_view(100, 100, &x, &y, &w, &h), 0) << "larger than the display";
}

// A peer whose remote seat's input runs 4 ticks or more past the input
// delay ahead of it is behind: it gives out no own view (the shared frame
// shows) until it is less than 2 behind, and not before 60 ticks passed.
TEST(NetplayBridge, ABehindPeerShedsItsOwnViewForAtLeastSixtyTicks) {
  PsxNetplayConfig c = request();
  c.input_delay = 2;
  Started s(c);
  ASSERT_EQ(s.rc, 0);
  RnetSession* session = psx_netplay_session();
  auto remote_tip = [&](uint32_t tick) {
    RnetInputEntry e = {};
    e.tick = tick;
    e.valid = 1;
    rnet_ring_store(&session->seat_rings[1], &e);
  };
  rnet_session_set_sim_tick(session, 100);
  psx_netplay_present_local_view(16, 8, 160, 120);
  struct Case {
    uint32_t sim, tip;
    int shed;
    const char* line;
  } cases[] = {
      {100, 105, 0, nullptr},
      {100, 106, 1, "kelvane: netplay own view SHED: this peer is behind, presenting the shared frame (sim=100 "
                    "remote_lead=6 D=2; 1 checks shed)"},
      {101, 106, 1, nullptr},
      {159, 106, 1, nullptr},
      {160, 106, 0, "kelvane: netplay own view restored: caught up (sim=160 remote_lead=-54 D=2; 3 checks shed)"},
      {160, 164, 0, nullptr},
  };
  for (const Case& k : cases) {
    rnet_session_set_sim_tick(session, k.sim);
    remote_tip(k.tip);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_local_view_shed(), k.shed) << k.sim << " " << k.tip;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, k.line ? std::string(k.line) + "\n" : std::string()) << k.sim;
    uint32_t x = 0, y = 0, w = 0, h = 0;
    const int shown = psx_netplay_local_view(320, 240, &x, &y, &w, &h);
    if (k.shed) EXPECT_EQ(shown, 0) << "no own view while shed, sim " << k.sim;
  }
}

// A match whose peer has not answered yet names its addresses and that
// nothing came in; a short buffer gets a cut, terminated line.
TEST(NetplayBridge, TheLinkLineNamesALinkNotUpYet) {
  Started m(request());
  ASSERT_EQ(m.rc, 0);
  char link[320];
  ASSERT_EQ(psx_netplay_link_diag(link, sizeof link), 1);
  EXPECT_STREQ(link, "ice=idle path=lan local=127.0.0.1:0 remote=127.0.0.1:9 rx=0 recv_drops=0 rx_age_ms=0");
  char cut[12];
  psx_netplay_link_diag(cut, sizeof cut);
  EXPECT_STREQ(cut, "ice=idle pa");
  EXPECT_EQ(psx_netplay_link_diag(nullptr, 4), 0);
}

// A load's commit restarts the match at tick 0 with the first `delay` local
// inputs primed, and each admission samples the input `delay` ticks on. The
// session is pumped while the guest runs a tick too, so the load barrier can
// commit in the middle of one: the end of that tick must not advance the
// restarted match, or no local input would ever come for tick `delay` and
// both peers would wait there for it.
TEST(NetplayBridge, ALoadCommittedWhileATickRunsRestartsTheMatchAtItsFirstTick) {
  Started m(request());
  ASSERT_EQ(m.rc, 0);
  uint32_t words[8];
  ASSERT_EQ(psx_netplay_content_words(words), 1);
  for (int part = 0; part < 4; ++part)
    psx_netplay_content_note(0x504D4431u, words[2 * part], words[2 * part + 1], 3, 1, 4, uint8_t(part));
  RnetSession* s = psx_netplay_session();
  s->phase = RNET_PHASE_RUNNING;  // as if the peer had answered
  const uint32_t delay = s->committed_delay;
  ASSERT_GT(delay, 0u);
  auto entry = [](uint32_t tick) {
    RnetInputEntry e = {};
    e.tick = tick;
    e.length = 8;
    e.data[0] = e.data[1] = 0xFF;  // no button held
    e.valid = 1;
    return e;
  };
  // The peer's input and row digest for `tick` come, then the admission.
  auto admit = [&](uint32_t tick) {
    RnetInputEntry row[2] = {{}, entry(tick)};
    rnet_ring_store(&s->seat_rings[1], &row[1]);
    if (rnet_session_peek_input(s, 0, tick, &row[0]))
      s->remote_confirm[1][tick % RNET_RING_TICKS] = {tick, rnet_session_row_digest(tick, row, 2), 1};
    return psx_netplay_poll_admit();
  };
  // The host offers its cards; the guest says it holds the same.
  EXPECT_EQ(psx_netplay_poll_admit(), 0);
  ASSERT_TRUE(s->probe.active);
  s->probe.replied = s->probe.accepted = s->probe.asked;
  rnet_session_set_sim_tick(s, 40);
  const RnetInputEntry local = entry(40);
  rnet_ring_store(&s->local_ring, &local);
  ASSERT_EQ(admit(40), 1) << rnet_admit_stall_name(s->last_stall);
  np_sync_commit_load();  // a pump while tick 40 runs takes the peers' ready
  psx_netplay_finish_frame();
  EXPECT_EQ(psx_netplay_sim_tick(), 0u) << "the loaded match runs its first tick next";
  for (uint32_t frame = 0; frame <= delay + 2; ++frame) {
    const uint32_t tick = psx_netplay_sim_tick();
    ASSERT_EQ(admit(tick), 1) << "tick " << tick << ": " << rnet_admit_stall_name(s->last_stall);
    psx_netplay_finish_frame();
  }
}

TEST(NetplayBridge, NeutralAnswersOutsideAMatch) {
  uint16_t buttons = 0;
  EXPECT_EQ(psx_netplay_active(), 0);
  EXPECT_EQ(psx_netplay_poll_admit(), 1);
  EXPECT_EQ(psx_netplay_local_slot(), -1);
  EXPECT_EQ(psx_netplay_local_port(), -1);
  EXPECT_EQ(psx_netplay_input_delay(), 2);
  EXPECT_EQ(psx_netplay_catchup_budget(), 0);
  EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u);
  EXPECT_STREQ(psx_netplay_transport_name(), "none");
  EXPECT_EQ(wait_tag(), "inactive");
  char link[320];
  EXPECT_EQ(psx_netplay_link_diag(link, sizeof link), 0);
  EXPECT_STREQ(link, "inactive");
  psx_netplay_stage_local(nullptr);
  EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
  EXPECT_EQ(buttons, 0xFFFF);
}

}  // namespace
