// The guest memory map: mirrors and RAM sizes, region decode, the mod arenas,
// KSEG2 cache control, cache isolation, the ROM image load and its errors,
// the I/O table and the store bookkeeping seen by other modules.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/gte/pgxp.h"
#include "tests/core/core_fixture.h"

// Strong definitions replacing the weak stand-ins, so the tests see what the
// store path hands to the dirty-RAM bookkeeping.
static std::vector<uint32_t> g_dirty_notes;
// Only the RAM offset is kept, so tests compare which stores were reported, not their values or
// widths. SetUp empties the list.
void dirty_ram_store_note(uint32_t off, uint32_t, unsigned) { g_dirty_notes.push_back(off); }
// One log shared by all the hooks below, which keeps their relative order. SetUp does not empty
// it, so a test that compares it has to clear it first.
static std::vector<std::string> g_redirects;
// Entries read as name, address, width in bytes and value in hex: a word store of 1 is logged as
// "lsw 80000600/4 1".
static void note_redirect(const char* what, uint32_t a, unsigned w, uint32_t v) {
  char b[64];
  std::snprintf(b, sizeof b, "%s %08X/%u %X", what, a, w, v);
  g_redirects.push_back(b);
}
// In mode 2 the result stands in for a traced value and replaces whatever was passed in; otherwise
// the memory's value goes through unchanged.
uint32_t ls_read_hook(uint32_t addr, unsigned width, uint32_t value) {
  note_redirect("lsr", addr, width, value);
  return g_ls_mode == 2 ? 0xABCD1234u : value;
}
void ls_write_hook(uint32_t addr, unsigned width, uint32_t value) { note_redirect("lsw", addr, width, value); }
void render_pass_store(uint32_t addr, uint32_t value, unsigned width) { note_redirect("rp", addr, width, value); }
// The two ds hooks receive no value, so their count fills the width field and the value is logged
// as 0.
void ds_note_read(uint32_t addr, uint32_t count) { note_redirect("dsr", addr, count, 0); }
void ds_note_write(uint32_t addr, uint32_t count) { note_redirect("dsw", addr, count, 0); }
// A DMA write is reported without an address, hence the all-zero entry.
void ds_note_dma_write() { note_redirect("dsdma", 0, 0, 0); }

namespace {

class Memory : public CoreMachine {
 protected:
  void SetUp() override {
    CoreMachine::SetUp();
    g_dirty_notes.clear();
  }
  // These settings are process-wide. A RAM size request left behind would take effect at the next
  // memory_init, and a DMA depth left above 0 would let later stores pass as DMA.
  // psx_unusual_refresh comes after the depth is reset, as it does after each depth change in
  // these tests.
  void TearDown() override {
    psx_ram_reset_size_request();
    memory_set_io_ops(nullptr);
    g_dma_exec_depth = 0;
    psx_unusual_refresh();
    CoreMachine::TearDown();
  }

  // The byte at i is the low byte of i * 7 + (i >> 9). The first term repeats every 256 bytes; the
  // second changes each 512-byte block, so an image shifted by one block would be noticed.
  static std::string write_file(const char* name, size_t size) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < size; i++) f.put((char)(uint8_t)(i * 7 + (i >> 9)));
    return path;
  }
};

TEST_F(Memory, TwoMegabyteRamRepeatsFourTimesAcrossAllSegments) {
  psx_write_word(0x80000010u, 0xCAFEF00Du);
  // With 2 MiB the offset is the address masked by 0x1FFFFF, so all four come down to 0x10.
  for (uint32_t a : {0x00000010u, 0x00200010u, 0xA0600010u, 0x80400010u})
    EXPECT_EQ(psx_read_word(a), 0xCAFEF00Du) << std::hex << a;
  // RAM is little-endian: 0xCAFEF00D lies as 0D F0 FE CA, so offset 2 holds the half 0xCAFE and
  // offset 1 the byte 0xF0.
  EXPECT_EQ(psx_read_half(0x00200012u), 0xCAFEu);
  EXPECT_EQ(psx_read_byte(0xA0600011u), 0xF0u);
  EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
  EXPECT_FALSE(psx_ram_8mb_active());
}

