// The state format: the header check with its exact tokens, the sections a
// save writes (order, counts, compression, layouts), what the loader accepts
// and the VRAM mirror of raw saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "diag/fntrace.h"
#include "platform/plat_file.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "state/boot_state.h"
#include "tests/disc/disc_fixture.h"
#include "tests/state/state_fixture.h"
#include "tests/state/test_arena.h"

namespace {

using namespace state_fixture;
using state_machine::kBios;
using state_machine::kEntry;

// "ok" when the check passes, else the reasons it gave.
std::string check(const Bytes& st, size_t reasons_size = 256) {
  // Filled with x and not zeros, so the text only compares right when the check writes the
  // terminator itself, also when it passes and the text must be empty.
  std::vector<char> r(reasons_size + 1, 'x');
  const int ok = boot_state_check_buffer(st.data(), st.size(), kBios, kEntry, r.data(), reasons_size);
  const std::string text(r.data());
  if (ok) {
    EXPECT_EQ(text, "");
  }
  return ok ? "ok" : text;
}

// Keeps the order in which the sections stand in the state and keeps duplicates, so a comparison
// covers order, count and identity at once.
std::vector<uint32_t> ids(const State& s) {
  std::vector<uint32_t> v;
  for (const Section& sec : s.sections) v.push_back(sec.id);
  return v;
}

// Copies the four bytes instead of casting the pointer, because offsets need not be aligned: the
// timer section is read at offset 6. The value comes out in the host's byte order.
uint32_t word(const Bytes& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, &b[off], 4);
  return v;
}

// ---- header check -------------------------------------------------------------------

struct HeaderCase {
  const char* what;
  // Index of the 32-bit header word to overwrite, 0 for the magic up to 8 for the cookie.
  int field;
  uint32_t value;
  // The whole text expected from check(), so a second, unexpected token fails the case too.
  const char* want;
};

class HeaderCheck : public StateTest {};

// Each case changes one word of a state that passes, so exactly one token may appear. The number
// format is part of what is compared: the abi tag is printed in decimal, 0x00020023 as 131107,
// while bios, entry and codegen hash are printed as eight hex digits.
TEST_F(HeaderCheck, EachFieldIsCheckedWithItsOwnToken) {
  const Bytes good = save_raw(&cpu);
  ASSERT_EQ(check(good), "ok");
  // Taken from the state itself and not written as a constant, since it depends on how the machine
  // is set up; flipping one bit of it is then sure to give a mismatch.
  const uint32_t cookie = split(good).header[8];
  const HeaderCase cases[] = {
      {"magic", 0, 0x12345678u, "magic=12345678(want 50535842)"},
      {"version 6", 1, 6, "version=6(want 7..9)"},
      {"version 10", 1, 10, "version=10(want 7..9)"},
      {"version 7", 1, 7, "ok"},
      {"version 8", 1, 8, "ok"},
      {"bios", 2, 1, "bios=00000001(want 0B105ADE)"},
      {"entry", 3, 0x80020000u, "entry=80020000(want 80010000)"},
      {"codegen hash", 4, 0x01C54025u, "codegen_hash=01C54025(want 01C54024)"},
      {"abi tag", 5, 0x00020023u, "abi_tag=131107(want 131106)"},
      {"codegen version", 6, 17, "codegen_ver=17(want 18)"},
      {"section count", 7, 300, "ok"},  // sections are the loader's business
      {"cookie", 8, cookie ^ 0x100u, "enhancement_memory_layout_or_execution_profile"},
  };
  for (const HeaderCase& c : cases) {
    // Split anew for every case, so the word broken by the case before does not carry over.
    State s = split(good);
    s.header[c.field] = c.value;
    EXPECT_EQ(check(join(s, true)), c.want) << c.what;
  }
}

// The changes pile up on one state: three wrong words first, then the magic as well, then the
// cookie. The cookie is header word 8 but is compared straight after the magic, so once it is
// wrong the tokens for words 1, 2 and 6 vanish although those words are still wrong.
TEST_F(HeaderCheck, TokensComeInOrderAndACookieMismatchEndsTheCheck) {
  State s = split(save_raw(&cpu));
  s.header[1] = 6;
  s.header[2] = 1;
  s.header[6] = 17;
  EXPECT_EQ(check(join(s)), "version=6(want 7..9),bios=00000001(want 0B105ADE),codegen_ver=17(want 18)");
  s.header[0] = 0;
  EXPECT_EQ(check(join(s)),
            "magic=00000000(want 50535842),version=6(want 7..9),bios=00000001(want 0B105ADE),codegen_ver=17(want 18)");
  s.header[8] ^= 0x100u;  // nothing after the cookie is looked at
  EXPECT_EQ(check(join(s)), "magic=00000000(want 50535842),enhancement_memory_layout_or_execution_profile");
  s.header[0] = 0x50535842u;
  EXPECT_EQ(check(join(s)), "enhancement_memory_layout_or_execution_profile");
}

TEST_F(HeaderCheck, TokensThatNoLongerFitAreDropped) {
  State s = split(save_raw(&cpu));
  s.header[0] = 0x12345678u;  // 29 characters
  s.header[1] = 6;            // 20 more with the comma
  s.header[6] = 17;           // 24 more
  const Bytes st = join(s);
  // The sizes count the terminator. 30 is an exact fit for the 29 characters of the magic token,
  // and 51 is an exact fit for the 50 characters of the first two tokens with their comma. A token
  // is left out whole, never cut in the middle.
  EXPECT_EQ(check(st, 30), "magic=12345678(want 50535842)");
  EXPECT_EQ(check(st, 51), "magic=12345678(want 50535842),version=6(want 7..9)");
  EXPECT_EQ(check(st, 10), "");  // nothing fits, still refused
  // With no room for reasons at all the result must still be a refusal, and nothing may be written
  // through the null pointer.
  EXPECT_EQ(boot_state_check_buffer(st.data(), st.size(), kBios, kEntry, nullptr, 0), 0);
}

TEST_F(HeaderCheck, SizeIsCheckedFirst) {
  const Bytes good = save_raw(&cpu);
  EXPECT_EQ(check(Bytes()), "missing_or_truncated");
  // The header is nine 32-bit words, 36 bytes. 35 is therefore the largest size refused as
  // truncated, and the last line of this test shows 36 passing.
  EXPECT_EQ(check(Bytes(good.begin(), good.begin() + 35)), "missing_or_truncated");
  char r[64];
  // A null pointer is refused as missing even when the size given with it is large enough for a
  // header.
  EXPECT_EQ(boot_state_check_buffer(nullptr, 100, kBios, kEntry, r, sizeof r), 0);
  EXPECT_STREQ(r, "missing_or_truncated");
  // Only the size is looked at before the refusal, so a short buffer will do.
  EXPECT_EQ(boot_state_check_buffer(good.data(), BOOT_STATE_MAX_BYTES + 1u, kBios, kEntry, r, sizeof r), 0);
  EXPECT_STREQ(r, "too_large");
  EXPECT_EQ(check(Bytes(good.begin(), good.begin() + 36)), "ok");  // the check never looks at sections
}

