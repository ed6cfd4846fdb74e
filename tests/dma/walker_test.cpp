// GPU linked-list walker: the engine over a small word memory, then channel
// 2 driving it from an ordering table that DMA6 built in guest RAM.
#include <cstring>
#include <map>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/dma_gpu_ll.h"
#include "tests/dma/dma_fakes.h"

namespace {

struct Walk {
  std::map<uint32_t, uint32_t> mem;
  std::vector<std::pair<uint32_t, uint32_t>> emitted;
  std::vector<uint32_t> headers;
  int completions = 0, last_error = -1;
  int skip_words = 0;

  static Walk* of(void* c) { return static_cast<Walk*>(c); }
  static uint32_t read(void* c, uint32_t a) { return of(c)->mem[a]; }
  static void header(void* c, uint32_t a, uint32_t) { of(c)->headers.push_back(a); }
  static int begin(void* c, uint32_t, uint32_t) { return !of(c)->skip_words; }
  static void emit(void* c, uint32_t a, uint32_t w) { of(c)->emitted.push_back({a, w}); }
  static void done(void* c, int error) {
    of(c)->completions++;
    of(c)->last_error = error;
  }
  // Node at `a` with `words` payload words 0xW0000000 + i, linking to `next`.
  void node(uint32_t a, uint32_t words, uint32_t next) {
    mem[a] = words << 24 | next;
    for (uint32_t i = 0; i < words; i++) mem[a + 4 + 4 * i] = 0xE0000000u | a << 8 | i;
  }
};

const GpuLinkedListOps kOps = {nullptr, Walk::read, Walk::header, Walk::begin, Walk::emit, Walk::done};

// Cycles until the walk completes when advanced in chunks of `chunk`.
uint64_t cycles_to_finish(GpuLinkedListState* s, Walk* w, uint32_t chunk, uint64_t limit = 1u << 20) {
  uint64_t spent = 0;
  while (s->active && spent < limit) {
    dma_gpu_ll_advance(s, chunk, &kOps, w);
    spent += chunk;
  }
  return spent;
}

TEST(GpuLinkedList, EndMarkerOnlyListTakesOneCycle) {
  Walk w;
  w.mem[0x100] = GPU_LL_END;
  GpuLinkedListState s;
  dma_gpu_ll_start(&s, 0x100, GPU_LL_NODE_LIMIT);
  EXPECT_EQ(s.rank, -1);
  EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 1u);
  dma_gpu_ll_advance(&s, 1, &kOps, &w);
  EXPECT_FALSE(s.active);
  EXPECT_EQ(w.completions, 1);
  EXPECT_EQ(w.last_error, 0);
  EXPECT_EQ(s.rank, 0);
  EXPECT_TRUE(w.emitted.empty());
  EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 0xFFFFFFFFu);
}

TEST(GpuLinkedList, NodeWordsAreEmittedInAddressOrderWithTheirSources) {
  Walk w;
  w.node(0x200, 3, GPU_LL_END);
  GpuLinkedListState s;
  dma_gpu_ll_start(&s, 0x200, GPU_LL_NODE_LIMIT);
  EXPECT_EQ(cycles_to_finish(&s, &w, 1), 4u);
  ASSERT_EQ(w.emitted.size(), 3u);
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(w.emitted[i].first, 0x204 + 4 * i);
    EXPECT_EQ(w.emitted[i].second, 0xE0020000u | i);
  }
  EXPECT_EQ(s.steps, 4u);
  EXPECT_EQ(s.rank, -1) << "no header-only node was passed";
}

