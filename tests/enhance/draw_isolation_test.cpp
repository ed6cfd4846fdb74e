// Draw isolation on the machine's RAM, scratchpad and a draw context's GTE
// block: spans keep their writes private, public writes between spans win,
// public ranges, poison, hand-over, sync, suspension, exceptions, hashes and
// range reports, and the refusals that leave memory untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "render/enhance/draw_isolation.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"

namespace {

constexpr uint32_t kA = 0x80100000u, kScratch = 0x1F800010u;

class DrawIso : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(memory_init(nullptr), 0);
    psx_io_install();
    psx_machine_cpu_init(&owner_);
    psx_write_word(kA, 0x11111111u);
    psx_write_word(kA + 4, 0x22222222u);
    psx_write_word(kScratch, 0x33333333u);
    owner_.cop2d[3] = 0x1234;
  }
  void TearDown() override {
    psx_draw_iso_end();
    EXPECT_EQ(g_psx_ram_write_observer, nullptr);
    EXPECT_EQ(g_psx_mmio_observer, nullptr);
    EXPECT_EQ(g_psx_exception_edge_observer, nullptr);
  }
  void span(void (*body)()) {
    ASSERT_EQ(psx_draw_iso_enter(&owner_), 1);
    body();
    psx_draw_iso_leave(&owner_);
  }
  PsxDrawIsoStats stats() {
    PsxDrawIsoStats s{};
    psx_draw_iso_get_stats(&s);
    return s;
  }
  CPUState owner_{};
};

TEST_F(DrawIso, SpanWritesStayPrivateUntilTheEnd) {
  ASSERT_EQ(psx_draw_iso_begin(&owner_, 0), 1);
  EXPECT_EQ(psx_draw_iso_begin(&owner_, 0), 1);  // already on
  span([] {
    psx_write_byte(kA + 1, 0xAB);
    psx_write_word(kScratch, 0x44444444u);
  });
  EXPECT_EQ(psx_read_word(kA), 0x11111111u);
  EXPECT_EQ(psx_read_word(kScratch), 0x33333333u);
  EXPECT_EQ(psx_draw_iso_read_word(kA), 0x1111AB11u);
  EXPECT_EQ(psx_draw_iso_read_word(kScratch), 0x44444444u);
  // The next span sees its own view again.
  ASSERT_EQ(psx_draw_iso_enter(&owner_), 1);
  EXPECT_EQ(psx_read_word(kA), 0x1111AB11u);
  EXPECT_EQ(psx_draw_iso_read_word(kA), 0x1111AB11u);  // live: memory as it stands
  psx_draw_iso_leave(&owner_);
  PsxDrawIsoStats s = stats();
  EXPECT_EQ(s.spans, 2u);
  EXPECT_EQ(s.written[0], 1u);
  EXPECT_EQ(s.written[1], 4u);
  EXPECT_EQ(s.owned_now[0], 1u);
  EXPECT_EQ(s.owned_now[1], 4u);
  std::vector<std::pair<uint32_t, uint32_t>> owned;
  psx_draw_iso_owned_ranges([](void* u, uint32_t a, uint32_t n) {
    static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(u)->push_back({a, n});
  }, &owned);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{0x100001u, 1}, {0x1F800010u, 4}};
  EXPECT_EQ(owned, want);
  psx_draw_iso_end();
  EXPECT_EQ(psx_read_word(kA), 0x1111AB11u);
  EXPECT_EQ(psx_read_word(kScratch), 0x44444444u);
  EXPECT_EQ(psx_draw_iso_enabled(), 0);
}

