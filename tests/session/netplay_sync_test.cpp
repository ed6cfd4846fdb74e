// The collective barriers' pure parts and the refusals of a request: card
// blobs are taken only at their exact sizes, the seat that lends its card
// is the one driving port 2, and a request outside a running match (or
// with save states blocked) answers 0 and starts nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net/session/netplay_sync.h"
#include "state/savestate.h"

namespace {

TEST(NetplaySync, CardBlobsAreTakenAtTheirExactSizesOnly) {
  struct Case {
    const char* what;
    uint32_t size;
    uint8_t b0, b1, b2;
    int cards, which;
  } cases[] = {
      {"both cards", NP_CARD_BLOB_SIZE, 1, 1, 0, 2, 3},
      {"card 2 only", NP_CARD_BLOB_SIZE, 0, 1, 0, 1, 2},
      {"no card", NP_CARD_BLOB_SIZE, 0, 0, 0, 0, 0},
      {"one byte short", NP_CARD_BLOB_SIZE - 1, 1, 1, 0, -1, 0},
      {"one byte long", NP_CARD_BLOB_SIZE + 1, 1, 1, 0, -1, 0},
      {"a guest upload's size", NP_GUEST_CARD_SIZE, 1, 0, 0, -1, 0},
      {"reserved byte set", NP_CARD_BLOB_SIZE, 1, 1, 7, -1, 0},
      {"presence byte not 0 or 1", NP_CARD_BLOB_SIZE, 2, 0, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> blob(c.size + 1, 0);
    blob[0] = c.b0;
    blob[1] = c.b1;
    blob[2] = c.b2;
    int which = -7;
    EXPECT_EQ(np_card_blob_parse(blob.data(), c.size, &which), c.cards);
    EXPECT_EQ(which, c.which);
  }
  EXPECT_EQ(np_card_blob_parse(nullptr, NP_CARD_BLOB_SIZE, nullptr), -1);
}

TEST(NetplaySync, AGuestUploadHoldsACardOrSaysItHasNone) {
  std::vector<uint8_t> blob(NP_CARD_BLOB_SIZE, 0);
  blob[0] = 1;
  EXPECT_EQ(np_guest_card_parse(blob.data(), NP_GUEST_CARD_SIZE), 1);  // 131,076 bytes, byte 0 set
  EXPECT_EQ(np_guest_card_parse(blob.data(), 4), 0);                   // the no-card word
  EXPECT_EQ(np_guest_card_parse(blob.data(), NP_CARD_BLOB_SIZE), -1);  // a whole card blob
  EXPECT_EQ(np_guest_card_parse(blob.data(), NP_GUEST_CARD_SIZE - 1), -1);
  EXPECT_EQ(np_guest_card_parse(blob.data(), 0), -1);
  blob[0] = 0;
  EXPECT_EQ(np_guest_card_parse(blob.data(), NP_GUEST_CARD_SIZE), 0);  // the image without its flag
}

TEST(NetplaySync, TheSeatDrivingPortTwoLendsItsCard) {
  const int32_t host_on_port2[5] = {1, 0, -1, -1, -1};
  const int32_t seat3_on_port2[5] = {0, 2, 3, 1, -1};
  const int32_t nobody_on_port2[5] = {0, 2, 3, -1, -1};
  EXPECT_EQ(np_sync_designated_seat(host_on_port2, 1, 0), 0);
  EXPECT_EQ(np_sync_designated_seat(seat3_on_port2, 1, 0), 3);
  EXPECT_EQ(np_sync_designated_seat(nobody_on_port2, 1, 1), 1);
  EXPECT_EQ(np_sync_designated_seat(seat3_on_port2, 0, 1), 2);  // no map: the host spectates
  EXPECT_EQ(np_sync_designated_seat(nullptr, 0, 0), 1);
}

TEST(NetplaySync, RequestsOutsideARunningMatchStartNothing) {
  for (int slot : {-3, 0, 15}) {
    EXPECT_EQ(psx_netplay_request_save(slot), 0);
    EXPECT_EQ(psx_netplay_request_load(slot), 0);
  }
  savestate_set_title_blocked(1);
  EXPECT_EQ(psx_netplay_request_save(1), 0);
  savestate_set_title_blocked(0);
  EXPECT_EQ(psx_netplay_in_load_barrier(), 0);
  EXPECT_EQ(psx_netplay_consume_load_apply_failed(), 0);
  EXPECT_EQ(np_sync_state(), NP_SYNC_IDLE);
  EXPECT_EQ(np_sync_cards_settled(), 1);
}

}  // namespace
