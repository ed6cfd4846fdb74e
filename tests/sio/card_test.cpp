// Memory-card protocol through the port: read, write and get ID against card
// images in a temporary folder.
#include "tests/sio/sio_fixture.h"

#include <cstring>

using namespace siotest;

namespace {
using CardProtocol = SioCardTest;
using Bytes = std::vector<uint8_t>;

Bytes slice(const std::vector<Reply>& r, size_t from, size_t n) {
  Bytes out;
  for (size_t i = from; i < from + n; ++i) out.push_back(r[i].rx);
  return out;
}

void expect_acks_all_but_last(const std::vector<Reply>& r) {
  for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].ack, i + 1 < r.size()) << "byte " << i;
}
}  // namespace

TEST_F(CardProtocol, ReadSectorZeroOfFreshCardAndOutOfRangeSector) {
  auto r = card_read(0, 0);
  ASSERT_EQ(r.size(), 140u);
  EXPECT_EQ(slice(r, 0, 10), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00}));
  Bytes frame0(128, 0x00);
  frame0[0] = 0x4D;
  frame0[1] = 0x43;
  frame0[127] = 0x0E;
  EXPECT_EQ(slice(r, 10, 128), frame0);
  EXPECT_EQ(r[138].rx, 0x00) << "checksum";
  EXPECT_EQ(r[139].rx, 'G');
  expect_acks_all_but_last(r);
  EXPECT_EQ(sio_get_mc_read_done(), 1u);

  r = card_read(0, 0x0400);
  EXPECT_EQ(slice(r, 10, 128), Bytes(128, 0xFF));
  EXPECT_EQ(r[138].rx, 0x04) << "checksum covers the sector bytes";
  EXPECT_EQ(r[139].rx, 0xFF);
}

TEST_F(CardProtocol, WriteRepliesChecksumAndFlag) {
  uint8_t data[128];
  for (int i = 0; i < 128; ++i) data[i] = uint8_t(i * 3 + 1);
  std::string before = slurp(path("card1.mcd"));

  // Bad checksum: 'N', nothing stored, but the FLAG is cleared all the same.
  auto r = card_write(0, 0x0105, data, 1);
  ASSERT_EQ(r.size(), 138u);
  EXPECT_EQ(slice(r, 0, 6), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x01}));
  EXPECT_EQ(r[6].rx, 0x05) << "first data byte answers the sector low byte";
  EXPECT_EQ(slice(r, 134, 4), (Bytes{0x00, 0x5C, 0x5D, 'N'}));
  expect_acks_all_but_last(r);
  EXPECT_EQ(memcard_is_dirty(0), 0);
  memcard_flush_all();
  EXPECT_TRUE(slurp(path("card1.mcd")) == before);
  EXPECT_EQ(card_get_id(0)[1].rx, 0x00);

  // Good write: 'G', the card holds it, the read gives it back.
  r = card_write(0, 0x0105, data, 0);
  EXPECT_EQ(r[137].rx, 'G');
  r = card_read(0, 0x0105);
  EXPECT_EQ(0, std::memcmp(slice(r, 10, 128).data(), data, 128));

  // Sector 1024: end status 0xFF and nothing stored.
  r = card_write(0, 0x0400, data, 0);
  EXPECT_EQ(r[137].rx, 0xFF);
}

