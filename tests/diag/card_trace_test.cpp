// The memory-card read summary and the data-write watch on their own (the
// demo's card read through the real serial port and memory map is checked
// in tests/host).
#include <gtest/gtest.h>

#include <cstring>

#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"
#include "diag/psx_diag.h"
#include "tests/diag/fake_core.h"

namespace {

// Both recorders keep global state, so they are emptied before and after each test; an armed watch
// or a held entry would otherwise reach the next one.
struct CardTraces : ::testing::Test {
  void SetUp() override {
    fake_core_reset();
    card_read_summary_reset();
    card_data_writes_reset();
  }
  void TearDown() override {
    card_read_summary_reset();
    card_data_writes_reset();
    // The tests set these two globals by hand to stand for the running guest code, so they are
    // cleared by hand as well.
    g_debug_last_store_pc = g_debug_current_func_addr = 0;
  }
};

TEST_F(CardTraces, TheSummaryKeepsTheFirst32ReadsUntilAReset) {
  uint8_t sector[128];
  // Values start at 1 so that none of the 16 bytes compared below is zero and a peek that was
  // never filled cannot pass.
  for (int i = 0; i < 128; ++i) sector[i] = uint8_t(i + 1);
  g_fake.cycles = 5000;
  g_debug_current_func_addr = 0x80012000;
  g_debug_last_store_pc = 0x80012344;
  // Sectors 0 to 32 make 33 calls. The last is dropped, so entry 31 still holds sector 31. The
  // checksum differs per sector: entry 5 carries 5 ^ 0x5A = 0x5F.
  for (uint16_t s = 0; s < 33; ++s) card_read_summary_record(1, 'R', s, uint8_t(s ^ 0x5A), 128, sector);
  const CardReadSummaryEntry* e = nullptr;
  ASSERT_EQ(card_read_summary_get(&e), 32u) << "the 33rd read changes nothing";
  EXPECT_EQ(e[0].seq, 0u);
  EXPECT_EQ(e[31].seq, 31u);
  EXPECT_EQ(e[31].sector, 31u);
  EXPECT_EQ(e[5].checksum, uint8_t(5 ^ 0x5A));
  EXPECT_EQ(e[0].cyc, 5000u);
  EXPECT_EQ(e[0].current_func, 0x80012000u);
  EXPECT_EQ(e[0].last_store_pc, 0x80012344u);
  EXPECT_EQ(e[0].slot, 1u);
  EXPECT_EQ(e[0].cmd, 'R');
  EXPECT_EQ(e[0].data_idx, 128u);
  EXPECT_EQ(e[0].dest_ram, 0u);
  EXPECT_EQ(std::memcmp(e[0].data_peek, sector, 16), 0);
  EXPECT_EQ(card_read_summary_get(nullptr), 32u);

  card_read_summary_set_dest(0x800F0000);
  // The pointer from the earlier get is read again without a new call, so it must show the
  // recorder's live entries and not a copy.
  EXPECT_EQ(e[31].dest_ram, 0x800F0000u) << "the newest entry only";
  EXPECT_EQ(e[30].dest_ram, 0u);

  card_read_summary_reset();
  EXPECT_EQ(card_read_summary_get(nullptr), 0u);
  card_read_summary_set_dest(0x1234);  // nothing held: nothing changes
  card_read_summary_record(0, 'R', 700, 1, 64, nullptr);
  ASSERT_EQ(card_read_summary_get(&e), 1u);
  // Numbering starts again at 0 after a reset, and the destination given while nothing was held
  // must not turn up in this new entry.
  EXPECT_EQ(e[0].seq, 0u);
  EXPECT_EQ(e[0].dest_ram, 0u);
  const uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(e[0].data_peek, zero, 16), 0) << "no data given";
}

