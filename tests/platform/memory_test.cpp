// Mapped tables: populating backs pages with memory and leaves what they
// hold alone, also in a table another thread is writing; trace tables are
// the ones plat_mem_populate_traces backs.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/plat_memory.h"

namespace {

const size_t kPage = size_t(sysconf(_SC_PAGESIZE));

// Resident pages of [p, p + n) (p page-aligned).
size_t resident_pages(const void* p, size_t n) {
  std::vector<unsigned char> in((n + kPage - 1) / kPage);
  if (mincore(const_cast<void*>(p), n, in.data()) != 0) return SIZE_MAX;
  size_t k = 0;
  for (unsigned char c : in) k += c & 1;
  return k;
}

constexpr size_t kTraceWords = 1u << 18;  // 1 MiB
uint32_t (&s_trace)[kTraceWords] = plat_mem_table<uint32_t[kTraceWords]>("the test's trace", PLAT_TABLE_TRACE);
uint32_t (&s_plain)[kTraceWords] = plat_mem_table<uint32_t[kTraceWords]>("the test's plain table");

TEST(PlatMemory, PopulateBacksPagesAndKeepsTheirContents) {
  const size_t n = 64 * kPage;
  auto* p = static_cast<uint8_t*>(plat_mem_map_zeroed(n));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(resident_pages(p, n), 0u);
  for (size_t i = 0; i < 8; ++i) p[i * kPage + 5] = uint8_t(i + 1);
  EXPECT_EQ(resident_pages(p, n), 8u);
  // A range that starts and ends inside pages takes them whole.
  ASSERT_EQ(plat_mem_populate(p + 3, n - 6), 0) << "the system refused";
  EXPECT_EQ(resident_pages(p, n), 64u);
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(p[i * kPage + 5], i < 8 ? uint8_t(i + 1) : 0) << "page " << i;
  EXPECT_EQ(plat_mem_populate(nullptr, n), -1);
  EXPECT_EQ(plat_mem_populate(p, 0), -1);
  plat_mem_unmap(p, n);
}

// A writer stores a count into every word while the table is populated
// under it: every store it made stays.
TEST(PlatMemory, PopulatingUnderAWriterLosesNoStore) {
  const size_t words = 512 * kPage / 4;
  auto* t = static_cast<uint32_t*>(plat_mem_map_zeroed(words * 4));
  ASSERT_NE(t, nullptr);
  std::atomic<bool> go{false};
  std::thread writer([&] {
    while (!go.load()) {
    }
    for (size_t i = 0; i < words; ++i) t[i] = uint32_t(i + 1);
  });
  go.store(true);
  for (int k = 0; k < 4; ++k) (void)plat_mem_populate(t, words * 4);
  writer.join();
  for (size_t i = 0; i < words; ++i) ASSERT_EQ(t[i], uint32_t(i + 1)) << "word " << i;
  plat_mem_unmap(t, words * 4);
}

TEST(PlatMemory, OnlyTraceTablesArePopulatedAsTraces) {
  s_trace[7] = 7;
  s_plain[7] = 7;
  ASSERT_EQ(resident_pages(s_trace, sizeof s_trace), 1u);
  ASSERT_EQ(resident_pages(s_plain, sizeof s_plain), 1u);
  EXPECT_GE(plat_mem_populate_traces(), sizeof s_trace);
  EXPECT_EQ(resident_pages(s_trace, sizeof s_trace), sizeof s_trace / kPage);
  EXPECT_EQ(resident_pages(s_plain, sizeof s_plain), 1u) << "a plain table stays as written";
  EXPECT_EQ(s_trace[7], 7u);
  EXPECT_EQ(s_trace[8], 0u);
}

}  // namespace
