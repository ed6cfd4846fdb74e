// Pad protocol: polls and configuration commands of the four pad kinds, as
// the game sees them through the port.
#include "tests/sio/sio_fixture.h"

using namespace siotest;

namespace {

class PadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cycles = 0;
    sio_init();
    sio_set_legacy_cfg(0);
    sio_connect_pad(0);
  }
};

using Bytes = std::vector<uint8_t>;

// Replies plus the acknowledge pattern: every byte but the last acknowledges.
void expect_replies(const std::vector<Reply>& got, const Bytes& rx, const char* what) {
  ASSERT_EQ(got.size(), rx.size()) << what;
  for (size_t i = 0; i < rx.size(); ++i) {
    EXPECT_EQ(got[i].rx, rx[i]) << what << ": byte " << i;
    EXPECT_EQ(got[i].ack, i + 1 < rx.size()) << what << ": acknowledge of byte " << i;
  }
}

}  // namespace

TEST_F(PadTest, PollAndCommandRepliesByPadKind) {
  struct Case {
    const char* name;
    int type;         // set through sio_set_pad_type
    int legacy;
    Bytes tx;
    Bytes rx;         // every byte but the last acknowledged
  };
  // Buttons 0xFE7E (Select, Up... bits 0, 7 and 8 held), sticks lx ly rx ry = 11 22 33 44.
  const Case cases[] = {
      {"digital poll", 0, 0, {0x01, 0x42, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0x7E, 0xFE}},
      {"analog poll", 1, 0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x73, 0x5A, 0x7E, 0xFE, 0x33, 0x44, 0x11, 0x22}},
      {"analog 0x43 outside config answers like a poll", 1, 0, {0x01, 0x43, 0, 0, 0, 0, 0, 0, 0},
       {0xFF, 0x73, 0x5A, 0x7E, 0xFE, 0x33, 0x44, 0x11, 0x22}},
      {"Twistar poll", 3, 0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x23, 0x5A, 0x7E, 0xFE, 0x11, 0x05, 0x06, 0x07}},
      {"Twistar refuses other commands", 3, 0, {0x01, 0x43}, {0xFF, 0x23}},
      {"0x45 outside config mode", 1, 0, {0x01, 0x45}, {0xFF, 0xFF}},
      {"0x4D outside config mode", 0, 0, {0x01, 0x4D}, {0xFF, 0xFF}},
      {"legacy 0x45", 1, 1, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}},
      {"legacy 0x46", 0, 1, {0x01, 0x46, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
      {"legacy 0x4C", 0, 1, {0x01, 0x4C, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
      {"legacy unknown command", 0, 1, {0x01, 0x40}, {0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SetUp();
    sio_set_legacy_cfg(c.legacy);
    sio_set_pad_type(0, c.type, 0x11, 0x22, 0x33, 0x44);
    sio_set_pad_twistar(0, 0x05, 0x06, 0x07);
    sio_set_pad_state_slot(0, 0xFE7E);
    expect_replies(transaction(0, c.tx), c.rx, c.name);
  }
}

TEST_F(PadTest, AbsentPadAndPortWithoutConfigCommands) {
  // Port 1 is not connected: the address byte is not acknowledged.
  auto r = transaction(1, {0x01, 0x42});
  EXPECT_EQ(r[0], (Reply{0xFF, false}));
  EXPECT_EQ(r[1], (Reply{0xFF, false}));
  // A digital pad without configuration commands answers 0x43 with its ID and stops.
  sio_set_pad_config_capable(0, 0);
  expect_replies(transaction(0, {0x01, 0x43}), {0xFF, 0x41}, "not config-capable digital");
  sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
  expect_replies(transaction(0, {0x01, 0x43}), {0xFF, 0xFF}, "not config-capable analog");
}

TEST_F(PadTest, ConfigModeEnterSwitchLockAndLeave) {
  sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
  // Enter: 0x43 with data byte 2 = 1. The ID changes from the next transaction.
  auto r = transaction(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
  EXPECT_EQ(r[1].rx, 0x73);
  r = transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(r[1].rx, 0xF3);
  expect_replies(transaction(0, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}), {0xFF, 0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00},
                 "config 0x45 analog");
  // 0x44: digital, locked.
  transaction(0, {0x01, 0x44, 0x00, 0x00, 0x03, 0, 0, 0, 0});
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
  // A host request waits while the pad is in config mode and while it is locked.
  sio_request_pad_type(0, 1);
  transaction(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});  // leave
  r = transaction(0, {0x01, 0x42, 0, 0, 0});
  EXPECT_EQ(r[1].rx, 0x41) << "locked: the host request stays pending";
  EXPECT_EQ(r.size(), 5u);
  // In config mode a digital pad polls with the 8-byte form.
  transaction(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
  r = transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  expect_replies(r, {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80}, "digital in config mode");
  // The game's own 0x44 voids the host request; unlocked, a new one applies at
  // the next poll.
  transaction(0, {0x01, 0x44, 0x00, 0x00, 0x02, 0, 0, 0, 0});
  transaction(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  r = transaction(0, {0x01, 0x42, 0, 0, 0});
  EXPECT_EQ(r[1].rx, 0x41);
  sio_request_pad_type(0, 1);
  r = transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(r[1].rx, 0x73);
  EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
}

TEST_F(PadTest, DialuxSwitchLockAndTwistarRequest) {
  sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);  // analog kind Dialux
  sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
  // sio_set_pad_analog(…, 0) kept the kind; the game's 0x44 makes it a Dialux pad.
  transaction(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
  transaction(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
  transaction(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(sio_get_pad_analog(0), 2);
  EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
  auto r = transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(r[1].rx, 0xE3);
  sio_request_pad_type(0, 0);
  transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(sio_get_pad_analog(0), 2) << "locked: a digital request stays pending";
  sio_request_pad_type(0, 3);
  transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(sio_get_pad_analog(0), 3) << "a Twistar request passes the lock";
  EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
}

TEST_F(PadTest, DialuxConfigRepliesAndSteering) {
  sio_set_pad_type(0, 2, 0x90, 0x80, 0x80, 0x80);
  auto r = transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(r), (Bytes{0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0x10, 0x00, 0x01, 0x00}));
  sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80);
  r = transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(r), (Bytes{0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0xF0, 0xFF, 0x02, 0x00}));

  transaction(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
  struct Case {
    Bytes tx, rx;
  };
  const Case cases[] = {
      {{0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00}},
      {{0x01, 0x46, 0, 0x00, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
      {{0x01, 0x46, 0, 0x01, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
      {{0x01, 0x47, 0, 0x00, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
      {{0x01, 0x47, 0, 0x01, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {{0x01, 0x4C, 0, 0x00, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
      {{0x01, 0x4C, 0, 0x01, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}},
      {{0x01, 0x4F, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
      {{0x01, 0x40}, {0xFF, 0xFF}},
  };
  for (const Case& c : cases) expect_replies(transaction(0, c.tx), c.rx, "Dialux config");
}

TEST_F(PadTest, RumbleMappingDrivesMotors) {
  sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
  transaction(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
  transaction(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  auto r = transaction(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(rx_of(r), (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF})) << "0x4D answers the mapping";
  transaction(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  transaction(0, {0x01, 0x42, 0x00, 0xFF, 0x80, 0, 0, 0, 0});
  uint8_t small = 0, large = 0;
  EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x80);
  EXPECT_EQ(small, 0xFF);
  // A disconnected port reports no rumble, and disconnecting stops the motors.
  sio_set_pad_connected(0, 0);
  EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
  EXPECT_EQ(small, 0);

  // Dialux: the first mapped byte is the motor command and strength.
  sio_connect_pad(0);
  sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
  transaction(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
  transaction(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  transaction(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  transaction(0, {0x01, 0x42, 0x00, 0x3A, 0x55, 0, 0, 0, 0});
  uint8_t cmd = 0, strength = 0;
  EXPECT_EQ(sio_get_pad_dialux_motor(0, &cmd, &strength), 10);
  EXPECT_EQ(cmd, 3);
  EXPECT_EQ(sio_get_pad_rumble(0, nullptr, nullptr), 0x55);
  // The next poll reports the motor command in r[6].
  r = transaction(0, {0x01, 0x42, 0, 0x3A, 0, 0, 0, 0, 0});
  EXPECT_EQ(r[7].rx, 0x30);
}

TEST_F(PadTest, SettersGettersAndSessionCanonicalState) {
  sio_request_pad_type(0, 1);
  sio_request_pad_type(0, 0);  // back to the current type: cancels
  transaction(0, {0x01, 0x42, 0, 0, 0});
  EXPECT_EQ(sio_get_pad_analog(0), 0);

  PsxNetPad tw{0xFFF7, 0x20, 0x30, 0x40, 0x50, 3, 1};
  sio_apply_net_pad(0, tw);
  auto r = transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(rx_of(r), (Bytes{0xFF, 0x23, 0x5A, 0xF7, 0xFF, 0x20, 0x40, 0x50, 0x30}));

  // Bad ports give the neutral values.
  uint8_t sticks[4] = {1, 2, 3, 4}, tws[3] = {9, 9, 9};
  sio_get_pad_sticks(7, sticks);
  sio_get_pad_twistar(-1, tws);
  EXPECT_EQ(sio_get_pad_buttons_slot(4), -1);
  EXPECT_EQ(sticks[0], 0x80);
  EXPECT_EQ(tws[0], 0);
  EXPECT_EQ(sio_get_pad_connected(4), 0);

  struct Case {
    int players;
    int connected_mask;
  };
  for (Case c : {Case{1, 0x3}, Case{3, 0x7}, Case{9, 0xF}}) {
    sio_init();
    sio_set_pad_type(2, 1, 0, 0, 0, 0);
    sio_netplay_canonicalize_session_pads(c.players);
    int mask = 0;
    for (int p = 0; p < 4; ++p) {
      mask |= sio_get_pad_connected(p) << p;
      EXPECT_EQ(sio_get_pad_analog(p), 0);
      EXPECT_EQ(sio_get_pad_buttons_slot(p), 0xFFFF);
    }
    EXPECT_EQ(mask, c.connected_mask) << c.players << " players";
  }
}
