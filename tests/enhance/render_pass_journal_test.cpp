// What a render pass may write: device classes, store routing into a view
// (never a byte outside it), the VRAM policy with its clipping, and the
// journal that puts VRAM back exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "render/enhance/render_pass_journal.h"

namespace {

// Drives guest stores and VRAM writes through the render pass checks and compares memory, recorded
// device writes and return codes. For stores, -1 means accepted and 0 to 5 give the class of the
// refusal, whether the address is classified directly or routed through a view. For VRAM, the
// policy clips a rectangle and answers 0 to write, 1 to journal first, or 2 to refuse. The caller
// must add the clipped rectangle to the journal before writing, because the entry copies the
// pixels as they stand; rollback then puts them back and free releases the buffers.
TEST(RenderPassStores, DeviceClasses) {
  // At 0x1F801814 the value decides: top bytes 0x04 and 0x10 pass, 0x01 and 0x08 give 4. At
  // 0x1F801810 a word passes but a halfword gives 4. Several rows sit on range edges, such as
  // 0x1F8010AF (allowed) and 0x1F8010B0 (class 3).
  struct Case {
    uint32_t address, value;
    unsigned width;
    int want;
  } cases[] = {
      {0x1F801810, 0xE1000000, 4, -1}, {0xBF801810, 0, 4, -1},        {0x1F801810, 0, 2, 4},
      {0x1F801811, 0, 1, 4},           {0x1F801812, 0, 2, 4},         {0x1F801814, 0x04000002, 4, -1},
      {0x1F801814, 0x10000007, 4, -1}, {0x1F801814, 0x01000000, 4, 4}, {0x1F801814, 0x08000001, 4, 4},
      {0x1F801814, 0x0400, 2, 4},      {0x1F801070, 0, 4, -1},        {0x1F801074, 0, 2, -1},
      {0x1F801077, 0, 1, -1},          {0x1F801078, 0, 4, 5},         {0x1F801080, 0, 4, 3},
      {0x1F8010A0, 0, 4, -1},          {0x1F8010AF, 0, 1, -1},        {0x1F8010B0, 0, 4, 3},
      {0x1F8010E0, 0, 4, -1},          {0x1F8010F4, 0, 4, -1},        {0x1F8010F8, 0, 4, 3},
      {0x1F801C00, 0, 2, 0},           {0x1F801DAA, 0, 2, 0},         {0x1F801FFF, 0, 1, 0},
      {0x1F801800, 0, 1, 1},           {0x1F801803, 0, 1, 1},         {0x1F801804, 0, 4, 5},
      {0x1F801100, 0, 2, 2},           {0x1F80112F, 0, 1, 2},         {0x1F801130, 0, 4, 5},
      {0x1F801040, 0, 1, 5},           {0x1F802000, 0, 1, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_pass_mmio_class(c.address, c.value, c.width), c.want)
        << std::hex << c.address << " value " << c.value << " width " << std::dec << c.width;
}

// One call of the device callback; `extra` is kept to check that the view's pointer arrives
// unchanged.
struct DeviceWrite {
  uint32_t address, value;
  unsigned width;
  void* extra;
};

// A view over small RAM and scratchpad arrays with guard bytes around both.
struct ViewFixture : testing::Test {
  // The RAM size must be a power of two, or the store function refuses the view. At 64 KiB it is
  // small enough for mirrored addresses to be reached easily.
  static constexpr uint32_t kRam = 0x10000, kPad = 1024, kGuard = 64;
  // Guards and memory share one allocation, so a store slightly out of bounds changes a 0xEE byte
  // that the test can find.
  std::vector<uint8_t> ram = std::vector<uint8_t>(kRam + 2 * kGuard, 0xEE);
  std::vector<uint8_t> pad = std::vector<uint8_t>(kPad + 2 * kGuard, 0xEE);
  std::vector<DeviceWrite> writes;
  // Holds raw pointers into the two vectors, so they must not be resized while a test uses the
  // view.
  RenderPassStoreView view = {};

  void SetUp() override {
    std::memset(ram.data() + kGuard, 0, kRam);
    std::memset(pad.data() + kGuard, 0, kPad);
    // The values are positional and follow the field order of `RenderPassStoreView`. Passing
    // `this` last lets the static callback find its fixture.
    view = {ram.data() + kGuard, kRam, pad.data() + kGuard, kPad, 0, record, this};
  }
  // Static because the view takes a plain function pointer; the cast holds only while `extra` is
  // the fixture set in `SetUp`.
  static void record(uint32_t a, uint32_t v, unsigned w, void* extra) {
    static_cast<ViewFixture*>(extra)->writes.push_back({a, v, w, extra});
  }
  // A failing ASSERT leaves only this helper, so the calling test carries on after the first
  // damaged byte is reported.
  void expect_guards_intact() {
    for (uint32_t i = 0; i < kGuard; ++i) {
      ASSERT_EQ(ram[i], 0xEE) << "before RAM " << i;
      ASSERT_EQ(ram[kGuard + kRam + i], 0xEE) << "after RAM " << i;
      ASSERT_EQ(pad[i], 0xEE) << "before the scratchpad " << i;
      ASSERT_EQ(pad[kGuard + kPad + i], 0xEE) << "after the scratchpad " << i;
    }
  }
  // Offsets count from the start of the memory itself, past the leading guard.
  uint8_t r(uint32_t off) const { return ram[kGuard + off]; }
  uint8_t p(uint32_t off) const { return pad[kGuard + off]; }
};

TEST_F(ViewFixture, RamStoresMirrorLittleEndianAndNeverLeaveTheView) {
  EXPECT_EQ(render_pass_store_to(&view, 0x80001000, 0x11223344, 4), -1);
  EXPECT_EQ(r(0x1000), 0x44);
  EXPECT_EQ(r(0x1003), 0x11);
  // 0xA0001000 plus 0x10000 is one RAM size too high and lands on offset 0x1000 again, over the
  // low half of the previous word.
  EXPECT_EQ(render_pass_store_to(&view, 0xA0001000 + kRam, 0xBEEF, 2), -1) << "KSEG1, one mirror up";
  EXPECT_EQ(r(0x1000), 0xEF);
  EXPECT_EQ(r(0x1001), 0xBE);
  // Only the low 16 bits select the byte in a 64 KiB RAM, so 0x001FFFFF becomes offset 0xFFFF, the
  // last one.
  EXPECT_EQ(render_pass_store_to(&view, 0x001FFFFF, 0x5A, 1), -1);
  EXPECT_EQ(r(kRam - 1), 0x5A);
  // A store crossing the end of RAM wraps byte by byte.
  EXPECT_EQ(render_pass_store_to(&view, 0x80000000 + kRam - 2, 0xA1B2C3D4, 4), -1);
  EXPECT_EQ(r(kRam - 2), 0xD4);
  EXPECT_EQ(r(kRam - 1), 0xC3);
  EXPECT_EQ(r(0), 0xB2);
  EXPECT_EQ(r(1), 0xA1);
  expect_guards_intact();
  EXPECT_TRUE(writes.empty());
}

TEST_F(ViewFixture, ScratchpadStoresStayInsideItsKilobyte) {
  EXPECT_EQ(render_pass_store_to(&view, 0x1F800010, 0xCAFEF00D, 4), -1);
  EXPECT_EQ(p(0x10), 0x0D);
  EXPECT_EQ(p(0x13), 0xCA);
  // The word starts two bytes before the end: 04 and 03 go to 0x3FE and 0x3FF, then 02 and 01 wrap
  // to 0 and 1.
  EXPECT_EQ(render_pass_store_to(&view, 0x9F8003FE, 0x01020304, 4), -1);
  EXPECT_EQ(p(0x3FE), 0x04);
  EXPECT_EQ(p(0x3FF), 0x03);
  EXPECT_EQ(p(0), 0x02);
  EXPECT_EQ(p(1), 0x01);
  // Unlike RAM, the scratchpad has no mirrors: a store may wrap at its end but may not start
  // beyond it.
  EXPECT_EQ(render_pass_store_to(&view, 0x1F800400, 0xFFFFFFFF, 4), 5) << "past the scratchpad";
  expect_guards_intact();
}

TEST_F(ViewFixture, WhatIsNotMemoryOrAnAllowedDeviceIsDropped) {
  struct Case {
    const char* what;
    uint32_t address;
    unsigned width;
    int want;
  } cases[] = {
      {"KSEG2 cache control", 0xFFFE0130, 4, 5}, {"the mod arena", 0x9F000000, 4, 5},
      {"the GPU-DMA arena", 0x80800000, 4, 5},   {"expansion", 0x1F000100, 1, 5},
      {"BIOS ROM", 0xBFC00000, 4, 5},            {"between scratchpad and I/O", 0x1F800800, 4, 5},
      {"beyond the I/O window", 0x1F804000, 4, 5}, {"SPU", 0x1F801C00, 2, 0},
      {"CD-ROM", 0x1F801801, 1, 1},              {"timers", 0x1F801104, 2, 2},
      {"other DMA", 0x1F801088, 4, 3},           {"GP0 by halves", 0x1F801810, 2, 4},
      {"a width of 3", 0x80001000, 3, 5},        {"a width of 0", 0x80001000, 0, 5},
  };
  // The copies include the guards, so the comparison below also catches a stray write next to the
  // memory.
  std::vector<uint8_t> ram_before = ram, pad_before = pad;
  for (const Case& c : cases) EXPECT_EQ(render_pass_store_to(&view, c.address, 0x12345678, c.width), c.want) << c.what;
  EXPECT_EQ(ram, ram_before);
  EXPECT_EQ(pad, pad_before);
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(render_pass_store_to(nullptr, 0x80001000, 1, 4), 5);
  RenderPassStoreView odd = view;
  // 3072 bytes lie well inside the real array, so it is the size rule and not the address that
  // refuses this store.
  odd.ram_size = 3 * 1024;
  EXPECT_EQ(render_pass_store_to(&odd, 0x80000000, 1, 4), 5) << "RAM size not a power of two";
  odd = view;
  odd.scratchpad = nullptr;
  EXPECT_EQ(render_pass_store_to(&odd, 0x1F800000, 1, 4), 5);
}

TEST_F(ViewFixture, AllowedDeviceStoresReachTheCallback) {
  EXPECT_EQ(render_pass_store_to(&view, 0xBF801810, 0xE3000000, 4), -1);
  EXPECT_EQ(render_pass_store_to(&view, 0x1F801814, 0x04000002, 4), -1);
  EXPECT_EQ(render_pass_store_to(&view, 0x1F801074, 0x1, 2), -1);
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(writes.size(), 3u);
  // The store went to 0xBF801810; the callback gets the address with the segment bits removed.
  EXPECT_EQ(writes[0].address, 0x1F801810u) << "the physical address";
  EXPECT_EQ(writes[0].value, 0xE3000000u);
  EXPECT_EQ(writes[0].width, 4u);
  EXPECT_EQ(writes[0].extra, this);
  EXPECT_EQ(writes[2].width, 2u);
  view.device_write = nullptr;
  EXPECT_EQ(render_pass_store_to(&view, 0x1F801810, 0, 4), -1) << "allowed with nobody to tell";
}

// With the cache isolated a store reports success but reaches neither RAM nor the device callback.
// The address range is still checked first, so 0xFFFE0130 keeps its refusal.
TEST_F(ViewFixture, IsolatedCacheTakesTheStoreAndNothingElse) {
  view.cache_isolated = 1;
  std::vector<uint8_t> before = ram;
  EXPECT_EQ(render_pass_store_to(&view, 0x80001000, 0xFFFFFFFF, 4), -1);
  EXPECT_EQ(render_pass_store_to(&view, 0x1F801810, 0, 4), -1);
  EXPECT_EQ(render_pass_store_to(&view, 0xFFFE0130, 0, 4), 5) << "KSEG2 is out of range first";
  EXPECT_EQ(ram, before);
  EXPECT_TRUE(writes.empty());
}

// ---- VRAM policy and journal ----------------------------------------------

struct Rect {
  // Covers x up to but not including x + w; width and height may be zero or negative on input.
  int x, y, w, h;
};

// Clipping comes before the comparison with the pass. For x -4, w 8 the cut gives x 0, w 4; at y
// 10 that lies inside 320x240 and returns 0, while at y 300 it lies outside and returns 2 without
// a journal or 1 with one.
TEST(RenderPassVram, PolicyClipsAllowsRefusesOrJournals) {
  RenderPassJournal j = {};
  struct Case {
    const char* what;
    Rect in;
    int journaling;
    int want;
    Rect out;
  } cases[] = {
      {"x -4 w 8 becomes x 0 w 4 (outside the pass)", {-4, 300, 8, 4}, 0, 2, {0, 300, 4, 4}},
      {"x -4 w 8 inside the pass once cut", {-4, 10, 8, 4}, 0, 0, {0, 10, 4, 4}},
      {"negative y cut", {500, -10, 4, 14}, 1, 1, {500, 0, 4, 4}},
      {"inside the pass rectangle", {10, 10, 100, 100}, 0, 0, {10, 10, 100, 100}},
      {"the pass rectangle itself", {0, 0, 320, 240}, 0, 0, {0, 0, 320, 240}},
      {"past the right edge", {1000, 300, 100, 10}, 1, 1, {1000, 300, 24, 10}},
      {"wholly outside VRAM", {1100, 300, 10, 10}, 1, 0, {1100, 300, 0, 0}},
      {"zero width", {400, 300, 0, 10}, 1, 0, {400, 300, 0, 10}},
      {"negative height", {400, 300, 10, -1}, 1, 0, {400, 300, 10, -1}},
      {"outside the pass without a journal", {400, 300, 10, 10}, 0, 2, {400, 300, 10, 10}},
      {"outside the pass, journaling", {400, 300, 10, 10}, 1, 1, {400, 300, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the policy writes the clipped values back through the pointers.
    Rect r = c.in;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, c.journaling, &r.x, &r.y, &r.w, &r.h), c.want);
    // When nothing is left to write, the answer is 0 and the position means nothing, so it is not
    // compared.
    if (c.want != 0 || c.out.w > 0) {
      EXPECT_EQ(r.x, c.out.x);
      EXPECT_EQ(r.y, c.out.y);
      EXPECT_EQ(r.w, c.out.w);
      EXPECT_EQ(r.h, c.out.h);
    }
  }
  int x = 0;
  // A null coordinate pointer is refused.
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 1, 1, 1024, 512, 1, &x, nullptr, &x, &x), 2);
}

