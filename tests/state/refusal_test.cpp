// Damaged and hostile states: every one is refused with a reason naming the
// section and the problem, the machine is left exactly as it was (its raw
// state and the CPU record byte for byte), and the loader never allocates
// beyond what a section of that id may hold, whatever lengths the state
// claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "state/boot_state.h"
#include "tests/state/state_fixture.h"

namespace {

using namespace state_fixture;
using state_machine::kBios;
using state_machine::kEntry;

// Counts what the loader asks for.
struct Counting {
  // Running totals in bytes, and calls in requests. They are static because the allocator table
  // holds plain function pointers, which carry no object.
  static size_t live, peak, largest, calls;
  static void reset() { live = peak = largest = calls = 0; }
  static void* alloc(size_t n) {
    note(n);
    // Each block is 16 bytes longer than asked. The size goes in front and the caller gets the
    // address after it, so a 100-byte request takes 116 and counts as 100.
    return header(std::malloc(n + 16), n);
  }
  static void* resize(void* p, size_t n) {
    // The old size has to be read before realloc, which may free or move the block it is stored
    // in. Growing 100 to 300 bytes takes live down by 100 and up by 300.
    if (p) live -= size_of(p);
    note(n);
    void* q = std::realloc(p ? static_cast<uint8_t*>(p) - 16 : nullptr, n + 16);
    return header(q, n);
  }
  static void release(void* p) {
    if (!p) return;
    live -= size_of(p);
    // Steps back to the address malloc returned; free must not be given the pointer the caller
    // holds.
    std::free(static_cast<uint8_t*>(p) - 16);
  }
  static void note(size_t n) {
    calls++;
    live += n;
    peak = std::max(peak, live);
    largest = std::max(largest, n);
  }
  static size_t size_of(void* p) {
    size_t n;
    std::memcpy(&n, static_cast<uint8_t*>(p) - 16, sizeof n);
    return n;
  }
  // Stores n at the start of the real block and returns the part after it. A failed allocation
  // stays null rather than becoming the address 16.
  static void* header(void* q, size_t n) {
    if (!q) return nullptr;
    std::memcpy(q, &n, sizeof n);
    return static_cast<uint8_t*>(q) + 16;
  }
};
size_t Counting::live, Counting::peak, Counting::largest, Counting::calls;
const BootStateAllocator k_counting = {Counting::alloc, Counting::resize, Counting::release};

class Refusal : public StateTest {
 protected:
  // The undamaged machine, taken once per test. It is both the state most tests damage and the
  // reference that every refusal is compared with.
  Bytes before;
  CPUState cpu_before{};

  void SetUp() override {
    StateTest::SetUp();
    before = save_raw(&cpu);
    cpu_before = cpu;
  }
  void TearDown() override {
    // Clears the counting table even when a test ended early, so the next test does not inherit
    // it.
    boot_state_set_allocator(nullptr);
    StateTest::TearDown();
  }