// Also inside a render pass, whose stores take a path of their own.
TEST_F(DrawIso, PublicWritesBetweenSpansWin) {
  for (const int in_pass : {0, 1}) {
    SCOPED_TRACE(in_pass ? "inside a render pass" : "outside passes");
    g_psx_render_pass_active = in_pass;
    ASSERT_EQ(psx_draw_iso_begin(&owner_, 0), 1);
    span([] { psx_write_word(kA, 0xAAAAAAAAu); });
    psx_write_word(kA, 0x11111111u);  // same value as before the span: only the observer tells
    psx_write_half(kA + 4, 0x5555);
    psx_write_byte(kScratch, 0x33);  // the scratchpad's store path too
    ASSERT_EQ(psx_draw_iso_enter(&owner_), 1);
    EXPECT_EQ(psx_read_word(kA), 0x11111111u);
    EXPECT_EQ(psx_read_word(kA + 4), 0x22225555u);
    psx_write_byte(kScratch, 0x99);  // the span's own store: owned
    psx_write_byte(kScratch + 1, 0x33);
    psx_draw_iso_leave(&owner_);
    psx_write_byte(kScratch, 0x33);
    psx_write_byte(kScratch + 1, 0x33);
    psx_draw_iso_sync();
    EXPECT_EQ(psx_draw_iso_read_word(kScratch), 0x33333333u);
    EXPECT_EQ(stats().conflicts[0], 4u);
    EXPECT_EQ(stats().conflicts[1], 1u);  // the byte the span changed; its other store changed nothing
    EXPECT_EQ(stats().owned_now[0], 0u);
    EXPECT_EQ(stats().owned_now[1], 0u);
    psx_draw_iso_end();
    g_psx_render_pass_active = 0;
  }
}

// A public store that changed nothing is still consumed by the next enter,
// even where the span owns nothing yet: it must not count against bytes the
// span comes to own later.
TEST_F(DrawIso, ConsumedPublicStoresDoNotComeBack) {
  ASSERT_EQ(psx_draw_iso_begin(&owner_, 0), 1);
  psx_write_byte(kA + 0x200, psx_read_byte(kA + 0x200));
  span([] { psx_write_byte(kA + 0x200, 0x5A); });
  psx_write_byte(kA + 0x100, 1);
  psx_write_byte(kA + 0x300, 2);
  ASSERT_EQ(psx_draw_iso_enter(&owner_), 1);
  EXPECT_EQ(psx_read_byte(kA + 0x200), 0x5A);
  psx_draw_iso_leave(&owner_);
  EXPECT_EQ(stats().conflicts[0], 0u);
}

TEST_F(DrawIso, SyncAndHandoffBetweenSpans) {
  ASSERT_EQ(psx_draw_iso_begin(&owner_, 0), 1);
  span([] { psx_write_word(kA, 0xAAAAAAAAu); psx_write_word(kA + 4, 0xBBBBBBBBu); });
  psx_write_byte(kA, 0x77);
  EXPECT_EQ(psx_draw_iso_sync(), 0);
  EXPECT_EQ(stats().conflicts[0], 1u);
  EXPECT_EQ(psx_draw_iso_read_word(kA), 0xAAAAAA77u);
  psx_draw_iso_handoff(kA + 4, 2);
  EXPECT_EQ(psx_read_word(kA + 4), 0x2222BBBBu);
  EXPECT_EQ(stats().handoffs, 2u);
  EXPECT_EQ(stats().owned_now[0], 5u);
  ASSERT_EQ(psx_draw_iso_enter(&owner_), 1);
  EXPECT_NE(psx_draw_iso_sync(), 0);  // live: nothing done
  psx_draw_iso_handoff(kA, 4);        // live: nothing done
  psx_draw_iso_leave(&owner_);
  EXPECT_EQ(stats().handoffs, 2u);
}

TEST_F(DrawIso, PublicRangesGoThrough) {
  ASSERT_EQ(psx_draw_iso_begin(&owner_, 0), 1);
  psx_draw_iso_set_public(kA + 4, 4, 1);
  span([] { psx_write_word(kA, 0xAAAAAAAAu); psx_write_word(kA + 4, 0xBBBBBBBBu); });
  EXPECT_EQ(psx_read_word(kA), 0x11111111u);
  EXPECT_EQ(psx_read_word(kA + 4), 0xBBBBBBBBu);
  EXPECT_EQ(stats().owned_now[0], 4u);
  std::vector<std::pair<uint32_t, uint32_t>> last;
  psx_draw_iso_last_span_ranges([](void* u, uint32_t a, uint32_t n) {
    static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(u)->push_back({a, n});
  }, &last);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0], std::make_pair(0x100000u, 8u));
}