// Runs without the StateTest fixture because it sets up the machine several times with different
// RAM sizes. The check compares a state with the machine as it was last set up, so each
// expectation depends on the machine_init call before it: the 8 MiB state is refused on the 2 MiB
// machine and passes again once the machine is back at 8 MiB.
TEST(HeaderCheckRam, AStateOfTheOtherRamVariantNamesBothSizes) {
  CPUState cpu{};
  state_machine::Options big;
  big.ram_8mb = true;
  state_machine::machine_init(&cpu, big);
  const Bytes eight = save_raw(&cpu);
  state_machine::machine_init(&cpu, state_machine::Options{});
  const Bytes two = save_raw(&cpu);
  EXPECT_EQ(check(eight), "main_ram=8MiB(want 2MiB)");
  // The loader refuses for the same reason as the check and leaves the same text in
  // boot_state_last_reject().
  EXPECT_EQ(boot_state_load_buffer(eight.data(), eight.size(), kBios, kEntry, &cpu), 0);
  EXPECT_STREQ(boot_state_last_reject(), "main_ram=8MiB(want 2MiB)");
  state_machine::machine_init(&cpu, big);
  EXPECT_EQ(check(two), "main_ram=2MiB(want 8MiB)");
  EXPECT_EQ(check(eight), "ok");
  // No fixture tears this machine down, so the test releases it itself.
  state_machine::machine_release();
}

// ---- what a save writes ----------------------------------------------------------------

class Writer : public StateTest {};

// The order is fixed but not ascending: 14 comes after 16, and 20 comes last, after 21. Ids 17 and
// 19 are absent because they are written only when mod memory or a cycle scale is in use, which
// leaves 13 + 6 = 19 sections. A section that is added or moved has to be changed here and in the
// header count.
TEST_F(Writer, SectionsComeInTheirFixedOrder) {
  State s = split(save_raw(&cpu));
  EXPECT_EQ(s.header[0], 0x50535842u);
  EXPECT_EQ(s.header[1], 9u);
  EXPECT_EQ(s.header[2], kBios);
  EXPECT_EQ(s.header[3], kEntry);
  EXPECT_EQ(s.header[4], 0x01C54024u);
  EXPECT_EQ(s.header[5], 0x00020022u);
  EXPECT_EQ(s.header[6], 18u);
  EXPECT_EQ(s.header[7], 19u);
  EXPECT_EQ(ids(s), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20}));
}

// Walks through the optional sections one at a time. Scale 3 adds section 19 at the end (20
// sections), mod memory adds section 17 right after section 3 (21), and going back to scale 1
// drops section 19 again (20).
TEST_F(Writer, ModMemoryAndCycleScaleAddTheirSections) {
  psx_guest_cycle_scale_set(3);
  State scaled = split(save_raw(&cpu));
  EXPECT_EQ(scaled.header[7], 20u);
  EXPECT_EQ(scaled.sections.back().id, 19u);
  EXPECT_EQ(scaled.sections.back().payload.size(), 12u);

  test_arena::use(64, 200);
  State both = split(save_raw(&cpu));
  EXPECT_EQ(both.header[7], 21u);
  EXPECT_EQ(ids(both), (std::vector<uint32_t>{1, 2, 3, 17, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20, 19}));
  ASSERT_NE(find(both, 17), nullptr);
  // A 16-byte head followed by the two areas of 64 and 200 bytes passed to test_arena::use, 280
  // bytes in all.
  EXPECT_EQ(find(both, 17)->payload.size(), 16u + 64 + 200);

  psx_guest_cycle_scale_set(1);
  State mod = split(save_raw(&cpu));
  EXPECT_EQ(mod.header[7], 20u);
  EXPECT_EQ(count(mod, 19), 0);
  // Where no mod memory is in use the layout cookie refuses such a state.
  const Bytes with_arena = join(mod);
  // The arena has to be stopped before the check, because the cookie is compared with the layout
  // of the running machine and would match while the arena is still in use.
  test_arena::stop();
  EXPECT_EQ(check(with_arena), "enhancement_memory_layout_or_execution_profile");
}

TEST_F(Writer, CompressedSavesCompressSectionsFrom256Bytes) {
  State packed = split(save_compressed(&cpu));
  State raw = split(save_raw(&cpu));
  // Equal ids in equal order let the loop below pair the sections of both saves by index.
  ASSERT_EQ(ids(packed), ids(raw));
  for (size_t i = 0; i < raw.sections.size(); ++i) {
    const size_t len = raw.sections[i].payload.size();
    EXPECT_EQ(raw.sections[i].flags, 0u);
    // The size that decides is the uncompressed one. Section 12 with its 253 bytes stays as it is
    // with flag 0, while section 7 with 288 bytes is compressed and gets flag 1.
    EXPECT_EQ(packed.sections[i].flags, len >= 256 ? 1u : 0u) << "section " << raw.sections[i].id;
    if (packed.sections[i].flags == 1) {
      EXPECT_EQ(packed.sections[i].payload, deflate_payload(raw.sections[i].payload))
          << "section " << raw.sections[i].id << " is not what compress2 level 1 gives";
    }
  }
  // Both forms load into the same machine.
  const Bytes a = save_raw(&cpu);
  // The raw save is taken before the load and compared with a new raw save after it, so anything
  // the compressed form lost would show as a difference.
  const Bytes c = save_compressed(&cpu);
  ASSERT_EQ(boot_state_load_buffer(c.data(), c.size(), kBios, kEntry, &cpu), 1) << boot_state_last_reject();
  EXPECT_TRUE(save_raw(&cpu) == a);
}

