// Mod texture banks: the bank table and its limits, the resolver, packet
// arenas in the GPU-DMA memory, the bank packet test, precision blocks read
// from guest memory, the batching switch, and arenas freed at each boot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "mods/mod_texture_banks.h"
#include "runtime/core/memory.h"

namespace {

// Banks, arenas, the resolver and the batching switch are reached through free functions and
// outlive a test object. Both ends of a test therefore clear them, so that no test depends on what
// ran before it or leaves anything to the next.
class ModTextureBanks : public testing::Test {
 protected:
  void SetUp() override {
    mod_texture_banks_reset_for_tests();
    mod_texture_banks_begin_boot();
  }
  void TearDown() override {
    mod_texture_banks_reset_for_tests();
    mod_texture_banks_begin_boot();
  }
};

// Texel i is seed + 7i, cut to 16 bits: seed 1 gives 1, 8, 15. Two seeds below 65,536 differ at
// every index, so a mixed-up bank shows at once. The width is widened before the multiplication to
// keep the product from wrapping at 32 bits.
std::vector<uint16_t> texels(uint32_t w, uint32_t h, uint16_t seed) {
  std::vector<uint16_t> t(size_t(w) * h);
  for (size_t i = 0; i < t.size(); ++i) t[i] = uint16_t(seed + i * 7);
  return t;
}

// Masking with 0x1FFFFFFF strips the segment bits from both addresses, so their difference is the
// offset into the host buffer whichever mirror the caller uses. The address must lie within that
// memory. The copy works at any alignment.
void put_word(uint32_t address, uint32_t value) {
  uint32_t used = 0;
  uint8_t* base = memory_get_mod_gpu_dma_memory_ptr(&used);
  std::memcpy(base + (address & 0x1FFFFFFFu) - (PSX_MOD_GPU_DMA_MEMORY_BASE & 0x1FFFFFFFu), &value, 4);
}
// The bits are copied, not converted, so infinities and NaN reach guest memory unchanged.
void put_float(uint32_t address, float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  put_word(address, w);
}

// A Gouraud textured triangle (0x34) carrying bank id `id`.
std::vector<uint32_t> bank_command(uint32_t id, uint32_t op = 0x34) {
  // A Gouraud textured triangle has nine words: a colour, a position and a texture coordinate for
  // each corner. Words 0, 3 and 6 are the colours. The opcode fills the top byte of the first, and
  // the top bytes of the other two carry the id. For 0x1234, word 3 is 0x34808080 and word 6 is
  // 0x12808080.
  std::vector<uint32_t> w(9, 0);
  w[0] = op << 24 | 0x808080;
  w[3] = (id & 0xFF) << 24 | 0x808080;
  w[6] = (id >> 8 & 0xFF) << 24 | 0x808080;
  return w;
}

TEST_F(ModTextureBanks, DefinitionChecksIdsSizesAndKeepsTheFirstTexels) {
  const auto a = texels(64, 32, 1), b = texels(64, 32, 2);
  struct Bad {
    uint32_t id, w, h;
    const uint16_t* px;
  };
  // Each row breaks one rule. Ids count by their low 16 bits, so 65,536 is refused just like 0.
  // Widths run from 1 to 1,024, heights from 1 to 512, and the texel pointer may not be null.
  for (const Bad& c : {Bad{0, 64, 32, a.data()}, Bad{65536, 64, 32, a.data()}, Bad{3, 64, 32, nullptr},
                       Bad{3, 0, 32, a.data()}, Bad{3, 1025, 1, a.data()}, Bad{3, 1, 0, a.data()},
                       Bad{3, 1, 513, a.data()}})
    EXPECT_EQ(psx_mod_define_texture_bank(c.id, c.w, c.h, c.px), 0) << c.id << " " << c.w << "x" << c.h;
  // A refused definition must not use up any of the total.
  EXPECT_EQ(mod_texture_bank_bytes(), 0u);

  ASSERT_EQ(psx_mod_define_texture_bank(1, 64, 32, a.data()), 1);
  EXPECT_EQ(mod_texture_bank_bytes(), 64u * 32 * 2);
  // 65,537 is slot 1 again: identical texels are accepted, once counted.
  EXPECT_EQ(psx_mod_define_texture_bank(65537, 64, 32, a.data()), 1);
  // The size is the same but the texels differ: the first definition wins.
  EXPECT_EQ(psx_mod_define_texture_bank(1, 64, 32, b.data()), 0);
  // Swapped sides give the same 2,048 texels and the same bytes, so the shape has to be compared
  // as well as the content.
  EXPECT_EQ(psx_mod_define_texture_bank(1, 32, 64, a.data()), 0);
  EXPECT_EQ(mod_texture_bank_bytes(), 64u * 32 * 2);

  // The 9s are values no correct answer gives, so the checks show that both outputs were written.
  uint32_t w = 9, h = 9;
  const uint16_t* px = mod_texture_bank_pixels(65537, &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 32u);
  EXPECT_EQ(std::memcmp(px, a.data(), a.size() * 2), 0);
  EXPECT_NE(px, a.data()) << "the bank keeps its own copy";
  // An empty slot, a missing output, id 0.
  EXPECT_EQ(mod_texture_bank_pixels(2, &w, &h), nullptr);
  // A miss clears the outputs, whereas a call with an output missing leaves the other one alone,
  // as the 5 below shows.
  EXPECT_EQ(w, 0u);
  w = 5;
  EXPECT_EQ(mod_texture_bank_pixels(1, &w, nullptr), nullptr);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(mod_texture_bank_pixels(65536, &w, &h), nullptr);
}

TEST_F(ModTextureBanks, TheTotalStopsAt256MiB) {
  const auto full = texels(1024, 512, 3);
  // A full bank takes 1,024 x 512 x 2 bytes, which is 1 MiB, so this loop uses 255 MiB. The bank
  // after it takes 1,046,528 bytes and leaves the last 2,048.
  for (uint32_t id = 1; id <= 255; ++id) ASSERT_EQ(psx_mod_define_texture_bank(id, 1024, 512, full.data()), 1) << id;
  const auto rest = texels(1024, 511, 4);
  ASSERT_EQ(psx_mod_define_texture_bank(256, 1024, 511, rest.data()), 1);
  // 2,048 bytes remain: a bank of 1,025 texels no longer fits, 1,024 do.
  const auto small = texels(1025, 1, 5);
  // These 513 texels need only 1,026 bytes and would fit; the height limit refuses them.
  EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 513, small.data()), 0);
  // The sides are legal here, but 2,050 bytes are two more than remain.
  EXPECT_EQ(psx_mod_define_texture_bank(257, 1025, 1, small.data()), 0);
  const auto two_rows = texels(1024, 2, 6);
  EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 2, two_rows.data()), 0);
  // This bank needs exactly 2,048 bytes, so reaching the limit is allowed and only passing it is
  // refused.
  EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 1, two_rows.data()), 1);
  EXPECT_EQ(mod_texture_bank_bytes(), 268435456u);
  EXPECT_EQ(psx_mod_define_texture_bank(258, 1, 1, two_rows.data()), 0);
}