TEST_F(Memory, EightMegabyteRamIsLinearAndOnlyTakesEffectAtInit) {
  EXPECT_EQ(psx_mod_set_main_ram_8mb(1), 1);
  EXPECT_EQ(g_psx_ram_mask, 0x1FFFFFu) << "the request must wait for the next boot";
  ASSERT_EQ(memory_init(nullptr), 0);
  EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
  EXPECT_TRUE(psx_ram_8mb_active());
  psx_write_word(0x80000010u, 1);
  // Under the 2 MiB mask this would overwrite the word stored just before. Reading back 1 and 2
  // separately shows that no mirror is left.
  psx_write_word(0x80200010u, 2);
  psx_write_word(0x807FFFFCu, 3);
  EXPECT_EQ(psx_read_word(0x00000010u), 1u);
  EXPECT_EQ(psx_read_word(0x00200010u), 2u);
  EXPECT_EQ(psx_read_word(0xA07FFFFCu), 3u);
  // Dropping the request also waits for a boot, so the mask is checked only after the next
  // memory_init.
  psx_ram_reset_size_request();
  ASSERT_EQ(memory_init(nullptr), 0);
  EXPECT_EQ(g_psx_ram_mask, 0x1FFFFFu);
  EXPECT_EQ(psx_read_word(0x00000010u), 0u) << "boot clears RAM";
}

TEST_F(Memory, ScratchpadAndUnmappedRegions) {
  psx_write_word(0x1F800000u, 0x11223344u);
  // A half store through the KSEG0 alias to the last two bytes of the scratchpad; it fills the
  // upper half of the final word.
  psx_write_half(0x9F8003FEu, 0xBEEFu);
  EXPECT_EQ(psx_read_word(0x1F800000u), 0x11223344u);
  EXPECT_EQ(psx_read_word(0x9F8003FCu), 0xBEEF0000u);
  EXPECT_EQ(memory_get_scratchpad_ptr()[0], 0x44u);
  // Unmapped windows read 0 and swallow writes.
  for (uint32_t a : {0x01000000u, 0x1EFFFFFCu, 0x1F800400u, 0x1F804000u, 0x1FC80000u, 0x1FFFFFFCu}) {
    psx_write_word(a, 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_word(a), 0u) << std::hex << a;
  }
  EXPECT_EQ(psx_read_word(0x1F800000u), 0x11223344u) << "an unmapped write must not alias the scratchpad";
}

TEST_F(Memory, ModArenasMapOnlyTheirAllocatedPrefix) {
  // Arenas persist for the process, so the empty-arena answers come first.
  uint32_t used = 0;
  memory_get_mod_memory_ptr(&used);
  // Skipped when an earlier test in this process has already allocated from the arena, since its
  // first bytes would then be mapped.
  if (used == 0) {
    // The two empty windows answer differently: the one at 0x1F000000 reads all ones, the GPU-DMA
    // one at 0x00800000 reads 0. Both drop stores.
    EXPECT_EQ(psx_read_word(0x1F000000u), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_half(0x1F000000u), 0xFFFFu);
    EXPECT_EQ(psx_read_byte(0x9F000000u), 0xFFu);
    EXPECT_EQ(psx_read_word(0x00800000u), 0u);
    psx_write_word(0x9F000000u, 5);
    psx_write_word(0x80800000u, 5);
    EXPECT_EQ(psx_read_word(0x9F000000u), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_word(0x80800000u), 0u);
  }
  uint32_t a = psx_mod_memory_alloc(16, 16);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a & 15u, 0u);
  EXPECT_EQ(psx_mod_memory_alloc(8, 3), 0u) << "alignment must be a power of two";
  EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
  // 8192 is a power of two but is refused as too large an alignment.
  EXPECT_EQ(psx_mod_memory_alloc(4, 8192), 0u);
  psx_write_word(a + 12, 0x01020304u);
  EXPECT_EQ(psx_read_word(a + 12), 0x01020304u);
  EXPECT_EQ(psx_read_word((a + 12) & 0x1FFFFFFFu), 0x01020304u) << "arena seen from KUSEG";
  // An alignment of 0 is accepted. The block starts straight after the first 16 bytes, which also
  // shows that the three refused requests used up no space.
  uint32_t b = psx_mod_memory_alloc(1, 0);
  EXPECT_EQ(b, a + 16);
  // A word that reaches past the allocated prefix is not served.
  EXPECT_EQ(psx_read_word(b), 0xFFFFFFFFu);
  EXPECT_EQ(psx_read_byte(b), 0u);

  uint32_t g = psx_mod_gpu_dma_memory_alloc(64, 4);
  ASSERT_NE(g, 0u);
  EXPECT_GE(g, 0x80800000u);
  psx_write_word(g, 0xA5A5A5A5u);
  EXPECT_EQ(psx_read_word(g), 0xA5A5A5A5u);
  // Clearing bit 0x800000 gives the RAM address the store would have hit if the arena were folded
  // into RAM.
  EXPECT_EQ(psx_read_word(g & 0x1FFFFFFFu & ~0x800000u), 0u) << "the arena must not alias RAM";
  memory_get_mod_gpu_dma_memory_ptr(&used);
  // The first word past the used prefix, which reads as unmapped although it is inside the arena's
  // window.
  EXPECT_EQ(psx_read_word(0x80800000u + used), 0u);
  // The request is as large as the window itself, and part of that is already in use.
  EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0x800000u, 4), 0u) << "no room left for the whole arena";
}