// A raw save into the caller's buffer is the allocating raw save, byte for
// byte, when it fits; one byte short it fails without growing the buffer,
// and the buffer can be used again afterwards.
TEST_F(Writer, RawSaveIntoAFixedBufferFitsOrFails) {
  const Bytes want = save_raw(&cpu);
  std::vector<uint8_t> buf(want.size() + 100, 0xEE);
  // Starts at a value that no save can have, so it matches below only if the call really writes
  // the size.
  size_t size = 7;
  ASSERT_EQ(boot_state_save_raw_into(&cpu, kBios, kEntry, buf.data(), buf.size(), &size), 1);
  ASSERT_EQ(size, want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin()));
  EXPECT_EQ(buf[want.size()], 0xEE);  // nothing written past the state

  // Smaller by a single byte, the tightest case that must fail. The size is then set to 0, so a
  // caller cannot take the old value for a valid length.
  std::vector<uint8_t> short_buf(want.size() - 1);
  EXPECT_EQ(boot_state_save_raw_into(&cpu, kBios, kEntry, short_buf.data(), short_buf.size(), &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(short_buf.size(), want.size() - 1);
  // A null buffer fails whatever capacity is claimed for it, and a null CPU record fails even with
  // a buffer that is large enough.
  EXPECT_EQ(boot_state_save_raw_into(&cpu, kBios, kEntry, nullptr, 1 << 20, &size), 0);
  EXPECT_EQ(boot_state_save_raw_into(nullptr, kBios, kEntry, buf.data(), buf.size(), &size), 0);
  // A failed attempt leaves the machine saving as before.
  ASSERT_EQ(boot_state_save_raw_into(&cpu, kBios, kEntry, buf.data(), buf.size(), &size), 1);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin()));
}

// Into a buffer holding the last raw state, only the named RAM pages, VRAM
// bands and sound-RAM blocks are copied again; a buffer that does not hold those sections
// there is written whole whatever the names say.
TEST_F(Writer, ARawSaveSinceTheLastCopiesOnlyWhatItIsTold) {
  // The buffer first holds a complete state. After that, two changes are made in each of the three
  // memories, one of them named in the masks and one not. A correct save brings over the named
  // three and leaves exactly three old bytes behind.
  Bytes buf = save_raw(&cpu);
  uint8_t* ram = memory_get_ram_ptr();
  uint16_t* vram = gpu_get_vram();
  ram[0x2000] ^= 0x11u;          // named
  ram[0x9000] ^= 0x22u;          // not named: the buffer keeps its old byte
  vram[5 * 1024 + 70] ^= 0x1u;   // band 1 of row 5, named
  vram[9 * 1024 + 200] ^= 0x1u;  // band 3 of row 9, not named
  uint8_t* sound = spu_get_ram_ptr();
  sound[3 * SPU_RAM_BLOCK_BYTES] ^= 0x5u;      // block 3, named
  sound[70 * SPU_RAM_BLOCK_BYTES + 9] ^= 0x5u;  // block 70, not named
  uint64_t pages[PSX_RAM_WRITTEN_WORDS] = {};
  // One bit per 4 KiB page: address 0x2000 lies in page 2. Address 0x9000 lies in page 9, whose
  // bit stays clear.
  pages[0] = uint64_t(1) << 2;
  uint16_t bands[512] = {};
  // One 16-bit mask per VRAM row with one bit per 64 pixels: column 70 falls in band 1, hence
  // 0x0002. Column 200 in row 9 falls in band 3, and the mask of row 9 stays 0.
  bands[5] = 0x0002;
  uint64_t blocks[SPU_RAM_WRITTEN_WORDS] = {};
  // One bit per sound-RAM block, 64 to a word. Block 3 is bit 3 of the first word; block 70 would
  // be bit 6 of the second word, which stays 0.
  blocks[0] = uint64_t(1) << 3;
  const BootStateSince since{pages, bands, blocks};
  // A full save made after the changes, as the reference: each byte in which the buffer differs
  // from it is one the partial save did not copy.
  const Bytes want = save_raw(&cpu);
  size_t size = 0;
  ASSERT_EQ(boot_state_save_raw_into_since(&cpu, kBios, kEntry, buf.data(), buf.size(), &size, &since), 1);
  ASSERT_EQ(size, want.size());
  size_t len = 0;
  const uint8_t* ram_section = boot_state_find_section(want.data(), want.size(), BS_SEC_RAM, &len);
  const uint8_t* vram_section = boot_state_find_section(want.data(), want.size(), BS_SEC_VRAM, &len);
  const uint8_t* sound_section = boot_state_find_section(want.data(), want.size(), BS_SEC_SPU_RAM, &len);
  ASSERT_NE(ram_section, nullptr);
  ASSERT_NE(vram_section, nullptr);
  ASSERT_NE(sound_section, nullptr);
  std::vector<size_t> differ;
  for (size_t i = 0; i < want.size(); ++i)
    if (buf[i] != want[i]) differ.push_back(i);
  // Turns the three unnamed changes into offsets within the whole state. VRAM positions count
  // 16-bit pixels and are doubled: row 9, column 200 gives 2 * 9416 = 18832 bytes into the
  // section. The flipped bit is in the low byte, so each change accounts for one differing byte.
  std::vector<size_t> stale = {size_t(ram_section - want.data()) + 0x9000,
                               size_t(vram_section - want.data()) + 2 * (9 * 1024 + 200),
                               size_t(sound_section - want.data()) + 70 * SPU_RAM_BLOCK_BYTES + 9};
  // The differences were collected in ascending order, so the expected offsets must be sorted to
  // compare equal wherever the sections stand in the state.
  std::sort(stale.begin(), stale.end());
  EXPECT_EQ(differ, stale);

  // The same masks with a buffer of zeros: it has no section headers to recognise, so the masks
  // must not be followed and the result must equal the full save.
  Bytes other(want.size(), 0);
  ASSERT_EQ(boot_state_save_raw_into_since(&cpu, kBios, kEntry, other.data(), other.size(), &size, &since), 1);
  EXPECT_EQ(other, want) << "no sections to keep: everything copied";
}

// Allocation callbacks that fail on every call, so a save cannot obtain even its first block.
void* no_alloc(size_t) { return nullptr; }
void* no_resize(void*, size_t) { return nullptr; }

