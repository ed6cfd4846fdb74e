// The spinning passes' word copy (KtSpinRam::copy, what a translated copy
// loop runs back to back) against the same words copied one load and one
// store at a time (KtSpinRam::load and store, the plain RAM paths): the same
// words stored, the same RAM, the same pages noted for the digests and the
// same stop, wherever the copy overlaps itself, meets a word the store
// guards see, crosses a page or reaches a page the plain store refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "guest/translations/translation.h"
#include "runtime/core/memory.h"

namespace {

struct Copied {
  uint32_t done, from, to, last;
  std::vector<uint8_t> ram;
  std::vector<uint64_t> written;
};

class SpinRamCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(memory_init(nullptr), 0);
    std::memset(g_psx_ram_store_watch, 0, sizeof g_psx_ram_store_watch);
  }
  void TearDown() override { std::memset(g_psx_ram_store_watch, 0, sizeof g_psx_ram_store_watch); }

  // RAM as each case starts: every word its own value, and one word the
  // store guards see where asked.
  static void fill(uint32_t guard_at) {
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t off = 0x70000u; off < 0x130000u; off += 4) {
      const uint32_t v = off * 2654435761u | 1u;
      std::memcpy(ram + off, &v, 4);
    }
    if (guard_at) std::memcpy(ram + (guard_at & 0x1FFFFFu), "\x00\x20\x00\x00", 4);
  }
  static Copied after(uint32_t from, uint32_t to, uint32_t n, uint32_t guard_at, bool whole) {
    fill(guard_at);
    std::memset(g_psx_ram_written, 0, sizeof g_psx_ram_written);
    KtSpinRam ram;
    Copied c{0, from, to, 0xDEADBEEFu, {}, {}};
    if (whole) {
      c.done = ram.copy(c.from, c.to, n, &c.last);
    } else {
      uint32_t v;
      while (c.done < n && ram.load(c.from, &v) && ram.store(c.to, v)) {
        c.last = v;
        c.from += 4;
        c.to += 4;
        c.done++;
      }
    }
    c.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000u);
    c.written.assign(g_psx_ram_written, g_psx_ram_written + PSX_RAM_WRITTEN_WORDS);
    return c;
  }
};

TEST_F(SpinRamCopy, CopiesWhatOneWordAtATimeCopies) {
  const struct {
    const char* what;
    uint32_t from, to, n, guard_at, watched_page;
  } cases[] = {
      {"apart", 0x80100008u, 0x80120004u, 37, 0, 0},
      {"destination 4 bytes above", 0x80100000u, 0x80100004u, 33, 0, 0},
      {"destination 8 bytes above", 0x80100000u, 0x80100008u, 33, 0, 0},
      {"destination 12 bytes above", 0x80100000u, 0x8010000Cu, 33, 0, 0},
      {"destination 16 bytes above", 0x80100000u, 0x80100010u, 33, 0, 0},
      {"destination below", 0x80100010u, 0x80100004u, 33, 0, 0},
      {"in place", 0x80100000u, 0x80100000u, 9, 0, 0},
      {"a guarded word in the middle", 0x80100000u, 0x80120000u, 40, 0x80100000u + 4 * 22, 0},
      {"a guarded word first", 0x80100000u, 0x80120000u, 40, 0x80100000u, 0},
      {"source crosses a page", 0x80100FF0u, 0x80120000u, 20, 0, 0},
      {"destination crosses pages", 0x80100000u, 0x80120FF8u, 1100, 0, 0},
      {"destination runs into a watched page", 0x80100000u, 0x80120FF0u, 20, 0, 0x121},
      {"the store guard's page", 0x80100000u, 0x80079D30u, 12, 0, 0},
      {"the kernel area", 0x80100000u, 0x8000FFF8u, 6, 0, 0},
      {"uncached mirror", 0xA0100000u, 0xA0120000u, 17, 0, 0},
      {"unaligned", 0x80100002u, 0x80120000u, 4, 0, 0},
      {"I/O source", 0x1F801070u, 0x80120000u, 2, 0, 0},
      {"nothing asked", 0x80100000u, 0x80120000u, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::memset(g_psx_ram_store_watch, 0, sizeof g_psx_ram_store_watch);
    if (c.watched_page) g_psx_ram_store_watch[c.watched_page >> 5] |= 1u << (c.watched_page & 31u);
    const Copied one = after(c.from, c.to, c.n, c.guard_at, false), whole = after(c.from, c.to, c.n, c.guard_at, true);
    EXPECT_EQ(whole.done, one.done) << c.what;
    EXPECT_EQ(whole.from, one.from) << c.what;
    EXPECT_EQ(whole.to, one.to) << c.what;
    EXPECT_EQ(whole.last, one.last) << c.what;
    EXPECT_TRUE(whole.ram == one.ram) << c.what << ": RAM differs";
    EXPECT_TRUE(whole.written == one.written) << c.what << ": pages noted differ";
  }
  // The cases reach what they are named for.
  EXPECT_EQ(after(0x80100000u, 0x80120000u, 40, 0x80100000u + 4 * 22, true).done, 22u);
  EXPECT_EQ(after(0x80100000u, 0x80120FF8u, 1100, 0, true).done, 1100u);
}

}  // namespace