TEST(GpuLinkedList, CostIsOneCyclePerHeaderAndPayloadWordWhateverTheBudget) {
  // Ten headers carrying forty words, with empty table entries between.
  Walk w;
  uint32_t words[10] = {4, 0, 8, 0, 0, 12, 4, 0, 12, 0};
  for (uint32_t i = 0; i < 10; i++) w.node(0x1000 + 0x100 * i, words[i], i == 9 ? GPU_LL_END : 0x1100 + 0x100 * i);
  for (uint32_t chunk : {1u, 3u, 7u, 50u}) {
    SCOPED_TRACE(chunk);
    w.emitted.clear();
    GpuLinkedListState s;
    dma_gpu_ll_start(&s, 0x1000, GPU_LL_NODE_LIMIT);
    uint64_t spent = cycles_to_finish(&s, &w, chunk);
    EXPECT_EQ(spent, (50 + chunk - 1) / chunk * chunk);
    EXPECT_EQ(w.emitted.size(), 40u);
    EXPECT_EQ(s.steps, 50u);
    EXPECT_EQ(s.rank, 4) << "five header-only nodes";
  }
  GpuLinkedListState s;
  dma_gpu_ll_start(&s, 0x1000, GPU_LL_NODE_LIMIT);
  dma_gpu_ll_advance(&s, 49, &kOps, &w);
  EXPECT_TRUE(s.active);
  dma_gpu_ll_advance(&s, 1, &kOps, &w);
  EXPECT_FALSE(s.active);
}

// A circular list never ends: at its node limit the walk stands, still
// active, before the next header, and leaves the rest to its owner.
TEST(GpuLinkedList, CircularListStandsAtItsNodeLimit) {
  Walk w;
  w.node(0x300, 1, 0x400);
  w.node(0x400, 0, 0x300);
  GpuLinkedListState s;
  dma_gpu_ll_start(&s, 0x300, 16);
  dma_gpu_ll_advance(&s, 1000, &kOps, &w);
  EXPECT_EQ(w.completions, 0);
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.error, 0);
  EXPECT_EQ(s.nodes_visited, 16u);
  EXPECT_EQ(s.phase, GPU_LL_FETCH);
  EXPECT_EQ(s.node_address, 0x300u);
  EXPECT_EQ(s.steps, 16u + 8u) << "eight nodes with a word each, eight without";
}

TEST(GpuLinkedList, SkippedNodesStillCostTheirWords) {
  Walk w;
  w.skip_words = 1;
  w.node(0x200, 5, GPU_LL_END);
  GpuLinkedListState s;
  dma_gpu_ll_start(&s, 0x200, GPU_LL_NODE_LIMIT);
  EXPECT_EQ(cycles_to_finish(&s, &w, 1), 6u);
  EXPECT_TRUE(w.emitted.empty());
  const GpuLinkedListOps no_read = {};
  dma_gpu_ll_start(&s, 0x200, GPU_LL_NODE_LIMIT);
  dma_gpu_ll_advance(&s, 100, &no_read, &w);
  EXPECT_TRUE(s.active) << "without a read callback nothing runs";
  dma_gpu_ll_cancel(&s);
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.rank, 0);
}

// Runs of a node's words handed over at once walk exactly as single words
// do: the same words from the same addresses, the same state after every
// budget, the same cycles; a node whose addresses are not consecutive goes
// word by word.
struct BlockWalk : Walk {
  std::vector<uint32_t> block_sizes;
  uint32_t wrap_at = 0xFFFFFFFFu;  // addresses from here resolve 0x1000 lower
  static uint32_t resolve(void* c, uint32_t a) {
    const BlockWalk* b = static_cast<BlockWalk*>(c);
    return a >= b->wrap_at ? a - 0x1000 : a;
  }
  static void block(void* c, uint32_t a, const uint32_t* words, uint32_t n) {
    BlockWalk* b = static_cast<BlockWalk*>(c);
    b->block_sizes.push_back(n);
    for (uint32_t k = 0; k < n; k++) b->emitted.push_back({a + 4 * k, words[k]});
  }
};