TEST_F(Writer, AnAllocationFailureFailsTheSaveAndHandsBackNothing) {
  const BootStateAllocator none = {no_alloc, no_resize, std::free};
  boot_state_set_allocator(&none);
  // Points at something that is not null, and size starts at 99, so the checks below hold only if
  // the failing save clears both outputs.
  uint8_t* data = reinterpret_cast<uint8_t*>(&cpu);
  size_t size = 99;
  EXPECT_EQ(boot_state_save_buffer_raw(&cpu, kBios, kEntry, &data, &size), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(boot_state_save_buffer(&cpu, kBios, kEntry, &data, &size), 0);
  EXPECT_EQ(data, nullptr);
  // Withdraws the failing allocator before the last call, so that refusal is for the null CPU
  // record and not for lack of memory. It also keeps later saves in the process from failing.
  boot_state_set_allocator(nullptr);
  EXPECT_EQ(boot_state_save_buffer_raw(nullptr, kBios, kEntry, &data, &size), 0) << "no CPU record";
}

// Register 31 of cop2d is the count of leading bits equal to the sign bit of register 30, worked
// out when it is read. The save must write that count and not the stale value in the record.
TEST_F(Writer, CpuSectionIsTheRecordWithLzcrAsReadingGivesIt) {
  struct Lz {
    uint32_t lzcs, lzcr;
  };
  // The pairs cover both signs and the ends of the range: 0x00F00000 has 8 leading zeros,
  // 0xFFF00000 has 12 leading ones, 0x80000000 has one leading one, and all zeros or all ones give
  // 32.
  for (Lz c : {Lz{0, 32}, Lz{0xFFFFFFFFu, 32}, Lz{0x00F00000u, 8}, Lz{0xFFF00000u, 12}, Lz{1, 31}, Lz{0x80000000u, 1}}) {
    cpu.cop2d[30] = c.lzcs;
    // A planted wrong value: if the writer copied the record as it stands, 0x5555 would turn up in
    // the section.
    cpu.cop2d[31] = 0x5555u;
    State s = split(save_raw(&cpu));
    const Bytes& p = find(s, 1)->payload;
    ASSERT_EQ(p.size(), 524u);
    // The record starts with 32 registers of 4 bytes, so pc is at 128, hi at 132, lo at 136 and
    // cop0 at 140. Another 32 words lead to cop2d at 268, which puts register 31 at byte 392.
    EXPECT_EQ(word(p, 268 + 31 * 4), c.lzcr) << std::hex << c.lzcs;
    EXPECT_EQ(word(p, 268 + 30 * 4), c.lzcs);
    EXPECT_EQ(word(p, 128), cpu.pc);
    EXPECT_EQ(word(p, 132), cpu.hi);
    EXPECT_EQ(word(p, 136), cpu.lo);
    EXPECT_EQ(word(p, 140 + 12 * 4), cpu.cop0[PSX_COP0_SR]);
    EXPECT_EQ(word(p, 5 * 4), cpu.gpr[5]);
  }
}

TEST_F(Writer, FixedSectionsHoldTheirRegisters) {
  // Unusual values are set before the save, so the words found at offsets 8 and 12 cannot match by
  // being left at zero.
  interrupts_set_cycles_since_vblank(12345);
  psx_io_set_bus_residue(0xFF785678u);
  State s = split(save_raw(&cpu));
  const Bytes& irq = find(s, 4)->payload;
  ASSERT_EQ(irq.size(), 16u);
  EXPECT_EQ(word(irq, 0), memory_regs()->i_stat);
  EXPECT_EQ(word(irq, 4), memory_regs()->i_mask);
  EXPECT_EQ(word(irq, 8), 12345u);
  EXPECT_EQ(word(irq, 12), 0xFF785678u) << "the I/O bus residue";
  const Bytes& t = find(s, 5)->payload;
  ASSERT_EQ(t.size(), 48u);
  // The three counts take two bytes each, so the first mode starts at 6; the modes take four bytes
  // each, which puts the first target at 6 + 12 = 18. Only the low byte of the mode is compared.
  EXPECT_EQ(word(t, 6) & 0xFFu, 0x58u);                   // counter 0's mode, after the three counts
  EXPECT_EQ(uint16_t(t[18] | t[19] << 8), 0x1234u);      // its target, after the three modes
  const Bytes& cyc = find(s, 6)->payload;
  uint64_t c;
  std::memcpy(&c, cyc.data(), 8);
  EXPECT_EQ(c, psx_get_cycle_count());
  EXPECT_EQ(find(s, 7)->payload.size(), 288u);
  // 1024 x 512 pixels of two bytes each make 1048576 bytes.
  EXPECT_EQ(find(s, 8)->payload.size(), 1048576u);
  EXPECT_EQ(0, std::memcmp(find(s, 8)->payload.data(), gpu_get_vram(), 1048576));
  EXPECT_EQ(find(s, 9)->payload.size(), 3316u);
  EXPECT_EQ(find(s, 12)->payload.size(), 253u);
  EXPECT_EQ(find(s, 14)->payload.size(), 64u);
  EXPECT_EQ(find(s, 16)->payload.size(), 4096u);
  // The game-started marker, all zero here because no game start was marked before this save.
  EXPECT_EQ(find(s, 18)->payload, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(find(s, 20)->payload.size(), 48u);
  EXPECT_EQ(find(s, 21)->payload.size(), 4u);  // an empty CD-audio ring
}

// The record holds absolute cycle numbers at which results are ready, while section 20 holds the
// cycles still to wait. A save made at cycle now with gte_ready = now + 17 therefore stores 17.
TEST_F(Writer, CpuTimingIsKeptRelativeToTheCounter) {
  const uint64_t now = psx_get_cycle_count();
  cpu.gte_ready = now + 17;
  cpu.muldiv_ready = now + 35;
  // Gives neighbouring entries different values from 0 to 3, so a shifted copy would be noticed.
  for (int i = 0; i < 33; ++i) cpu.load_countdown[i] = uint8_t(i & 3);
  cpu.load_active = 7;
  cpu.load_prev = 9;
  cpu.load_pending = 32;
  cpu.load_latency = 2;
  const Bytes st = save_raw(&cpu);
  State parts = split(st);
  const Bytes& t = find(parts, 20)->payload;
  EXPECT_EQ(word(t, 0), 17u);
  EXPECT_EQ(word(t, 4), 35u);
  // The two waits take 8 bytes and the 33 countdowns follow, so load_active is at 8 + 33 = 41,
  // with load_pending two bytes further on at 43.
  EXPECT_EQ(t[41], 7);
  EXPECT_EQ(t[43], 32);

  CPUState fresh{};
  state_machine::machine_init(&fresh, state_machine::Options{});
  psx_advance_cycles(5000);  // a machine elsewhere in time
  ASSERT_EQ(boot_state_load_buffer(st.data(), st.size(), kBios, kEntry, &fresh), 1) << boot_state_last_reject();
  EXPECT_EQ(g_boot_state_cpu_timing_restored, 1);
  // The load also puts the cycle counter back to its saved value, so the resync arrives at now +
  // 17 again, although the counter stood 5000 cycles later just before the load.
  psx_cycles_resync_after_restore(&fresh);
  EXPECT_EQ(fresh.gte_ready, now + 17);
  EXPECT_EQ(fresh.muldiv_ready, now + 35);
  EXPECT_EQ(0, std::memcmp(fresh.load_countdown, cpu.load_countdown, 33));
  EXPECT_EQ(fresh.load_active, 7);
  EXPECT_EQ(fresh.load_prev, 9);
  EXPECT_EQ(fresh.load_latency, 2u);
  // The record fresh ends with this test, so the interrupt code's pointer to the cause register is
  // set to the fixture's CPU, which outlives it.
  psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
}

// The cooldown is kept as the absolute cycle at which it ends and is saved as the 100 cycles left.
// The section is written only while a cooldown runs, which raises the count from 19 to 20.
TEST_F(Writer, ARunningDeliveryCooldownTravelsInItsOwnSection) {
  EXPECT_EQ(count(split(save_raw(&cpu)), BS_SEC_IRQ_CARRIED), 0);
  const uint64_t now = psx_get_cycle_count();
  g_psx_irq.post_exception_cooldown_until = now + 100;
  const Bytes st = save_raw(&cpu);
  State s = split(st);
  EXPECT_EQ(s.header[7], 20u);
  ASSERT_EQ(count(s, BS_SEC_IRQ_CARRIED), 1);
  EXPECT_EQ(word(find(s, BS_SEC_IRQ_CARRIED)->payload, 0), 100u);
  // Cleared and moved 777 cycles on, so the value now + 100 can only come from the state. The load
  // sets the counter back and the resync adds the remaining cycles to it.
  g_psx_irq.post_exception_cooldown_until = 0;
  psx_advance_cycles(777);
  ASSERT_EQ(boot_state_load_buffer(st.data(), st.size(), kBios, kEntry, &cpu), 1) << boot_state_last_reject();
  interrupts_resync_after_restore();
  EXPECT_EQ(g_psx_irq.post_exception_cooldown_until, now + 100);
  // A later load of a state without it leaves no cooldown behind.
  g_psx_irq.post_exception_cooldown_until = 0;
  const Bytes plain = save_raw(&cpu);
  // A cooldown is left running on purpose: the plain state has no section for it, and the load and
  // resync must read that absence as none.
  g_psx_irq.post_exception_cooldown_until = now + 50;
  ASSERT_EQ(boot_state_load_buffer(plain.data(), plain.size(), kBios, kEntry, &cpu), 1);
  interrupts_resync_after_restore();
  EXPECT_EQ(g_psx_irq.post_exception_cooldown_until, 0u);
}

// A drawing the GPU is still busy with travels as the cycles it has left;
// a state without one leaves the GPU ready, and a damaged length is refused.
TEST_F(Writer, TheGpuDrawingInProgressTravelsInItsOwnSection) {
  EXPECT_EQ(count(split(save_raw(&cpu)), BS_SEC_GPU_DRAWING), 0);
  // The three words are a fill command, its top left corner at 0,0 and its size of 64 by 64.
  for (uint32_t w : {0x02000000u, 0u, 0x00400040u}) gpu_write_gp0(w);  // 64 x 64: 2607 cycles
  const Bytes st = save_raw(&cpu);
  State s = split(st);
  ASSERT_EQ(count(s, BS_SEC_GPU_DRAWING), 1);
  EXPECT_EQ(word(find(s, BS_SEC_GPU_DRAWING)->payload, 0), 2607u);
  const Bytes plain = [&] {
    // The drawing has to be ended before this second save; otherwise the plain state would carry
    // the section as well. The first state was already taken above.
    gpu_drawing_restore(0, false);
    return save_raw(&cpu);
  }();
  psx_advance_cycles(777);
  ASSERT_EQ(boot_state_load_buffer(st.data(), st.size(), kBios, kEntry, &cpu), 1) << boot_state_last_reject();
  EXPECT_EQ(gpu_drawing_cycles_left(), 2607u);
  ASSERT_EQ(boot_state_load_buffer(plain.data(), plain.size(), kBios, kEntry, &cpu), 1);
  EXPECT_EQ(gpu_drawing_cycles_left(), 0u);
  for (Section& sec : s.sections)
    if (sec.id == BS_SEC_GPU_DRAWING) sec.payload = Bytes{0, 0, 0, 0x20};  // 0x20000000 cycles
  EXPECT_EQ(boot_state_load_buffer(join(s).data(), join(s).size(), kBios, kEntry, &cpu), 0);
  // Still 0 from the plain state loaded before, so the refused load did not put the oversized
  // count into effect.
  EXPECT_EQ(gpu_drawing_cycles_left(), 0u);
}

// ---- what a load accepts --------------------------------------------------------------------

class Loader : public StateTest {
 protected:
  // True only for a return value of exactly 1. The reason for a refusal is then in
  // boot_state_last_reject(), which tests must read before the next load.
  bool load(const Bytes& st) { return boot_state_load_buffer(st.data(), st.size(), kBios, kEntry, &cpu) == 1; }
};

// The same sections are loaded three times and only the version word changes, so the version alone
// decides: section 18 may be absent in versions 7 and 8 and is required in version 9.
TEST_F(Loader, Version8WithoutTheGameStartedFlagLoadsVersion9DoesNot) {
  State s = split(save_raw(&cpu));
  s.sections.erase(std::remove_if(s.sections.begin(), s.sections.end(), [](const Section& x) { return x.id == 18; }),
                   s.sections.end());
  s.header[1] = 8;
  EXPECT_TRUE(load(join(s))) << boot_state_last_reject();
  s.header[1] = 7;
  EXPECT_TRUE(load(join(s))) << boot_state_last_reject();
  s.header[1] = 9;
  EXPECT_FALSE(load(join(s)));
  EXPECT_STREQ(boot_state_last_reject(), "game-started flag: missing (section 18)");
}

// Older interrupt sections: 8 bytes (no cycles since vblank), 12 (no bus
// residue); what they lack loads as 0.
TEST_F(Loader, OlderInterruptSectionsLoadWithoutWhatTheyLack) {
  interrupts_set_cycles_since_vblank(4321);
  psx_io_set_bus_residue(0x12345678u);
  State s = split(save_raw(&cpu));
  // Runs from long to short because both rounds shrink the same section. Growing it again would
  // append zeros, and the 12-byte round would no longer hold the saved 4321.
  for (size_t len : {size_t(12), size_t(8)}) {
    SCOPED_TRACE(len);
    find(s, 4)->payload.resize(len);
    // The live values are spoiled before each load, so the zeros expected below must have been
    // written by the loader and are not merely left over.
    interrupts_set_cycles_since_vblank(999);
    psx_io_set_bus_residue(0xFFFFFFFFu);
    ASSERT_TRUE(load(join(s))) << boot_state_last_reject();
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), len == 12 ? 4321u : 0u);
    EXPECT_EQ(psx_io_bus_residue(), 0u);
  }
  // Below 8 bytes not even the two interrupt registers fit, so the section is refused. The message
  // gives the full current size of 16, not the smallest size accepted.
  find(s, 4)->payload.resize(4);
  EXPECT_FALSE(load(join(s)));
  EXPECT_STREQ(boot_state_last_reject(), "interrupts: 4 bytes, want 16");
}

