// The host's side of a match in the test process: the launcher's agreed
// launch record laid over the request, and the timing report's figures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_netplay.h"
#include "launcher/api/vantro_c_api.h"
#include "net/session/netplay_config.h"

namespace {

// Returns a filled request by value, so each test starts from its own copy and can change it
// without touching another test's.
PsxNetplayConfig defaults() {
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  return c;
}

TEST(HostNetplayLaunch, AnAgreedRecordOverwritesTheFieldsItCarries) {
  VantroCNetplayLaunch l{};
  l.enabled = 1;
  l.local_slot = 2;
  l.input_player = -1;
  std::snprintf(l.bind, sizeof l.bind, "0.0.0.0:7001");
  std::snprintf(l.peer, sizeof l.peer, "192.0.2.1:7000");
  l.session_id = 77;
  l.input_delay = 3;
  l.input_prediction = 6;
  l.players = 3;
  l.slot_count = 3;
  // Bits 0 and 2 are set, so slots 0 and 2 are occupied and slot 1 is empty; the local slot 2 is
  // one of the occupied ones.
  l.slot_mask = 0b101;
  l.force_turn = 1;
  l.rollback = 1;
  l.guest_memcard = 1;
  l.host_relay = 1;
  l.slot_map_valid = 1;
  // Seats run backwards, 2, 1, 0, then -1 for slots 3 to 8. A map that was ignored and left as
  // slot i to port i would fail the checks on slots 0 and 2.
  for (int i = 0; i < 9; ++i) l.slot_seat[i] = i < 3 ? 2 - i : -1;

  PsxNetplayConfig c = defaults();
  // Zero padded to 64 digits, this gives a text of known length, so the strlen check further down
  // notices if applying the record clears or shortens it.
  std::snprintf(c.options_identity, sizeof c.options_identity, "%064d", 0);
  c.transport = PSX_NET_TRANSPORT_LAN;
  // Set beforehand so that the 0 expected after the call can only come from the call itself.
  c.relay_via_ice = 1;
  host_netplay_apply_launch(l, &c);
  EXPECT_EQ(c.enabled, 1);
  EXPECT_EQ(c.local_slot, 2);
  EXPECT_EQ(c.input_player, -1);
  EXPECT_STREQ(c.bind, "0.0.0.0:7001");
  EXPECT_STREQ(c.peer, "192.0.2.1:7000");
  EXPECT_EQ(c.session_id, 77u);
  EXPECT_EQ(c.input_delay, 3);
  EXPECT_EQ(c.prediction, 6);
  EXPECT_EQ(c.player_count, 3);
  EXPECT_EQ(c.slot_count, 3);
  EXPECT_EQ(c.occupied_mask, 0b101u);
  EXPECT_EQ(c.force_turn, 1);
  EXPECT_EQ(c.rollback, 1);
  EXPECT_EQ(c.guest_memcard, 1);
  EXPECT_EQ(c.host_relay, 1);
  EXPECT_EQ(c.relay_via_ice, 0);
  EXPECT_EQ(c.port_map_valid, 1);
  EXPECT_EQ(c.port_of_slot[0], 2);
  EXPECT_EQ(c.port_of_slot[2], 0);
  EXPECT_EQ(c.port_of_slot[8], -1);
  // What the record does not carry stays as the layers below left it.
  EXPECT_EQ(c.transport, PSX_NET_TRANSPORT_LAN);
  EXPECT_EQ(std::strlen(c.options_identity), 64u);

  // Without a map every port reads -1, whatever the record's array holds.
  l.slot_map_valid = 0;
  // The same request is used again and still holds ports 2, 1, 0 from the first call, so the -1
  // values show that an old map is wiped and not merely flagged invalid.
  host_netplay_apply_launch(l, &c);
  EXPECT_EQ(c.port_map_valid, 0);
  for (int p : c.port_of_slot) EXPECT_EQ(p, -1);
}

TEST(HostNetplayLaunch, ARecordWithoutAStartOrWithFullTextsIsSafe) {
  PsxNetplayConfig c = defaults(), before = defaults();
  VantroCNetplayLaunch none{};
  // A nonzero slot with enabled left at 0: if any field were copied before that check, the byte
  // comparison with the untouched defaults would differ.
  none.local_slot = 3;
  host_netplay_apply_launch(none, &c);
  EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0) << "a record left unfilled starts nothing and changes nothing";

  // Texts that fill their fields to the last byte are cut, never read past.
  VantroCNetplayLaunch full{};
  full.enabled = 1;
  std::memset(full.bind, '7', sizeof full.bind);
  std::memset(full.peer, '8', sizeof full.peer);
  host_netplay_apply_launch(full, &c);
  EXPECT_EQ(std::strlen(c.bind), sizeof c.bind - 1);
  EXPECT_EQ(std::strlen(c.peer), sizeof c.peer - 1);
  // A null request has to be tolerated; there is no result to compare, the call only has to
  // return.
  host_netplay_apply_launch(full, nullptr);
}