TEST_F(DrawIso, PoisonMarksOwnedBytesPublicly) {
  ASSERT_EQ(psx_draw_iso_begin(&owner_, PSX_DRAW_ISO_POISON), 1);
  span([] { psx_write_byte(kA, 0x5A); });
  EXPECT_EQ(psx_read_byte(kA), 0x5A ^ (0xA5 ^ 1));
  EXPECT_EQ(psx_draw_iso_read_word(kA), 0x1111115Au);
  span([] {});
  EXPECT_EQ(psx_read_byte(kA), 0x5A ^ (0xA5 ^ 2));  // the pattern follows the span count
  EXPECT_EQ(psx_read_byte(kA + 1), 0x11);
  EXPECT_EQ(stats().conflicts[0], 0u);  // poison is not a public write
  psx_draw_iso_end();
  EXPECT_EQ(psx_read_word(kA), 0x1111115Au);
}

TEST_F(DrawIso, TheGteBlockIsPrivateToo) {
  ASSERT_EQ(psx_draw_iso_begin(&owner_, 0), 1);
  const uint64_t before = psx_draw_iso_hash(&owner_, 2);
  ASSERT_EQ(psx_draw_iso_enter(&owner_), 1);
  owner_.cop2d[3] = 0x9999;
  owner_.cop2c[5] = 77;
  psx_draw_iso_leave(&owner_);
  EXPECT_EQ(owner_.cop2d[3], 0x1234u);
  EXPECT_EQ(owner_.cop2c[5], 0u);
  EXPECT_EQ(psx_draw_iso_hash(&owner_, 2), before);
  EXPECT_EQ(stats().owned_now[2], 3u);
  ASSERT_EQ(psx_draw_iso_enter(&owner_), 1);
  EXPECT_EQ(owner_.cop2d[3], 0x9999u);
  psx_draw_iso_leave(&owner_);
  EXPECT_EQ(psx_draw_iso_hash(nullptr, 2), 0u);
  EXPECT_EQ(psx_draw_iso_hash(&owner_, 3), 0u);
}

TEST_F(DrawIso, SuspendResumeAndExceptions) {
  ASSERT_EQ(psx_draw_iso_begin(&owner_, 0), 1);
  ASSERT_EQ(psx_draw_iso_enter(&owner_), 1);
  psx_write_word(kA, 0xAAAAAAAAu);
  ASSERT_NE(g_psx_exception_edge_observer, nullptr);
  g_psx_exception_edge_observer(1);  // the guest takes an interrupt: public view
  EXPECT_EQ(psx_draw_iso_live(), 0);
  EXPECT_EQ(psx_read_word(kA), 0x11111111u);
  psx_write_word(kA + 4, 0x66666666u);  // the handler's store is public
  EXPECT_EQ(psx_draw_iso_enter(&owner_), 0);
  EXPECT_NE(psx_draw_iso_sync(), 0);
  g_psx_exception_edge_observer(0);
  EXPECT_EQ(psx_draw_iso_live(), 1);
  EXPECT_EQ(psx_read_word(kA), 0xAAAAAAAAu);
  EXPECT_EQ(psx_read_word(kA + 4), 0x66666666u);
  EXPECT_EQ(psx_draw_iso_suspend(&owner_), 1);
  EXPECT_EQ(psx_draw_iso_suspend(&owner_), 0);
  EXPECT_EQ(psx_read_word(kA), 0x11111111u);
  EXPECT_EQ(psx_draw_iso_enter(&owner_), 0);
  psx_draw_iso_resume(&owner_);
  EXPECT_EQ(psx_read_word(kA), 0xAAAAAAAAu);
  psx_draw_iso_leave(&owner_);
  EXPECT_EQ(stats().exception_exits, 1u);
  EXPECT_EQ(stats().spans, 1u);
  EXPECT_EQ(psx_read_word(kA), 0x11111111u);
  EXPECT_EQ(psx_read_word(kA + 4), 0x66666666u);
}

