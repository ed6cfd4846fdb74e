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

#include "guest/translations/translation.h"
#include "state/netplay_digest.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_game_unit.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "runtime/input/sio.h"
#include "state/boot_state.h"
#include "state/state_mods.h"
#include "tests/state/state_machine.h"

// The mod runtime's netplay profile, as a test sets it.
static bool g_profile_digest = false;
static uint32_t g_profile_value = 0;
static int fake_has_digest() { return g_profile_digest ? 1 : 0; }
static uint32_t fake_digest() { return g_profile_digest ? g_profile_value : 0; }
// The state digests ask the profile through the state layer's table (after
// the machine's start-up wiring, which fills it with the mod runtime's).
static void wire_profile() {
  StateModQueries q = {};
  q.has_state_digest = fake_has_digest;
  q.state_digest = fake_digest;
  state_set_mod_queries(&q);
}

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
    wire_profile();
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
      // The digests read the devices brought up to guest time (the root
      // counters count it); the SPU catches up when its snapshot is taken.
      {"guest time", "clk,tim,core,master,spu,spu_regs,aux,ext", [](CPUState*) { return psx_cycle_count += 2, true; }},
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
      {"a RAM byte", "ram,core,master",
       [](CPUState*) { return memory_get_ram_ptr()[0x1F0001] ^= 1, memory_note_ram_written(0x1F0001, 1), true; }},
      {"the dirty-page map", "dirty,core,master",
       [](CPUState*) {
         uint32_t words[64];
         const unsigned n = dirty_ram_get_bitmap_word_count();
         for (unsigned i = 0; i < n; ++i) words[i] = dirty_ram_get_bitmap_word(i);
         words[n - 1] ^= 0x80000000u;
         dirty_ram_set_bitmap_words(words, n);
         return true;
       }},
      {"a VRAM byte", "av",
       [](CPUState*) { return gpu_get_vram()[300 * 1024 + 3] ^= 1, gpu_vram_dirty_mark_span(300, 3, 4), true; }},
      {"a GPU register", "av", [](CPUState*) { return change_one_byte(kGpu, 0, gpu_snapshot_bytes() - 12); }},
      {"a CD-ROM register", "master,cd,ext",
       [](CPUState*) { return change_one_byte(kCdrom, 0, cdrom_snapshot_bytes()); }},
      {"a byte of a CD-ROM sector buffer", "master,cd,ext",
       [](CPUState*) {
         uint32_t at[CDROM_SNAPSHOT_SECTORS];
         cdrom_snapshot_sector_offsets(at);
         return change_one_byte(kCdrom, at[5] + 100, at[5] + CDROM_SNAPSHOT_SECTOR_BYTES);
       }},
      {"an SPU register", "spu,spu_regs,aux,ext", [](CPUState*) { return change_one_byte(kSpu, 0, 512); }},
      {"an SPU RAM byte", "spu,aux,ext",
       [](CPUState*) { return spu_get_ram_ptr()[0x40001] ^= 1, spu_note_ram_written(0x40001, 1), true; }},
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

// ---- the block caches against the whole-memory hash ---------------------------------

// The three large parts as a straightforward pass over all their bytes
// computes them (zlib's crc32, which chains like one pass).
struct Whole {
  uint32_t ram, av, spu, cd;
};

Whole whole_memory_parts() {
  Whole w{};
  w.ram = uint32_t(crc32(0, memory_get_ram_ptr(), memory_get_ram_bytes()));
  Bytes gpu(gpu_snapshot_bytes());
  gpu_snapshot_write(gpu.data());
  std::memset(gpu.data() + gpu.size() - 12, 0, 12);
  uLong av = crc32(0, gpu.data(), uInt(gpu.size()));
  w.av = uint32_t(crc32(av, reinterpret_cast<const Bytef*>(gpu_get_vram()), 1024 * 1024));
  const uint32_t regs = netplay_spu_regs_digest();
  const uint8_t le[4] = {uint8_t(regs), uint8_t(regs >> 8), uint8_t(regs >> 16), uint8_t(regs >> 24)};
  w.spu = uint32_t(crc32(crc32(0, le, 4), spu_get_ram_ptr(), spu_get_ram_bytes()));
  Bytes cd(cdrom_snapshot_bytes());
  cdrom_snapshot_write(cd.data());
  w.cd = uint32_t(crc32(0, cd.data(), uInt(cd.size())));
  return w;
}