TEST(GpuLinkedList, NodeRunsMatchSingleWordsAtEveryBudget) {
  const GpuLinkedListOps words = {BlockWalk::resolve, Walk::read, Walk::header, Walk::begin, Walk::emit, Walk::done};
  GpuLinkedListOps blocks = words;
  blocks.emit_block = BlockWalk::block;
  for (uint32_t chunk : {1u, 2u, 3u, 5u, 12u, 40u, 1000u}) {
    SCOPED_TRACE(chunk);
    BlockWalk a, b;
    for (BlockWalk* w : {&a, &b}) {
      w->node(0x200, 12, 0x300);
      w->node(0x300, 0, 0x400);
      w->node(0x400, 1, 0x500);
      w->node(0x500, 255, 0x1F00);
      // 0x1F00's words from 0x1F10 on resolve to 0x0F10...: not one run.
      w->node(0x1F00, 9, GPU_LL_END);
      w->wrap_at = 0x1F10;
      for (uint32_t i = 3; i < 9; i++) w->mem[0x0F04 + 4 * i] = 0xE5000000u | i;
    }
    GpuLinkedListState sa, sb;
    dma_gpu_ll_start(&sa, 0x200, GPU_LL_NODE_LIMIT);
    dma_gpu_ll_start(&sb, 0x200, GPU_LL_NODE_LIMIT);
    uint64_t spent = 0;
    while (sa.active && spent < 10000) {
      dma_gpu_ll_advance(&sa, chunk, &words, &a);
      dma_gpu_ll_advance(&sb, chunk, &blocks, &b);
      spent += chunk;
      ASSERT_EQ(std::memcmp(&sa, &sb, sizeof sa), 0) << "after " << spent << " cycles";
      ASSERT_EQ(a.emitted, b.emitted);
    }
    EXPECT_FALSE(sb.active);
    EXPECT_EQ(a.emitted.size(), 12u + 1 + 255 + 9);
    EXPECT_EQ(b.completions, 1);
    if (chunk > 12) EXPECT_EQ(b.block_sizes.front(), 12u) << "a whole node in one run (after its header)";
    for (uint32_t n : b.block_sizes) EXPECT_GT(n, 1u);
  }
}

// ---- channel 2 ------------------------------------------------------------------

enum : uint32_t { BUSY = 1u << 24, LIST = 0x01000401u, OTC = 0x11000002u, MASTER = 1u << 23, EN2 = 1u << 18 };

class GpuListDma : public DmaMachine {
 protected:
  void SetUp() override {
    DmaMachine::SetUp();
    dma_write(DMA_REG_DPCR, 0x0FFFFFFFu);
    dma_write(DMA_REG_DICR, MASTER | EN2);
  }
  // An ordering table of `depth` entries at `ot` (entry 0 at the top, the
  // list starts at the deepest) with one packet per given entry.
  void build_table(uint32_t ot, uint32_t depth) {
    dma_write(reg(6, 0), ot + 4 * (depth - 1));
    dma_write(reg(6, 4), depth);
    dma_write(reg(6, 8), OTC);
  }
  // Links a packet of `words` command words at `pkt` into entry `e`.
  void add_packet(uint32_t ot, uint32_t e, uint32_t pkt, std::vector<uint32_t> words) {
    uint32_t entry = ot + 4 * e;
    uint32_t old = psx_read_word(entry);
    psx_write_word(pkt, (uint32_t)words.size() << 24 | (old & 0xFFFFFFu));
    for (size_t i = 0; i < words.size(); i++) psx_write_word(pkt + 4 + 4 * (uint32_t)i, words[i]);
    psx_write_word(entry, (old & 0xFF000000u) | (pkt & 0xFFFFFFu));
  }
  uint32_t chcr2() { return dma_read(reg(2, 8)); }
};