TEST_F(DrawIso, IoAccessesOfSpansAreCounted) {
  const std::pair<uint32_t, int> classes[] = {
      {0x9F801814u, 1}, {0x1F801810u, 1}, {0x1F8010F4u, 2}, {0x1F801074u, 3}, {0x1F801120u, 4},
      {0x1F801803u, 5}, {0x1F801D80u, 6}, {0x1F801044u, 7}, {0x1F801818u, 0}, {0x80000000u, 0},
  };
  for (const auto& [address, cls] : classes) EXPECT_EQ(psx_draw_iso_mmio_class(address), cls) << std::hex << address;
  ASSERT_EQ(psx_draw_iso_begin(&owner_, 0), 1);
  psx_write_word(0x1F801074u, 0);  // outside a span: not counted
  span([] {
    psx_write_word(0x1F801074u, 0);
    psx_write_word(0x1F801810u, 0xE1000000u);
    (void)psx_read_word(0x1F801814u);
  });
  const PsxDrawIsoStats s = stats();
  EXPECT_EQ(s.mmio_writes, 2u);
  EXPECT_EQ(s.mmio_by_class[3], 1u);
  EXPECT_EQ(s.mmio_by_class[1], 1u);
  EXPECT_EQ(s.last_mmio_write, 0x1F801810u);
  EXPECT_EQ(s.mmio_reads, 1u);
  EXPECT_EQ(s.last_mmio_read, 0x1F801814u);
}

TEST_F(DrawIso, HashesSeeTheIsolatedView) {
  const uint64_t untouched = psx_draw_iso_hash(nullptr, 0);
  ASSERT_EQ(psx_draw_iso_begin(&owner_, 0), 1);
  span([] { psx_write_word(kA, 0xAAAAAAAAu); });
  const uint64_t isolated = psx_draw_iso_hash(nullptr, 0);
  EXPECT_NE(isolated, untouched);
  const uint32_t around[] = {kA, kA + 4};
  EXPECT_NE(psx_draw_iso_hash_excluding(nullptr, 0, around, 1), isolated);
  const uint32_t empty[] = {kA + 4, kA};  // an end below its start covers nothing
  EXPECT_EQ(psx_draw_iso_hash_excluding(nullptr, 0, empty, 1), isolated);
  psx_draw_iso_end();
  EXPECT_EQ(psx_draw_iso_hash(nullptr, 0), isolated);
  EXPECT_EQ(psx_draw_iso_hash(nullptr, 4), 0u);
}

TEST_F(DrawIso, ExcludedRangesAboveTwoMegabytesOnLargeRam) {
  psx_mod_set_main_ram_8mb(1);
  ASSERT_EQ(memory_init(nullptr), 0);
  ASSERT_EQ(g_psx_ram_size, 0x800000u);
  const uint32_t hi = 0x80500000u, lo = 0x80100000u;  // lo is hi folded at 2 MiB
  const uint32_t range[] = {hi, hi + 8};
  const uint64_t h0 = psx_draw_iso_hash_excluding(nullptr, 0, range, 1);
  psx_write_word(hi, 0xDEADBEEFu);
  EXPECT_EQ(psx_draw_iso_hash_excluding(nullptr, 0, range, 1), h0);
  psx_write_word(lo, 0xDEADBEEFu);
  EXPECT_NE(psx_draw_iso_hash_excluding(nullptr, 0, range, 1), h0);
  psx_mod_set_main_ram_8mb(0);
  ASSERT_EQ(memory_init(nullptr), 0);
}

TEST_F(DrawIso, RefusalsChangeNothing) {
  CPUState other{};
  EXPECT_EQ(psx_draw_iso_begin(nullptr, 0), 0);
  EXPECT_EQ(psx_draw_iso_enter(&owner_), 0);  // off
  ASSERT_EQ(psx_draw_iso_begin(&owner_, 0), 1);
  EXPECT_EQ(psx_draw_iso_enter(&other), 0);
  ASSERT_EQ(psx_draw_iso_enter(&owner_), 1);
  EXPECT_EQ(psx_draw_iso_enter(&owner_), 0);  // live
  EXPECT_EQ(psx_draw_iso_suspend(&other), 0);
  psx_write_word(kA, 0xAAAAAAAAu);
  psx_draw_iso_leave(&owner_);
  EXPECT_EQ(psx_draw_iso_suspend(&owner_), 0);  // not live
  EXPECT_EQ(stats().spans, 1u);
  // A RAM size change ends isolation at the next enter, writing nothing.
  g_psx_ram_size = 0x800000u;
  EXPECT_EQ(psx_draw_iso_enter(&owner_), 0);
  EXPECT_EQ(psx_draw_iso_enabled(), 0);
  g_psx_ram_size = 0x200000u;
  EXPECT_EQ(psx_read_word(kA), 0x11111111u);
  PsxDrawIsoStats s = stats();
  EXPECT_EQ(s.owned_now[0], 0u);
}