// The tests' own random numbers (xorshift32).
struct XorShift {
  uint32_t x;
  uint32_t operator()() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

struct Checked {
  const CPUState* cpu;
  int frames = 0, mismatches = 0;
  std::string first;
};

void check_against_whole(const char* when, Checked* c) {
  NetplayCoreDigestParts p;
  netplay_core_digest_parts(c->cpu, &p);
  const uint32_t av = netplay_av_digest(), spu = netplay_spu_digest(), cd = netplay_cdrom_digest();
  const Whole w = whole_memory_parts();
  ++c->frames;
  if (p.ram == w.ram && av == w.av && spu == w.spu && cd == w.cd) return;
  if (c->mismatches++ == 0)
    c->first = std::string(when) + (p.ram != w.ram ? " ram" : "") + (av != w.av ? " av" : "") +
               (spu != w.spu ? " spu" : "") + (cd != w.cd ? " cd" : "");
}

void check_each_vblank(uint32_t vblank, void* context) {
  check_against_whole(("vblank " + std::to_string(vblank)).c_str(), static_cast<Checked*>(context));
}

// Every frame of our programs (the CPU's stores, interpreted and through
// the demo's translated code with its back-to-back loop passes, GPU, SPU and
// CD-ROM DMA, the kernel's own writes, drawing, sectors the drive read), and
// of a run on from a state of the first loaded into a machine that ran
// elsewhere: the block caches give the whole-memory hash, the CD-ROM's
// sector registers the CRC of its whole snapshot.
TEST_F(DigestMachine, BlockCachesGiveTheWholeMemoryHashFrameByFrame) {
  const struct {
    const char* program;
    uint32_t save_at, other_at, end_at;
  } cases[] = {{"demo", 30, 45, 60}, {"acc2_spu_tone", 6, 10, 16}, {"raster_draw", 2, 4, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    boot(c.program, 1);
    if (HasFatalFailure()) return;
    const bool translated = psx_game_unit_match() != nullptr;
    EXPECT_EQ(translated, std::string(c.program) == "demo") << "the demo boots with its translations attached";
    g_psx_last_fn_entry = 0;
    Checked checked{&cpu};
    auto run_to = [&](uint32_t vblanks) {
      Script s;
      s.end_at_vblank = vblanks;
      s.each_vblank = check_each_vblank;
      s.context = &checked;
      run(&cpu, &s);
    };
    run_to(c.save_at);
    const Bytes state = save_raw(&cpu);
    run_to(c.end_at - c.save_at);
    if (translated) EXPECT_NE(g_psx_last_fn_entry, 0u) << "translated code ran";
    const int first_run = checked.frames;
    boot(c.program, c.other_at);
    if (HasFatalFailure()) return;
    load_raw(&cpu, state);
    check_against_whole("after the load", &checked);
    run_to(c.end_at - c.save_at);
    // A run's hook sees each of its vblanks but the first.
    EXPECT_GE(first_run, int(c.end_at - 2));
    EXPECT_GE(checked.frames - first_run, int(c.end_at - c.save_at));
    EXPECT_EQ(checked.mismatches, 0) << "first at " << checked.first;
  }
}

// Random writes through every way the owners offer (guest and host stores
// of each width, writes through the pointers that name their bytes, state
// loads that change a few pages), each round checked against the whole
// memory hash.
TEST_F(DigestMachine, BlockCachesFollowRandomWrites) {
  boot("demo", 20);
  if (HasFatalFailure()) return;
  const Bytes state = save_raw(&cpu);
  XorShift next{0x2545F491u};
  Checked checked{&cpu};
  for (int round = 0; round < 200; ++round) {
    const uint32_t ram_bytes = memory_get_ram_bytes();
    for (int n = int(next() % 6); n >= 0; --n) {
      const uint32_t a = 0x80010000u + next() % (ram_bytes - 0x10000u - 4);
      switch (next() % 8) {
        case 0: psx_write_word(a & ~3u, next()); break;
        case 1: psx_write_half(a & ~1u, uint16_t(next())); break;
        case 2: psx_write_byte(a, uint8_t(next())); break;
        case 3: psx_host_write_word(a & ~3u, next()); break;
        case 4: {
          const uint32_t off = a & 0x1FFFFFu, len = 1 + next() % 9000;
          const uint32_t n_bytes = off + len <= ram_bytes ? len : ram_bytes - off;
          std::memset(memory_get_ram_ptr() + off, int(next()), n_bytes);
          memory_note_ram_written(off, n_bytes);
          break;
        }
        case 5: {
          const uint32_t off = next() % (SPU_RAM_BYTES - 16);
          spu_get_ram_ptr()[off] ^= uint8_t(1 + next() % 255);
          spu_note_ram_written(off, 1);
          break;
        }
        case 6: {
          // The SPU's manual transfer port writes as it is fed.
          spu_write(0x1F801DA6u, uint16_t(next() % (SPU_RAM_BYTES / 8)));
          for (int k = int(next() % 40); k >= 0; --k) spu_write(0x1F801DA8u, uint16_t(next()));
          break;
        }
        default: {
          const int y = int(next() % 512), x0 = int(next() % 1024), w = 1 + int(next() % 200);
          for (int i = 0; i < w; ++i) gpu_get_vram()[y * 1024 + (x0 + i) % 1024] ^= uint16_t(next());
          gpu_vram_dirty_mark_span(y, x0, x0 + w);
          break;
        }
      }
    }
    if (round % 50 == 49) load_raw(&cpu, state);
    check_against_whole(("round " + std::to_string(round)).c_str(), &checked);
  }
  EXPECT_EQ(checked.mismatches, 0) << "first at " << checked.first;
}

// The GPU marks what it may have written, and most marked VRAM bands come
// back with the bytes they held: marked bands left as they were, bands
// changed and then put back to what an earlier digest saw (a digest that
// kept the bytes it saw only once would miss those), pixels written with
// the value they hold, marks that wrap at the right edge. Each round is
// checked against the whole-memory hash.
TEST_F(DigestMachine, VramBandsMarkedButUnchangedOrPutBackKeepTheWholeHash) {
  boot("demo", 20);
  if (HasFatalFailure()) return;
  uint16_t* vram = gpu_get_vram();
  Checked checked{&cpu};
  XorShift next{0x9E3779B9u};
  // A change is undone by applying it again.
  struct Change {
    int y, x0;
    std::vector<uint16_t> mask;
  };
  auto apply = [vram](const Change& c) {
    for (size_t i = 0; i < c.mask.size(); ++i) vram[c.y * 1024 + (c.x0 + int(i)) % 1024] ^= c.mask[i];
    gpu_vram_dirty_mark_span(c.y, c.x0, c.x0 + int(c.mask.size()));
  };
  std::vector<Change> done;
  for (int round = 0; round < 160; ++round) {
    const int y = int(next() % 512), x0 = int(next() % 1024), w = 1 + int(next() % 300);
    Change c{y, x0, std::vector<uint16_t>(size_t(w))};
    switch (round % 5) {
      case 0:  // marked, nothing written
        gpu_vram_dirty_mark_span(y, x0, x0 + w);
        break;
      case 1:  // a pixel written with the value it holds
        vram[y * 1024 + x0] = vram[y * 1024 + x0];
        gpu_vram_dirty_mark_span(y, x0, x0 + 1);
        break;
      case 2:  // changed at random
        for (uint16_t& m : c.mask) m = uint16_t(next());
        apply(c);
        done.push_back(c);
        break;
      case 3:  // cleared to zero
        for (int i = 0; i < w; ++i) c.mask[size_t(i)] = vram[y * 1024 + (x0 + i) % 1024];
        apply(c);
        done.push_back(c);
        break;
      default:  // an earlier change put back
        if (!done.empty()) {
          const size_t k = next() % done.size();
          apply(done[k]);
          done.erase(done.begin() + long(k));
        }
        break;
    }
    check_against_whole(("round " + std::to_string(round)).c_str(), &checked);
  }
  EXPECT_EQ(checked.mismatches, 0) << "first at " << checked.first;
}

// Translated code stores into the RAM array itself: the inline plain word
// store, and a one-block loop's passes run back to back, whose stores test
// (and mark) a page once while they stay on it. Each marks the pages it
// writes, in one page and across page ends, on the demo booted with its
// translations.
TEST_F(DigestMachine, TranslatedCodeStoresMarkTheirPages) {
  boot("demo", 3);
  if (HasFatalFailure()) return;
  ASSERT_NE(psx_game_unit_match(), nullptr);
  ASSERT_TRUE(psx_write_word_plain_modes());
  struct Copy {
    uint32_t left, from, to;
    KT_PASS int operator()(KtSpinRam& ram) {
      uint32_t v;
      if (!ram.load(from, &v) || !ram.store(to, v)) return 0;
      from += 4;
      to += 4;
      return --left != 0 ? 1 : 2;
    }
  };
  const struct {
    const char* what;
    uint32_t to, words;
    bool passes;
  } cases[] = {{"passes within a page", 0x801E0100u, 64, true},
               {"passes across a page's end", 0x801E1F80u, 64, true},
               {"passes over several pages", 0x801E3FF0u, 2048, true},
               {"inline word stores across a page's end", 0x801E8FF0u, 16, false}};
  constexpr uint32_t kFrom = 0x801D0000u;
  uint32_t x = 0x9E3779B9u;
  Checked checked{&cpu};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t i = 0; i < c.words; ++i) {
      x = x * 1664525u + 1013904223u;
      psx_write_word(kFrom + 4 * i, x | 1u);  // never the word the store guards drop
    }
    check_against_whole("the source written", &checked);
    if (c.passes) {
      Copy copy{c.words, kFrom, c.to};
      int r = 0;
      EXPECT_EQ(kt_spin_loop(copy, c.words, ~0ull, 1, 1, &r), c.words);
      EXPECT_EQ(r, 2);
    } else {
      for (uint32_t i = 0; i < c.words; ++i) EXPECT_TRUE(psx_write_word_plain_at(c.to + 4 * i, ram_word((kFrom + 4 * i) & 0x1FFFFFu)));
    }
    EXPECT_EQ(std::memcmp(memory_get_ram_ptr() + (c.to & 0x1FFFFFu), memory_get_ram_ptr() + (kFrom & 0x1FFFFFu), 4 * c.words), 0);
    check_against_whole(c.what, &checked);
  }
  EXPECT_EQ(checked.mismatches, 0) << "first at " << checked.first;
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
    spu_note_ram_written(4096, 1);
    const bool ram_covered = netplay_spu_digest() != spu;
    const bool regs_same = netplay_spu_regs_digest() == regs;
    machine_release();
    std::exit(regs_same && ram_covered != on ? 0 : 1);
  };
  EXPECT_EXIT(probe(), ::testing::ExitedWithCode(0), on ? "REGS-ONLY" : "");
}

INSTANTIATE_TEST_SUITE_P(Values, SpuRegistersOnly, ::testing::Values("1", "1 ", "0", "", "yes"));

}  // namespace