// Sections are applied in the order they come, so a second scratchpad section overwrites the
// first. Section 18 is the exception: its second copy fails the load.
TEST_F(Loader, ASecondGameStartedFlagFailsOtherDuplicatesApplyInOrder) {
  State s = split(save_raw(&cpu));
  Section pad = *find(s, 3);
  std::fill(pad.payload.begin(), pad.payload.end(), 0xA7);
  s.sections.push_back(pad);
  ASSERT_TRUE(load(join(s))) << boot_state_last_reject();
  EXPECT_EQ(memory_get_scratchpad_ptr()[100], 0xA7);  // the later copy won

  s.sections.push_back(*find(s, 18));
  EXPECT_FALSE(load(join(s)));
  EXPECT_STREQ(boot_state_last_reject(), "game-started flag: a second section 18");
}

// The header check and the loader differ in what they demand. 36 bytes satisfy the check, but the
// header declares 19 sections, so the loader looks for the first one at byte 36 and finds nothing
// there.
TEST_F(Loader, AHeaderAlonePassesTheCheckButDoesNotLoad) {
  const Bytes st = save_raw(&cpu);
  const Bytes header(st.begin(), st.begin() + 36);
  EXPECT_EQ(check(header), "ok");
  EXPECT_FALSE(load(header));
  EXPECT_STREQ(boot_state_last_reject(), "section 1 of 19: its header is cut off at byte 36");
  State none = split(st);
  // With an empty list the rebuilt header declares 0 sections, which is refused by the count
  // itself before any section is looked for.
  none.sections.clear();
  EXPECT_FALSE(load(join(none)));
  EXPECT_STREQ(boot_state_last_reject(), "the header declares 0 sections, want 1..256");
}