std::vector<uint16_t> g_resolved;
uint32_t g_nested_width = 99;
// The starting values, a non-null pointer that is never read through and a width of 99, cannot
// come from a miss. Finding null and 0 later proves that the nested lookup really ran.
const uint16_t* g_nested = reinterpret_cast<const uint16_t*>(1);
int g_resolver_calls = 0;
// It looks up a neighbouring id that is still undefined before it defines its own. Without a guard
// that lookup would call the resolver again, for id + 2 and so on without end.
void resolver(uint32_t id) {
  ++g_resolver_calls;
  uint32_t h = 0;
  g_nested = mod_texture_bank_pixels(int(id + 1), &g_nested_width, &h);
  g_resolved = texels(8, 8, uint16_t(id));
  psx_mod_define_texture_bank(id, 8, 8, g_resolved.data());
}

TEST_F(ModTextureBanks, TheResolverDefinesMissingBanksAndIsNotReentered) {
  uint32_t w = 0, h = 0;
  EXPECT_EQ(mod_texture_bank_pixels(40, &w, &h), nullptr);
  psx_mod_set_texture_bank_resolver(resolver);
  // 65,576 falls in slot 40. The lookup misses, calls the resolver and then returns what it
  // defined, all within one call.
  const uint16_t* px = mod_texture_bank_pixels(40 + 65536, &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(px[0], 40);
  EXPECT_EQ(g_resolver_calls, 1) << "the nested lookup must not call the resolver again";
  EXPECT_EQ(g_nested, nullptr);
  EXPECT_EQ(g_nested_width, 0u);
  // Defined now: no further call.
  EXPECT_NE(mod_texture_bank_pixels(40, &w, &h), nullptr);
  EXPECT_EQ(g_resolver_calls, 1);
  // A null resolver switches the mechanism off: the missing bank stays missing and the call count
  // stands still.
  psx_mod_set_texture_bank_resolver(nullptr);
  EXPECT_EQ(mod_texture_bank_pixels(42, &w, &h), nullptr);
  EXPECT_EQ(g_resolver_calls, 1);
}

TEST_F(ModTextureBanks, BankPacketsLieWhollyInAnArena) {
  // Alignment 4 is accepted in other tests, so it is the size of 39 bytes that is refused here.
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(64, 3), 0u) << "alignment not a power of two";
  const uint32_t arena = psx_mod_alloc_texture_packet_memory(100, 16);
  ASSERT_NE(arena, 0u);
  EXPECT_EQ(arena & 15u, 0u);
  const auto cmd = bank_command(0x1234);
  struct Case {
    const char* what;
    uint32_t address;
    std::vector<uint32_t> words;
    int count, id;
  };
  // The command is 36 bytes long, so in an arena of 100 bytes it may start at offset 64 at the
  // latest; at 65 its last byte falls outside. Opcodes 0x34 to 0x37 are Gouraud textured
  // triangles, while 0x38 starts the Gouraud quads. A flat triangle has no second and third colour
  // to hold an id.
  const Case cases[] = {
      {"at the start", arena, cmd, 9, 0x1234},
      {"another mirror", (arena & 0x1FFFFFFFu) | 0xA0000000u, cmd, 9, 0x1234},
      {"36 bytes before the end", arena + 64, cmd, 9, 0x1234},
      {"35 bytes before the end", arena + 65, cmd, 9, 0},
      {"before the arena", arena - 4, cmd, 9, 0},
      {"eight words", arena, cmd, 8, 0},
      {"flat textured 0x24", arena, bank_command(0x1234, 0x24), 9, 0},
      {"0x37", arena, bank_command(0x1234, 0x37), 9, 0x1234},
      {"0x38", arena, bank_command(0x1234, 0x38), 9, 0},
      {"no id bytes", arena, bank_command(0), 9, 0},
      {"high byte only", arena, bank_command(0x0100), 9, 0x0100},
  };
  // The words come from the host side; the address only says where the packet lies in guest
  // memory. Nothing has to be written into the arena for this test.
  for (const Case& c : cases)
    EXPECT_EQ(mod_texture_packet_bank(c.address, c.words.data(), c.count), c.id) << c.what;
  EXPECT_EQ(mod_texture_packet_bank(arena, nullptr, 9), 0);
}