// A byte-level model of the two views over 4 KiB of RAM (eight of the
// passes' 512-byte blocks) against random spans, public stores, syncs and
// hand-overs: memory, the isolated read and the conflict count agree with
// it after every step, and at the end memory holds the merged view.
TEST_F(DrawIso, AgreesWithAByteModelUnderRandomTraffic) {
  // Three pages' worth across four pages, so spans and public stores meet
  // page edges.
  constexpr uint32_t kBytes = 3 * 4096, kBase = kA + 0x800;
  uint8_t* ram = memory_get_ram_ptr() + (kBase & 0x1FFFFFu);
  std::vector<uint8_t> pub(ram, ram + kBytes), seen = pub, priv = pub, owned(kBytes, 0), pw(kBytes, 0);
  uint64_t conflicts = 0;
  std::mt19937 rng(111);
  auto lose = [&] {
    for (uint32_t b = 0; b < kBytes; ++b) {
      if (owned[b] && (pub[b] != seen[b] || pw[b])) owned[b] = 0, ++conflicts;
      seen[b] = pub[b];
      pw[b] = 0;
    }
  };
  ASSERT_EQ(psx_draw_iso_begin(&owner_, 0), 1);
  for (int step = 0; step < 400; ++step) {
    const uint32_t op = rng() % 10;
    if (op < 4) {  // a span writing a few bytes, some in a run
      lose();
      ASSERT_EQ(psx_draw_iso_enter(&owner_), 1);
      for (uint32_t b = 0; b < kBytes; ++b)
        ASSERT_EQ(ram[b], owned[b] ? priv[b] : pub[b]) << "step " << step << " byte " << b;
      const std::vector<uint8_t> at_enter(ram, ram + kBytes);
      std::vector<uint8_t> view = at_enter;
      for (uint32_t n = rng() % 12; n-- > 0;) {
        const uint32_t b = rng() % kBytes;
        view[b] = (uint8_t)rng();
        psx_write_byte(kBase + b, view[b]);
      }
      // Written = differing from the view placed at enter.
      for (uint32_t b = 0; b < kBytes; ++b) owned[b] |= view[b] != at_enter[b];
      psx_draw_iso_leave(&owner_);
      for (uint32_t b = 0; b < kBytes; ++b) priv[b] = owned[b] ? view[b] : pub[b];
    } else if (op < 7) {  // the game stores between spans, half the time the value already there
      const uint32_t b = rng() % kBytes;
      const uint8_t v = (rng() & 1) ? pub[b] : (uint8_t)rng();
      psx_write_byte(kBase + b, v);
      pub[b] = v;
      pw[b] = 1;
    } else if (op == 7) {  // a device or the host writes RAM directly and notes the page
      const uint32_t b = rng() % kBytes;
      ram[b] = pub[b] = (uint8_t)rng();
      memory_note_ram_written((kBase + b) & 0x1FFFFFu, 1);
    } else if (op == 8) {
      EXPECT_EQ(psx_draw_iso_sync(), 0);
      lose();
    } else {
      const uint32_t b = rng() % kBytes, n = 1 + rng() % 16;
      psx_draw_iso_handoff(kBase + b, (int)n);
      for (uint32_t k = b; k < b + n && k < kBytes; ++k)
        if (owned[k]) pub[k] = seen[k] = priv[k], owned[k] = 0;
    }
    for (uint32_t b = 0; b < kBytes; ++b) ASSERT_EQ(ram[b], pub[b]) << "step " << step << " byte " << b;
    for (uint32_t w = 0; w < kBytes; w += 4 * 61) {
      uint32_t want = 0;
      for (int k = 0; k < 4; ++k) want |= uint32_t(owned[w + k] ? priv[w + k] : pub[w + k]) << (8 * k);
      ASSERT_EQ(psx_draw_iso_read_word(kBase + w), want) << "step " << step;
    }
    ASSERT_EQ(stats().conflicts[0], conflicts) << "step " << step;
  }
  psx_draw_iso_end();
  for (uint32_t b = 0; b < kBytes; ++b) ASSERT_EQ(ram[b], owned[b] ? priv[b] : pub[b]) << b;
}

}  // namespace