TEST_F(CardTraces, TheFirstStoreOfTheArmedByteIsRecordedOnce) {
  EXPECT_EQ(g_diag_store_watch & DIAG_STORE_WATCH_CARD, 0) << "disarmed: stores are not even checked";
  // Only the first argument is compared with stores. The 10, 7 and 1 are carried along and come
  // back as mc_state, mc_idx and slot in the recorded entry.
  card_data_writes_arm(0x41, 10, 7, 1);
  EXPECT_EQ(card_data_writes_armed(), 1);
  EXPECT_NE(g_diag_store_watch & DIAG_STORE_WATCH_CARD, 0);
  g_fake.cycles = 777;
  g_debug_last_store_pc = 0x80020010;
  g_debug_current_func_addr = 0x80020000;
  EXPECT_EQ(card_data_writes_check(0x100, 0x42, 1), 0) << "another value";
  // 0x4100 has 0x41 in its second byte, but its low byte is 0, so it does not match.
  EXPECT_EQ(card_data_writes_check(0x104, 0x4100, 2), 0) << "only the low byte counts";
  EXPECT_EQ(card_data_writes_armed(), 1) << "non-matching stores leave it armed";
  // The low byte of 0xDEADBE41 matches. The entry keeps the full value and width, not just that
  // byte.
  EXPECT_EQ(card_data_writes_check(0x1F000, 0xDEADBE41u, 4), 1);
  EXPECT_EQ(card_data_writes_check(0x1F004, 0x41, 1), 0) << "one arming records one store";
  EXPECT_EQ(g_diag_store_watch & DIAG_STORE_WATCH_CARD, 0);

  const CardDataWriteEntry* ring = nullptr;
  uint64_t total = 0;
  // A start value other than the expected 1 shows that the call really writes the head.
  uint32_t head = 9;
  ASSERT_EQ(card_data_writes_get(&ring, &total, &head), 1u);
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(head, 1u);
  const CardDataWriteEntry& e = ring[0];
  EXPECT_EQ(e.seq, 0u);
  EXPECT_EQ(e.cyc, 777u);
  EXPECT_EQ(e.addr, 0x1F000u);
  EXPECT_EQ(e.value, 0xDEADBE41u);
  EXPECT_EQ(e.width, 4u);
  EXPECT_EQ(e.store_pc, 0x80020010u);
  EXPECT_EQ(e.func, 0x80020000u);
  EXPECT_EQ(e.mc_state, 10u);
  EXPECT_EQ(e.mc_idx, 7u);
  EXPECT_EQ(e.slot, 1u);
  EXPECT_EQ(card_data_writes_get(nullptr, nullptr, nullptr), 1u);
}

TEST_F(CardTraces, TheRingKeepsTheNewest4096) {
  // A match disarms the watch, so each round has to arm it again. Both sides reduce to the low
  // byte: round 300 arms 0x2C and stores 0x12C.
  for (int i = 0; i < 4097; ++i) {
    card_data_writes_arm(uint8_t(i), 10, 0, 0);
    ASSERT_EQ(card_data_writes_check(uint32_t(i), uint32_t(i), 1), 1);
  }
  const CardDataWriteEntry* ring = nullptr;
  uint64_t total = 0;
  uint32_t head = 0;
  ASSERT_EQ(card_data_writes_get(&ring, &total, &head), 4096u);
  EXPECT_EQ(total, 4097u);
  // The head is the slot the next entry will take: 4097 mod 4096 = 1.
  EXPECT_EQ(head, 1u);
  // The newest 4,096 oldest first start at (head - n) mod 4,096.
  EXPECT_EQ(ring[(head - 4096 + 4096) % 4096].seq, 1u);
  // The 4097th entry wrapped round into slot 0 and replaced entry 0, so the oldest one left is
  // number 1.
  EXPECT_EQ(ring[0].seq, 4096u);
}

TEST_F(CardTraces, ResetAlsoDisarms) {
  card_data_writes_arm(0x99, 11, 128, 0);
  card_data_writes_reset();
  EXPECT_EQ(card_data_writes_armed(), 0);
  EXPECT_EQ(g_diag_store_watch & DIAG_STORE_WATCH_CARD, 0);
  // This store would have matched before the reset; it must neither count as a hit nor leave an
  // entry.
  EXPECT_EQ(card_data_writes_check(0x10, 0x99, 1), 0);
  EXPECT_EQ(card_data_writes_get(nullptr, nullptr, nullptr), 0u);
}

}  // namespace