TEST_F(ModTextureBanks, SixteenArenasPerBootAndTheNextBootFreesThem) {
  uint32_t first = 0;
  for (int i = 0; i < 16; ++i) {
    // An alignment of 0 is accepted, unlike the 3 refused in the test above.
    const uint32_t a = psx_mod_alloc_texture_packet_memory(4096, 0);
    ASSERT_NE(a, 0u) << i;
    if (!i) first = a;
  }
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(4096, 0), 0u);
  const auto cmd = bank_command(7);
  EXPECT_EQ(mod_texture_packet_bank(first, cmd.data(), 9), 7);
  // A plugin that allocates at every activation gets the same memory again,
  // and the old arenas no longer mark bank packets.
  for (int boot = 0; boot < 20; ++boot) {
    // The check on the old address has to come before the new allocation, which makes the same
    // address a valid arena again. Twenty rounds exceed the sixteen slots, so arenas that were not
    // freed would make a later allocation fail.
    mod_texture_banks_begin_boot();
    EXPECT_EQ(mod_texture_packet_bank(first, cmd.data(), 9), 0);
    ASSERT_EQ(psx_mod_alloc_texture_packet_memory(4096, 0), first) << boot;
  }
  uint32_t used = 1;
  memory_get_mod_gpu_dma_memory_ptr(&used);
  // One arena of 4,096 bytes is in use, the last boot's; nothing adds up over the twenty.
  EXPECT_EQ(used, 4096u);
}