// The same seed gives the same image, so a test can rebuild the original later instead of keeping
// a copy.
std::vector<uint16_t> random_vram(uint32_t seed) {
  std::vector<uint16_t> v(kRenderPassVramWidth * kRenderPassVramHeight);
  std::mt19937 rng(seed);
  for (uint16_t& p : v) p = uint16_t(rng());
  return v;
}

TEST(RenderPassVram, SixtyFourthEntryCoversVramAndTheSixtyFifthIsRefused) {
  std::vector<uint16_t> vram = random_vram(1);
  RenderPassJournal j = {};
  for (int i = 0; i < 63; ++i) {
    // 4x4 blocks on an 8-pixel grid, all to the right of the pass: none covers another, so each
    // needs its own entry.
    int x = 400 + (i % 8) * 8, y = 260 + (i / 8) * 8, w = 4, h = 4;
    ASSERT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 1) << i;
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), i);
  }
  int x = 900, y = 500, w = 2, h = 2;
  // With one slot left the policy replaces the 2x2 rectangle with all of VRAM. An ordinary last
  // entry would fill the journal, and later writes outside the pass would have to be refused.
  ASSERT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 512);
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), 63);
  // Everything is journalled now: later writes go through without entries.
  x = 700, y = 10, w = 50, h = 50;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 0);
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 4, 4), -1) << "the 65th";
  EXPECT_EQ(j.count, 64);
  render_pass_journal_free(&j);
}

