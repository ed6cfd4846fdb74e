// The tick-keyed snapshot ring: depth limits, replacing a tick, eviction by
// the lowest tick (not by age), dropping after a tick, the oldest and newest
// ticks, taking a blob out, who frees a refused blob, and the host
// record's save and load.
// Blobs are tagged heap blocks; the sanitizer build catches a double free
// or a leak, and every test checks that a blob it handed over is freed
// exactly when the ring says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "state/rbe_snap_ring.h"

namespace {

// A blob whose first word is its tick, so a peek shows which one it is.
void* blob(uint32_t tick, size_t size = 64) {
  auto* p = static_cast<uint32_t*>(std::malloc(size));
  std::memset(p, 0, size);
  p[0] = tick;
  return p;
}

uint32_t tag(const void* p) { return p ? *static_cast<const uint32_t*>(p) : ~0u; }

std::set<uint32_t> held(const RbeSnapRing* r, uint32_t lo, uint32_t hi) {
  std::set<uint32_t> out;
  for (uint32_t t = lo; t <= hi; ++t)
    if (rbe_snap_ring_has(r, t)) out.insert(t);
  return out;
}

struct Ring {
  RbeSnapRing* r;
  explicit Ring(uint32_t depth) : r(rbe_snap_ring_create(depth)) {}
  ~Ring() { rbe_snap_ring_destroy(r); }
  void fill(uint32_t first, uint32_t last) {
    for (uint32_t t = first; t <= last; ++t) ASSERT_EQ(rbe_snap_ring_store(r, t, blob(t), 64), 1);
  }
};

TEST(SnapRing, DepthIsDefaultedAndCut) {
  const struct {
    uint32_t asked, got;
  } cases[] = {{0, 40}, {1, 1}, {40, 40}, {512, 512}, {513, 512}, {1000, 512}};
  for (const auto& c : cases) {
    Ring ring(c.asked);
    ASSERT_NE(ring.r, nullptr);
    EXPECT_EQ(rbe_snap_ring_depth(ring.r), c.got) << c.asked;
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 0u);
  }
}

TEST(SnapRing, FullRingEvictsTheLowestTick) {
  Ring ring(40);
  ring.fill(1, 41);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 40u);
  EXPECT_FALSE(rbe_snap_ring_has(ring.r, 1));
  EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 2u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 41u);

  // An old tick stored late is evicted first, even though it is newest in age.
  Ring late(40);
  late.fill(10, 49);
  ASSERT_EQ(rbe_snap_ring_store(late.r, 3, blob(3), 64), 1);
  EXPECT_FALSE(rbe_snap_ring_has(late.r, 10));
  EXPECT_TRUE(rbe_snap_ring_has(late.r, 3));
  EXPECT_EQ(rbe_snap_ring_oldest_tick(late.r), 3u);
  ASSERT_EQ(rbe_snap_ring_store(late.r, 50, blob(50), 64), 1);
  EXPECT_FALSE(rbe_snap_ring_has(late.r, 3));
  EXPECT_TRUE(rbe_snap_ring_has(late.r, 11));
}

TEST(SnapRing, SameTickReplacesItsBlobWithoutEviction) {
  Ring ring(40);
  ring.fill(1, 40);
  void* again = blob(5, 128);
  static_cast<uint32_t*>(again)[1] = 0xABCD;
  ASSERT_EQ(rbe_snap_ring_store(ring.r, 5, again, 128), 1);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 40u);
  EXPECT_EQ(held(ring.r, 0, 50).size(), 40u);
  uint64_t size = 0;
  const void* p = rbe_snap_ring_peek(ring.r, 5, &size);
  EXPECT_EQ(p, again);
  EXPECT_EQ(size, 128u);
  EXPECT_EQ(static_cast<const uint32_t*>(p)[1], 0xABCDu);
  EXPECT_EQ(rbe_snap_ring_bytes(ring.r), 39u * 64 + 128);
}

TEST(SnapRing, DropAfterKeepsTheTickItself) {
  Ring ring(40);
  ring.fill(18, 25);
  EXPECT_EQ(rbe_snap_ring_drop_after(ring.r, 20), 5u);
  EXPECT_EQ(held(ring.r, 0, 40), (std::set<uint32_t>{18, 19, 20}));
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 3u);
  EXPECT_EQ(rbe_snap_ring_drop_after(ring.r, 20), 0u);
  EXPECT_EQ(rbe_snap_ring_drop_tick(ring.r, 19), 1);
  EXPECT_EQ(rbe_snap_ring_drop_tick(ring.r, 19), 0);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 2u);
  // Dropped slots fill again before anything is evicted.
  ring.fill(30, 67);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 40u);
  EXPECT_TRUE(rbe_snap_ring_has(ring.r, 18));
  rbe_snap_ring_clear(ring.r);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 0u);
  EXPECT_EQ(rbe_snap_ring_bytes(ring.r), 0u);
  ring.fill(1, 40);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 40u);
}

