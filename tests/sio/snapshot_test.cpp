// The port's save-state section: round trips, older lengths, refusals.
#include "tests/sio/sio_fixture.h"
#include "tests/snapshot_damage.h"

#include <cstring>

using namespace siotest;

namespace {
using SioSnapshot = SioCardTest;
using Bytes = std::vector<uint8_t>;

Bytes snapshot() {
  Bytes b(sio_snapshot_bytes());
  sio_snapshot_write(b.data());
  return b;
}

void put32(Bytes& b, size_t off, uint32_t v) {
  ASSERT_LE(off + 4, b.size());
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
}  // namespace

TEST_F(SioSnapshot, RoundTripMidTransactionContinuesIdentically) {
  EXPECT_EQ(sio_snapshot_bytes(), 605u);
  Bytes fresh = snapshot();
  ASSERT_EQ(sio_snapshot_read(fresh.data(), fresh.size()), 1);
  EXPECT_EQ(snapshot(), fresh);

  // Halfway through a card read, with a byte in flight and a pad configured.
  sio_connect_pad(0);
  sio_set_pad_type(0, 2, 0x90, 0x80, 0x80, 0x80);
  transaction(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
  transaction(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  transaction(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
  select(0);
  for (uint8_t b : std::vector<uint8_t>{0x81, 'R', 0, 0, 0, 0, 0, 0, 0, 0, 0}) xfer(b);
  // One data byte answered with its acknowledge 120 cycles away, the next one
  // shifting.
  sio_write(SIO_REG_DATA, 0);
  advance(SIO_BYTE_CYCLES + 50);
  sio_write(SIO_REG_DATA, 0);
  Bytes mid = snapshot();

  auto finish = [] {
    std::vector<Reply> out;
    int irq0 = g_irq7_count;
    advance(SIO_ACK_DELAY - 51);
    out.push_back({uint8_t(g_irq7_count - irq0), false});
    advance(1);
    out.push_back({uint8_t(g_irq7_count - irq0), false});
    advance(SIO_BYTE_CYCLES - SIO_ACK_DELAY + 50);
    out.push_back({uint8_t(sio_read(SIO_REG_DATA)), (sio_peek_stat() & 0x7) == 0x7});
    advance(SIO_ACK_DELAY);
    sio_write(SIO_REG_CTRL, uint16_t(ctrl_for(0) | 0x10));
    for (int i = 0; i < 130; ++i) out.push_back(xfer(0));
    deselect();
    out.push_back({uint8_t(sio_get_pad_mode_locked(0)), sio_get_pad_analog(0) == 2});
    return out;
  };
  auto straight = finish();
  sio_init();
  ASSERT_EQ(sio_snapshot_read(mid.data(), mid.size()), 1);
  EXPECT_EQ(snapshot(), mid);
  EXPECT_EQ(sio_get_seq(), uint32_t(mid[545] | mid[546] << 8 | mid[547] << 16 | uint32_t(mid[548]) << 24));
  auto restored = finish();
  EXPECT_EQ(restored, straight);
  EXPECT_EQ(straight.back().rx, 1);
  EXPECT_EQ(straight[0].rx, 0) << "acknowledge not yet due";
  EXPECT_EQ(straight[1].rx, 1) << "acknowledge interrupt on time";
  EXPECT_EQ(straight[129].rx, 'G') << "end byte of the read";
}

TEST_F(SioSnapshot, OlderLengthsFillTheTail) {
  sio_connect_pad(0);
  sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
  Bytes cur = snapshot();
  // Give the stored tail recognisable values.
  for (int p = 0; p < 4; ++p) {
    for (int i = 0; i < 6; ++i) cur[549 + p * 6 + i] = 0x22;
    cur[573 + p] = 0x33;  // small motor
    cur[581 + p] = 0x05;  // previous steering
    cur[585 + p] = 0x06;  // motor command
    cur[589 + p] = 0x07;  // lock, normalised to 1
    cur[593 + p] = 0x07;  // analog kind, not Dialux: analog
  }
  cur[597] = 0x4E;  // the second serial port's mode
  struct Case {
    size_t len;
    uint8_t map0, small;
    int locked;
    int kind_port0;  // from the type (Dialux) for shorter sections
  };
  for (Case c : {Case{549, 0x00, 0, 0, 2}, Case{581, 0x22, 0x33, 0, 2}, Case{589, 0x22, 0x33, 0, 2},
                 Case{597, 0x22, 0x33, 1, 1}, Case{605, 0x22, 0x33, 1, 1}}) {
    sio_init();
    ASSERT_EQ(sio_snapshot_validate(cur.data(), c.len), 1) << c.len;
    ASSERT_EQ(sio_snapshot_read(cur.data(), c.len), 1) << c.len;
    Bytes after = snapshot();
    EXPECT_EQ(after[549], c.map0) << c.len;
    if (c.len == 549) {
      EXPECT_EQ(Bytes(after.begin() + 549, after.begin() + 555), (Bytes{0, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
    }
    EXPECT_EQ(after[573], c.small) << c.len;
    EXPECT_EQ(after[581], c.len >= 589 ? 0x05 : 0x00) << c.len;
    EXPECT_EQ(after[589], c.locked) << c.len;
    EXPECT_EQ(after[593], c.kind_port0) << c.len;
    EXPECT_EQ(after[594], 1) << c.len;
    EXPECT_EQ(after[597], c.len == 605 ? 0x4E : 0x00) << c.len;
  }
}

// Seeded damage on a section taken mid-transaction: refused without a
// change, or a state the port runs from and saves again.
TEST_F(SioSnapshot, DamagedSectionsAreRefusedOrRunnable) {
  sio_connect_pad(0);
  Bytes live = snapshot();
  snapshot_damage::Reader r{[] { return snapshot(); },
                            [](const uint8_t* d, size_t n) { return sio_snapshot_read(d, n); },
                            [] { sio_advance(20000); }};
  snapshot_damage::Outcome o = snapshot_damage::run(r, live, 53, 300);
  EXPECT_GT(o.refused, 0);
  EXPECT_GT(o.accepted, 0);
}

TEST_F(SioSnapshot, RefusedSectionsChangeNothing) {
  sio_connect_pad(0);
  Bytes good = snapshot();
  sio_connect_pad(1);
  Bytes before = snapshot();

  Bytes bad_live = good, bad_saved = good, bad_neg = good;
  put32(bad_live, 187, 129);          // live card buffer index
  put32(bad_saved, 193 + 137, 200);   // slot 0 record's index
  put32(bad_neg, 336 + 137, uint32_t(-1));
  struct Case {
    const char* what;
    const uint8_t* data;
    size_t len;
  };
  Bytes long_one = good;
  long_one.push_back(0);
  const Case cases[] = {
      {"null", nullptr, 597},       {"596 bytes", good.data(), 596},  {"598 bytes", long_one.data(), 598},
      {"550 bytes", good.data(), 550}, {"live index 129", bad_live.data(), 597},
      {"saved index 200", bad_saved.data(), 597}, {"saved index -1", bad_neg.data(), 597},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sio_snapshot_validate(c.data, c.len), 0) << c.what;
    EXPECT_EQ(sio_snapshot_read(c.data, c.len), 0) << c.what;
    EXPECT_EQ(snapshot(), before) << c.what;
  }
  // Index 128 (a buffer just filled) is a legal position.
  put32(bad_live, 187, 128);
  EXPECT_EQ(sio_snapshot_validate(bad_live.data(), 597), 1);
}

TEST_F(SioSnapshot, OutOfRangeFieldsAreMadeSafe) {
  sio_connect_pad(0);
  Bytes s = snapshot();
  s[31] = 9;                 // pad response length
  s[15] = 2;                 // pad answering
  s[593] = 7;                // analog kind
  s[11] = 9;                 // port 1 type
  put32(s, 19, 5);           // selected slot
  ASSERT_EQ(sio_snapshot_read(s.data(), s.size()), 1);
  Bytes after = snapshot();
  EXPECT_EQ(after[31], 0);
  EXPECT_EQ(after[15], 0) << "pad protocol back to idle";
  EXPECT_EQ(after[593], 1);
  EXPECT_EQ(sio_get_pad_analog(1), 0) << "unknown type restores as digital";
  // A card protocol left at a data state with its index at the end answers
  // 0xFF instead of reading past the buffer.
  Bytes c = snapshot();
  put32(c, 46, 10);
  put32(c, 187, 128);
  put32(c, 479, 2);
  put32(c, 19, 0);
  ASSERT_EQ(sio_snapshot_read(c.data(), c.size()), 1);
  select(0);
  sio_write(SIO_REG_CTRL, ctrl_for(0));
  EXPECT_EQ(xfer(0), (Reply{0xFF, false}));
  uint32_t ends[5];
  sio_snapshot_section_ends(ends);
  EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{10, 46, 483, 541, 605}));
}