TEST(RenderPassVram, PolicyRefusesAFullJournal) {
  RenderPassJournal j = {};
  // Set by hand without any buffers; the other fields stay zero, so no entry can cover the
  // rectangle below.
  j.count = 64;  // full, with entries that cover nothing
  int x = 500, y = 300, w = 8, h = 8;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 2);
}

TEST(RenderPassVram, RollbackRestoresVramExactlyAfterRandomWrites) {
  const std::vector<uint16_t> original = random_vram(7);
  std::vector<uint16_t> vram = original;
  RenderPassJournal j = {};
  const Rect pass = {64, 32, 320, 240};
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    int journalled = 0, refused = 0;
    for (int n = 0; n < 120; ++n) {
      // Positions run from -40 to 1059 and from -24 to 535, so rectangles cross every edge of VRAM
      // and some miss it entirely.
      Rect r = {int(rng() % 1100) - 40, int(rng() % 560) - 24, int(rng() % 96) + 1, int(rng() % 64) + 1};
      // About one write in eight comes without journaling, which produces the refusals counted
      // below.
      int journaling = (rng() % 8) != 0;
      int d = render_pass_vram_policy(&j, pass.x, pass.y, pass.w, pass.h, 1024, 512, journaling, &r.x, &r.y, &r.w,
                                      &r.h);
      if (d == 2) {
        ++refused;
        continue;
      }
      if (d == 1) {
        // Must come before the pixels are overwritten, or the entry would save the new values.
        ASSERT_GE(render_pass_journal_add(&j, vram.data(), 1024, r.x, r.y, r.w, r.h), 0);
        ++journalled;
      }
      // Rectangles overlap, so a later entry may hold pixels already changed by an earlier write.
      // For an exact result the oldest copy has to be the one left standing after rollback.
      for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) vram[size_t(y) * 1024 + x] = uint16_t(rng());
    }
    // Guards against an empty pass: a round that never journalled or never refused would prove
    // little.
    EXPECT_GT(journalled, 0);
    EXPECT_GT(refused, 0);
    render_pass_journal_rollback(&j, vram.data(), 1024);
    // Rollback empties the journal, which is what lets `j` serve the next seed.
    EXPECT_EQ(j.count, 0);
    // Outside the pass's own rectangle VRAM is as it was; restore the inside
    // for the next round.
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 1024; ++x) {
        size_t i = size_t(y) * 1024 + x;
        bool inside = x >= pass.x && x < pass.x + pass.w && y >= pass.y && y < pass.y + pass.h;
        // Writes inside the pass are allowed without an entry, so rollback does not bring those
        // pixels back.
        if (!inside) {
          ASSERT_EQ(vram[i], original[i]) << "seed " << seed << " at " << x << "," << y;
        }
        vram[i] = original[i];
      }
  }
  render_pass_journal_free(&j);
}