// What no session could start from is refused with its reason before any
// field reaches the request; a sound record passes.
TEST(HostNetplayLaunch, ARecordNoSessionCouldStartFromIsRefused) {
  // Builds a new valid record on each call, so every case below spoils one thing only. With two
  // slots, mask 3 is bits 0 and 1, and local slot 1 is the highest allowed.
  auto sound = [] {
    VantroCNetplayLaunch l{};
    l.enabled = 1;
    l.local_slot = 1;
    l.players = 2;
    l.slot_count = 2;
    l.slot_mask = 3;
    std::snprintf(l.bind, sizeof l.bind, "0.0.0.0:0");
    std::snprintf(l.peer, sizeof l.peer, "127.0.0.1:7777");
    return l;
  };
  EXPECT_EQ(host_netplay_launch_problem(sound()), nullptr);
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*spoil)(VantroCNetplayLaunch&);
    const char* says;
  } cases[] = {
      {"no start", [](VantroCNetplayLaunch& l) { l.enabled = 0; }, "it holds no start"},
      {"slot count 0", [](VantroCNetplayLaunch& l) { l.slot_count = 0; }, "slot count"},
      {"slot count 10", [](VantroCNetplayLaunch& l) { l.slot_count = 10; }, "slot count"},
      {"players 9", [](VantroCNetplayLaunch& l) { l.players = 9; }, "player count"},
      {"players 0", [](VantroCNetplayLaunch& l) { l.players = 0; }, "player count"},
      {"an empty mask", [](VantroCNetplayLaunch& l) { l.slot_mask = 0; }, "slot mask"},
      {"a mask past the slots", [](VantroCNetplayLaunch& l) { l.slot_mask = 7; }, "slot mask"},
      {"a local slot past the slots", [](VantroCNetplayLaunch& l) { l.local_slot = 2; }, "local slot"},
      {"a 200-byte bind text", [](VantroCNetplayLaunch& l) { std::memset(l.bind, '9', sizeof l.bind); }, "address"},
      {"an unterminated peer", [](VantroCNetplayLaunch& l) { std::memset(l.peer, '1', sizeof l.peer); }, "address"},
  };
  for (const Case& c : cases) {
    VantroCNetplayLaunch l = sound();
    c.spoil(l);
    const char* why = host_netplay_launch_problem(l);
    ASSERT_NE(why, nullptr) << c.what;
    // Only a fragment of the reason is matched, enough to tell which check refused the record.
    EXPECT_NE(std::string(why).find(c.says), std::string::npos) << c.what << ": " << why;
  }
  // A watcher has no slot of its own to check.
  VantroCNetplayLaunch watcher = sound();
  watcher.spectator = 1;
  // Slot 64 is far outside the two slots and would be refused for a player, so passing depends on
  // the spectator flag.
  watcher.local_slot = 64;
  EXPECT_EQ(host_netplay_launch_problem(watcher), nullptr);
}

TEST(HostNetplayTiming, GapsGiveTheirPercentileAndLargestThenStartAgain) {
  HostNetplayTiming t;
  host_netplay_timing_take(&t);
  EXPECT_EQ(t.gaps, 0u);
  EXPECT_EQ(t.gap_p95_ms, 0u);

  struct Case {
    std::vector<uint32_t> gaps;
    uint32_t p95, max, kept;
  };
  std::vector<uint32_t> twenty, many;
  // Descending input means the percentile is right only if the samples are put in order first.
  for (uint32_t i = 20; i >= 1; --i) twenty.push_back(i);  // out of order
  // The first 128 gaps are 16 and the last 72 are 500; keeping any late one, or overwriting early
  // ones, would raise the maximum to 500.
  for (uint32_t i = 0; i < 200; ++i) many.push_back(i < 128 ? 16 : 500);
  const Case cases[] = {
      {{17}, 17, 17, 1},
      {twenty, 19, 20, 20},  // index (20*95-95)/100 = 18 of 1..20
      {many, 16, 16, 128},   // samples past 128 are not kept
  };
  for (const Case& c : cases) {
    for (uint32_t g : c.gaps) host_netplay_timing_note_gap(g);
    // Taking the report also empties the samples, which the next case relies on: the second
    // expects 20 gaps, not 21.
    host_netplay_timing_take(&t);
    EXPECT_EQ(t.gaps, c.kept);
    EXPECT_EQ(t.gap_p95_ms, c.p95);
    EXPECT_EQ(t.gap_max_ms, c.max);
  }
  EXPECT_EQ(t.frames, 0u) << "no barrier ran: no per-frame figures";
  EXPECT_EQ(t.guest_ms, 0.0);
}

}  // namespace
