// Mod arenas in save states and render passes: the section and its layout
// cookie, packet keys over the GPU-DMA arena, and the page journal that lets
// a render pass write the arenas and be rolled back.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/mod_arena.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/core/render_pass_store.h"
#include "runtime/devices/dma_neighbours.h"

namespace {

// Each test starts with both arenas empty, so fixed addresses such as 0x80800000 can be expected
// of a first allocation.
class ModArena : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(memory_init(nullptr), 0);
    // memory_init alone is not enough, because allocations last for the whole process.
    memory_mod_arenas_reset_for_tests();
  }
  void TearDown() override {
    // Puts arena pages back if a test ended in the middle of a pass, and only then ends the pass,
    // the same order the tests use.
    render_pass_mod_arenas_rollback();
    pass(false);
  }
  // The flag takes effect on the store path through the refresh, so the two are always changed
  // together here.
  static void pass(bool on) {
    g_psx_render_pass_active = on;
    psx_unusual_refresh();
  }
  static std::vector<uint8_t> section() {
    std::vector<uint8_t> s(psx_mod_memory_snapshot_bytes());
    psx_mod_memory_snapshot_write(s.data());
    return s;
  }
};

TEST_F(ModArena, EmptyArenasHaveNoSectionNoCookieAndTheHashStartValue) {
  EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
  EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
  uint8_t canary[16] = {0xAA};
  psx_mod_memory_snapshot_write(canary);
  EXPECT_EQ(canary[0], 0xAA) << "nothing written without arenas";
  // With nothing allocated there is no layout to match, so even a readable 16-byte buffer is
  // refused.
  EXPECT_EQ(psx_mod_memory_snapshot_validate(canary, 16), 0);
  EXPECT_EQ(render_pass_mod_arenas_hash(), 0x14650FB0739D0383ull);
}

TEST_F(ModArena, SectionRoundTripsAndRefusesAnotherLayout) {
  const uint32_t m = psx_mod_memory_alloc(8, 4), g = psx_mod_gpu_dma_memory_alloc(4, 4);
  psx_write_word(m, 0x11223344u);
  psx_write_word(g, 0xCAFEF00Du);
  std::vector<uint8_t> s = section();
  // A 16-byte header of four little-endian words comes first, then the used bytes of both arenas,
  // 8 and 4. The third and fourth header words hold those sizes.
  ASSERT_EQ(s.size(), 16u + 8 + 4);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[6], 0x80) << "second word 0x800000";
  EXPECT_EQ(s[8], 8);
  EXPECT_EQ(s[12], 4);
  // The cookie depends only on the two used sizes: 8 * 16777619 is 0x08000C98, and with 4 and the
  // constant mixed in it becomes 0x454F489E.
  EXPECT_EQ(psx_mod_memory_layout_cookie(), (8u * 16777619u) ^ 4u ^ 0x4D4F4402u);

  psx_write_word(m, 0);
  psx_write_word(g, 0);
  ASSERT_EQ(psx_mod_memory_snapshot_read(s.data(), s.size()), 1);
  EXPECT_EQ(psx_read_word(m), 0x11223344u);
  EXPECT_EQ(psx_read_word(g), 0xCAFEF00Du);

  // Damaged headers and sizes change nothing.
  struct Bad {
    size_t at;
    uint8_t v;
  } bad[] = {{0, 2}, {4, 1}, {8, 9}, {12, 5}};
  // Each row spoils one of the four header words. The 7 written beforehand must survive, so the
  // whole header has to be checked before a byte is copied.
  for (const Bad& b : bad) {
    std::vector<uint8_t> d = s;
    d[b.at] = b.v;
    psx_write_word(m, 7);
    EXPECT_EQ(psx_mod_memory_snapshot_read(d.data(), d.size()), 0) << b.at;
    EXPECT_EQ(psx_read_word(m), 7u) << b.at;
  }
  EXPECT_EQ(psx_mod_memory_snapshot_validate(s.data(), s.size() - 1), 0);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(nullptr, s.size()), 0);

  const uint32_t cookie = psx_mod_memory_layout_cookie();
  // The used size grows from 8 to 12, so the old section no longer describes the arenas.
  ASSERT_NE(psx_mod_memory_alloc(4, 0), 0u);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(s.data(), s.size()), 0) << "a mod allocated more since";
  EXPECT_NE(psx_mod_memory_layout_cookie(), cookie);
}