TEST_F(Loader, ReservedIdsAreAcceptedHigherIdsSkipped) {
  State s = split(save_raw(&cpu));
  // These ids are within the range the format keeps for itself but have no reader, so their
  // contents do not stop the load.
  for (uint32_t id : {0u, 24u, 25u, 31u}) s.sections.push_back(Section{id, 0, Bytes(40, 0x11)});
  // Above 31: never looked at, whatever their flags or contents.
  s.sections.push_back(Section{32, 7, Bytes(10, 0xFF)});
  s.sections.push_back(Section{1000, 1, Bytes{0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}});
  ASSERT_TRUE(load(join(s))) << boot_state_last_reject();
  // A reserved section may also be compressed, as long as its stream is intact.
  s.sections.push_back(Section{31, 1, deflate_payload(Bytes(5000, 3))});
  EXPECT_TRUE(load(join(s))) << boot_state_last_reject();
}

// A caller's own section rides after the state: counted in the header,
// found again, skipped by the loader; none is appended under a state id,
// past the buffer or to a buffer that holds no state.
TEST_F(Loader, ACallersSectionIsAppendedFoundAndSkipped) {
  const Bytes state = save_raw(&cpu);
  const Bytes payload = {1, 2, 3, 4, 5};
  Bytes buf = state;
  // Room for a 16-byte section header, the 5 bytes of payload and 3 bytes to spare.
  buf.resize(state.size() + 16 + payload.size() + 3);
  size_t size = state.size();
  // Two refusals: id 31 still belongs to the state format, and a capacity of 20 bytes past the
  // state is one short of the 16 + 5 needed.
  EXPECT_EQ(boot_state_append_section(buf.data(), &size, buf.size(), 31, payload.data(), payload.size()), 0);
  EXPECT_EQ(boot_state_append_section(buf.data(), &size, state.size() + 20, 40, payload.data(), payload.size()), 0);
  EXPECT_EQ(size, state.size()) << "a refusal changes nothing";
  ASSERT_EQ(boot_state_append_section(buf.data(), &size, buf.size(), 40, payload.data(), payload.size()), 1);
  EXPECT_EQ(size, state.size() + 16 + payload.size());
  buf.resize(size);
  // Byte 28 is header word 7, the section count. It has to grow with the append, or a reader that
  // goes by the count would stop before the new section.
  EXPECT_EQ(word(buf, 28), word(state, 28) + 1) << "the header counts it";
  size_t len = 0;
  const uint8_t* found = boot_state_find_section(buf.data(), buf.size(), 40, &len);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(Bytes(found, found + len) == payload);
  EXPECT_EQ(boot_state_find_section(buf.data(), buf.size(), 41, &len), nullptr);
  EXPECT_EQ(len, 0u);
  ASSERT_TRUE(load(buf)) << boot_state_last_reject();
  // The appended section leaves no trace in the machine: a new save equals the state as it was
  // before the append.
  EXPECT_TRUE(save_raw(&cpu) == state);
  // Two bytes are missing, so the section claims 5 bytes where only 3 are left. It must be
  // reported as not found and not handed out with a length running past the buffer.
  Bytes cut(buf.begin(), buf.end() - 2);
  EXPECT_EQ(boot_state_find_section(cut.data(), cut.size(), 40, &len), nullptr) << "a section cut short";
  Bytes junk(64, 0);
  // 40 bytes are more than a header needs, so the refusal comes from the zeroed contents and not
  // from the size.
  size = 40;
  EXPECT_EQ(boot_state_append_section(junk.data(), &size, junk.size(), 40, nullptr, 0), 0);
}

TEST_F(Loader, SectionsMayComeInAnyOrder) {
  const Bytes want = save_raw(&cpu);
  State s = split(want);
  // Reversing puts section 20 first and moves the cycle counter in section 6 behind most of the
  // devices, so a loader that needed the clock before the devices would restore them wrongly.
  std::reverse(s.sections.begin(), s.sections.end());
  psx_advance_cycles(40000);  // the devices' time bases must come from the state, not from the clock
  ASSERT_TRUE(load(join(s))) << boot_state_last_reject();
  EXPECT_TRUE(save_raw(&cpu) == want);
}