TEST_F(Memory, Kseg2HoldsOnlyTheCacheControlWord) {
  // The counters run for the whole process, so the test compares against their values at the
  // start.
  uint64_t reads = g_kseg2_ignored_reads, writes = g_kseg2_ignored_writes;
  psx_write_word(0xFFFE0130u, 0x0001E988u);
  EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x0001E988u);
  EXPECT_EQ(memory_regs()->cache_ctrl, 0x0001E988u);
  EXPECT_EQ(g_kseg2_ignored_reads, reads);
  // Only a word access reaches the register. A half read at the same address gives 0 and is
  // counted as ignored.
  EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u);
  EXPECT_EQ(g_kseg2_ignored_reads, reads + 1);
  psx_write_half(0xFFFE0130u, 0);
  psx_write_word(0xFFFE0000u, 7);
  // Two stores are counted, the half store to the register's address and the word store to a
  // neighbour, and neither changes the register.
  EXPECT_EQ(g_kseg2_ignored_writes, writes + 2);
  EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x0001E988u);
  EXPECT_EQ(psx_read_word(0xFFFE0000u), 0u);
}

TEST_F(Memory, CacheIsolationDropsOnlyCpuStores) {
  psx_write_word(0x80000400u, 0x11111111u);
  cpu.cop0[PSX_COP0_SR] |= PSX_SR_ISOLATE_CACHE;
  psx_write_word(0x80000400u, 0x22222222u);
  // The CPU's own callback has to obey the isolation as well, not only psx_write_word.
  cpu.write_byte(0x80000400u, 0x33u);
  EXPECT_EQ(psx_read_word(0x80000400u), 0x11111111u) << "an isolated CPU store must not reach RAM";

  // The isolate bit is still set here. Host stores, and stores made while g_dma_exec_depth is
  // above 0, do not come from the CPU and so reach RAM.
  psx_host_write_word(0x80000400u, 0x44444444u);
  EXPECT_EQ(psx_read_word(0x80000400u), 0x44444444u);
  g_dma_exec_depth = 1;
  psx_unusual_refresh();
  psx_write_word(0x80000404u, 0x55555555u);
  g_dma_exec_depth = 0;
  psx_unusual_refresh();
  EXPECT_EQ(psx_read_word(0x80000404u), 0x55555555u);

  // With cache control selecting the scratchpad, isolated stores land there.
  memory_regs()->cache_ctrl = 0x80u;
  // The scratchpad offset is the low ten bits of the address: 0x80000408 lands at 0x1F800008, and
  // RAM at 0x408 stays 0.
  psx_write_word(0x80000408u, 0xA1B2C3D4u);
  EXPECT_EQ(psx_read_word(0x80000408u), 0u);
  cpu.cop0[PSX_COP0_SR] &= ~PSX_SR_ISOLATE_CACHE;
  EXPECT_EQ(psx_read_word(0x1F800008u), 0xA1B2C3D4u);
}