TEST_F(CardProtocol, GetIdAbsentCardAndFlagsPerSlot) {
  auto r = card_get_id(1);
  EXPECT_EQ(rx_of(r), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80, 0xFF, 0xFF}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r[i].ack, i < 7) << "byte " << i;

  // A write on slot 0, pad polls in between: each slot keeps its own FLAG.
  sio_connect_pad(0);
  uint8_t data[128] = {};
  card_write(0, 10, data);
  transaction(0, {0x01, 0x42, 0, 0, 0});
  EXPECT_EQ(card_get_id(0)[1].rx, 0x00);
  EXPECT_EQ(card_get_id(1)[1].rx, 0x08);
  // A pad poll after a finished card transaction within the same selection.
  select(0);
  for (uint8_t b : std::vector<uint8_t>{0x81, 'S', 0, 0, 0, 0, 0, 0}) xfer(b);
  Reply pad = xfer(0x01);
  EXPECT_EQ(pad, (Reply{0xFF, true}));
  EXPECT_EQ(xfer(0x42).rx, 0x41);
  deselect();
  EXPECT_EQ(card_get_id(0)[1].rx, 0x00);

  // Slot 1 without a card: the address byte is not acknowledged.
  memcard_rebind_path(1, "");
  r = transaction(1, {0x81, 'R', 0, 0});
  EXPECT_EQ(r[0], (Reply{0xFF, false}));
  EXPECT_EQ(r[1].ack, false);
  EXPECT_EQ(sio_card_protocol_active(), 0);
  // An unknown command ends the transaction.
  r = transaction(0, {0x81, 'X', 0});
  EXPECT_EQ(r[1], (Reply{0xFF, false}));
}

TEST_F(CardProtocol, DeselectAbandonsAndResetCountsAbort) {
  select(0);
  for (uint8_t b : std::vector<uint8_t>{0x81, 'R', 0, 0, 0, 3, 0, 0}) xfer(b);
  EXPECT_EQ(sio_card_protocol_active(), 1);
  deselect();
  EXPECT_EQ(sio_card_protocol_active(), 0);
  auto r = card_read(0, 3);
  EXPECT_EQ(r[139].rx, 'G') << "a new read starts cleanly";

  uint32_t aborts = sio_get_mc_abort_count();
  select(0);
  for (uint8_t b : std::vector<uint8_t>{0x81, 'W', 0, 0, 0, 3, 1, 2}) xfer(b);
  sio_write(SIO_REG_CTRL, 0x0040);
  EXPECT_EQ(sio_get_mc_abort_count(), aborts + 1);
  EXPECT_EQ(sio_card_protocol_active(), 0);
  EXPECT_EQ(memcard_is_dirty(0), 0);
}

// Ends the active device's turn without a deselection, as a state saved by
// an older build can hold it (the section's active-device field is 0).
static void drop_active_device() {
  std::vector<uint8_t> snap(sio_snapshot_bytes());
  sio_snapshot_write(snap.data());
  std::memset(&snap[479], 0, 4);
  ASSERT_EQ(sio_snapshot_read(snap.data(), snap.size()), 1);
}

TEST_F(CardProtocol, TransactionParkedByPadPollContinuesAfterIt) {
  sio_connect_pad(0);
  uint8_t sector[128];
  for (int i = 0; i < 128; ++i) sector[i] = uint8_t(0x40 + i);
  card_write(0, 7, sector);
  select(0);
  for (uint8_t b : std::vector<uint8_t>{0x81, 'R', 0, 0, 0, 7, 0, 0, 0, 0}) xfer(b);
  EXPECT_EQ(xfer(0).rx, 0x40);
  drop_active_device();
  // The pad's address byte parks the read and the pad answers its poll …
  EXPECT_EQ(xfer(0x01), (Reply{0xFF, true}));
  EXPECT_EQ(xfer(0x42).rx, 0x41);
  for (int i = 0; i < 3; ++i) xfer(0);
  EXPECT_EQ(sio_card_protocol_active(), 1);
  // … and a continuation byte on the same slot resumes the read where it was.
  drop_active_device();
  EXPECT_EQ(xfer(0).rx, 0x41);
  EXPECT_EQ(xfer(0).rx, 0x42);
  deselect();
  EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(CardProtocol, PresentationHoldStopsWhenBytesStall) {
  EXPECT_EQ(sio_hold_present_for_card(), 0);
  select(0);
  for (uint8_t b : std::vector<uint8_t>{0x81, 'R', 0, 0}) xfer(b);
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  xfer(0);
  EXPECT_EQ(sio_hold_present_for_card(), 1) << "bytes keep flowing";
  g_cycles += 5644799;
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  g_cycles += 1;
  EXPECT_EQ(sio_hold_present_for_card(), 0) << "stalled for a sixth of a second";
  deselect();
  EXPECT_EQ(sio_hold_present_for_card(), 0);
}