  // Loads st, expecting a refusal whose reason holds `want`, an unchanged
  // machine, and no allocation above `max_alloc` bytes (by default what the
  // largest section of this run, main RAM, may hold).
  void refused(const Bytes& st, const std::string& want, size_t max_alloc = 0x200000 + 0x10000) {
    // The counters restart for each load, so a limit applies to this one state and not to the
    // cases before it.
    Counting::reset();
    boot_state_set_allocator(&k_counting);
    const int ok = boot_state_load_buffer(st.data(), st.size(), kBios, kEntry, &cpu);
    // Taken out again before the checks, so nothing they do is counted.
    boot_state_set_allocator(nullptr);
    EXPECT_EQ(ok, 0) << want;
    const std::string why = boot_state_last_reject();
    EXPECT_NE(why.find(want), std::string::npos) << "reason: " << why;
    // Zero means every staging block was released on the refusal path, including those of sections
    // read before the bad one.
    EXPECT_EQ(Counting::live, 0u) << "staging left allocated";
    EXPECT_LE(Counting::largest, max_alloc) << why;
    // The record is compared apart from the saved state, so a change in any part of it that the
    // state does not carry shows up too.
    EXPECT_EQ(0, std::memcmp(&cpu, &cpu_before, sizeof cpu)) << "CPU record changed: " << why;
    EXPECT_TRUE(save_raw(&cpu) == before) << "machine changed: " << why;
  }
};

TEST_F(Refusal, TruncationAtEverySectionBoundary) {
  // Raw and compressed states put their boundaries at different offsets, so both are walked.
  for (const Bytes& whole : {before, save_compressed(&cpu)}) {
    const State s = split(whole);
    size_t off = BOOT_STATE_HEADER_BYTES;
    for (size_t i = 0; i < s.sections.size(); ++i) {
      SCOPED_TRACE("section " + std::to_string(i + 1));
      // The cut falls exactly where section i starts, so none of its 16 header bytes are left,
      // although the state's own header is untouched. For the first section only the state header
      // remains.
      refused(Bytes(whole.begin(), whole.begin() + long(off)), "its header is cut off at byte " + std::to_string(off));
      refused(Bytes(whole.begin(), whole.begin() + long(off + 9)), "its header is cut off");
      const size_t len = s.sections[i].payload.size();
      // Drops just the last payload byte. An empty payload has none to drop: the same sum would
      // give off + 15, a cut inside the header.
      if (len > 1) refused(Bytes(whole.begin(), whole.begin() + long(off + 16 + len - 1)), "runs past the end of the state");
      off += 16 + len;
    }
    // Stepping 16 + length per section must end exactly at the last byte; otherwise the cuts above
    // were not at the boundaries.
    EXPECT_EQ(off, whole.size());
  }
}

TEST_F(Refusal, ContainerDamage) {
  struct Case {
    const char* what;
    void (*damage)(State&);
    const char* want;
  };
  // A compressed payload begins with its inflated length as four little-endian bytes, followed by
  // the zlib stream. The rows break the prefix, the stream, or the agreement between the two.
  const Case cases[] = {
      {"flags 2", [](State& s) { find(s, 7)->flags = 2; }, "GPU: unknown flags 2"},
      {"no length prefix", [](State& s) { *find(s, 8) = Section{8, 1, Bytes{1, 2}}; }, "VRAM: a compressed payload of 2 bytes has no length prefix"},
      {"zero declared", [](State& s) { *find(s, 3) = Section{3, 1, Bytes{0, 0, 0, 0, 0x78, 0x01}}; }, "scratchpad: declares 0 bytes"},
      {"longer stream", [](State& s) { *find(s, 3) = Section{3, 1, deflate_payload(Bytes(2048, 1))}; }, "scratchpad: declares 2048 bytes uncompressed, at most 1024"},
      {"stream shorter than declared",
       [](State& s) {
         // The prefix for 1000 is E8 03 00 00. Changing the first two bytes to 00 04 makes it
         // 0x0400 = 1024, which the scratchpad may hold, so the length limit passes and only
         // inflating shows the 24 missing bytes.
         Bytes p = deflate_payload(Bytes(1000, 9));
         p[0] = 0x00, p[1] = 0x04;  // claims 1024
         *find(s, 3) = Section{3, 1, p};
       },
       "scratchpad: the zlib stream holds 1000 bytes, 1024 declared"},
      {"not zlib", [](State& s) { *find(s, 3) = Section{3, 1, Bytes{0, 4, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}}; }, "scratchpad: the zlib stream is"},
      {"count too high", [](State& s) { s.header[7] = 257; }, "the header declares 257 sections, want 1..256"},
      {"raw too long", [](State& s) { *find(s, 16) = Section{16, 0, Bytes(5000, 1)}; }, "instruction cache: 5000 bytes, at most 4096"},
      {"mod memory here", [](State& s) { s.sections.push_back(Section{17, 0, Bytes(32, 0)}); }, "mod memory: 32 bytes, at most 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Split anew for each case, since the damage edits the state in place.
    State s = split(save_compressed(&cpu));
    c.damage(s);
    // Only the count case writes the header's count itself, and only it passes true to join. The
    // comparison goes through std::string to compare the text and not the pointers.
    refused(join(s, std::string(c.what) == "count too high"), c.want);
  }
}

TEST_F(Refusal, ACutCompressedStream) {
  State s = split(save_compressed(&cpu));
  Section* v = find(s, 8);
  // If VRAM were stored raw, the cut below would be refused for its length and the inflater would
  // never be tried.
  ASSERT_EQ(v->flags, 1u);
  v->payload.resize(v->payload.size() - 10);
  refused(join(s), "VRAM: the zlib stream is damaged or cut short");
}

// A peer's buffer of 1 KiB claiming 64 MiB per section must not make the
// loader allocate: no section may hold that much, and no stream of that size
// could inflate to it.
TEST_F(Refusal, HugeDeclaredLengthsAllocateNothingBig) {
  // Ids 8 and 2 have known limits of 1 MiB and 2 MiB, while 0 and 25 stand for ids without an
  // owner.
  for (uint32_t id : {8u, 2u, 0u, 25u}) {
    SCOPED_TRACE("id " + std::to_string(id));
    State s = split(before);
    Bytes p(1024, 0xAB);
    p[0] = 0, p[1] = 0, p[2] = 0, p[3] = 4;  // 64 MiB
    // Put first, so the false claim is met before any real section can cause a larger allocation.
    // Deflate expands at most about 1032 to 1, so the 1020 bytes after the prefix could give
    // roughly 1 MiB, far from 64.
    s.sections.insert(s.sections.begin(), Section{id, 1, p});
    refused(join(s), "declares 67108864 bytes uncompressed", 64 * 1024);
  }
  // The u64 length itself may not claim more than the state holds.
  State s = split(before);
  Bytes st = join(s);
  const uint64_t huge = 0x1000000000ull;
  // The length is at byte 8 of the 16-byte section header, and the first section is the CPU
  // record. 0x1000000000 is 64 GiB, which does not fit in 32 bits, so a loader that narrowed it
  // would see 0.
  std::memcpy(&st[BOOT_STATE_HEADER_BYTES + 8], &huge, 8);
  refused(st, "CPU record: a payload of 68719476736 bytes runs past the end", 64 * 1024);
}

TEST_F(Refusal, InflatedSectionsTotalAtMost64MiB) {
  // Unknown reserved ids may hold anything, but all inflated payloads of a
  // state together stay within 64 MiB.
  State s = split(before);
  // Zeros deflate to very little, so the state stays small. Three chunks inflate to 60 MiB and
  // pass; the fourth would make 80. The 21 MiB limit leaves room for one chunk per request.
  const Bytes chunk = deflate_payload(Bytes(20u << 20, 0));
  for (int i = 0; i < 4; ++i) s.sections.push_back(Section{26, 1, chunk});
  refused(join(s), "the compressed sections would inflate past 67108864 bytes", 21u << 20);
}

// One row: the section to damage, an edit made on its raw payload, and text the reason must
// contain.
struct PayloadCase {
  uint32_t id;
  void (*damage)(Bytes& payload);
  const char* want;
};

// Here off counts bytes, so word 35 of the GPU's registers is written as 35 * 4 = 140.
void put32(Bytes& p, size_t off, uint32_t v) { std::memcpy(&p[off], &v, 4); }

TEST_F(Refusal, EachPayloadItsOwnerRefuses) {
  // Rows that change a length test the size check; those that keep it and set one value have to
  // get past that check to reach the owner's own. Values sit just outside the range where it is
  // known, such as register index 33 with 32 the highest allowed.
  const PayloadCase cases[] = {
      {1, [](Bytes& p) { p.resize(520); }, "CPU record: 520 bytes, want 524"},
      {2, [](Bytes& p) { p.resize(p.size() - 4); }, "main RAM: 2097148 bytes, want 2097152"},
      {3, [](Bytes& p) { p.resize(1000); }, "scratchpad: 1000 bytes, want 1024"},
      {4, [](Bytes& p) { p.resize(10); }, "interrupts: 10 bytes, want 16"},
      {5, [](Bytes& p) { p.resize(44); }, "root counters: 44 bytes, want 48"},
      {6, [](Bytes& p) { p.resize(4); }, "cycle counter: 4 bytes, want 8"},
      {7, [](Bytes& p) { put32(p, 35 * 4, 9); }, "GPU: the GPU refused its registers"},           // collector state 9
      {7, [](Bytes& p) { p.resize(287); }, "GPU: 287 bytes, want 288"},
      {8, [](Bytes& p) { p.resize(p.size() - 2); }, "VRAM: 1048574 bytes, want 1048576"},
      {9, [](Bytes& p) { p[512 + 101] = 7; }, "SPU: the SPU refused its state"},                 // voice 0's envelope phase
      {9, [](Bytes& p) { p.resize(3000); }, "SPU: not a length the SPU knows"},
      {10, [](Bytes& p) { p.resize(100); }, "SPU RAM: 100 bytes, want 524288"},
      {11, [](Bytes& p) { p.resize(4936); }, "CD-ROM: the CD-ROM refused its state"},
      {12, [](Bytes& p) { p[84 + 8 + 3 * 18 + 1] = 9; }, "DMA: the DMA controller refused its state"},  // linked-list phase
      {12, [](Bytes& p) { p.resize(252); }, "DMA: 252 bytes, want 253"},
      {13, [](Bytes& p) { p.resize(10); }, "serial I/O: the serial port refused its state"},
      {14, [](Bytes& p) { p.resize(62); }, "dirty-RAM bitmap: 62 bytes, want a multiple of 4 up to 64"},
      {15, [](Bytes& p) { put32(p, 0, 99); }, "MDEC: the MDEC refused its state"},  // unknown version
      {16, [](Bytes& p) { p.resize(4092); }, "instruction cache: 4092 bytes, want 4096"},
      {18, [](Bytes& p) { p[0] = 2; }, "game-started flag: not 0 or 1"},
      {18, [](Bytes& p) { p[3] = 1; }, "game-started flag: not 0 or 1"},
      {20, [](Bytes& p) { p[41] = 33; }, "CPU timing: a load-delay register index above 32"},
      {20, [](Bytes& p) { p.resize(40); }, "CPU timing: 40 bytes, want 48"},
      {21, [](Bytes& p) { p.resize(6); }, "SPU CD audio: not a whole number of frames"},
      {21, [](Bytes& p) { put32(p, 0, 5); }, "SPU CD audio: the SPU refused its CD-audio ring"},  // claims 5 frames, holds none
  };
  for (const PayloadCase& c : cases) {
    SCOPED_TRACE(c.want);
    // Each damage is tried raw and then deflated, with the same reason expected, so the checks
    // must work on the inflated bytes whichever way the section was stored.
    for (int compressed = 0; compressed < 2; ++compressed) {
      State s = split(before);
      Section* sec = find(s, c.id);
      ASSERT_NE(sec, nullptr);
      c.damage(sec->payload);
      if (compressed && !sec->payload.empty()) {
        sec->payload = deflate_payload(sec->payload);
        sec->flags = 1;
      }
      refused(join(s), c.want);
    }
  }
}

TEST_F(Refusal, OwnSectionsAndTheCycleScaleAreChecked) {
  struct Case {
    uint32_t id;
    Bytes payload;
    const char* want;
  };
  // An empty want marks a payload that must load. In the first refused row, bytes 0 0 1 0 read as
  // a little-endian word are 65536.
  const Case cases[] = {
      {19, Bytes(12, 0), ""},  // accepted: every field in range
      {19, Bytes{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "guest cycle scale: cycle-scale section: fraction out of range"},
      {19, Bytes{0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, "guest cycle scale: cycle-scale section: gate state is not 0 or 1"},
      {19, Bytes(8, 0), "guest cycle scale: cycle-scale section: 8 bytes, expected 12"},
      {22, Bytes(20, 0), ""},
      {22, Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "interrupt delivery: not a cooldown or switch the runtime sets"},
      {22, Bytes(16, 0), "interrupt delivery: 16 bytes, want 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    State s = split(before);
    s.sections.push_back(Section{c.id, 0, c.payload});
    if (*c.want) {
      refused(join(s), c.want);
    } else {
      // An accepted load is not undone, and the rows after it still compare with the starting
      // machine. A row marked as accepted must therefore leave that machine as it was.
      const Bytes st = join(s);
      EXPECT_EQ(boot_state_load_buffer(st.data(), st.size(), kBios, kEntry, &cpu), 1) << boot_state_last_reject();
    }
  }
}

// Random byte damage anywhere: every outcome is a whole load or a refusal
// that changed nothing.
TEST_F(Refusal, SeededByteDamageIsAllOrNothing) {
  const Bytes packed = save_compressed(&cpu);
  // These offsets hold for the raw state only, so packed rounds below pick from the whole buffer
  // instead.
  const State layout = split(before);
  // The headers and small sections, where damage is most telling.
  std::vector<size_t> hot;
  size_t off = BOOT_STATE_HEADER_BYTES;
  for (size_t i = 0; i < 36; ++i) hot.push_back(i);
  for (const Section& sec : layout.sections) {
    for (size_t i = 0; i < 16; ++i) hot.push_back(off + i);
    // Main RAM, VRAM and SPU RAM are left out: they make up nearly all the bytes, and flips spread
    // evenly would seldom land anywhere else.
    if (sec.payload.size() <= 8192)
      for (size_t i = 0; i < sec.payload.size(); ++i) hot.push_back(off + 16 + i);
    off += 16 + sec.payload.size();
  }
  // The standard fixes this generator's output, so a failing round number can be reproduced.
  std::mt19937 rng(20250101);
  int accepted = 0, refused_n = 0;
  for (int round = 0; round < 120; ++round) {
    const bool use_packed = round % 3 == 0;
    Bytes st = use_packed ? packed : before;
    const int flips = 1 + int(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      const size_t at = use_packed ? rng() % st.size() : hot[rng() % hot.size()];
      // Flips one bit. Two flips may hit the same bit and cancel out, so a round can end up with
      // an undamaged state.
      st[at] ^= uint8_t(1u << (rng() % 8));
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const int ok = boot_state_load_buffer(st.data(), st.size(), kBios, kEntry, &cpu);
    if (ok) {
      ++accepted;
      // A damaged state that loads has replaced the machine, so the good one is loaded again
      // before the next round compares against it.
      ASSERT_EQ(boot_state_load_buffer(before.data(), before.size(), kBios, kEntry, &cpu), 1);
      cpu.pc = cpu_before.pc;
      cpu = cpu_before;
    } else {
      ++refused_n;
      EXPECT_STRNE(boot_state_last_reject(), "");
      EXPECT_EQ(0, std::memcmp(&cpu, &cpu_before, sizeof cpu));
      // Stops the test at once, because later rounds would start from a changed machine and fail
      // for no reason of their own.
      ASSERT_TRUE(save_raw(&cpu) == before) << boot_state_last_reject();
    }
  }
  // Lower bounds for both outcomes, so the test cannot pass with one of its branches hardly run.
  EXPECT_GT(refused_n, 40);
  EXPECT_GT(accepted, 0);
}

}  // namespace

// The whole check alone (what a peer's state gets before it is kept): for
// any damage it answers as the loader would, with the loader's reason, and
// never touches the machine.
TEST_F(Refusal, TheWholeCheckAnswersAsTheLoaderWithoutTouchingTheMachine) {
  const Bytes packed = save_compressed(&cpu);
  // Starts as a non-empty string, so the empty one expected below shows that a passing check
  // clears the buffer.
  char why[640] = "x";
  EXPECT_EQ(boot_state_verify_buffer(packed.data(), packed.size(), kBios, kEntry, why, sizeof why), 1);
  EXPECT_STREQ(why, "");
  std::mt19937 rng(20261229);
  int refused_n = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes st = round % 2 ? packed : before;
    for (int f = 0, n = 1 + int(rng() % 3); f < n; ++f) st[rng() % st.size()] ^= uint8_t(1u << (rng() % 8));
    // Rounds 4, 9, 14 and so on also lose their second half, which adds truncation to the flipped
    // bits.
    if (round % 5 == 4) st.resize(st.size() / 2);
    const int verified = boot_state_verify_buffer(st.data(), st.size(), kBios, kEntry, why, sizeof why);
    const std::string reason = why;
    // Compared before the loader runs, so a difference here can only come from the check.
    ASSERT_EQ(0, std::memcmp(&cpu, &cpu_before, sizeof cpu));
    ASSERT_TRUE(save_raw(&cpu) == before) << "the check changed the machine";
    const int loaded = boot_state_load_buffer(st.data(), st.size(), kBios, kEntry, &cpu);
    EXPECT_EQ(verified, loaded) << reason;
    if (loaded) {
      ASSERT_EQ(boot_state_load_buffer(before.data(), before.size(), kBios, kEntry, &cpu), 1);
      cpu = cpu_before;
    } else {
      ++refused_n;
      EXPECT_EQ(reason, boot_state_last_reject());
    }
  }
  EXPECT_GT(refused_n, 20);
}