TEST_F(GpuListDma, OrderingTableFromOtcIsDrawnDeepestFirstWhileTheCpuIsHeld) {
  const uint32_t ot = 0x10000, depth = 8;
  build_table(ot, depth);
  add_packet(ot, 6, 0x20000, {0x02FF0000u, 0x00100010u});  // deeper: drawn first
  add_packet(ot, 1, 0x20100, {0x60000080u, 0x00200020u, 0x00080008u});
  add_packet(ot, 1, 0x20200, {0xE1000600u});               // same entry, linked in front
  uint64_t c0 = psx_cycle_count;
  GpuHoldStats h0;
  const GpuHoldRecord* ring;
  dma_debug_get_gpu_hold(&h0, &ring);
  GpuOtStats s0;
  dma_debug_get_gpu_ot_stats(&s0);
  dma_write(reg(2, 0), 0x80000000u | (ot + 4 * (depth - 1)));
  dma_write(reg(2, 4), 0);
  dma_write(reg(2, 8), LIST);

  // The CPU store returns only after the walk: 8 entries + 3 packets = 11
  // headers, 6 payload words.
  EXPECT_FALSE(dma_gpu_linked_list_active());
  EXPECT_EQ(chcr2() & BUSY, 0u);
  EXPECT_EQ(psx_cycle_count - c0, 17u);
  std::vector<uint32_t> words;
  for (auto& [src, w] : g_fakes.gp0) words.push_back(w);
  EXPECT_EQ(words, (std::vector<uint32_t>{0x02FF0000u, 0x00100010u, 0xE1000600u, 0x60000080u, 0x00200020u,
                                          0x00080008u}));
  EXPECT_EQ(g_fakes.gp0[0].first, 0x20004u);
  EXPECT_EQ(g_fakes.gp0[2].first, 0x20204u);
  EXPECT_EQ(dma_read(reg(2, 0)), GPU_LL_END);
  EXPECT_EQ(dma_read(DMA_REG_DICR) & (1u << 26), 1u << 26);
  EXPECT_EQ(dma_irqs(), std::vector<int>{0x04}) << "only the list's channel is enabled";
  EXPECT_EQ(g_fakes.ws_prepass, std::vector<uint32_t>{ot + 4 * (depth - 1)});
  EXPECT_EQ(g_fakes.ws_begin, 1);
  EXPECT_EQ(g_fakes.ws_end, 1);

  GpuHoldStats hs;
  dma_debug_get_gpu_hold(&hs, &ring);
  ASSERT_EQ(hs.holds, h0.holds + 1);
  const GpuHoldRecord& r = ring[h0.holds % GPU_HOLD_RING_SIZE];
  EXPECT_EQ(r.cycles, 17u);
  EXPECT_EQ(r.steps, 17u);
  EXPECT_EQ(r.still_active, 0);
  GpuOtStats st;
  dma_debug_get_gpu_ot_stats(&st);
  EXPECT_EQ(st.walks_completed, s0.walks_completed + 1);
  EXPECT_EQ(st.last_nodes, 11u);
  EXPECT_EQ(st.last_steps, 17u);
}

TEST_F(GpuListDma, WalkOverGuestTimeIgnoresRestartsAndCountsPolls) {
  psx_write_word(0x400, 2u << 24 | 0x500);
  psx_write_word(0x500, GPU_LL_END);
  GpuOtStats s0;
  dma_debug_get_gpu_ot_stats(&s0);
  GpuHoldStats h0;
  const GpuHoldRecord* ring;
  dma_debug_get_gpu_hold(&h0, &ring);
  set_service(false);  // the holds make no progress and give up at once
  dma_write(reg(2, 0), 0x400);
  dma_write(reg(2, 8), LIST);
  EXPECT_TRUE(dma_gpu_linked_list_active());
  dma_write(reg(2, 8), LIST);  // a second start while walking
  dma_read(reg(2, 8));
  set_service(true);
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
  run(3);
  EXPECT_TRUE(dma_gpu_linked_list_active());
  EXPECT_EQ(g_fakes.gp0.size(), 2u);
  run(1);
  EXPECT_FALSE(dma_gpu_linked_list_active());
  GpuOtStats st;
  dma_debug_get_gpu_ot_stats(&st);
  EXPECT_EQ(st.walks_started - s0.walks_started, 1u);
  EXPECT_EQ(st.starts_ignored - s0.starts_ignored, 1u);
  EXPECT_EQ(st.chcr_reads_during_walks - s0.chcr_reads_during_walks, 1u);
  GpuHoldStats hs;
  dma_debug_get_gpu_hold(&hs, &ring);
  ASSERT_EQ(hs.holds - h0.holds, 2u);
  EXPECT_EQ(ring[(h0.holds + 1) % GPU_HOLD_RING_SIZE].polls, 1u);
  EXPECT_EQ(ring[(h0.holds + 1) % GPU_HOLD_RING_SIZE].still_active, 1);
}