// The state itself is good, so the missing record is the only reason left for the refusal.
TEST_F(Loader, ALoadWithoutACpuRecordIsRefused) {
  const Bytes st = save_raw(&cpu);
  EXPECT_EQ(boot_state_load_buffer(st.data(), st.size(), kBios, kEntry, nullptr), 0);
  EXPECT_STREQ(boot_state_last_reject(), "no CPU record to load into");
}

// ---- VRAM mirror --------------------------------------------------------------------------------

class Mirror : public StateTest {
 protected:
  // Tracking is switched on after the base fixture has set up the machine, and the mirror is then
  // reset, so the first raw save of each test has no earlier copy to build on.
  void SetUp() override {
    StateTest::SetUp();
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
  }
  // Tracking is a process-wide switch, so it is turned off again before the base fixture tears the
  // machine down.
  void TearDown() override {
    gpu_vram_dirty_set_tracking(0);
    StateTest::TearDown();
  }
  // Drops earlier marks, then really changes and marks n rows. Steps of 5 scatter them, and since
  // 5 and 512 share no factor the rows stay distinct for n up to 512: r = 102 gives row 510 and r
  // = 103 gives row 3. The count reported by a save can therefore be compared with n directly.
  void dirty_rows(int n) {
    gpu_vram_dirty_clear();
    for (int r = 0; r < n; ++r) {
      gpu_get_vram()[(r * 5 % 512) * 1024 + 3] ^= 0x1111;
      gpu_vram_dirty_mark_row(r * 5 % 512);
    }
  }
  // Not a plain getter: it makes a raw save, which brings the mirror up to date, clears the dirty
  // marks and sets the two counters the tests read afterwards.
  Bytes vram_section() {
    State s = split(save_raw(&cpu));
    return find(s, 8)->payload;
  }
};

TEST_F(Mirror, RawSavesCopyOnlyTheDirtyRows) {
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  vram_section();  // after the reset: the whole array
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  struct Step {
    int rows;
    uint32_t want_rows;
    int incremental;
  };
  // 511 rows is the largest number still copied row by row; with all 512 marked the save counts as
  // a whole copy. Zero rows must still give a full section, taken entirely from the mirror.
  for (Step st : {Step{16, 16, 1}, Step{0, 0, 1}, Step{511, 511, 1}, Step{512, 512, 0}}) {
    if (st.rows == 512)
      gpu_vram_dirty_mark_all();
    else
      dirty_rows(st.rows);
    const Bytes v = vram_section();
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), st.want_rows) << st.rows;
    EXPECT_EQ(boot_state_last_vram_incremental(), st.incremental) << st.rows;
    // Compares all of VRAM and not just the marked rows, so a row wrongly left out of the copy
    // would show.
    EXPECT_EQ(0, std::memcmp(v.data(), gpu_get_vram(), v.size())) << st.rows;
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);  // cleared by the save
  }
}

TEST_F(Mirror, AfterAResetAndInCompressedSavesVramIsReadWhole) {
  // Builds a valid mirror first, so the whole read after the reset is due to the reset and not to
  // this being the first save.
  vram_section();
  dirty_rows(16);
  boot_state_vram_mirror_reset();
  vram_section();
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 16u);  // as the GPU counted them
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  // Three rows are marked before the compressed save, and the raw save after it still finds those
  // three. A compressed save that cleared the marks would make the raw save miss the changes.
  dirty_rows(3);
  save_compressed(&cpu);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  vram_section();  // the compressed save left the mirror and the dirty rows alone
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 3u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
}

TEST_F(Mirror, WithoutTrackingEveryRawSaveIsWhole) {
  // Without marks there is no way to know which rows changed, so each raw save has to read the
  // whole array.
  gpu_vram_dirty_set_tracking(0);
  const Bytes v = vram_section();
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  EXPECT_EQ(0, std::memcmp(v.data(), gpu_get_vram(), v.size()));
  gpu_vram_dirty_set_tracking(1);  // and switching it on starts with every row
  vram_section();
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
}

// A load replaces VRAM behind the mirror's back. If the mirror were not refreshed with it, the
// next incremental save would mix the two newly marked rows with outdated ones.
TEST_F(Mirror, ALoadWithTrackingRefreshesTheMirror) {
  const Bytes st = save_raw(&cpu);
  // Flips every 97th pixel, which touches every row, since 97 is less than the 1024 pixels of a
  // row.
  for (int i = 0; i < 1024 * 512; i += 97) gpu_get_vram()[i] ^= 0xFFFF;
  gpu_vram_dirty_mark_all();
  ASSERT_EQ(boot_state_load_buffer(st.data(), st.size(), kBios, kEntry, &cpu), 1) << boot_state_last_reject();
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
  dirty_rows(2);
  const Bytes v = vram_section();
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  EXPECT_EQ(0, std::memcmp(v.data(), gpu_get_vram(), v.size()));
}

// PSX_NET_VRAM_DIRTY_VERIFY is read once per process; each test runs in its own.
TEST_F(Mirror, TheVerifySwitchCatchesAWriteTheTrackingMissed) {
  // Has to come before the first call that asks for the switch, because the answer is kept for the
  // rest of the process. If it was already read as off, the test skips instead of failing.
  setenv("PSX_NET_VRAM_DIRTY_VERIFY", "1", 1);
  if (!gpu_vram_dirty_verify_enabled()) GTEST_SKIP() << "the switch was read before in this process (run alone)";
  vram_section();
  gpu_get_vram()[100 * 1024 + 5] ^= 0x7FFF;  // planted: no dirty mark
  // Only the save that finds the planted write is captured; the capture ends before the checks, so
  // their own output is not swallowed.
  testing::internal::CaptureStderr();
  const Bytes v = vram_section();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kelvane: VRAM dirty VERIFY FAIL dirty_rows=0 incr=1 — forcing full mirror"), std::string::npos) << err;
  // The failed comparison turns the save into a whole copy, and the counters report that instead
  // of the 0 rows it started with.
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  EXPECT_EQ(0, std::memcmp(v.data(), gpu_get_vram(), v.size()));
}

// The counterpart to the test before: with the switch off, the same unmarked write is missing from
// the saved section. Incremental saves rest entirely on the marks, so code that writes VRAM must
// mark the rows it touches.
TEST_F(Mirror, WithoutTheSwitchAMissedWriteStaysInvisible) {
  unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
  if (gpu_vram_dirty_verify_enabled()) GTEST_SKIP() << "the switch was read before in this process (run alone)";
  vram_section();
  gpu_get_vram()[100 * 1024 + 5] ^= 0x7FFF;
  const Bytes v = vram_section();
  EXPECT_NE(0, std::memcmp(v.data(), gpu_get_vram(), v.size()));
}