TEST(RenderPassVram, JournalRefusesRectanglesOutsideVramAndKeepsItsBuffers) {
  std::vector<uint16_t> vram = random_vram(3);
  RenderPassJournal j = {};
  struct Case {
    Rect r;
    int stride;
  } refused[] = {
      {{0, 0, 0, 4}, 1024},    {{0, 0, 4, -1}, 1024},   {{-1, 0, 4, 4}, 1024},  {{0, -1, 4, 4}, 1024},
      {{1021, 0, 4, 4}, 1024}, {{0, 509, 4, 4}, 1024},  {{0, 0, 1025, 1}, 2048}, {{100, 0, 4, 4}, 64},
      {{2147483000, 0, 1000, 1}, 1024},
  };
  // Some rows miss by one: 1021 + 4 is 1025 and 509 + 4 is 513. In the last row x + w is
  // 2147484000, beyond the int range, so a bounds check that simply adds the two would overflow.
  for (const Case& c : refused)
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), c.stride, c.r.x, c.r.y, c.r.w, c.r.h), -1)
        << c.r.x << "," << c.r.y << " " << c.r.w << "x" << c.r.h << " stride " << c.stride;
  EXPECT_EQ(render_pass_journal_add(&j, nullptr, 1024, 0, 0, 4, 4), -1);
  EXPECT_EQ(render_pass_journal_add(nullptr, vram.data(), 1024, 0, 0, 4, 4), -1);
  EXPECT_EQ(j.count, 0);

  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 1020, 508, 4, 4), 0) << "the last corner fits";
  const uint16_t* kept = j.pixels[0];
  // Flips every bit of the 4x4 block, row i / 4 and column i % 4, so each saved pixel is certain
  // to differ before rollback.
  for (int i = 0; i < 16; ++i) vram[(508 + i / 4) * 1024 + 1020 + i % 4] ^= 0xFFFF;
  render_pass_journal_rollback(&j, vram.data(), 1024);
  EXPECT_EQ(vram, random_vram(3));
  // Four pixels fit in the buffer allocated for sixteen, which rollback leaves in place for reuse.
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 2, 2), 0);
  EXPECT_EQ(j.pixels[0], kept) << "a smaller entry reuses the buffer";
  render_pass_journal_free(&j);
  EXPECT_EQ(j.count, 0);
  // The pointer and the capacity are cleared together, so a later add cannot mistake a released
  // buffer for a usable one.
  EXPECT_EQ(j.pixels[0], nullptr);
  EXPECT_EQ(j.capacity[0], 0u);
  // Both calls must accept a null journal and simply return.
  render_pass_journal_rollback(nullptr, vram.data(), 1024);
  render_pass_journal_free(nullptr);
}

}  // namespace