TEST_F(ModArena, PacketKeysKeepArenaAddressesOnlyOnceAllocated) {
  EXPECT_EQ(psx_gpu_packet_key(0x80800000u), 0u) << "folds into RAM before any allocation";
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x800000u), 0u);
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), 0x80800000u);
  // Once allocated, the key is the physical address. Bit 0x800000 keeps it apart from the RAM
  // offset 0 that the same address gave before.
  EXPECT_EQ(psx_gpu_packet_key(0x80800000u), 0x00800000u);
  EXPECT_EQ(psx_gpu_packet_key(0xA0800004u), 0x00800004u);
  EXPECT_EQ(psx_gpu_packet_key(0x80800008u), 0x8u) << "past the used prefix: a RAM offset";
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800004u), 0x00800004u);
  // The top byte is dropped, leaving 0x800004, which is inside the 8 bytes in use.
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0xFF800004u), 0x00800004u) << "DMA addresses carry 24 bits";
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800008u), 0x8u);
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x001FFFF0u), 0x001FFFF0u);
}

TEST_F(ModArena, PassStoresJournalEachPageOnceAndRollBack) {
  const uint32_t m = psx_mod_memory_alloc(2 * 4096, 4096);
  const uint32_t g = psx_mod_gpu_dma_memory_alloc(4096, 4096);
  psx_write_word(m, 0x01010101u);
  psx_write_word(g + 8, 0x02020202u);
  const uint64_t before = render_pass_mod_arenas_hash();
  const uint64_t pages = g_render_pass_mod_pages;

  pass(true);
  // The first two stores share a page, the third is in the arena's second page and the fourth in
  // the other arena, which makes three entries. Each page must be saved before its first store, or
  // the rollback would bring back changed bytes.
  psx_write_word(m, 0xAAAAAAAAu);
  psx_write_half(m + 6, 0xBBBBu);
  psx_write_byte(m + 4096, 0xCC);
  psx_write_word(g + 8, 0xDDDDDDDDu);
  EXPECT_EQ(render_pass_mod_journal_entries(), 3u) << "one entry per page, however many stores";
  // This counter is not reset by a rollback, so only the difference is checked.
  EXPECT_EQ(g_render_pass_mod_pages - pages, 3u);
  EXPECT_EQ(psx_read_word(m), 0xAAAAAAAAu) << "arena stores are applied during the pass";
  EXPECT_EQ(psx_read_byte(m + 4096), 0xCC);
  EXPECT_NE(render_pass_mod_arenas_hash(), before);

  render_pass_mod_arenas_rollback();
  pass(false);
  EXPECT_EQ(render_pass_mod_journal_entries(), 0u);
  EXPECT_EQ(psx_read_word(m), 0x01010101u);
  EXPECT_EQ(psx_read_word(g + 8), 0x02020202u);
  EXPECT_EQ(render_pass_mod_arenas_hash(), before);

  // The bits were cleared: a second pass journals the page again.
  pass(true);
  // If the page were still marked as saved, this store would go unjournalled and the rollback
  // could not undo it.
  psx_write_word(m, 5);
  EXPECT_EQ(render_pass_mod_journal_entries(), 1u);
  render_pass_mod_arenas_rollback();
  EXPECT_EQ(psx_read_word(m), 0x01010101u);
}