TEST_F(Memory, BiosImageLoadsItsFirst512KiBAndRefusesStores) {
  // The file is 1 MiB, twice what is mapped, so the load must accept a longer image and stop at
  // 0x80000 bytes.
  std::string path = write_file("kelvane_core_rom_1m.bin", 0x100000);
  char err[256] = "";
  ASSERT_EQ(memory_init(path.c_str(), err, sizeof err), 0) << err;
  const uint8_t* rom = memory_get_bios_rom_ptr();
  uint32_t w0 = rom[0] | rom[1] << 8 | rom[2] << 16 | (uint32_t)rom[3] << 24;
  EXPECT_EQ(psx_read_word(0xBFC00000u), w0);
  EXPECT_EQ(psx_read_word(0x9FC00000u), w0);
  EXPECT_EQ(psx_read_byte(0x1FC7FFFFu), rom[0x7FFFF]);
  // Checks the last byte against the file's pattern, independently of the mapping: 0xF9 + 0xFF
  // gives 0xF8 in eight bits.
  EXPECT_EQ(rom[0x7FFFF], (uint8_t)(0x7FFFF * 7 + (0x7FFFF >> 9)));
  uint32_t sum = 0;
  // The checksum is the 32-bit sum of the little-endian words and may wrap. The cast on the top
  // byte keeps its shift out of the sign bit of an int.
  for (uint32_t i = 0; i < 0x80000; i += 4) sum += rom[i] | rom[i + 1] << 8 | rom[i + 2] << 16 | (uint32_t)rom[i + 3] << 24;
  EXPECT_EQ(memory_get_bios_checksum(), sum);

  uint64_t stores = g_kseg2_ignored_writes;
  psx_write_word(0x1FC00000u, ~w0);
  psx_host_write_byte(0xBFC00000u, 0);
  EXPECT_EQ(psx_read_word(0xBFC00000u), w0);
  // Stores to the ROM are dropped without being counted, because the counter is for KSEG2 only.
  EXPECT_EQ(g_kseg2_ignored_writes, stores);
  std::remove(path.c_str());
}

TEST_F(Memory, BiosImageErrorsNameTheFileAndNeverExit) {
  // 524287 is one byte less than the 512 KiB needed. A short image gives -2, a file that cannot be
  // opened -1.
  std::string shortp = write_file("kelvane_core_rom_short.bin", 524287);
  char err[512] = "";
  EXPECT_EQ(memory_init(shortp.c_str(), err, sizeof err), -2);
  EXPECT_NE(std::string(err).find(shortp), std::string::npos) << err;
  EXPECT_NE(std::string(err).find("524287 bytes"), std::string::npos) << err;
  // Byte 1 of the pattern is 7, so a 0 proves that nothing was kept. Byte 0 is 0 in the file too
  // and would prove nothing.
  EXPECT_EQ(memory_get_bios_rom_ptr()[1], 0) << "a short image must not be half used";
  EXPECT_EQ(memory_get_bios_checksum(), 0u);
  std::remove(shortp.c_str());

  std::string missing = ::testing::TempDir() + "kelvane_core_no_such_rom.bin";
  // Emptied so that the text of the previous failure cannot satisfy the check on this one.
  err[0] = 0;
  EXPECT_EQ(memory_init(missing.c_str(), err, sizeof err), -1);
  EXPECT_NE(std::string(err).find(missing), std::string::npos) << err;
}