TEST_F(GpuListDma, CancelLeavesMadrAndRaisesNothing) {
  psx_write_word(0x400, 4u << 24 | GPU_LL_END);
  GpuOtStats s0;
  dma_debug_get_gpu_ot_stats(&s0);
  set_service(false);
  dma_write(reg(2, 0), 0x400);
  dma_write(reg(2, 8), LIST);
  set_service(true);
  run(2);
  dma_write(reg(2, 8), 0x00000401u);
  EXPECT_FALSE(dma_gpu_linked_list_active());
  run(10);
  EXPECT_EQ(g_fakes.gp0.size(), 1u);
  EXPECT_EQ(dma_read(reg(2, 0)), 0x400u);
  EXPECT_EQ(dma_read(DMA_REG_DICR) & 0x7F000000u, 0u);
  EXPECT_TRUE(dma_irqs().empty());
  GpuOtStats st;
  dma_debug_get_gpu_ot_stats(&st);
  EXPECT_EQ(st.walks_cancelled - s0.walks_cancelled, 1u);
  EXPECT_EQ(st.cancels[s0.cancel_count & 7].steps, 2u);
  EXPECT_EQ(g_fakes.ws_end, 1);
}

// Two nodes linking to each other: the CPU is held for the node limit, then
// goes on while the walk does, for ever; channel 2 stays busy and raises
// nothing until the program writes CHCR. The endless walk's state loads.
TEST_F(GpuListDma, CircularListNeverEndsUntilChcrIsWritten) {
  psx_write_word(0x800, 0x900);
  psx_write_word(0x900, 0x800);
  GpuOtStats s0;
  dma_debug_get_gpu_ot_stats(&s0);
  const uint64_t c0 = psx_cycle_count;
  dma_write(reg(2, 0), 0x800);
  dma_write(reg(2, 8), LIST);
  EXPECT_GE(psx_cycle_count - c0, uint64_t(GPU_LL_NODE_LIMIT)) << "held for the node limit";
  run(100000);
  EXPECT_TRUE(dma_gpu_linked_list_active());
  EXPECT_EQ(chcr2() & BUSY, BUSY);
  EXPECT_EQ(dma_read(reg(2, 0)), 0x800u);
  EXPECT_EQ(dma_read(DMA_REG_DICR) & (1u << 26), 0u);
  EXPECT_TRUE(dma_irqs().empty());
  std::vector<uint8_t> snap(dma_snapshot_bytes());
  dma_snapshot_write(snap.data());
  EXPECT_EQ(dma_snapshot_read(snap.data(), snap.size()), 1);
  EXPECT_TRUE(dma_gpu_linked_list_active());
  dma_write(reg(2, 8), 0x00000401u);
  EXPECT_FALSE(dma_gpu_linked_list_active());
  EXPECT_TRUE(dma_irqs().empty());
  GpuOtStats st;
  dma_debug_get_gpu_ot_stats(&st);
  EXPECT_EQ(st.walks_completed, s0.walks_completed);
  EXPECT_EQ(st.walks_cancelled, s0.walks_cancelled + 1);
}

