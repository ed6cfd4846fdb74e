// IRQ/DMA event ring: recording, names, the file dump and the JSON tail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/event_ring.h"
#include "platform/plat_thread.h"
#include "runtime/core/interrupts.h"
#include "tests/diag/fake_core.h"
#include "tests/diag/mini_json.h"

namespace {

// Inside the build tree's test home, one name per process: other builds on
// the machine run the same tests at the same time.
std::string temp_path(const char* name) {
  std::filesystem::create_directories(KELVANE_TEST_HOME);
  return (std::filesystem::path(KELVANE_TEST_HOME) /
          ("diag_events_" + std::to_string(getpid()) + "_" + name)).string();
}

// Reads in binary so dumps compare byte for byte. A file that cannot be opened yields an empty
// string, which then shows up as a mismatch in the caller's check.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The ring and the fake machine are shared by the whole process. Clearing both before each test
// restarts numbering at 0, which the tests rely on when they fetch records by number.
struct EventRing : ::testing::Test {
  void SetUp() override {
    fake_core_reset();
    event_ring_clear();
  }
};

TEST_F(EventRing, RecordCarriesStampsAndMode) {
  g_fake.cycles = 123456789;
  g_debug_last_store_pc = 0x80011110;
  g_debug_current_func_addr = 0x80022220;
  i_stat = 0x5;
  i_mask = 0x7FF;
  // The record takes its cycle, pc, function and interrupt registers from the globals at the
  // moment of the call, so they must be set beforehand. This form leaves aux at 0; the _aux form
  // below fills it.
  event_ring_record(EV_IRQ_DELIVER, 2);
  event_ring_record_aux(EV_DMA_DONE, 3, 0xDEADBEEF);
  ASSERT_EQ(event_ring_total(), 2u);
  EventRecord a, b;
  ASSERT_TRUE(event_ring_get(0, &a));
  ASSERT_TRUE(event_ring_get(1, &b));
  EXPECT_EQ(a.seq, 0u);
  EXPECT_EQ(a.cycle, 123456789u);
  EXPECT_EQ(a.pc, 0x80011110u);
  EXPECT_EQ(a.func, 0x80022220u);
  EXPECT_EQ(a.istat, 5u);
  EXPECT_EQ(a.imask, 0x7FFu);
  EXPECT_EQ(a.aux, 0u);
  EXPECT_EQ(a.detail, 2u);
  EXPECT_EQ(a.mode, EV_MODE_STATIC);
  EXPECT_EQ(b.kind, EV_DMA_DONE);
  EXPECT_EQ(b.aux, 0xDEADBEEFu);
  EXPECT_FALSE(event_ring_get(2, &b));  // not written yet
  // These globals live outside g_fake, so the fixture's reset does not touch them and they are put
  // back by hand.
  g_debug_last_store_pc = g_debug_current_func_addr = 0;
  i_stat = i_mask = 0;
}

TEST_F(EventRing, ModeFollowsWhatRunsTheGuest) {
  struct Case {
    uint32_t overlay;
    int interp;
    uint8_t mode;
  } cases[] = {{0, 0, EV_MODE_STATIC}, {0, 1, EV_MODE_INTERP}, {0x80165000, 0, EV_MODE_NATIVE_OVERLAY},
               {0x80165000, 1, EV_MODE_NATIVE_OVERLAY}};
  // An overlay in progress outranks the interpreter: with both set the mode is still
  // NATIVE_OVERLAY. The overlay address is recorded whatever the mode, as 0 when there is none.
  for (const Case& c : cases) {
    g_fake.overlay_inprogress = c.overlay;
    g_fake.interp_active = c.interp;
    event_ring_record(EV_IRQ_GATE, 0);
    EventRecord r;
    ASSERT_TRUE(event_ring_get(event_ring_total() - 1, &r));
    EXPECT_EQ(r.mode, c.mode);
    EXPECT_EQ(r.ovl, c.overlay);
  }
}

// One instance on the test's stack is shared by all four writers, which only read it; it must
// outlive them.
struct ThreadBatch {
  int records;
};
void record_batch(void* arg) {
  for (int i = 0; i < static_cast<ThreadBatch*>(arg)->records; ++i) event_ring_record_aux(EV_ENQ, 1, uint32_t(i));
}

TEST_F(EventRing, WritersOnSeveralThreadsGetDistinctNumbers) {
  ThreadBatch batch{5000};
  PlatThread* t[4];
  for (PlatThread*& th : t) th = plat_thread_start("ev-writer", 0, record_batch, &batch);
  // All writers are joined before anything is read, so the total is final and no record is still
  // being written.
  for (PlatThread* th : t) ASSERT_TRUE(plat_thread_join(th));
  // 4 * 5000 = 20000 records fit in the 65536 the ring holds, so none has been overwritten and
  // reading can start at 0.
  ASSERT_EQ(event_ring_total(), 20000u);
  std::vector<int> per_value(5000, 0);
  for (uint64_t n = 0; n < 20000; ++n) {
    EventRecord r;
    ASSERT_TRUE(event_ring_get(n, &r)) << n;
    ASSERT_EQ(r.seq, n);
    // at() throws on a value no writer produced, so a garbled record cannot slip by as a write
    // outside the vector.
    ++per_value.at(r.aux);
  }
  // Each writer records the values 0 to 4999 once, so every value must turn up exactly four times;
  // a lost or doubled record would break the count.
  for (int v : per_value) ASSERT_EQ(v, 4);
}

TEST_F(EventRing, NamesOutsideTheTablesFallBack) {
  struct Case {
    unsigned v;
    const char* kind;
    const char* mode;
  } cases[] = {{0, "NONE", "UNKNOWN"}, {1, "IRQ_DELIVER", "STATIC"}, {2, "IRQ_GATE", "NATIVE_OVERLAY"},
               {3, "ISTAT_RAISE", "INTERP"}, {10, "DEQ", "UNKNOWN"}, {11, "NONE", "UNKNOWN"}};
  // One number is tried as a kind and as a mode, and the two names in a row are otherwise
  // unrelated. Kind 11 falls back to NONE, the same name as 0, while modes 0, 10 and 11 give
  // UNKNOWN.
  for (const Case& c : cases) {
    EXPECT_STREQ(event_ring_kind_name(c.v), c.kind);
    EXPECT_STREQ(event_ring_mode_name(c.v), c.mode);
  }
}

TEST_F(EventRing, EmptyRingDumps) {
  const std::string path = temp_path("events_empty.json");
  // Zero means an empty but valid array was written; failure is -1, so the two can be told apart.
  EXPECT_EQ(event_ring_dump_file(path.c_str()), 0);
  EXPECT_EQ(slurp(path), "[]\n");
  char buf[256];
  event_ring_dump_json(buf, sizeof(buf), 0);
  EXPECT_STREQ(buf, "{\"total\":0,\"events\":[]}");
  std::filesystem::remove(path);
}

TEST_F(EventRing, FileDumpKeepsTheNewestWholeRing) {
  for (int i = 0; i < 70000; ++i) event_ring_record_aux(EV_ENQ, i & 0xFF, uint32_t(i));
  const std::string path = temp_path("events_full.json");
  // The result is the number of events written. Of 70000 the newest 65536 remain, so the first has
  // number 70000 - 65536 = 4464, and its aux, recorded as the loop index, is the same number in
  // hex, 0x1170.
  EXPECT_EQ(event_ring_dump_file(path.c_str()), 65536);
  JVal doc;
  std::string err;
  ASSERT_TRUE(json_parse(slurp(path), &doc, &err)) << err;
  ASSERT_EQ(doc.arr.size(), 65536u);
  EXPECT_EQ(doc.arr.front()["seq"].num, 4464);
  EXPECT_EQ(doc.arr.back()["seq"].num, 69999);
  EXPECT_EQ(doc.arr.front()["kind"].str, "ENQ");
  EXPECT_EQ(doc.arr.front()["aux"].str, "0x00001170");
  std::filesystem::remove(path);

  // A file that cannot be created reports failure.
  EXPECT_EQ(event_ring_dump_file("/nonexistent-folder/events.json"), -1);
}

TEST_F(EventRing, JsonTailStopsBeforeTheBufferEnd) {
  for (int i = 0; i < 300; ++i) event_ring_record(EV_MODE, 0);
  // Ample room, so the default list length and not the buffer decides what is left out: 300 - 256
  // = 44 is the first number listed.
  std::vector<char> big(300 * 512);
  event_ring_dump_json(big.data(), int(big.size()), 0);
  JVal doc;
  std::string err;
  ASSERT_TRUE(json_parse(big.data(), &doc, &err)) << err;
  EXPECT_EQ(doc["total"].num, 300);
  ASSERT_EQ(doc["events"].arr.size(), 256u);  // n <= 0 lists 256
  EXPECT_EQ(doc["events"].arr.front()["seq"].num, 44);

  char small[1500];
  // Ten events do not fit in 1500 bytes. The list still starts at 300 - 10 = 290, so it is the
  // newest events that are dropped, and the closing brackets must still fit for the text to parse.
  int len = event_ring_dump_json(small, sizeof(small), 10);
  EXPECT_LT(len, int(sizeof(small)));
  doc = JVal();
  ASSERT_TRUE(json_parse(small, &doc, &err)) << err;
  EXPECT_GE(doc["events"].arr.size(), 1u);
  EXPECT_LT(doc["events"].arr.size(), 10u);
  EXPECT_EQ(doc["events"].arr.front()["seq"].num, 290);
}

}  // namespace
