// Context memory: the GPU ports and GPUSTAT, the root counters, DMA
// starts and their completion flags, ordering-table clears, linked-list
// records read back as the transfer saw them, cache isolation, the ROM
// and unmapped regions, and the reads of a context's results. Each body
// runs inside a call, through the slot's own accessors.
#include <cstring>
#include <vector>

#include "tests/dctx/scene_machine.h"

namespace {

// Runs small lambdas as the guest code of a context, using the accessors in CPUState for guest
// reads and writes and c->owner to preset device state that a guest write could not simply store.
// Values to check are carried out in locals and compared once the call has ended, together with
// the captured words, receipts and counters the context kept. The last test draws a whole frame in
// one of two contexts instead, to show that neither the other one nor the snapshot sees it.
class ContextMemory : public SceneMachine {};

TEST_F(ContextMemory, GpuPortsAndStatus) {
  uint32_t stat_before = 0, stat_after = 0;
  ASSERT_EQ(inside([&](CPUState* c) {
              c->write_byte(0x1F801810u, 0x12);  // dropped
              c->write_word(0x1F801810u, 0xE1000123u);
              stat_before = c->read_word(0x1F801814u);
              c->write_word(0x1F801814u, 0x04000002u);
              stat_after = c->read_word(0x1F801814u);
            }),
            PSX_CTX_OK);
  const PsxCtxStats* st = psx_ctx_stats(ctx);
  EXPECT_EQ(st->dropped_writes, 1u);
  EXPECT_EQ(st->gp0_port, 1u);
  EXPECT_EQ(st->gp1, 1u);
  uint64_t n = 0;
  const PsxCtxGpuWord* w = psx_ctx_gpu_words(ctx, &n);
  // The two word writes are captured in the order they were made; the byte write was counted as
  // dropped and leaves no word.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(w[0].word, 0xE1000123u);
  EXPECT_EQ(w[0].source, PSX_CTX_SRC_GP0);
  EXPECT_EQ(w[1].source, PSX_CTX_SRC_GP1);
  // Ready for commands and DMA blocks always, never ready to send VRAM;
  // the DMA direction in bits 29..30 with the data request in bit 25.
  EXPECT_EQ(stat_before & 0x14000000u, 0x14000000u);
  EXPECT_EQ(stat_after & 0x08000000u, 0u);
  // The low bits of the GP1 word 0x04000002 select direction 2, which comes back here.
  EXPECT_EQ((stat_after >> 29) & 3u, 2u);
  EXPECT_EQ(stat_after & 0x02000000u, 0x02000000u);
}

TEST_F(ContextMemory, CounterReadsAdvanceEvery64AndModeFlagsReadOnce) {
  std::vector<uint32_t> values;
  uint32_t mode1 = 0, mode2 = 0;
  ASSERT_EQ(inside([&](CPUState* c) {
              PsxCtx* x = c->owner;
              x->counter_value[0] = 0xFFFF;  // wraps to 0 after 64 reads
              x->counter_mode[1] = 0x1800u | 0x58u;
              // One read more than 64, so values[64] is the first to see the counter step from
              // 0xFFFF to 0.
              for (int i = 0; i < 65; ++i) values.push_back(c->read_half(0x1F801100u));
              mode1 = c->read_word(0x1F801114u);
              mode2 = c->read_word(0x1F801114u);
            }),
            PSX_CTX_OK);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(values[i], 0xFFFFu) << i;
  EXPECT_EQ(values[64], 0u);
  // Reading the mode returns flag bits 11 and 12 (0x1800) and clears them, so the second read
  // finds only 0x0058.
  EXPECT_EQ(mode1, 0x1858u);
  EXPECT_EQ(mode2, 0x0058u);
}

TEST_F(ContextMemory, DmaStartsNeedBit24AndTheChannelEnable) {
  struct Case {
    const char* name;
    uint32_t dpcr, dicr;
    void (*start)(CPUState*);
    uint64_t words;      // captured
    // Bit 24 is cleared once a transfer has run, but a disabled channel keeps it: that row reads
    // back 0x01000201 as written.
    uint32_t chcr;       // afterwards
    uint32_t dicr_after; // as read
    uint32_t i_stat;
  };
  const Case cases[] = {
      {"byte write below bit 24", 0x800, 0,
       [](CPUState* c) {
         // The byte store below covers bits 0 to 7 only, so the 1 is kept while bit 24 stays 0 and
         // nothing starts.
         c->write_word(0x1F8010A4u, 1);
         c->write_byte(0x1F8010A8u, 0x01);
       },
       0, 0x00000001u, 0, 0},
      {"channel disabled", 0x000, 0, [](CPUState* c) { c->write_word(0x1F8010A8u, 0x01000201u); }, 0, 0x01000201u, 0, 0},
      {"block count 0, flag raised", 0x800, 0x00840000u,
       [](CPUState* c) {
         // No words move, yet the transfer completes: bits 24 and 28 of the control word drop.
         // With enable bits 18 and 23 set in DICR, flag 26 and master flag 31 go up, turning
         // 0x00840000 into 0x84840000, and i_stat gets bit 3.
         c->write_word(0x1F8010A4u, 0x00000010u);  // 16 words per block, 0 blocks
         c->write_word(0x1F8010A8u, 0x11000201u);
       },
       0, 0x00000201u, 0x84840000u, 8},
      {"one block of 3 words by halfword start", 0x800, 0,
       [](CPUState* c) {
         c->write_word(0x1F8010A0u, 0x00000100u);
         c->write_word(0x1F8010A4u, 0x00000003u);
         // The low half goes first. Only the second store sets bit 24 (0x0100 << 16 is
         // 0x01000000), so the transfer starts with the direction bit already in place.
         c->write_half(0x1F8010A8u, 0x0001u);
         c->write_half(0x1F8010AAu, 0x0100u);  // covers bit 24
       },
       3, 0x00000001u, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint32_t chcr = 0, dicr = 0, istat = 0;
    ASSERT_EQ(inside([&](CPUState* c) {
                // Set in the context itself, because guest writes to DICR and i_stat acknowledge
                // bits instead of just storing them. The value 0x800 is bit 11, the enable of
                // channel 2.
                c->owner->dma_dpcr = k.dpcr;
                c->owner->dma_dicr = k.dicr;
                c->owner->i_stat = 0;
                k.start(c);
                chcr = c->read_word(0x1F8010A8u);
                dicr = c->read_word(0x1F8010F4u);
                istat = c->read_word(0x1F801070u);
              }),
              PSX_CTX_OK);
    uint64_t n = 0;
    psx_ctx_gpu_words(ctx, &n);
    EXPECT_EQ(n, k.words);
    EXPECT_EQ(chcr, k.chcr);
    EXPECT_EQ(dicr, k.dicr_after);
    EXPECT_EQ(istat, k.i_stat);
  }
}

TEST_F(ContextMemory, InterruptAndDmaRegistersTakeTheirLanes) {
  uint32_t istat = 0, imask = 0, dicr = 0;
  ASSERT_EQ(inside([&](CPUState* c) {
              PsxCtx* x = c->owner;
              x->i_stat = 0x0F;
              c->write_word(0x1F801070u, ~0x04u);  // writing 0 acknowledges bit 2
              istat = c->read_word(0x1F801070u);
              c->write_word(0x1F801074u, 0x0000FFFFu);
              // Address 0x1F801075 is the second byte of the mask, so 0xFFFF becomes 0x00FF and
              // the lowest byte is untouched.
              c->write_byte(0x1F801075u, 0x00);
              imask = c->read_word(0x1F801074u);
              x->dma_dicr = 0x05000000u;
              // Writing 1 to bit 24 clears that flag, while bits 23 and 0 are stored. Flag 26 was
              // not written and stays, and with the master enable on it raises bit 31: 0x80000000
              // + 0x04000000 + 0x00800000 + 1.
              c->write_word(0x1F8010F4u, 0x01800001u);  // acknowledge flag 24, enable master
              dicr = c->read_word(0x1F8010F4u);
            }),
            PSX_CTX_OK);
  EXPECT_EQ(istat, 0x0Bu);
  EXPECT_EQ(imask, 0x00FFu);
  EXPECT_EQ(dicr, 0x84800001u) << "flag 26 stays, master flag computed";
}

TEST_F(ContextMemory, OrderingTableClearOfFourWords) {
  ASSERT_EQ(inside([](CPUState* c) {
              // Bit 27 enables channel 6, whose registers start at 0x1F8010E0.
              c->write_word(0x1F8010F0u, 0x08000000u);
              c->write_word(0x1F8010E0u, 0x00100010u);
              c->write_word(0x1F8010E4u, 4);
              c->write_word(0x1F8010E8u, 0x11000002u);
            }),
            PSX_CTX_OK);
  // The clear runs downwards from 0x100010. The first three words point to the word 4 bytes below
  // them, and the fourth and lowest gets the end mark 0xFFFFFF.
  EXPECT_EQ(psx_ctx_read32(ctx, 0x80100010u), 0x0010000Cu);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x8010000Cu), 0x00100008u);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x80100008u), 0x00100004u);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x80100004u), 0x00FFFFFFu);
  EXPECT_EQ(psx_ctx_stats(ctx)->dma_otc, 1u);
}