TEST_F(ModArena, JournalGrowsPastItsFirstCapacityAndSkipsEmptyRanges) {
  const uint32_t g = psx_mod_gpu_dma_memory_alloc(200 * 4096, 4096);
  pass(true);
  // Values start at 1, so no page is left at the 0 that the rollback has to restore.
  for (uint32_t p = 0; p < 200; p++) psx_write_word(g + p * 4096, p + 1);
  EXPECT_EQ(render_pass_mod_journal_entries(), 200u);
  uint8_t* dma = memory_get_mod_gpu_dma_memory_ptr(nullptr);
  // An empty range returns 1, so the caller may go on with its store.
  EXPECT_EQ(rp_mod_journal(dma, RP_MOD_GPU_DMA_BIT_BASE, 4096, 0), 1);
  // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, leaving an end below the start.
  EXPECT_EQ(rp_mod_journal(dma, RP_MOD_GPU_DMA_BIT_BASE, 0xFFFFFFF0u, 0x20), 1) << "wrapping range journals nothing";
  EXPECT_EQ(render_pass_mod_journal_entries(), 200u);
  render_pass_mod_arenas_rollback();
  for (uint32_t p = 0; p < 200; p++) ASSERT_EQ(psx_read_word(g + p * 4096), 0u) << p;
}

TEST_F(ModArena, SnapshotReadInsideAPassIsJournalled) {
  const uint32_t m = psx_mod_memory_alloc(4, 4);
  psx_write_word(m, 0x1234u);
  std::vector<uint8_t> s = section();
  psx_write_word(m, 0x9999u);
  pass(true);
  // The load overwrites arena memory in bulk, so it must save the page just as a single store
  // does. Otherwise the rollback would leave 0x1234 in place of 0x9999.
  ASSERT_EQ(psx_mod_memory_snapshot_read(s.data(), s.size()), 1);
  EXPECT_EQ(psx_read_word(m), 0x1234u);
  EXPECT_EQ(render_pass_mod_journal_entries(), 1u);
  render_pass_mod_arenas_rollback();
  EXPECT_EQ(psx_read_word(m), 0x9999u);
}

// The RAM window and device registers during a pass go to the pass's own
// routing (its checkpoint undoes RAM), never to the arena journal; forwarded
// registers keep the value and width.
TEST_F(ModArena, NonArenaStoresReachTheRenderPassRouting) {
  ASSERT_NE(psx_mod_memory_alloc(16, 0), 0u);
  pass(true);
  psx_write_word(0x80100000u, 0x6666u);
  // The arena has 16 bytes in use, so offset 0x10 is the first one outside it.
  psx_write_word(0x9F000010u, 1);  // past the allocated prefix: not an arena store
  EXPECT_EQ(render_pass_mod_journal_entries(), 0u);
  pass(false);

  psx_io_install();
  mmio_write32(0x1F801074u, 0);
  // The arguments are address, value and width. Swapped, they would store 1 and not 0x12.
  render_pass_mmio_write(0x1F801074u, 0x12, 1);
  EXPECT_EQ(mmio_read32(0x1F801074u) & 0xFFu, 0x12u) << "a byte store arrives as a byte with its value";
}

}  // namespace

namespace {

TEST(ModArenaBoot, BootResetKeepsStartUpBlocksAndReusesTheBootsOwn) {
  ASSERT_EQ(memory_init(nullptr), 0);
  memory_mod_arenas_reset_for_tests();
  const uint32_t startup = psx_mod_gpu_dma_memory_alloc(16, 4);  // a start-up registration's block
  ASSERT_EQ(startup, 0x80800000u);
  // A host store, made before the first boot reset; it has to survive both.
  psx_host_write_word(startup, 0x12345678u);
  // Two rounds are needed: a reset that merely kept everything would pass the first, but place the
  // second boot's block at 0x80800018.
  for (int boot = 0; boot < 2; ++boot) {
    psx_mod_gpu_dma_memory_reset();
    const uint32_t own = psx_mod_gpu_dma_memory_alloc(8, 4);
    EXPECT_EQ(own, 0x80800010u) << "boot " << boot << ": the boot's block again, past the start-up one";
    EXPECT_EQ(psx_read_word(startup), 0x12345678u) << "the start-up block is still allocated and intact";
  }
  // Leaves no allocations behind for other tests in the process.
  memory_mod_arenas_reset_for_tests();
}

}  // namespace
