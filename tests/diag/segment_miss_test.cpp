// Segment misses, the unknown-dispatch ring and counts, the BIOS-call ring.
#include <gtest/gtest.h>

#include "diag/psx_segment_miss.h"
#include "tests/diag/fake_core.h"

namespace {

// Drives the miss ring, the unknown-dispatch ring and the BIOS-call ring through their record
// functions, then reads the results back through the totals, single entries and ranked summaries.
// The segment tests start from a reset made by the fixture, so they compare absolute totals. The
// other two suites make no reset: they read the sequence and unique counts first and check how far
// their own records move them. The lookup tests steer is_entry through g_entry.
uint32_t g_entry = 0;  // the one address the entry test accepts
int is_entry(uint32_t addr) { return addr == g_entry; }

struct SegmentMiss : ::testing::Test {
  void SetUp() override { psx_segment_miss_reset(); }
};

// Each case makes one address a valid entry, so the result shows which segment form of pc was
// found. The total must rise only for a non-zero home, which is why expect_total - 1 is the index
// of the newest entry.
TEST_F(SegmentMiss, NoteFindsTheHomeSegment) {
  struct Case {
    uint32_t pc, entry, home;
  } cases[] = {
      {0x00012340, 0x80012340, 0x80012340},  // KUSEG use of a KSEG0 function
      {0xA0012340, 0x80012340, 0x80012340},
      {0x80012340, 0x00012340, 0x00012340},
      {0x80012340, 0x80012340, 0},           // itself an entry: no miss
      {0x80012340, 0x80055550, 0},           // no segment form is an entry
      {0x80000000, 0x00000000, 0},           // home 0 is never reported
  };
  uint64_t expect_total = 0;
  for (const Case& c : cases) {
    // Set before the call, since is_entry compares against this value while the note runs.
    g_entry = c.entry;
    EXPECT_EQ(psx_segment_miss_note(c.pc, is_entry, 0x80011110, 0x801FFF00, 7), c.home) << std::hex << c.pc;
    if (c.home) ++expect_total;
    ASSERT_EQ(psx_segment_miss_total(), expect_total) << std::hex << c.pc;
    if (c.home) {
      SegmentMissEntry e;
      psx_segment_miss_get(&e, uint32_t(expect_total - 1));
      EXPECT_EQ(e.pc, c.pc);
      EXPECT_EQ(e.home, c.home);
      EXPECT_EQ(e.ra, 0x80011110u);
      EXPECT_EQ(e.frame, 7u);
      EXPECT_EQ(e.kind, uint32_t(SEGMISS_GAME));
    }
  }
  // With no entry test to ask, both the recording and the plain lookup answer 0.
  EXPECT_EQ(psx_segment_miss_note(0x00012340, nullptr, 0, 0, 0), 0u);
  EXPECT_EQ(psx_segment_miss_home(0x00012340, nullptr), 0u);
}

TEST_F(SegmentMiss, RingWrapsAndCountTableRanks) {
  // One record more than the ring's 4,096 slots, so the last one lands on slot 0. The modulo
  // spreads the records over three sites, which the count table keeps apart after the ring has
  // wrapped.
  for (uint32_t i = 0; i < 4097; ++i) psx_segment_miss_record(0x00010000 + 4 * (i % 3), 0x80010000, 0, 0, i);
  EXPECT_EQ(psx_segment_miss_total(), 4097u);
  SegmentMissEntry e;
  psx_segment_miss_get(&e, 0);  // slot 0 now holds entry 4,096
  EXPECT_EQ(e.seq, 4096u);
  EXPECT_EQ(e.frame, 4096u);

  // A pc of 0 raises the total but gets no row in the count table: 4,097 + 3 records make 4,100,
  // while the unique sites are 3 + 1 = 4.
  psx_segment_miss_record_kind(0, 0x80010000, 0, 0, 0, SEGMISS_GAME);  // ring only
  psx_segment_miss_record_kind(0xBFC01230, 0x80001230, 0, 0, 0, SEGMISS_BIOS);
  psx_segment_miss_record_kind(0xBFC01230, 0x80001230, 0, 0, 0, SEGMISS_BIOS);
  EXPECT_EQ(psx_segment_miss_total(), 4100u);
  EXPECT_EQ(psx_segment_miss_unique(), 4u);

  // Counts: 0x10000 and 0x10004 1366 each, 0x10008 1365, the BIOS site 2.
  uint32_t pcs[50], homes[50], kinds[50];
  uint64_t counts[50];
  ASSERT_EQ(psx_segment_miss_summary(pcs, homes, counts, kinds, 50), 4u);
  EXPECT_EQ(pcs[0], 0x00010000u);  // equal counts: lower pc first
  EXPECT_EQ(pcs[1], 0x00010004u);
  EXPECT_EQ(pcs[2], 0x00010008u);
  EXPECT_EQ(counts[0], 1366u);
  EXPECT_EQ(counts[2], 1365u);
  EXPECT_EQ(pcs[3], 0xBFC01230u);
  EXPECT_STREQ(psx_segment_miss_kind_name(int(kinds[3])), "bios");
  EXPECT_STREQ(psx_segment_miss_kind_name(int(kinds[0])), "game");
  // Output arrays may be null, and the return value is capped by the row limit: 2 of the 4 sites.
  EXPECT_EQ(psx_segment_miss_summary(pcs, nullptr, nullptr, nullptr, 2), 2u);
  EXPECT_EQ(psx_segment_miss_summary(pcs, homes, counts, kinds, 0), 0u);

  psx_segment_miss_reset();
  EXPECT_EQ(psx_segment_miss_total(), 0u);
  EXPECT_EQ(psx_segment_miss_unique(), 0u);
  EXPECT_EQ(psx_segment_miss_summary(pcs, homes, counts, kinds, 50), 0u);
}

TEST(UnknownDispatch, RingAndCountsByPhysicalAddress) {
  const uint64_t base = crash_trace_unknown_seq_get();
  const uint32_t unique_before = crash_trace_unknown_unique_count();
  // Five different return addresses share one physical address, so they count as one target: the 8
  // records add 3 unique targets.
  for (int i = 0; i < 5; ++i) psx_unknown_dispatch_record(0x80123450, 0x00123450, 0x80010000 + i, 1, 2);
  psx_unknown_dispatch_record(0, 0, 0x80010000, 0, 0);  // a jump through a null pointer
  psx_unknown_dispatch_record(0, 0, 0x80010000, 0, 0);
  psx_unknown_dispatch_record(0xA0200000, 0x00200000, 0, 0, 0);
  EXPECT_EQ(crash_trace_unknown_seq_get(), base + 8);
  EXPECT_EQ(crash_trace_unknown_unique_count(), unique_before + 3);
  UnknownDispatchEntry e;
  // The fifth record, made with i = 4, hence the return address 0x80010004.
  crash_trace_unknown_get(&e, uint32_t(base + 4));
  EXPECT_EQ(e.seq, base + 4);
  EXPECT_EQ(e.addr, 0x80123450u);
  EXPECT_EQ(e.phys, 0x00123450u);
  EXPECT_EQ(e.ra, 0x80010004u);
  EXPECT_EQ(e.a1, 2u);

  uint32_t phys[8];
  uint64_t counts[8];
  ASSERT_GE(crash_trace_unknown_summary(phys, counts, 8), 3u);
  EXPECT_EQ(phys[0], 0x00123450u);
  EXPECT_EQ(counts[0], 5u);
  EXPECT_EQ(phys[1], 0u);
  EXPECT_EQ(counts[1], 2u);
}

// Table and index together form the key: 0x3D under 0xB0 and under 0xA0 are two calls, and 0xC0
// stays at zero.
TEST(BiosCalls, CountedByTableAndIndex) {
  const uint64_t base = psx_bioscall_seq_get();
  const uint32_t unique_before = psx_bioscall_unique_count();
  psx_bioscall_record(0xB0, 0x3D, 0xBFC01000, 'x', 0, 0, 0, 0x80011234);
  psx_bioscall_record(0xB0, 0x3D, 0xBFC01000, 'y', 0, 0, 0, 0x80011234);
  psx_bioscall_record(0xA0, 0x3D, 0xBFC02000, 0, 0, 0, 0, 0);
  EXPECT_EQ(psx_bioscall_seq_get(), base + 3);
  EXPECT_EQ(psx_bioscall_unique_count(), unique_before + 2);
  EXPECT_EQ(psx_bioscall_count(0xB0, 0x3D), 2u);
  EXPECT_EQ(psx_bioscall_count(0xA0, 0x3D), 1u);
  EXPECT_EQ(psx_bioscall_count(0xC0, 0x3D), 0u);
  BiosCallEntry e;
  psx_bioscall_get(&e, uint32_t(base + 1));
  EXPECT_EQ(e.seq, base + 1);
  EXPECT_EQ(e.a0, uint32_t('y'));
  EXPECT_EQ(e.ra, 0x80011234u);
}

}  // namespace