// Three nodes: the receipt, nodes and sorted copies describe the list as
// the transfer read it, even after the code rewrote a header.
TEST_F(ContextMemory, ALinkedListIsRecordedAsTheTransferSawIt) {
  // The list runs a, b, c3, but c3 lies below b in RAM. Visiting order and address order therefore
  // differ, which lets the check for rising offsets below tell sorted copies from unsorted ones.
  constexpr uint32_t a = 0x80100000u, b = 0x80100100u, c3 = 0x80100040u;
  ASSERT_EQ(inside([&](CPUState* c) {
              c->write_word(a, 0x02000000u | (b & 0xFFFFFF));
              c->write_word(a + 4, 0x11111111u);
              c->write_word(a + 8, 0x22222222u);
              c->write_word(b, 0x01000000u | (c3 & 0xFFFFFF));
              c->write_word(b + 4, 0x33333333u);
              c->write_word(c3, 0x00FFFFFFu);
              c->write_word(0x1F8010F0u, 0x800);
              c->write_word(0x1F8010A0u, a);
              c->write_word(0x1F8010A8u, 0x01000401u);
              c->write_word(a, 0xDEADBEEFu);  // rewritten after the transfer
            }),
            PSX_CTX_OK);
  uint64_t nr = 0, nn = 0, nw = 0;
  const PsxCtxDmaReceipt* r = psx_ctx_gpu_receipts(ctx, &nr);
  const PsxCtxListNode* nodes = psx_ctx_gpu_nodes(ctx, &nn);
  const PsxCtxGpuWord* w = psx_ctx_gpu_words(ctx, &nw);
  ASSERT_EQ(nr, 1u);
  ASSERT_EQ(nn, 3u);
  // Headers are copied as well as payload, so three headers and three words make 6 copies, while
  // the capture holds the payload alone.
  EXPECT_EQ(r->end_copy - r->first_copy, 3u + 3u);
  EXPECT_EQ(r->start, a & 0xFFFFFCu);
  ASSERT_EQ(nw, 3u);
  EXPECT_EQ(w[0].word, 0x11111111u);
  EXPECT_EQ(w[2].word, 0x33333333u);
  EXPECT_EQ(w[2].source, (b + 4) & 0x1FFFFF);
  EXPECT_EQ(nodes[1].address, b & 0xFFFFFC);
  // Node a supplied words 0 and 1, so the payload of b begins at index 2.
  EXPECT_EQ(nodes[1].word_index, 2u);
  EXPECT_EQ(ctx->dma_madr[2], 0xFFFFFFu);
  for (uint64_t i = r->first_copy + 1; i < r->end_copy; ++i) EXPECT_LT(ctx->copies[i - 1].offset, ctx->copies[i].offset);

  uint32_t v = 0;
  EXPECT_EQ(psx_ctx_gpu_list_read(ctx, 0, a, 4, &v), 1);
  EXPECT_EQ(v, 0x02000000u | (b & 0xFFFFFF));
  EXPECT_EQ(psx_ctx_read32(ctx, a), 0xDEADBEEFu);
  // A read may start inside a copied word if it also ends there: bytes 1 and 2 of the word at b +
  // 4 give 0x3333.
  EXPECT_EQ(psx_ctx_gpu_list_read(ctx, 0, b + 5, 2, &v), 1);
  EXPECT_EQ(v, 0x3333u);
  EXPECT_EQ(psx_ctx_gpu_list_read(ctx, 0, b + 3, 2, &v), 0) << "crosses the word";
  EXPECT_EQ(psx_ctx_gpu_list_read(ctx, 0, b + 8, 4, &v), 0) << "not read by the transfer";
  EXPECT_EQ(psx_ctx_gpu_list_read(ctx, 1, a, 4, &v), 0) << "no such receipt";
  // The word at a was copied, so it is the size of 3 that is refused here.
  EXPECT_EQ(psx_ctx_gpu_list_read(ctx, 0, a, 3, &v), 0);

  // The precise vertex of a captured word: its own coordinates match.
  int32_t px, py;
  int16_t pz;
  PsxCtxGpuWord rec{};
  rec.word = (uint32_t(uint16_t(-5)) << 16) | 7u;
  // Coordinates are 16.16 fixed point: 7 << 16 | 0x8000 is 7.5, whose whole part matches the 7 in
  // the low half of the word. The high half holds y.
  rec.vertex.x = 7 << 16 | 0x8000;
  rec.vertex.y = -5 * 65536;
  rec.vertex.z = 300;
  rec.vertex.source = 2;
  EXPECT_EQ(psx_ctx_precise_vertex(ctx, &rec, 7, -5, &px, &py, &pz), 2);
  EXPECT_EQ(px, rec.vertex.x);
  EXPECT_EQ(pz, 300);
  // An x of 8 does not match the word, so the answer is 0 and the outputs fall back to the plain
  // coordinate, 8 << 16, with no depth.
  EXPECT_EQ(psx_ctx_precise_vertex(ctx, &rec, 8, -5, &px, &py, &pz), 0);
  EXPECT_EQ(px, 8 << 16);
  EXPECT_EQ(pz, 0);
}