TEST_F(GpuListDma, RenderPassWalksTheWholeListInsideTheStart) {
  psx_write_word(0x400, 3u << 24 | GPU_LL_END);
  set_service(false);
  g_psx_render_pass_active = 1;
  dma_write(reg(2, 0), 0x400);
  dma_write(reg(2, 8), LIST);
  EXPECT_FALSE(dma_gpu_linked_list_active());
  EXPECT_EQ(g_fakes.gp0.size(), 3u);
  // Towards RAM the list mode moves nothing and completes at once.
  dma_write(reg(2, 8), 0x01000400u);
  EXPECT_EQ(chcr2() & BUSY, 0u);
  EXPECT_EQ(g_fakes.gp0.size(), 3u);
}

// A node's words reach GP0 as one block from the node's first payload word
// when the walk's budget pays for them all.
TEST_F(GpuListDma, NodeWordsReachGp0AsOneBlock) {
  psx_write_word(0x400, 5u << 24 | 0x500);
  for (uint32_t i = 0; i < 5; i++) psx_write_word(0x404 + 4 * i, 0x200 + i);
  psx_write_word(0x500, 2u << 24 | GPU_LL_END);
  psx_write_word(0x504, 0xE1000000u);
  psx_write_word(0x508, 0xE2000000u);
  set_service(false);
  g_psx_render_pass_active = 1;
  g_fakes.gp0_blocks.clear();
  dma_write(reg(2, 0), 0x400);
  dma_write(reg(2, 8), LIST);
  EXPECT_EQ(g_fakes.gp0_blocks, (std::vector<std::pair<uint32_t, size_t>>{{0x404, 5}, {0x504, 2}}));
  ASSERT_EQ(g_fakes.gp0.size(), 7u);
  EXPECT_EQ(g_fakes.gp0[6], (std::pair<uint32_t, uint32_t>{0x508, 0xE2000000u}));
}

TEST_F(GpuListDma, ListsInTheModArenaKeepTheirAddresses) {
  uint32_t a = psx_mod_gpu_dma_memory_alloc(16, 4);
  ASSERT_NE(a, 0u);
  psx_write_word(a, 2u << 24 | GPU_LL_END);
  psx_write_word(a + 4, 0x11111111u);
  psx_write_word(a + 8, 0x22222222u);
  dma_write(reg(2, 0), a);
  dma_write(reg(2, 8), LIST);
  ASSERT_EQ(g_fakes.gp0.size(), 2u);
  EXPECT_EQ(g_fakes.gp0[0], (std::pair<uint32_t, uint32_t>{(a & 0x1FFFFFFFu) + 4, 0x11111111u}));
  EXPECT_EQ(g_fakes.gp0[1].second, 0x22222222u);
}

TEST_F(GpuListDma, SnapshotCarriesAnActiveWalk) {
  psx_write_word(0x400, 4u << 24 | GPU_LL_END);
  for (uint32_t i = 0; i < 4; i++) psx_write_word(0x404 + 4 * i, 0x100 + i);
  set_service(false);
  dma_write(reg(2, 0), 0x400);
  dma_write(reg(2, 8), LIST);
  set_service(true);
  run(2);
  std::vector<uint8_t> snap(dma_snapshot_bytes());
  dma_snapshot_write(snap.data());
  run(10);
  ASSERT_EQ(g_fakes.gp0.size(), 4u);
  g_fakes.gp0.clear();
  ASSERT_EQ(dma_snapshot_read(snap.data(), snap.size()), 1);
  EXPECT_TRUE(dma_gpu_linked_list_active());
  EXPECT_EQ(g_fakes.ws_rank, std::vector<int32_t>{-1});
  run(10);
  ASSERT_EQ(g_fakes.gp0.size(), 3u) << "the walk goes on after the word it had reached";
  EXPECT_EQ(g_fakes.gp0[0].second, 0x101u);
}

}  // namespace