TEST_F(Memory, PeekReadsOnlyRamScratchpadAndRom) {
  psx_write_word(0x80000020u, 0x12345678u);
  psx_write_word(0x1F800010u, 0x9ABCDEF0u);
  uint32_t out = 0xDEADDEADu;
  EXPECT_EQ(psx_peek_word(0x00200020u, &out), 1);
  EXPECT_EQ(out, 0x12345678u);
  EXPECT_EQ(psx_peek_word(0x1F800010u, &out), 1);
  EXPECT_EQ(out, 0x9ABCDEF0u);
  // A null result pointer is allowed, which lets a caller just ask whether the address can be
  // peeked.
  EXPECT_EQ(psx_peek_word(0xBFC00000u, nullptr), 1);
  out = 0xDEADDEADu;
  // In order: past the scratchpad, a device register, a misaligned RAM address, the cache control
  // word and the two mod arenas. Each must be refused with out left as it was.
  for (uint32_t a : {0x1F800400u, 0x1F801070u, 0x80000022u, 0xFFFE0130u, 0x9F000000u, 0x00800000u})
    EXPECT_EQ(psx_peek_word(a, &out), 0) << std::hex << a;
  EXPECT_EQ(out, 0xDEADDEADu);
}

// A fake I/O router recording what reaches it.
struct IoLog {
  // Calls are kept in order, so the test checks the sequence as well as width, address and value.
  std::vector<std::string> calls;
} g_io;
static void io_note(const char* what, uint32_t phys, uint32_t v) {
  char b[64];
  std::snprintf(b, sizeof b, "%s %08X %X", what, phys, v);
  g_io.calls.push_back(b);
}
// Each width returns a different value, so an access routed to the wrong entry is noticed. The
// word read also carries the low 16 bits of the address it was given.
static const PsxIoOps kFakeIo = {
    [](uint32_t p) -> uint32_t { io_note("r32", p, 0); return 0xC0DE0000u | (p & 0xFFFF); },
    [](uint32_t p) -> uint16_t { io_note("r16", p, 0); return 0x1616; },
    [](uint32_t p) -> uint8_t { io_note("r8", p, 0); return 0x08; },
    [](uint32_t p, uint32_t v) { io_note("w32", p, v); },
    [](uint32_t p, uint32_t v) { io_note("w16", p, v); },
    [](uint32_t p, uint32_t v) { io_note("w8", p, v); },
};

TEST_F(Memory, IoWindowGoesToTheInstalledTableWithPhysicalAddresses) {
  EXPECT_EQ(psx_read_word(0x1F801814u), 0u) << "no router: registers read 0";
  memory_set_io_ops(&kFakeIo);
  g_io.calls.clear();
  EXPECT_EQ(psx_read_word(0xBF801814u), 0xC0DE1814u);
  EXPECT_EQ(psx_read_half(0x9F801C00u), 0x1616u);
  EXPECT_EQ(psx_read_byte(0x1F801800u), 0x08u);
  psx_write_word(0xBF801810u, 0xE1000000u);
  psx_write_half(0x1F801C02u, 0x1234u);
  // The last byte of the I/O window, which ends at 0x1F803FFF.
  psx_write_byte(0x1F803FFFu, 0xAB);
  psx_write_word(0x1F804000u, 1);  // just past the window
  const std::vector<std::string> want = {"r32 1F801814 0", "r16 1F801C00 0", "r8 1F801800 0",
                                         "w32 1F801810 E1000000", "w16 1F801C02 1234", "w8 1F803FFF AB"};
  EXPECT_EQ(g_io.calls, want);
}