TEST_F(ModTextureBanks, PrecisionBlocksAreReadUntilTheFirstInvalidValue) {
  const uint32_t arena = psx_mod_alloc_texture_packet_memory(80, 4);
  const uint32_t short_arena = psx_mod_alloc_texture_packet_memory(79, 4);
  ASSERT_NE(arena, 0u);
  ASSERT_NE(short_arena, 0u);
  // The first three values are the perspectives and the other six the positions, so index 3 comes
  // back as pos[0] and index 8 as pos[5]. The set includes 1.0, -2048 and 2048 to show that these
  // limits are themselves allowed.
  const float good[9] = {1.0f, 0.5f, 0.25f, -2048.0f, 2048.0f, 10.5f, -3.25f, 0.0f, 100.0f};
  // The block follows the 36 bytes of the command: the magic word at 36, then nine floats from 40
  // up to 76.
  auto write_block = [&](uint32_t at, const float* v, uint32_t magic = 0x48545031u) {
    put_word(at + 36, magic);
    for (int i = 0; i < 9; ++i) put_float(at + 40 + 4 * i, v[i]);
  };
  float q[3], pos[6];
  write_block(arena, good);
  ASSERT_EQ(mod_texture_packet_precision(arena, q, pos), 1);
  EXPECT_EQ(q[1], 0.5f);
  EXPECT_EQ(pos[0], -2048.0f);
  EXPECT_EQ(pos[5], 100.0f);

  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    int index;
    float value;
  };
  // A perspective must be above 0 and at most 1, a position within 2,048 either way. NaN needs its
  // own row because every ordered comparison with it is false: a check that only asks whether a
  // value is too small or too large would let it through.
  for (const Case& c : {Case{"second perspective 0", 1, 0.0f}, Case{"perspective above 1", 2, 1.0001f},
                        Case{"negative perspective", 0, -0.5f}, Case{"position past 2048", 4, 2048.5f},
                        Case{"position below -2048", 8, -2049.0f}, Case{"infinite", 3, inf},
                        Case{"not a number", 6, nan}, Case{"infinite perspective", 0, inf}}) {
    float v[9];
    std::memcpy(v, good, sizeof v);
    v[c.index] = c.value;
    write_block(arena, v);
    // No good value is -1, so an output that still holds -1 was not written.
    float qo[3] = {-1, -1, -1}, po[6] = {-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(mod_texture_packet_precision(arena, qo, po), 0) << c.what;
    // Values before the failing one stay written, the failing one not.
    for (int i = 0; i < c.index; ++i) EXPECT_EQ(i < 3 ? qo[i] : po[i - 3], good[i]) << c.what << " " << i;
    EXPECT_EQ(c.index < 3 ? qo[c.index] : po[c.index - 3], -1.0f) << c.what;
  }
  write_block(arena, good, 0x48545030u);
  EXPECT_EQ(mod_texture_packet_precision(arena, q, pos), 0) << "wrong magic";
  write_block(arena, good);
  EXPECT_EQ(mod_texture_packet_precision(arena + 4, q, pos), 0) << "block past the arena's end";
  EXPECT_EQ(mod_texture_packet_precision(short_arena, q, pos), 0) << "arena under 80 bytes";
  EXPECT_EQ(mod_texture_packet_precision(arena - 0x100000u, q, pos), 0) << "outside every arena";
}

TEST_F(ModTextureBanks, BatchingNeedsTheSwitchABankNoMaskAndAnAdditiveFreeMode) {
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0) << "batching starts off";
  psx_mod_set_texture_bank_batching(1);
  struct Case {
    int selected, mask, mode, batchable;
  };
  // Rows that give 0 differ from the first row in one field each. Modes 0, 1 and 3 batch; mode 2
  // does not, nor do -1 and 4 on either side of the range.
  for (const Case& c : {Case{1, 0, 0, 1}, Case{1, 0, 1, 1}, Case{1, 0, 3, 1}, Case{1, 0, 2, 0}, Case{1, 0, -1, 0},
                        Case{1, 1, 0, 0}, Case{0, 0, 0, 0}, Case{1, 0, 4, 0}})
    EXPECT_EQ(mod_texture_bank_batchable(c.selected, c.mask, c.mode), c.batchable)
        << c.selected << " " << c.mask << " " << c.mode;
  // Switching off takes effect on the next query: the same arguments gave 1 a moment earlier.
  psx_mod_set_texture_bank_batching(0);
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
}

}  // namespace