TEST_F(ContextMemory, IsolatedStoresAndOtherRegions) {
  uint32_t rom_word = 0, read_back = 0;
  ASSERT_EQ(inside([&](CPUState* c) {
              // While bit 16 isolates the cache, the stores to RAM and to the scratchpad change
              // nothing and are counted as isolated, and the read gives 0. The bit is cleared
              // again before the other regions are tried, so that their writes are counted as
              // dropped instead.
              c->cop0[PSX_COP0_SR] |= 0x10000u;
              c->write_word(0x80100000u, 0x12345678u);
              read_back = c->read_word(0x80100000u);
              c->write_word(0x1F800010u, 1);
              c->cop0[PSX_COP0_SR] &= ~0x10000u;
              c->write_word(0xBFC00000u, 0xFFFFFFFFu);  // ROM: ignored, not counted
              c->write_word(0x1F000000u, 1);            // expansion: dropped
              c->write_word(0xFFFE0130u, 1);            // above KSEG1: dropped
              c->write_word(0x1F801C00u, 1);            // an unmodelled register: dropped
              rom_word = c->read_word(0xBFC01000u);
              c->write_word(0x1F800020u, 0xCAFEu);
            }),
            PSX_CTX_OK);
  EXPECT_EQ(read_back, 0u);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x80100000u), 0u);
  EXPECT_EQ(psx_ctx_stats(ctx)->isolated_writes, 2u);
  EXPECT_EQ(psx_ctx_stats(ctx)->dropped_writes, 3u);
  EXPECT_EQ(rom_word, k_scene_rom_memcpy[0]);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x1F800020u), 0xCAFEu);
  EXPECT_EQ(psx_ctx_read32(ctx, 0x1F801070u), 0u) << "I/O reads as 0 and never faults";
  psx_ctx_write32(ctx, 0x1F801810u, 5);  // ignored
  EXPECT_EQ(psx_ctx_stats(ctx)->gp0_port, 0u);
  EXPECT_EQ(psx_ctx_read32(nullptr, 0x80000000u), 0u);
  // Starts at 7 so that the check below proves the count is written even when there is no context.
  uint64_t n = 7;
  EXPECT_EQ(psx_ctx_gpu_words(nullptr, &n), nullptr);
  EXPECT_EQ(n, 0u);
}

// Contexts from one snapshot share nothing: what one writes, another and
// the main machine never see.
TEST_F(ContextMemory, ContextsFromOneSnapshotAreIsolated) {
  begin();
  PsxCtx* other = psx_ctx_create();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(psx_ctx_begin(other, snap), 1);
  ASSERT_EQ(frame(), PSX_CTX_OK);
  EXPECT_NE(psx_ctx_read32(ctx, syms.ot + 28), 0u);
  EXPECT_EQ(psx_ctx_read32(other, syms.ot + 28), 0u);
  uint32_t size = 0;
  const uint8_t* sram = psx_ctx_snapshot_ram(snap, &size);
  ASSERT_EQ(size, 0x200000u);
  uint32_t w;
  // The mask turns the guest address into an offset in the 0x200000-byte image. A word still 0
  // there shows that the frame did not write through to the snapshot.
  std::memcpy(&w, sram + (syms.ot & 0x1FFFFF) + 28, 4);
  EXPECT_EQ(w, 0u);
  EXPECT_NE(ctx->cpu.read_word, other->cpu.read_word) << "each slot its own accessors";
  // Holds one of the 16 slots until it is destroyed.
  psx_ctx_destroy(other);
}

}  // namespace