TEST_F(Memory, StoreBookkeepingForOtherModules) {
  // Kernel-area stores and stores into watched pages are reported; others not.
  psx_write_word(0x80000100u, 1);
  // Offset 0xFFFF is reported without any watch being set, whereas the next store, to 0x20000, is
  // not.
  psx_write_byte(0x8000FFFFu, 1);
  psx_write_word(0x80020000u, 1);
  // The watch holds one bit for each 4 KiB page in 32-bit words. Offset 0x20000 is page 0x20, so
  // it is bit 0 of word 1.
  g_psx_ram_store_watch[0x20 >> 5] |= 1u << (0x20 & 31);
  psx_write_half(0x80020002u, 1);
  g_psx_ram_store_watch[0x20 >> 5] = 0;
  EXPECT_EQ(g_dirty_notes, (std::vector<uint32_t>{0x100u, 0xFFFFu, 0x20002u}));

  // Only host and DMA stores kill the precision shadow; CPU stores keep
  // theirs (the CPU's store hook decides what becomes of it).
  pgxp_set_enabled(1);
  const uint32_t kLui = 0x3C040001u, kSw = 0xAC040000u;  // lui a0, 1; sw a0, 0(zero)
  psx_pgxp_alu(nullptr, kLui, 0x10000u, 0, 0);
  // The shadow of a0, made by the lui, is stored at three addresses, one for each kind of store
  // tried below: CPU, host and DMA.
  for (uint32_t a : {0x80030000u, 0x80030004u, 0x1F800020u}) psx_pgxp_store(nullptr, kSw, a, 0x10000u);
  auto live = [](uint32_t a) {
    int l = -1;
    EXPECT_EQ(pgxp_debug_shadow(0, a, &l, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    return l == 1;
  };
  psx_write_word(0x80030000u, 1);
  // This store hits only the upper half of the word at 0x80030004, yet it has to end the shadow of
  // the whole word.
  psx_host_write_half(0x80030006u, 1);
  g_dma_exec_depth = 1;
  psx_unusual_refresh();
  psx_write_word(0x1F800020u, 1);
  g_dma_exec_depth = 0;
  psx_unusual_refresh();
  EXPECT_TRUE(live(0x80030000u));
  EXPECT_FALSE(live(0x80030004u));
  EXPECT_FALSE(live(0x1F800020u));
  pgxp_set_enabled(0);

  uint64_t n = g_guest_store_count;
  g_psx_track_last_store = 1;
  psx_unusual_refresh();
  psx_write_word(0x80040000u, 0x77u);
  EXPECT_EQ(g_guest_last_store_addr, 0x80040000u);
  EXPECT_EQ(g_guest_last_store_val, 0x77u);
  psx_write_byte(0x80040000u, 1);
  // Only a word store can be remembered. A byte store sets the address to 0xFFFFFFFF, so the
  // earlier word is not taken for the last store.
  EXPECT_EQ(g_guest_last_store_addr, 0xFFFFFFFFu);
  g_psx_track_last_store = 0;
  psx_unusual_refresh();
  // Both stores count, whatever their width.
  EXPECT_EQ(g_guest_store_count, n + 2);
}

// Each reader of the written pages sees every page written since it last
// took them, whichever reader took them in between; a new reader starts
// with none, and the readers run out.
TEST_F(Memory, WrittenPageReadersEachSeeEveryWrite) {
  // Each 64-bit word of the set covers 64 pages of 4 KiB, or 256 KiB. Offset 0x1FF000 is bit 63 of
  // word 7.
  auto has = [](const uint64_t* set, uint32_t off) { return (set[off >> 18] >> ((off >> 12) & 63u) & 1u) != 0; };
  uint64_t a[PSX_RAM_WRITTEN_WORDS] = {}, b[PSX_RAM_WRITTEN_WORDS] = {}, d[PSX_RAM_WRITTEN_WORDS] = {};
  memory_ram_written_take(PSX_RAM_WRITTEN_DIGESTS, d);
  EXPECT_TRUE(has(d, 0x1FF000u)) << "the digests start with every page";
  const int ra = memory_ram_written_open(), rb = memory_ram_written_open();
  ASSERT_GE(ra, 1);
  ASSERT_GE(rb, 1);
  ASSERT_NE(ra, rb);
  // Taking also empties the reader's own set, so what follows holds only pages written after this
  // point.
  memory_ram_written_take(ra, a);
  EXPECT_FALSE(has(a, 0x1FF000u)) << "a new reader starts empty";

  psx_write_word(0x80123456u & ~3u, 1);  // through a KSEG0 alias
  memory_note_ram_written(0x1FFFFEu, 4);  // runs into the next page
  memory_ram_written_take(ra, a);
  EXPECT_TRUE(has(a, 0x123000u));
  EXPECT_TRUE(has(a, 0x1FF000u));
  psx_write_byte(0xA0050000u, 1);
  memory_ram_written_take(rb, b);
  // Cleared first, so that a bit found below must come from this take and not from an earlier one.
  std::memset(d, 0, sizeof d);
  memory_ram_written_take(PSX_RAM_WRITTEN_DIGESTS, d);
  for (uint32_t off : {0x123000u, 0x1FF000u, 0x050000u}) {
    EXPECT_TRUE(has(b, off)) << std::hex << off;
    EXPECT_TRUE(has(d, off)) << std::hex << off;
  }
  EXPECT_FALSE(has(d, 0x100000u));
  std::memset(a, 0, sizeof a);
  memory_ram_written_take(ra, a);
  EXPECT_TRUE(has(a, 0x050000u)) << "taken by another reader, still this one's";
  EXPECT_FALSE(has(a, 0x123000u)) << "taken already";

  const int rc = memory_ram_written_open();
  // The third opened reader was the last one available, so a further request is refused with -1.
  // The loop below gives all three back.
  EXPECT_EQ(memory_ram_written_open(), -1);
  for (int r : {ra, rb, rc}) memory_ram_written_close(r);
  std::memset(a, 0, sizeof a);
  psx_write_word(0x80060000u, 1);
  memory_ram_written_take(ra, a);
  EXPECT_FALSE(has(a, 0x060000u)) << "a closed reader takes nothing";
}

// A load told which pages may differ leaves the others as they are, even
// when they differ (the caller vouched for them), and writes and notes
// only the named pages whose bytes change.
TEST_F(Memory, ALoadOverNamedPagesTouchesOnlyThoseThatChange) {
  const uint32_t bytes = memory_get_ram_bytes();
  // The image starts as a copy of live RAM, so it differs from it only in the three pages altered
  // next.
  std::vector<uint8_t> image(memory_get_ram_ptr(), memory_get_ram_ptr() + bytes);
  image[0x3000] ^= 0x5Au;   // named, differs: written
  image[0x7004] ^= 0x01u;   // not named, differs: left alone
  image[0x1FF000] ^= 0xFFu;  // named, the last page of 2 MiB
  uint64_t pages[PSX_RAM_WRITTEN_WORDS] = {};
  // Page 0x5000 is named although it is identical in the image. It must be neither written nor
  // noted, which is why it is missing from the wanted set below.
  for (uint32_t off : {0x3000u, 0x5000u, 0x1FF000u}) pages[off >> 18] |= uint64_t(1) << ((off >> 12) & 63u);
  uint64_t d[PSX_RAM_WRITTEN_WORDS] = {};
  // The digest reader starts with every page marked, so it is emptied here. Otherwise the pages
  // the load notes could not be told apart.
  memory_ram_written_take(PSX_RAM_WRITTEN_DIGESTS, d);
  const uint8_t was_7004 = memory_get_ram_ptr()[0x7004];

  memory_load_ram_pages(image.data(), bytes, pages);
  EXPECT_EQ(memory_get_ram_ptr()[0x3000], image[0x3000]);
  EXPECT_EQ(memory_get_ram_ptr()[0x1FF000], image[0x1FF000]);
  EXPECT_EQ(memory_get_ram_ptr()[0x7004], was_7004);
  std::memset(d, 0, sizeof d);
  memory_ram_written_take(PSX_RAM_WRITTEN_DIGESTS, d);
  uint64_t want[PSX_RAM_WRITTEN_WORDS] = {};
  for (uint32_t off : {0x3000u, 0x1FF000u}) want[off >> 18] |= uint64_t(1) << ((off >> 12) & 63u);
  EXPECT_EQ(std::memcmp(d, want, sizeof d), 0) << "only the named pages that changed are noted";

  // Without a set the difference at 0x7004 that the first load passed over is found and written
  // too.
  memory_load_ram_pages(image.data(), bytes, nullptr);
  EXPECT_EQ(std::memcmp(memory_get_ram_ptr(), image.data(), bytes), 0) << "no set: every page";
}

TEST_F(Memory, InitClearsRamScratchpadAndRegistersButKeepsCacheControl) {
  psx_write_word(0x80001000u, 1);
  psx_write_word(0x1F800000u, 1);
  memory_regs()->i_mask = 5;
  memory_regs()->mem_ctrl[3] = 9;
  // This goes through the memory map, unlike the two register values set directly above. It is the
  // one register value here that has to outlive the boot.
  psx_write_word(0xFFFE0130u, 0x804u);
  ASSERT_EQ(memory_init(nullptr), 0);
  EXPECT_EQ(psx_read_word(0x80001000u), 0u);
  EXPECT_EQ(psx_read_word(0x1F800000u), 0u);
  EXPECT_EQ(memory_regs()->i_mask, 0u);
  EXPECT_EQ(memory_regs()->mem_ctrl[3], 0u);
  EXPECT_EQ(memory_regs()->cache_ctrl, 0x804u);
}

TEST_F(Memory, ShadowRenderPassAndShardModesRedirectAccesses) {
  psx_write_word(0x80000600u, 0x600u);
  g_redirects.clear();

  g_ls_mode = 2;  // replay: values come from the trace, memory is untouched
  EXPECT_EQ(psx_read_word(0x80000600u), 0xABCD1234u);
  // The hook again returns the full 0xABCD1234, and the half read keeps its low 16 bits.
  EXPECT_EQ(psx_read_half(0x80000600u), 0x1234u);
  psx_write_word(0x80000600u, 1);
  EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80000600u, 8, 0), 0xABCD1234u) << "the fast load must not bypass a replay";
  g_ls_mode = 1;  // recording: reads and writes happen and are noted
  EXPECT_EQ(psx_read_word(0x80000600u), 0x600u);
  // Recording lets the store through: the low byte of 0x600 becomes 2, so the word reads 0x602.
  // The replayed store of 1 has left no trace in it.
  psx_write_byte(0x80000600u, 2);
  g_ls_mode = 0;
  psx_unusual_refresh();
  EXPECT_EQ(psx_read_word(0x80000600u), 0x602u);

  g_psx_render_pass_active = 1;
  psx_unusual_refresh();
  // If this store reached RAM the word would read 3 afterwards.
  psx_write_half(0x80000600u, 3);
  g_psx_render_pass_active = 0;
  psx_unusual_refresh();
  EXPECT_EQ(psx_read_word(0x80000600u), 0x602u) << "render-pass stores go to the journal only";

  g_ds_recording = 1;
  psx_unusual_refresh();
  psx_read_word(0x80000600u);
  // The wanted list has no entry for this byte read, nor for the byte store to 0x80000606 below.
  // Only the word read and the half store are noted.
  psx_read_byte(0x80000600u);
  psx_write_half(0x80000604u, 4);
  psx_write_byte(0x80000606u, 5);
  g_dma_exec_depth = 1;
  psx_unusual_refresh();
  // Inside a DMA the store is reported by ds_note_dma_write alone and not by ds_note_write as
  // well.
  psx_write_word(0x80000608u, 6);
  g_dma_exec_depth = 0;
  g_ds_recording = 0;
  psx_unusual_refresh();

  // The replayed reads show 0 because memory was not consulted; the recorded read shows the real
  // 0x600.
  const std::vector<std::string> want = {
      "lsr 80000600/4 0", "lsr 80000600/2 0", "lsw 80000600/4 1", "lsr 80000600/4 0",
      "lsr 80000600/4 600", "lsw 80000600/1 2", "rp 80000600/2 3", "dsr 80000600/4 0",
      "dsw 80000604/2 0", "dsdma 00000000/0 0"};
  EXPECT_EQ(g_redirects, want);
}

TEST_F(Memory, CallbacksServeTheMainMap) {
  // Only 0xABCD is stored, and the byte store then puts 0x77 at offset 2. Byte 3 stays 0, which
  // gives 0x0077ABCD.
  cpu.write_half(0x80000050u, 0x1234ABCDu);
  cpu.write_byte(0x80000052u, 0xFFFFFF77u);
  EXPECT_EQ(cpu.read_word(0x80000050u), 0x0077ABCDu) << "narrow callbacks store only their low bits";
  EXPECT_EQ(cpu.read_half(0x80000052u), 0x0077u);
  EXPECT_EQ(cpu.read_byte(0x80000050u), 0xCDu);
}

}  // namespace
