// State digests on the real machine running our programs: one changed byte
// in each component changes exactly its own part and the combinations that
// contain it; the 24-bit presentation words and a motor's rumble change
// nothing that peers compare; a state saved and loaded into another
// machine gives every part back. Also the core digest's composition, with
// and without a mod profile's own digest, and the SPU's registers-only
// switch.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/session/netplay_digest.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/sio.h"
#include "state/boot_state.h"
#include "tests/state/state_machine.h"

// The mod runtime's netplay profile, as a test sets it.
static bool g_profile_digest = false;
static uint32_t g_profile_value = 0;
int psx_mod_netplay_has_state_digest() { return g_profile_digest ? 1 : 0; }
uint32_t psx_mod_netplay_state_digest() { return g_profile_digest ? g_profile_value : 0; }

namespace {

using namespace state_machine;
using Bytes = std::vector<uint8_t>;

const char* const kNames[] = {"cpu", "clk",  "tim", "ram",  "dirty", "mod",  "core", "master", "av",
                              "cd",  "spu",  "spu_regs", "mdec", "aux", "spad", "dma", "sio", "sioR",
                              "sioP", "sioM", "sioT", "sio5", "ext"};
constexpr size_t kCount = sizeof kNames / sizeof kNames[0];

struct Digests {
  uint32_t v[kCount];
};

Digests all_digests(const CPUState* cpu) {
  NetplayCoreDigestParts c;
  netplay_core_digest_parts(cpu, &c);
  uint32_t sio[5];
  netplay_sio_digest_parts(sio);
  return Digests{{c.cpu, c.clk, c.tim, c.ram, c.dirty, c.mod, c.core, netplay_master_digest(cpu), netplay_av_digest(),
                  netplay_cdrom_digest(), netplay_spu_digest(), netplay_spu_regs_digest(), netplay_mdec_digest(),
                  netplay_aux_digest(), netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(), sio[0],
                  sio[1], sio[2], sio[3], sio[4], netplay_baseline_ext_digest()}};
}

std::string changed(const Digests& a, const Digests& b) {
  std::string out;
  for (size_t i = 0; i < kCount; ++i)
    if (a.v[i] != b.v[i]) out += (out.empty() ? "" : ",") + std::string(kNames[i]);
  return out;
}

Bytes save_raw(CPUState* cpu) {
  uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_TRUE(boot_state_save_buffer_raw(cpu, kBios, kEntry, &data, &size));
  Bytes b(data, data + size);
  std::free(data);
  return b;
}

void load_raw(CPUState* cpu, const Bytes& b) {
  ASSERT_TRUE(boot_state_load_buffer(b.data(), b.size(), kBios, kEntry, cpu)) << boot_state_last_reject();
}

// A device snapshot with one byte changed, taken from the first offset at or
// after `from` whose change the device accepts and keeps (writing the
// snapshot again shows it). False when no byte up to `to` qualifies.
struct Device {
  std::function<size_t()> bytes;
  std::function<void(uint8_t*)> write;
  std::function<int(const uint8_t*, size_t)> validate, read;
};

bool change_one_byte(const Device& d, size_t from, size_t to) {
  const size_t n = d.bytes();
  Bytes was(n), now(n);
  d.write(was.data());
  for (size_t at = from; at < to && at < n; ++at) {
    Bytes b = was;
    b[at] ^= 1;
    if (!d.validate(b.data(), n)) continue;
    if (!d.read(b.data(), n)) continue;
    d.write(now.data());
    if (now != was) return true;
  }
  return false;
}

const Device kGpu{[] { return size_t(gpu_snapshot_bytes()); }, [](uint8_t* b) { gpu_snapshot_write(b); },
                  gpu_snapshot_validate, gpu_snapshot_read};
const Device kCdrom{[] { return size_t(cdrom_snapshot_bytes()); }, cdrom_snapshot_write, cdrom_snapshot_validate,
                    cdrom_snapshot_read};
const Device kSpu{[] { return size_t(spu_snapshot_bytes()); }, [](uint8_t* b) { spu_snapshot_write(b); },
                  spu_snapshot_validate, spu_snapshot_read};
const Device kMdec{[] { return size_t(mdec_snapshot_bytes()); }, [](uint8_t* b) { mdec_snapshot_write(b); },
                   mdec_snapshot_validate, mdec_snapshot_read};
const Device kDma{[] { return size_t(dma_snapshot_bytes()); }, [](uint8_t* b) { dma_snapshot_write(b); },
                  dma_snapshot_validate, dma_snapshot_read};
const Device kSio{sio_snapshot_bytes, sio_snapshot_write, sio_snapshot_validate, sio_snapshot_read};

uint32_t sio_end(int section) {
  uint32_t ends[5];
  sio_snapshot_section_ends(ends);
  return ends[section];
}

class DigestMachine : public ::testing::Test {
 protected:
  CPUState cpu{};
  void TearDown() override {
    g_profile_digest = false;
    machine_release();
  }
  void boot(const std::string& program, uint32_t vblanks) {
    std::string err;
    if (program == "demo") {
      ASSERT_TRUE(boot_demo(&cpu, false, &err)) << err;
    } else {
      machine_init(&cpu, Options{});
      ASSERT_TRUE(load_program(&cpu, std::string(KELVANE_GUEST_DIR) + "/" + program + ".exe", &err)) << err;
    }
    Script s;
    s.end_at_vblank = vblanks;
    run(&cpu, &s);
    ASSERT_FALSE(s.final_state.empty());
  }
};

TEST_F(DigestMachine, OneChangedByteChangesExactlyItsParts) {
  boot("demo", 40);
  if (HasFatalFailure()) return;
  const Bytes base = save_raw(&cpu);
  const Digests before = all_digests(&cpu);

  struct Case {
    const char* component;
    const char* parts;
    std::function<bool(CPUState*)> change;  // false: the change could not be made
  };
  const Case cases[] = {
      {"a general register", "cpu,core,master", [](CPUState* c) { return c->gpr[9] ^= 1, true; }},
      {"the GTE", "cpu,core,master", [](CPUState* c) { return c->cop2c[26] ^= 0x100, true; }},
      // The SPU catches up with guest time when its snapshot is taken.
      {"guest time", "clk,core,master,spu,spu_regs,aux,ext", [](CPUState*) { return psx_cycle_count += 2, true; }},
      {"I_MASK", "clk,core,master", [](CPUState*) { return g_psx_irq_regs->i_mask ^= 0x200, true; }},
      {"an instruction-cache tag", "clk,core,master", [](CPUState*) { return g_psx_icache_tv[77] ^= 1, true; }},
      {"a root counter", "tim,core,master",
       [](CPUState*) {
         uint16_t count[3], target[3];
         uint32_t mode[3], state[3], frac[3];
         timers_get_snapshot(count, mode, target, state, frac);
         target[1] ^= 1;
         timers_set_snapshot(count, mode, target, state, frac);
         return true;
       }},
      {"a RAM byte", "ram,core,master", [](CPUState*) { return memory_get_ram_ptr()[0x1F0001] ^= 1, true; }},
      {"the dirty-page map", "dirty,core,master",
       [](CPUState*) {
         uint32_t words[64];
         const unsigned n = dirty_ram_get_bitmap_word_count();
         for (unsigned i = 0; i < n; ++i) words[i] = dirty_ram_get_bitmap_word(i);
         words[n - 1] ^= 0x80000000u;
         dirty_ram_set_bitmap_words(words, n);
         return true;
       }},
      {"a VRAM byte", "av", [](CPUState*) { return gpu_get_vram()[300 * 1024 + 3] ^= 1, true; }},
      {"a GPU register", "av", [](CPUState*) { return change_one_byte(kGpu, 0, gpu_snapshot_bytes() - 12); }},
      {"a CD-ROM register", "master,cd,ext",
       [](CPUState*) { return change_one_byte(kCdrom, 0, cdrom_snapshot_bytes()); }},
      {"an SPU register", "spu,spu_regs,aux,ext", [](CPUState*) { return change_one_byte(kSpu, 0, 512); }},
      {"an SPU RAM byte", "spu,aux,ext", [](CPUState*) { return spu_get_ram_ptr()[0x40001] ^= 1, true; }},
      {"an MDEC register", "mdec,aux,ext",
       [](CPUState*) { return change_one_byte(kMdec, 0, mdec_snapshot_bytes()); }},
      {"a scratchpad byte", "spad,ext", [](CPUState*) { return memory_get_scratchpad_ptr()[1000] ^= 1, true; }},
      {"a DMA register", "dma,ext", [](CPUState*) { return change_one_byte(kDma, 0, dma_snapshot_bytes()); }},
      {"the serial registers", "sio,sioR,ext", [](CPUState*) { return change_one_byte(kSio, 0, sio_end(0)); }},
      {"the pads' protocol", "sio,sioP,ext",
       [](CPUState*) { return change_one_byte(kSio, sio_end(0), sio_end(1)); }},
      {"a memory card's protocol", "sio,sioM,ext",
       [](CPUState*) { return change_one_byte(kSio, sio_end(1), sio_end(2)); }},
      {"the port's pacing", "sio,sioT,ext",
       [](CPUState*) { return change_one_byte(kSio, sio_end(2), sio_end(3)); }},
      // The fifth section ends with four ports' small motors, large motors,
      // steering, motor commands, mode locks and pad kinds (4 bytes each).
      {"port 1's small motor", "sio5",
       [](CPUState*) { return change_one_byte(kSio, sio_end(4) - 24, sio_end(4) - 23); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component);
    ASSERT_TRUE(c.change(&cpu)) << "the change could not be made";
    EXPECT_EQ(changed(before, all_digests(&cpu)), c.parts);
    load_raw(&cpu, base);
    EXPECT_EQ(changed(before, all_digests(&cpu)), "") << "the load gives every part back";
  }
}

TEST_F(DigestMachine, PresentationStateAloneChangesNothing) {
  boot("demo", 20);
  if (HasFatalFailure()) return;
  const Digests before = all_digests(&cpu);
  // Two machines that differ only in the words the host's presentation of
  // 24-bit pictures keeps: the upload edge, the present hold and the last
  // display height.
  const size_t n = gpu_snapshot_bytes();
  Bytes b(n);
  gpu_snapshot_write(b.data());
  const uint32_t tail[3] = {640, 0x0203, 480};
  std::memcpy(&b[n - 12], tail, 12);
  ASSERT_TRUE(gpu_snapshot_read(b.data(), n));
  Bytes now(n);
  gpu_snapshot_write(now.data());
  ASSERT_EQ(std::memcmp(&now[n - 12], tail, 12), 0) << "the GPU keeps the words";
  EXPECT_EQ(changed(before, all_digests(&cpu)), "");
}

TEST_F(DigestMachine, TheCoreDigestCoversFiveWordsOrSixWithAProfileDigest) {
  boot("acc2_timer", 1);
  if (HasFatalFailure()) return;
  auto words_crc = [](std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> le;
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i) le.push_back(uint8_t(w >> (8 * i)));
    return uint32_t(crc32(0, le.data(), uInt(le.size())));
  };
  NetplayCoreDigestParts p;
  netplay_core_digest_parts(&cpu, &p);
  EXPECT_EQ(p.mod, 0u);
  EXPECT_EQ(p.core, words_crc({p.cpu, p.clk, p.tim, p.ram, p.dirty}));
  EXPECT_EQ(p.ram, uint32_t(crc32(0, memory_get_ram_ptr(), memory_get_ram_bytes())));
  EXPECT_EQ(netplay_core_digest(&cpu), p.core);
  EXPECT_EQ(netplay_master_digest(&cpu), words_crc({p.core, netplay_cdrom_digest()}));
  EXPECT_EQ(netplay_aux_digest(), words_crc({netplay_spu_digest(), netplay_mdec_digest()}));

  g_profile_digest = true;
  g_profile_value = 0x5EED1234u;
  NetplayCoreDigestParts q;
  netplay_core_digest_parts(&cpu, &q);
  EXPECT_EQ(q.mod, 0x5EED1234u);
  EXPECT_EQ(q.core, words_crc({q.cpu, q.clk, q.tim, q.ram, q.dirty, q.mod}));

  NetplayCoreDigestParts none;
  std::memset(&none, 0xAB, sizeof none);
  netplay_core_digest_parts(nullptr, &none);
  EXPECT_EQ(none.core | none.cpu | none.ram | none.mod, 0u) << "a null CPU record gives a zeroed record";
  EXPECT_EQ(netplay_core_digest(nullptr), 0u);
  EXPECT_EQ(netplay_master_digest(nullptr), 0u);
}

// A state taken from one machine and loaded into another that ran
// elsewhere brings back every part.
TEST_F(DigestMachine, SaveThenLoadIntoAnotherMachineGivesEveryPartBack) {
  const struct {
    const char* program;
    uint32_t saved_at, other_at;
  } cases[] = {{"demo", 45, 12}, {"acc2_spu_tone", 12, 3}, {"raster_draw", 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    boot(c.program, c.saved_at);
    if (HasFatalFailure()) return;
    const Bytes state = save_raw(&cpu);
    const Digests there = all_digests(&cpu);
    boot(c.program, c.other_at);
    if (HasFatalFailure()) return;
    EXPECT_NE(changed(there, all_digests(&cpu)), "");
    load_raw(&cpu, state);
    EXPECT_EQ(changed(there, all_digests(&cpu)), "");
  }
}

// The registers-only switch is read once per run: each case runs in a
// process of its own.
class SpuRegistersOnly : public ::testing::TestWithParam<const char*> {};

TEST_P(SpuRegistersOnly, OnOnlyForExactlyOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string value = GetParam();
  const bool on = value == "1";
  auto probe = [&] {
    setenv("PSX_RB_SPU_DIG_REGS_ONLY", value.c_str(), 1);
    CPUState cpu{};
    machine_init(&cpu, Options{});
    const uint32_t spu = netplay_spu_digest(), regs = netplay_spu_regs_digest();
    spu_get_ram_ptr()[4096] ^= 0x55;
    const bool ram_covered = netplay_spu_digest() != spu;
    const bool regs_same = netplay_spu_regs_digest() == regs;
    machine_release();
    std::exit(regs_same && ram_covered != on ? 0 : 1);
  };
  EXPECT_EXIT(probe(), ::testing::ExitedWithCode(0), on ? "REGS-ONLY" : "");
}

INSTANTIATE_TEST_SUITE_P(Values, SpuRegistersOnly, ::testing::Values("1", "1 ", "0", "", "yes"));

}  // namespace