// Taking a blob hands it to the caller (who frees it) and empties its
// slot, which the next store fills without evicting anything.
TEST(SnapRing, TakeHandsTheBlobOverAndEmptiesItsSlot) {
  Ring ring(4);
  ring.fill(10, 13);
  uint64_t size = 0;
  void* mine = rbe_snap_ring_take(ring.r, 10, &size);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(tag(mine), 10u);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 3u);
  EXPECT_FALSE(rbe_snap_ring_has(ring.r, 10));
  EXPECT_EQ(rbe_snap_ring_take(ring.r, 10, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(rbe_snap_ring_take(nullptr, 11, nullptr), nullptr);
  // The caller may write the next snapshot into it and store it back.
  static_cast<uint32_t*>(mine)[0] = 14;
  ASSERT_EQ(rbe_snap_ring_store(ring.r, 14, mine, 64), 1);
  EXPECT_EQ(held(ring.r, 0, 20), (std::set<uint32_t>{11, 12, 13, 14}));
  EXPECT_EQ(tag(rbe_snap_ring_peek(ring.r, 14, nullptr)), 14u);
}

TEST(SnapRing, OldestAndNewestOfAnEmptyRingAreZero) {
  Ring ring(8);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 0u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 0u);
  ASSERT_EQ(rbe_snap_ring_store(ring.r, 0, blob(0), 64), 1);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 0u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 0u);
  EXPECT_TRUE(rbe_snap_ring_has(ring.r, 0));
  // Ticks compare unsigned.
  ASSERT_EQ(rbe_snap_ring_store(ring.r, 0xFFFFFFF0u, blob(7), 64), 1);
  EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 0xFFFFFFF0u);
  EXPECT_EQ(rbe_snap_ring_drop_after(ring.r, 0x7FFFFFFFu), 1u);
}

TEST(SnapRing, RefusalsSayWhoFrees) {
  Ring ring(8);
  // Size 0 or no blob: nothing is taken, the caller still owns the blob.
  void* mine = blob(1);
  EXPECT_EQ(rbe_snap_ring_store(ring.r, 1, mine, 0), 0);
  EXPECT_EQ(rbe_snap_ring_store(ring.r, 1, nullptr, 64), 0);
  EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, mine, 64), 0);
  EXPECT_EQ(tag(mine), 1u);  // still readable: not freed
  std::free(mine);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 0u);

  uint64_t size = 99;
  EXPECT_EQ(rbe_snap_ring_peek(ring.r, 4, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(rbe_snap_ring_peek(ring.r, 4, nullptr), nullptr);

  // A null ring answers nothing anywhere.
  rbe_snap_ring_destroy(nullptr);
  rbe_snap_ring_clear(nullptr);
  EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
  EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
  EXPECT_EQ(rbe_snap_ring_has(nullptr, 0), 0);
  EXPECT_EQ(rbe_snap_ring_drop_tick(nullptr, 0), 0);
  EXPECT_EQ(rbe_snap_ring_drop_after(nullptr, 0), 0u);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(nullptr), 0u);
  EXPECT_EQ(rbe_snap_ring_bytes(nullptr), 0u);
}

struct Host {
  std::vector<uint32_t> loaded;
  int save_result = 1;
  bool give_blob = true;
  uint64_t give_size = 32;
};

int host_save(void* user, uint32_t tick, void** out, uint64_t* size) {
  Host* h = static_cast<Host*>(user);
  if (h->give_blob) *out = blob(tick, 32);
  *size = h->give_size;
  return h->save_result;
}

int host_load(void* user, uint32_t tick, const void* data, uint64_t size) {
  Host* h = static_cast<Host*>(user);
  EXPECT_EQ(tag(data), tick);
  EXPECT_EQ(size, 32u);
  h->loaded.push_back(tick);
  return 7;  // handed back unchanged
}

TEST(SnapRing, HostRecordSavesAndLoads) {
  Ring ring(4);
  Host h;
  const RbeSnapHost host{&h, host_save, host_load};
  EXPECT_EQ(rbe_snap_ring_save(ring.r, 3, &host), 1);
  EXPECT_EQ(rbe_snap_ring_load(ring.r, 3, &host), 7);
  EXPECT_EQ(h.loaded, std::vector<uint32_t>{3});
  EXPECT_EQ(rbe_snap_ring_load(ring.r, 4, &host), 0);  // absent
  EXPECT_TRUE(rbe_snap_ring_has(ring.r, 3));            // a load keeps the blob

  // A failing callback, or one that answers with nothing, stores nothing
  // (and leaks nothing: the sanitizer build would say).
  h.save_result = 0;
  h.give_blob = false;
  EXPECT_EQ(rbe_snap_ring_save(ring.r, 5, &host), 0);
  h.save_result = 1;
  EXPECT_EQ(rbe_snap_ring_save(ring.r, 5, &host), 0);
  h.give_blob = true;
  h.give_size = 0;
  EXPECT_EQ(rbe_snap_ring_save(ring.r, 5, &host), 0);
  EXPECT_FALSE(rbe_snap_ring_has(ring.r, 5));

  const RbeSnapHost no_calls{&h, nullptr, nullptr};
  EXPECT_EQ(rbe_snap_ring_save(ring.r, 6, &no_calls), 0);
  EXPECT_EQ(rbe_snap_ring_load(ring.r, 3, &no_calls), 0);
  EXPECT_EQ(rbe_snap_ring_save(ring.r, 6, nullptr), 0);
  EXPECT_EQ(rbe_snap_ring_load(nullptr, 3, &host), 0);
}

}  // namespace