// ---- files and the one-shot capture -------------------------------------------------------------

class Files : public StateTest {
 protected:
  fixture::TempDir dir;
  // Returns a new string on each call. The c_str() taken from it is valid until the end of the
  // full expression, long enough for the call it is passed to but not for keeping the pointer.
  std::string path(const char* name) { return (dir / name).string(); }
};

TEST_F(Files, SaveAndLoadThroughAFile) {
  const Bytes want = save_raw(&cpu);
  ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, path("a.pst").c_str()), 1);
  const Bytes file = fixture::read_file(path("a.pst"));
  // A state saved to a file has exactly the bytes of the compressed save in memory, with nothing
  // added around them.
  EXPECT_EQ(file, save_compressed(&cpu));
  // Moves the machine away from the saved moment, so the final comparison proves that the load
  // restored it.
  psx_advance_cycles(3000);
  ASSERT_EQ(boot_state_load(path("a.pst").c_str(), kBios, kEntry, &cpu), 1) << boot_state_last_reject();
  EXPECT_TRUE(save_raw(&cpu) == want);
}

TEST_F(Files, AFailedSaveKeepsTheOldFile) {
  fixture::write_text(path("a.pst"), "the old state");
  // Makes the write fail while a file of that name already exists. The old contents must survive,
  // so the new state may not be written over them in place.
  plat_file_inject_fault(PLAT_FAULT_WRITE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_save(&cpu, kBios, kEntry, path("a.pst").c_str()), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(path("a.pst")), std::string::npos) << err;
  const Bytes kept = fixture::read_file(path("a.pst"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old state");
  EXPECT_EQ(boot_state_save(&cpu, kBios, kEntry, nullptr), 0);
}

// Each refusal carries the path, so one line of log tells which file was meant. The cases run from
// the file to its contents: missing, null path, too short, damaged section, wrong header.
TEST_F(Files, RefusalsNameTheFile) {
  EXPECT_EQ(boot_state_load(path("none.pst").c_str(), kBios, kEntry, &cpu), 0);
  EXPECT_EQ(std::string(boot_state_last_reject()), "missing " + path("none.pst"));
  EXPECT_EQ(boot_state_load(nullptr, kBios, kEntry, &cpu), 0);
  EXPECT_STREQ(boot_state_last_reject(), "missing (null)");
  fixture::write_file(path("short.pst"), Bytes(35, 0));
  EXPECT_EQ(boot_state_load(path("short.pst").c_str(), kBios, kEntry, &cpu), 0);
  EXPECT_EQ(std::string(boot_state_last_reject()), "bad size 35 for " + path("short.pst"));
  State s = split(save_compressed(&cpu));
  // Takes the last 10 bytes off the compressed VRAM payload. The section itself stays well formed
  // when the state is joined again, so it is decompression that finds the damage.
  find(s, 8)->payload.resize(find(s, 8)->payload.size() - 10);
  fixture::write_file(path("cut.pst"), join(s));
  EXPECT_EQ(boot_state_load(path("cut.pst").c_str(), kBios, kEntry, &cpu), 0);
  EXPECT_EQ(std::string(boot_state_last_reject()), path("cut.pst") + ": VRAM: the zlib stream is damaged or cut short");
  // Split from a new save, because the state above still has its shortened VRAM section and a
  // single fault is wanted here.
  s = split(save_compressed(&cpu));
  s.header[2] = 5;
  fixture::write_file(path("other.pst"), join(s));
  EXPECT_EQ(boot_state_load(path("other.pst").c_str(), kBios, kEntry, &cpu), 0);
  EXPECT_EQ(std::string(boot_state_last_reject()), path("other.pst") + ": bios=00000005(want 0B105ADE)");
}

TEST_F(Files, TheCaptureIsWrittenWhenTheGameFirstStarts) {
  // Only arms the capture. Nothing is written until the game start is marked, which also disarms
  // it.
  ASSERT_EQ(boot_state_set_capture(path("boot.pst").c_str(), kBios, kEntry), 1);
  EXPECT_EQ(boot_state_capture_armed(), 1);
  fntrace_set_game_range(kEntry);
  fntrace_mark_game_started(&cpu);
  EXPECT_EQ(boot_state_capture_armed(), 0);
  const Bytes file = fixture::read_file(path("boot.pst"));
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(check(file), "ok");
  State s = split(file);
  EXPECT_EQ(find(s, 18)->payload[0], 1) << "the marker is set before the capture";
  // Only the first marking captures.
  std::remove(path("boot.pst").c_str());
  fntrace_mark_game_started(&cpu);
  EXPECT_TRUE(fixture::read_file(path("boot.pst")).empty());
  // The started marker is global and would otherwise show up as a 1 in section 18 of saves made by
  // later tests in the same process.
  fntrace_restore_game_started(0);
}

TEST_F(Files, AFailedCaptureKeepsTheOldFileAndDisarms) {
  fixture::write_text(path("boot.pst"), "old");
  ASSERT_EQ(boot_state_set_capture(path("boot.pst").c_str(), kBios, kEntry), 1);
  // This fault hits the last step, when the finished file is renamed over the old one. The capture
  // is used up all the same: it is not tried again at a later start.
  plat_file_inject_fault(PLAT_FAULT_RENAME);
  fntrace_set_game_range(kEntry);
  fntrace_mark_game_started(&cpu);
  const Bytes kept = fixture::read_file(path("boot.pst"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
  EXPECT_EQ(boot_state_capture_armed(), 0);
  fntrace_restore_game_started(0);
}

TEST_F(Files, ACapturePathThatDoesNotFitIsRefusedNotCut) {
  // One character apart: 511 with the terminator make 512 bytes and fit, 512 do not.
  const std::string fits(511, 'a'), too_long(512, 'a');
  EXPECT_EQ(boot_state_set_capture(fits.c_str(), kBios, kEntry), 1);
  EXPECT_EQ(boot_state_set_capture(too_long.c_str(), kBios, kEntry), 0);
  EXPECT_EQ(boot_state_capture_armed(), 1) << "the earlier capture stays armed";
  // Null returns 0 like the path that is too long, but the effect differs: the long path leaves
  // the earlier capture armed, while null disarms it.
  EXPECT_EQ(boot_state_set_capture(nullptr, kBios, kEntry), 0);
  EXPECT_EQ(boot_state_capture_armed(), 0);
  boot_state_trigger_capture(&cpu);  // nothing armed: nothing happens
}

}  // namespace
