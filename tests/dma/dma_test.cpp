// DMA controller: DICR rules, channel starts and completion, the
// per-channel transfers and their timing, the length guard, the host sector
// write, the CD-ROM load log and the state section.
#include <cstring>
#include <vector>

#include "diag/crash_trace.h"
#include "diag/psx_diag.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/dma_neighbours.h"
#include "runtime/devices/mdec.h"
#include "tests/dma/dma_fakes.h"
#include "tests/snapshot_damage.h"

namespace {

// MASTER belongs to DICR and the single bits around it to CHCR. ALL_ENABLED is a DPCR value: one
// nibble per channel, whose top bit (8) enables the channel.
enum : uint32_t {
  ALL_ENABLED = 0x0FFFFFFFu,
  BUSY = 1u << 24,
  FROM_RAM = 1u,
  MODE1 = 1u << 9,
  MODE2 = 2u << 9,
  MASTER = 1u << 23,
  TRIGGER = 1u << 28,
};
// These are DICR bits, the interrupt enable and the completion flag of one channel: for channel 6,
// en is 0x00400000 and flag is 0x40000000.
constexpr uint32_t en(int ch) { return 1u << (16 + ch); }
constexpr uint32_t flag(int ch) { return 1u << (24 + ch); }

class Dma : public DmaMachine {
 protected:
  // The DPCR store has to follow the base set-up, which resets the controller; with a channel
  // disabled, the starts in these tests would only stay pending.
  void SetUp() override {
    DmaMachine::SetUp();
    dma_write(DMA_REG_DPCR, ALL_ENABLED);
  }
  uint32_t chcr(int ch) { return dma_read(reg(ch, 8)); }
  // The writer is given no buffer length, so the buffer must be sized from dma_snapshot_bytes
  // first.
  std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> b(dma_snapshot_bytes());
    dma_snapshot_write(b.data());
    return b;
  }
};

TEST_F(Dma, DicrMasterFlagIsComputedNeverStoredAndRisesOnce) {
  dma_write(DMA_REG_DICR, 0x80000000u);
  EXPECT_EQ(dma_read(DMA_REG_DICR), 0u) << "bit 31 is not stored";
  dma_write(DMA_REG_DICR, 0x00007FC0u);
  EXPECT_EQ(dma_read(DMA_REG_DICR), 0u) << "bits 6-14 are not writable";
  EXPECT_TRUE(dma_irqs().empty());

  // Bit 15 forces the master flag up with no channel flag set, so bit 31 reads back as 1. The next
  // write drops bit 6 (0x7F reads as 0x3F) and keeps the flag up, so it is not a new edge.
  dma_write(DMA_REG_DICR, 0x8000u);
  EXPECT_EQ(dma_read(DMA_REG_DICR), 0x80008000u);
  dma_write(DMA_REG_DICR, 0x8000u | MASTER | 0x7Fu);
  EXPECT_EQ(dma_read(DMA_REG_DICR), 0x8080803Fu);
  EXPECT_EQ(dma_irqs(), std::vector<int>{0}) << "only the rising edge raises line 3";
  EXPECT_EQ(dma_get_dicr(), 0x8080803Fu);
}

TEST_F(Dma, CompletionSetsEnabledFlagsAndWriteOneClears) {
  dma_write(DMA_REG_DICR, MASTER | en(6) | en(5));
  // The ordering-table channel runs inside the CHCR store, so its completion can be checked
  // without advancing guest time.
  start(6, 0x1000, 1, BUSY | TRIGGER);
  EXPECT_EQ(chcr(6) & BUSY, 0u);
  EXPECT_EQ(dma_read(DMA_REG_DICR), 0x80000000u | MASTER | en(6) | en(5) | flag(6));
  // The trace detail holds the channel flags, DICR bits 24 to 30 moved down to bit 0: channel 6
  // gives 0x40, and a forced interrupt with no flags gives 0.
  EXPECT_EQ(dma_irqs(), std::vector<int>{0x40});

  start(5, 0x2000, 1, BUSY);  // master flag already up: no second interrupt
  EXPECT_EQ(dma_read(DMA_REG_DICR) & 0x7F000000u, flag(6) | flag(5));
  EXPECT_EQ(dma_irqs().size(), 1u);

  // The enables are plain stored bits and must be repeated in each acknowledging write, while only
  // flags written as 1 are cleared. Bit 31 stays up while flag 6 remains and falls when the last
  // flag goes.
  dma_write(DMA_REG_DICR, MASTER | en(6) | en(5) | flag(5));
  EXPECT_EQ(dma_read(DMA_REG_DICR), 0x80000000u | MASTER | en(6) | en(5) | flag(6));
  dma_write(DMA_REG_DICR, MASTER | en(6) | en(5) | flag(6));
  EXPECT_EQ(dma_read(DMA_REG_DICR), MASTER | en(6) | en(5));

  // Without the master enable the channel completes silently.
  dma_write(DMA_REG_DICR, en(6));
  // Not even the channel flag is set this time: DICR reads back as the bare enable bit.
  start(6, 0x1000, 1, BUSY | TRIGGER);
  EXPECT_EQ(chcr(6) & BUSY, 0u);
  EXPECT_EQ(dma_read(DMA_REG_DICR), en(6));
  EXPECT_EQ(dma_irqs().size(), 1u);
}

TEST_F(Dma, ByteWritesToDicrAcknowledgeWithoutTouchingOtherBytes) {
  dma_write(DMA_REG_DICR, MASTER | en(6));
  start(6, 0x1000, 1, BUSY | TRIGGER);
  // The mask confines the store to the top byte. An unmasked store of the same value would write
  // MASTER and the enable of channel 6 as 0.
  dma_write_masked(DMA_REG_DICR, flag(6), 0xFF000000u);
  EXPECT_EQ(dma_read(DMA_REG_DICR), MASTER | en(6));
}

TEST_F(Dma, OtcLinksEachEntryToTheNextLowerWord) {
  // Four entries are written from 0x100 downwards. Each holds the address 4 below its own, the
  // last holds the end marker 0x00FFFFFF, and the untouched word at 0xF0 shows that the count is
  // exact.
  start(6, 0x100, 4, BUSY | TRIGGER);
  EXPECT_EQ(psx_read_word(0x100), 0xFCu);
  EXPECT_EQ(psx_read_word(0xFC), 0xF8u);
  EXPECT_EQ(psx_read_word(0xF8), 0xF4u);
  EXPECT_EQ(psx_read_word(0xF4), 0x00FFFFFFu);
  EXPECT_EQ(psx_read_word(0xF0), 0u);
  EXPECT_EQ(dma_read(reg(6, 0)), 0x100u) << "MADR stays";
}

// The ordering-table channel keeps only bits 24, 28 and 30, always reads
// bit 1, and starts only with the manual trigger; DPCR keeps every bit.
TEST_F(Dma, OtcControlBitsAndItsManualTrigger) {
  EXPECT_EQ(chcr(6), 2u) << "at reset";
  dma_write(DMA_REG_DPCR, 0x3B3B3B33u);
  EXPECT_EQ(dma_read(DMA_REG_DPCR), 0x3B3B3B33u);
  dma_write(DMA_REG_DPCR, ALL_ENABLED);
  dma_write(reg(6, 8), 0x40000703u);  // no start: only bit 30 is kept
  EXPECT_EQ(chcr(6), 0x40000002u);
  dma_write(reg(6, 0), 0x100);
  dma_write(reg(6, 4), 4);
  dma_write(reg(6, 8), BUSY | 0x0703u);  // started without the trigger: waits
  EXPECT_EQ(chcr(6), BUSY | 2u);
  EXPECT_EQ(psx_read_word(0x100), 0u);
  // Of 0x70770703 only bits 28 and 30 are kept, and bit 1 always reads as set, which gives
  // 0x50000002.
  dma_write(reg(6, 8), 0x70770703u);  // no start bit: the waiting start ends, nothing runs
  EXPECT_EQ(chcr(6), 0x50000002u);
  EXPECT_EQ(psx_read_word(0x100), 0u);
  // The trigger stored by the previous write does not carry over: this store replaces the
  // register, so the start waits again.
  dma_write(reg(6, 8), BUSY | 2u);
  EXPECT_EQ(psx_read_word(0x100), 0u);
  // Completion clears both the start and the trigger bit, so of the three kept bits only bit 30 is
  // left beside bit 1.
  dma_write(reg(6, 8), 0x71770703u);  // start and trigger: runs and completes
  EXPECT_EQ(chcr(6), 0x40000002u);
  EXPECT_EQ(psx_read_word(0x100), 0xFCu);
}

TEST_F(Dma, DisabledChannelStaysPendingAndDpcrDoesNotStartIt) {
  // 8 << 24 is the enable bit in channel 6's nibble. The start is stored but not run, and enabling
  // the channel later does not make up for it, because a start is taken only on a CHCR store.
  dma_write(DMA_REG_DPCR, ALL_ENABLED & ~(8u << 24));
  start(6, 0x100, 4, BUSY | TRIGGER);
  EXPECT_EQ(chcr(6) & BUSY, BUSY);
  EXPECT_EQ(psx_read_word(0x100), 0u);
  dma_write(DMA_REG_DPCR, ALL_ENABLED);
  EXPECT_EQ(chcr(6) & BUSY, BUSY);
  EXPECT_EQ(psx_read_word(0x100), 0u);
}

TEST_F(Dma, GpuBlockCountsAndCompletionDelay) {
  struct Case {
    uint32_t bcr, chcr, words;
  } cases[] = {
      {0x00010000u, BUSY | FROM_RAM | MODE1, 0},  // BS = 0 in mode 1: nothing
      {0x00000000u, BUSY | FROM_RAM | MODE1, 0},
      {0x00030002u, BUSY | FROM_RAM | MODE1, 6},
      {0x00010000u, BUSY | FROM_RAM, 0x10000},  // BS = 0 in mode 0: 0x10000 words
      {0x00050003u, BUSY | FROM_RAM, 3},        // mode 0 ignores BA
  };
  dma_write(DMA_REG_DICR, MASTER | en(2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bcr);
    g_fakes.gp0.clear();
    for (uint32_t i = 0; i < 8; i++) psx_write_word(0x4000 + 4 * i, 0xA0000000u + i);
    // Writes the flag left by the previous case as 1 to clear it, so the flag check at the end of
    // the loop proves that this case completed.
    dma_write(DMA_REG_DICR, MASTER | en(2) | flag(2));
    start(2, 0x80004000u, c.bcr, c.chcr);
    ASSERT_EQ(g_fakes.gp0.size(), c.words);
    if (c.words) {
      EXPECT_EQ(g_fakes.gp0[1], (std::pair<uint32_t, uint32_t>{0x4004, 0xA0000001u}));
      // MADR ends just past the last word, within 2 MiB: 6 words from 0x80004000 leave 0x4018. The
      // segment bits of the start address are gone.
      EXPECT_EQ(dma_read(reg(2, 0)), (0x4000u + 4 * c.words) & 0x1FFFFFu);
      EXPECT_EQ(chcr(2) & BUSY, BUSY) << "completion waits one cycle per word";
      // Stops one cycle short to pin the delay exactly: 6 words are still busy after 5 cycles and
      // finish on the sixth. A block of zero words skips this and must be complete with no time
      // passed.
      run(c.words - 1);
      EXPECT_EQ(chcr(2) & BUSY, BUSY);
      run(1);
    }
    EXPECT_EQ(chcr(2) & BUSY, 0u);
    EXPECT_TRUE(dma_read(DMA_REG_DICR) & flag(2));
  }
}

// Block transfers hand GP0 runs of consecutive words (at most 256 each);
// a backward transfer goes word by word.
TEST_F(Dma, GpuBlockWordsGoInRunsOfConsecutiveAddresses) {
  for (uint32_t i = 0; i < 600; i++) psx_write_word(0x4000 + 4 * i, 0xE1000000u + i);
  g_fakes.gp0_blocks.clear();
  // 600 words split into 256, 256 and 88. A full run covers 0x400 bytes, hence the starts at
  // 0x4000, 0x4400 and 0x4800.
  start(2, 0x80004000u, 600u, BUSY | FROM_RAM);
  EXPECT_EQ(g_fakes.gp0_blocks, (std::vector<std::pair<uint32_t, size_t>>{{0x4000, 256}, {0x4400, 256}, {0x4800, 88}}));
  ASSERT_EQ(g_fakes.gp0.size(), 600u);
  EXPECT_EQ(g_fakes.gp0[599], (std::pair<uint32_t, uint32_t>{0x4000 + 4 * 599, 0xE1000000u + 599}));
  // The words have already moved, but the channel stays busy for 600 cycles; the wait lets it
  // finish before the next start.
  run(600);
  g_fakes.gp0_blocks.clear();
  // Bit 1 of CHCR makes the address step down by 4. Consecutive words then no longer ascend in
  // memory, so each becomes a block of its own.
  start(2, 0x80004008u, 3u, BUSY | FROM_RAM | 2u);  // backward
  EXPECT_EQ(g_fakes.gp0_blocks, (std::vector<std::pair<uint32_t, size_t>>{{0x4008, 1}, {0x4004, 1}, {0x4000, 1}}));
}

TEST_F(Dma, GpuReadbackAndRenderPassCompletion) {
  g_fakes.gpuread = {11, 22, 33};
  // One block of three words: the queue is drained into 0x200, 0x204 and 0x208, and MADR ends at
  // 0x20C.
  start(2, 0x200, 0x00010003u, BUSY | MODE1);
  EXPECT_EQ(psx_read_word(0x200), 11u);
  EXPECT_EQ(psx_read_word(0x208), 33u);
  EXPECT_EQ(dma_read(reg(2, 0)), 0x20Cu);
  run(3);
  EXPECT_EQ(chcr(2) & BUSY, 0u);
  start(2, 0x200, 0x00010003u, BUSY);  // mode 0 to RAM moves nothing
  EXPECT_EQ(chcr(2) & BUSY, 0u);
  EXPECT_EQ(dma_read(reg(2, 0)), 0x200u);

  // Under a render pass (whose stores the pass keeps apart) a block
  // completes at once.
  g_psx_render_pass_active = 1;
  // No run follows this start, so the cleared BUSY bit can only come from the start itself. The
  // three GP0 words also show that the two transfers towards RAM sent nothing to the GPU.
  start(2, 0x200, 0x00010003u, BUSY | FROM_RAM | MODE1);
  EXPECT_EQ(g_fakes.gp0.size(), 3u);
  EXPECT_EQ(chcr(2) & BUSY, 0u);
}

TEST_F(Dma, SpuTransfersMoveAtOnceAndCompleteAfter48CyclesPerWord) {
  for (uint32_t i = 0; i < 16; i++) psx_write_word(0x3000 + 4 * i, 0x100 + i);
  dma_write(DMA_REG_DICR, MASTER | en(4));
  start(4, 0x3000, 0x00010010u, BUSY | FROM_RAM | MODE1);
  ASSERT_EQ(g_fakes.spu_in.size(), 16u);
  EXPECT_EQ(g_fakes.spu_in[15], 0x10Fu);
  EXPECT_EQ(dma_cycles_to_irq(1u << 3), 768u);
  EXPECT_EQ(dma_cycles_to_irq(1u << 2), 0xFFFFFFFFu);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(1u << 3), 768u);
  run(767);
  EXPECT_EQ(chcr(4) & BUSY, BUSY);
  EXPECT_TRUE(dma_irqs().empty());
  run(1);
  EXPECT_EQ(chcr(4) & BUSY, 0u);
  EXPECT_EQ(dma_irqs(), std::vector<int>{0x10});

  g_fakes.spu_out = {7, 8};
  start(4, 0x3000, 2, BUSY);
  EXPECT_EQ(psx_read_word(0x3004), 8u);
  EXPECT_EQ(dma_read(reg(4, 0)), 0x3008u);
  g_psx_render_pass_active = 1;
  start(4, 0x3000, 2, BUSY | FROM_RAM);
  EXPECT_EQ(chcr(4) & BUSY, 0u) << "under a render pass the SPU block completes at once";
}

TEST_F(Dma, CancelDisarmsTimedCompletionSilently) {
  dma_write(DMA_REG_DICR, MASTER | en(4));
  start(4, 0x3000, 4, BUSY | FROM_RAM);
  // Four words take 4 * 48 = 192 cycles. The deliverable query also looks at DICR, so it turns to
  // 0xFFFFFFFF once the channel's enable bit is taken away.
  EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 192u);
  dma_write(DMA_REG_DICR, MASTER);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 0xFFFFFFFFu) << "channel 4 cannot raise the line now";
  // Storing CHCR without bit 24 disarms the pending completion, and 1000 cycles is well past the
  // 192 it would have needed.
  dma_write(reg(4, 8), FROM_RAM);
  run(1000);
  EXPECT_EQ(dma_cycles_to_irq(8), 0xFFFFFFFFu);
  EXPECT_EQ(dma_read(DMA_REG_DICR) & 0x7F000000u, 0u);
  EXPECT_TRUE(dma_irqs().empty());
}

TEST_F(Dma, LengthGuardStopsInsaneTransfers) {
  struct Case {
    int ch;
    uint32_t bcr, sector_words;
    bool halts;
  } cases[] = {
      {5, 0x01000800u, 0, false},        // exactly 0x80000 words
      {5, 0x01100800u, 0, true},         // 0x88000
      {3, 0x00000000u, 0x80000, false},  // CD-ROM sector word count
      {3, 0x00000000u, 0x80001, true},
  };
  // Length in mode 1 is block size times block count: 0x800 * 0x100 is 0x80000, the longest
  // allowed, and 0x800 * 0x110 is 0x88000. For CD-ROM with BCR 0 the sector word count is used
  // instead, so 0x80001 is one word too many.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bcr + c.sector_words);
    g_fakes.cdrom_sector_words = c.sector_words;
    // An accepted CD-ROM case leaves its channel busy, as no time passes here; clearing CHCR ends
    // that transfer before the next start.
    dma_write(reg(c.ch, 8), 0);
    std::string msg;
    try {
      start(c.ch, 0, c.bcr, BUSY | MODE1 | (c.ch == 5 ? (uint32_t)FROM_RAM : 0u));
    } catch (const FatalHalt& h) {
      msg = h.message;
    }
    EXPECT_EQ(!msg.empty(), c.halts);
    if (c.halts) {
      EXPECT_NE(msg.find("insane transfer length"), std::string::npos) << msg;
    }
    if (c.ch == 3 && !c.halts) {
      EXPECT_EQ(chcr(3) & BUSY, BUSY);
    }
    psx_crash_trace_reset_for_tests();
  }
  char want[160];
  // The whole message is compared, so the computed length and the three register values must
  // appear exactly as formatted here.
  std::snprintf(want, sizeof want, "DMA ch5 insane transfer length 0x88000 words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", 0u,
                0x01100800u, BUSY | MODE1 | FROM_RAM);
  try {
    start(5, 0, 0x01100800u, BUSY | MODE1 | FROM_RAM);
    FAIL();
  } catch (const FatalHalt& h) {
    EXPECT_EQ(h.message, want);
  }
}

TEST_F(Dma, CdromTransferRunsOneWordPerCycleAndReportsLoads) {
  for (uint32_t i = 0; i < 8; i++) g_fakes.cdrom_data.push_back(0xC0DE0000u + i);
  // Totals are compared with the count at the start of the test, so entries logged earlier do not
  // matter.
  const uint32_t log0 = cd_dma_log_get_total();
  dma_write(DMA_REG_DICR, MASTER | en(3));
  start(3, 0x10000, 0x00000008u, BUSY);
  EXPECT_TRUE(dma_cdrom_transfer_active());
  // Five cycles move words 0 to 4: the fifth lands at 0x10010 and 0x10014 is still empty. The
  // capture has already been told of all 32 bytes, because that call comes before the words move,
  // while on_dma is checked after the end.
  run(5);
  EXPECT_EQ(psx_read_word(0x10010), 0xC0DE0004u);
  EXPECT_EQ(psx_read_word(0x10014), 0u);
  ASSERT_EQ(g_fakes.before_dma.size(), 1u);
  EXPECT_EQ(g_fakes.before_dma[0].bytes, 32u);
  run(3);
  EXPECT_EQ(chcr(3) & BUSY, 0u);
  EXPECT_FALSE(dma_cdrom_transfer_active());
  EXPECT_EQ(dma_read(reg(3, 0)), 0x10020u);
  ASSERT_EQ(g_fakes.on_dma.size(), 1u);
  EXPECT_EQ(g_fakes.on_dma[0].address, 0x10000u);
  ASSERT_EQ(cd_dma_log_get_total(), log0 + 1);
  int32_t lba;
  uint32_t addr, bytes;
  cd_dma_log_get_entry(log0, &lba, &addr, &bytes);
  EXPECT_EQ(lba, 100);
  EXPECT_EQ(addr, 0x10000u);
  EXPECT_EQ(bytes, 32u);
  const DmaCdromCapture* hist;
  EXPECT_EQ(dma_debug_get_cdrom_history(&hist), 1u);
  EXPECT_EQ(hist[0].words_moved, 8u);
  EXPECT_EQ(hist[0].last_count, 8);
  EXPECT_EQ(hist[0].last[7], 0xC0DE0007u);
  EXPECT_EQ(hist[0].success, 1);

  // Into the kernel-side window: neither hook, no log entry.
  for (uint32_t i = 0; i < 4; i++) g_fakes.cdrom_data.push_back(i);
  // The words still move, one per cycle, and the channel completes as usual; only the reporting is
  // left out for this address range.
  start(3, 0x1C0000, 4, BUSY);
  run(4);
  EXPECT_EQ(chcr(3) & BUSY, 0u);
  EXPECT_EQ(g_fakes.before_dma.size(), 1u);
  EXPECT_EQ(g_fakes.on_dma.size(), 1u);
  EXPECT_EQ(cd_dma_log_get_total(), log0 + 1);

  // Towards the CD-ROM nothing happens, not even a completion.
  start(3, 0x10000, 4, BUSY | FROM_RAM);
  EXPECT_EQ(chcr(3) & BUSY, 0u);
  EXPECT_EQ(dma_irqs().size(), 1u);
}

TEST_F(Dma, HostSectorWriteRefusesBadInputAndLogsLoads) {
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint32_t log0 = cd_dma_log_get_total();
  struct Case {
    uint32_t address;
    const uint8_t* bytes;
    uint32_t length;
    int result;
  } cases[] = {
      {0x2002, data, 8, 0},        // misaligned address
      {0x2000, data, 6, 0},        // misaligned length
      {0x2000, nullptr, 8, 0},     // no bytes
      {0x1FFFFC, data, 8, 0},      // runs off the end
      {0x2000, nullptr, 0, 1},     // nothing to do
  };
  // 0x1FFFFC plus 8 bytes ends at 0x200004, past the 2 MiB of RAM. An empty write succeeds even
  // with a null pointer, and the checks after the loop show that no case stored or logged
  // anything.
  for (const Case& c : cases) EXPECT_EQ(dma_host_cdrom_write(c.address, c.bytes, c.length, 5), c.result) << c.address;
  EXPECT_EQ(psx_read_word(0x2000), 0u);
  EXPECT_EQ(cd_dma_log_get_total(), log0);

  EXPECT_EQ(dma_host_cdrom_write(0x2000, data, 8, 5), 1);
  EXPECT_EQ(psx_read_word(0x2004), 0x08070605u);
  // The DMA context must be put back after the write, or later CPU stores would be attributed to a
  // channel; depth 0 and channel 0xFFFFFFFF mean that no DMA is running.
  EXPECT_EQ(g_dma_exec_depth, 0);
  EXPECT_EQ(g_dma_cur_ch, 0xFFFFFFFFu);
  ASSERT_EQ(g_fakes.on_dma.size(), 1u);
  EXPECT_EQ(dma_host_cdrom_write(0x3000, data, 8, -1), 1);
  EXPECT_EQ(cd_dma_log_get_total(), log0 + 1) << "no LBA: captured but not logged";
  EXPECT_EQ(g_fakes.on_dma.size(), 2u);
}

TEST_F(Dma, CdLogKeepsTheLast65536Entries) {
  uint8_t w[4] = {};
  // Three more than the log holds, so the ring has wrapped whatever it contained before.
  for (uint32_t i = 0; i < CD_DMA_LOG_SIZE + 3; i++) dma_host_cdrom_write(0x4000, w, 4, 7);
  const uint32_t total = cd_dma_log_get_total();
  // Entry numbers keep counting up while the slots repeat every CD_DMA_LOG_SIZE. This is the
  // oldest entry still held until the next write reuses its slot.
  const uint32_t oldest = total - CD_DMA_LOG_SIZE;
  ASSERT_GE(total, CD_DMA_LOG_SIZE + 3);
  dma_host_cdrom_write(0x4000, w, 4, 1234);  // lands on the slot of `oldest`
  int32_t lba = 0;
  uint32_t addr = 77, bytes = 77;
  cd_dma_log_get_entry(oldest, &lba, &addr, &bytes);
  EXPECT_EQ(lba, -1);
  EXPECT_EQ(addr, 77u) << "an invalid index leaves the other outputs alone";
  cd_dma_log_get_entry(oldest + 1, &lba, &addr, &bytes);
  EXPECT_EQ(lba, 7);
  EXPECT_EQ(bytes, 4u);
  // total was read before the last write, so it is now the index of the newest entry, and total +
  // 1 does not exist yet.
  cd_dma_log_get_entry(total, &lba, &addr, &bytes);
  EXPECT_EQ(lba, 1234);
  cd_dma_log_get_entry(total + 1, &lba, &addr, &bytes);
  EXPECT_EQ(lba, -1);
}

TEST_F(Dma, RegisterBlockEdges) {
  uint64_t r0 = g_io_openbus_reads, w0 = g_io_openbus_writes;
  EXPECT_EQ(dma_read(reg(3, 0xC)), 0u);
  dma_write(reg(3, 0xC), 5);
  EXPECT_EQ(dma_read(0x1F8010F8u), 0u);
  dma_write(0x1F8010FCu, 5);
  // Two reads and two writes went to offsets without a register, yet each pair adds exactly one to
  // its open-bus counter.
  EXPECT_EQ(g_io_openbus_reads, r0 + 1);
  EXPECT_EQ(g_io_openbus_writes, w0 + 1);

  // A half-word CHCR store that misses bit 24 stores but starts nothing.
  dma_write(reg(6, 4), 4);
  dma_write_masked(reg(6, 8), BUSY | TRIGGER, 0x0000FFFFu);
  EXPECT_EQ(chcr(6), 2u);
  // This half carries bits 24 and 28, so the channel runs its four words within the store.
  // Completion clears both bits, which is why CHCR reads 2 here as it did after the lower half.
  dma_write_masked(reg(6, 8), BUSY | TRIGGER, 0xFFFF0000u);
  EXPECT_EQ(chcr(6), 2u) << "the upper half started and completed the OTC";
  // Only byte 1 of 0x12345678 is stored, giving 0x5600; the other bytes keep the 0 they had since
  // reset.
  dma_write_masked(reg(6, 0), 0x12345678u, 0x0000FF00u);
  EXPECT_EQ(dma_read(reg(6, 0)), 0x5600u);

  uint32_t m, b, c;
  // There is no channel 7. The three variables are uninitialised, so the call has to write zeros
  // to them rather than return early.
  dma_peek_channel(7, &m, &b, &c);
  EXPECT_EQ(m | b | c, 0u);
}

TEST_F(Dma, SnapshotRoundTripAndRefusals) {
  // The size is the sum of its parts: 84 for channels, 8 for DPCR and DICR, 54 for three records,
  // 44 for the walker and 63 for seven timed completions. A null buffer only asks for the size.
  EXPECT_EQ(dma_snapshot_bytes(), 253u);
  EXPECT_EQ(dma_snapshot_write(nullptr), 253u);
  dma_write(DMA_REG_DICR, MASTER | en(4));
  start(4, 0x3000, 4, BUSY | FROM_RAM);
  // Taken while the SPU completion still has all its 192 cycles to go, so restoring it after the
  // channel has finished must make the channel busy again.
  std::vector<uint8_t> saved = snapshot();

  run(192);
  EXPECT_EQ(chcr(4) & BUSY, 0u);
  ASSERT_EQ(dma_snapshot_read(saved.data(), saved.size()), 1);
  EXPECT_EQ(snapshot(), saved);
  EXPECT_EQ(chcr(4) & BUSY, BUSY);
  run(191);
  EXPECT_EQ(chcr(4) & BUSY, BUSY);
  run(1);
  EXPECT_EQ(chcr(4) & BUSY, 0u) << "the restored timed completion keeps its cycles";

  // By now the channel has completed, so this state differs from the saved one, and a refused
  // section that was applied even in part would show in the comparison at the end.
  std::vector<uint8_t> now = snapshot();
  EXPECT_EQ(dma_snapshot_validate(saved.data(), saved.size()), 1);
  EXPECT_EQ(dma_snapshot_read(saved.data(), 252), 0);
  EXPECT_EQ(dma_snapshot_validate(saved.data(), 252), 0);
  std::vector<uint8_t> longer = saved;
  longer.push_back(0);
  EXPECT_EQ(dma_snapshot_read(longer.data(), longer.size()), 0);
  EXPECT_EQ(dma_snapshot_validate(longer.data(), longer.size()), 0);

  // Walker offsets: 84 + 8 + 54 = 146: active, phase, emitting, error, then
  // start, node, next, node words (+16), word index (+20).
  const size_t walker = 146;
  std::vector<uint8_t> bad = saved;
  bad[walker] = 1;
  bad[walker + 1] = 4;
  EXPECT_EQ(dma_snapshot_read(bad.data(), bad.size()), 0) << "phase above 3";
  EXPECT_EQ(dma_snapshot_validate(bad.data(), bad.size()), 0) << "phase above 3";
  bad = saved;
  // An active walker in phase 3 with a node of 2 words and a word index of 3. The earlier phase
  // error is gone because the copy was renewed, so the index alone causes the refusal.
  bad[walker] = 1;
  bad[walker + 1] = 3;
  bad[walker + 4 + 12] = 2;
  bad[walker + 4 + 16] = 3;
  EXPECT_EQ(dma_snapshot_read(bad.data(), bad.size()), 0) << "word index past the node";
  EXPECT_EQ(dma_snapshot_validate(bad.data(), bad.size()), 0) << "word index past the node";
  bad = saved;
  bad[128 + 14 + 3] = 0x10;  // CD-ROM record start address, high byte: far outside RAM
  EXPECT_EQ(dma_snapshot_read(bad.data(), bad.size()), 0) << "CD-ROM start outside RAM";
  EXPECT_EQ(dma_snapshot_validate(bad.data(), bad.size()), 0) << "CD-ROM start outside RAM";
  EXPECT_EQ(snapshot(), now) << "a refused section changes nothing";
  EXPECT_EQ(dma_read(DMA_REG_DPCR), ALL_ENABLED);
}

// Section offsets: channels (84), DPCR, DICR, then the MDEC-in, MDEC-out and
// CD-ROM records (18 bytes each: active, started, total, remaining, credit,
// start), the walker (44) and the timed completions (9 bytes each: pending,
// words, cycles).
enum : size_t { SEC_MDEC_IN = 92, SEC_MDEC_OUT = 110, SEC_CDROM = 128, SEC_WALKER = 146, SEC_DELAYED = 190 };

// Marks the record active and sets its three counters; the started byte at +1 and the start
// address at +14 keep the values of the section being damaged.
void set_record(std::vector<uint8_t>& b, size_t at, uint32_t total, uint32_t remaining, uint32_t credit) {
  b[at] = 1;
  snapshot_damage::put32(b, at + 2, total);
  snapshot_damage::put32(b, at + 6, remaining);
  snapshot_damage::put32(b, at + 10, credit);
}

void set_delayed(std::vector<uint8_t>& b, int ch, uint8_t pending, uint32_t words, uint32_t cycles) {
  // Channel 4, for example, starts at 190 + 9 * 4 = 226, with its words at 227 and its cycles at
  // 231.
  size_t at = SEC_DELAYED + 9 * size_t(ch);
  b[at] = pending;
  snapshot_damage::put32(b, at + 1, words);
  snapshot_damage::put32(b, at + 5, cycles);
}

// What a section may restore is bounded by what the controller itself can
// reach, so no crafted section can make the next advance work for minutes
// (0xFFFFFFFF words remaining moved one at a time took 47 s).
TEST_F(Dma, ASectionBeyondWhatTheControllerReachesIsRefusedWhole) {
  dma_write(DMA_REG_DICR, MASTER | en(4) | en(2));
  start(4, 0x3000, 16, BUSY | FROM_RAM);  // an SPU block waiting for its completion
  const std::vector<uint8_t> good = snapshot();
  ASSERT_EQ(dma_snapshot_validate(good.data(), good.size()), 1);
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
  };
  // Several cases sit just past a limit. MDEC output costs 14 cycles a word, so 2 remaining words
  // allow a credit of 28 and 29 is refused; 16 SPU words allow 768 cycles and 769 is refused.
  const Case cases[] = {
      {"MDEC in: 0xFFFFFFFF words remaining",
       [](std::vector<uint8_t>& b) { set_record(b, SEC_MDEC_IN, 0xFFFFFFFFu, 0xFFFFFFFFu, 0); }},
      {"MDEC out: more remaining than the total", [](std::vector<uint8_t>& b) { set_record(b, SEC_MDEC_OUT, 8, 9, 0); }},
      {"CD-ROM: a total past the longest block",
       [](std::vector<uint8_t>& b) { set_record(b, SEC_CDROM, DMA_MAX_WORDS + 1, 1, 0); }},
      {"MDEC out: credit above what the remaining words cost",
       [](std::vector<uint8_t>& b) { set_record(b, SEC_MDEC_OUT, 8, 2, 29); }},
      {"CD-ROM: saturated credit", [](std::vector<uint8_t>& b) { set_record(b, SEC_CDROM, 512, 512, 0xFFFFFFFFu); }},
      {"an active record with nothing to move", [](std::vector<uint8_t>& b) { set_record(b, SEC_MDEC_IN, 0, 0, 0); }},
      {"an idle record that holds a count",
       [](std::vector<uint8_t>& b) { snapshot_damage::put32(b, SEC_MDEC_IN + 6, 5); }},
      {"active flag 2", [](std::vector<uint8_t>& b) { b[SEC_CDROM] = 2; }},
      {"SPU completion after more than 48 cycles a word",
       [](std::vector<uint8_t>& b) { set_delayed(b, DMA_CH_SPU, 1, 16, 16 * 48 + 1); }},
      {"GPU completion for 0xFFFFFFFF words",
       [](std::vector<uint8_t>& b) { set_delayed(b, DMA_CH_GPU, 1, 0xFFFFFFFFu, 1); }},
      {"a timed completion on the OTC channel", [](std::vector<uint8_t>& b) { set_delayed(b, DMA_CH_OTC, 1, 4, 4); }},
      {"pending flag 2", [](std::vector<uint8_t>& b) { b[SEC_DELAYED + 9 * DMA_CH_SPU] = 2; }},
      {"walker node limit past the engine's", [](std::vector<uint8_t>& b) {
         // The walker must be active and in a valid phase here, so that the limit field at +32 is
         // what gets the section refused.
         b[SEC_WALKER] = 1;
         b[SEC_WALKER + 1] = 1;
         snapshot_damage::put32(b, SEC_WALKER + 4 + 28, 0xFFFFFFFFu);
       }},
      {"walker waiting 5 cycles", [](std::vector<uint8_t>& b) {
         b[SEC_WALKER] = 1;
         b[SEC_WALKER + 1] = 1;
         snapshot_damage::put32(b, SEC_WALKER + 4 + 20, 5);
       }},
  };
  const std::vector<uint8_t> before = snapshot();
  for (const Case& c : cases) {
    // Each case damages a fresh copy of a section that validated, so its refusal cannot come from
    // an earlier case.
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    EXPECT_EQ(dma_snapshot_validate(bad.data(), bad.size()), 0) << c.what;
    EXPECT_EQ(dma_snapshot_read(bad.data(), bad.size()), 0) << c.what;
    EXPECT_EQ(snapshot(), before) << c.what << ": nothing applied";
  }
  // The edges the controller does reach are accepted.
  std::vector<uint8_t> edge = good;
  // Both values are exactly the largest allowed: 14 cycles of credit for each MDEC output word and
  // 48 for each SPU word of the longest block. The section is only validated, so the controller
  // keeps its state.
  set_record(edge, SEC_MDEC_OUT, DMA_MAX_WORDS, DMA_MAX_WORDS, 14 * DMA_MAX_WORDS);
  set_delayed(edge, DMA_CH_SPU, 1, DMA_MAX_WORDS, 48 * DMA_MAX_WORDS);
  EXPECT_EQ(dma_snapshot_validate(edge.data(), edge.size()), 1);
}

// Sections of live transfers always pass the reader's bounds: the advance
// keeps a credit where the reader allows it, without moving any word at
// another moment.
TEST_F(Dma, LiveSectionsStayInsideTheBoundsAndSurviveSeededDamage) {
  // The shift binds tighter than the OR, so this sets the enable bits of all seven channels, 16 to
  // 22.
  dma_write(DMA_REG_DICR, MASTER | 0x7Fu << 16);
  psx_write_word(0x5000, (1u << 29) | (3u << 27) | 6u);  // an MDEC decode of six DC-only blocks
  for (uint32_t b = 0; b < 6; b++) psx_write_word(0x5004 + 4 * b, 0xFE000000u);
  // Seven words are one command and six data words. Channel 1 then asks for 4 * 32 = 128 words and
  // channel 4 waits 64 * 48 = 3072 cycles, so sections are taken with different kinds of transfer
  // under way.
  start(0, 0x5000, 0x00010007u, BUSY | FROM_RAM | MODE1);
  start(1, 0x6000, 0x00040020u, BUSY | MODE1);
  start(4, 0x3000, 64, BUSY | FROM_RAM);
  snapshot_damage::Reader r{[this] { return snapshot(); },
                            [](const uint8_t* d, size_t n) { return dma_snapshot_read(d, n); },
                            [this] { run(20000); }};
  int sections = 0;
  for (int step = 0; step < 40; ++step) {
    // The small steps cover 60 cycles, less than a multiple of the 14-cycle word cost each, so
    // sections catch partial credit; the larger ones add 1940 cycles.
    run(step < 20 ? 3 : 97);  // through the MDEC words, then the SPU delay
    std::vector<uint8_t> live = snapshot();
    ASSERT_EQ(dma_snapshot_validate(live.data(), live.size()), 1) << "step " << step;
    ++sections;
    if (step % 8 == 0) {
      // Runs at steps 0, 8, 16, 24 and 32, with a different seed each time. The live section is
      // read back afterwards, because the damage run may have left the controller in another
      // state.
      snapshot_damage::Outcome o = snapshot_damage::run(r, live, 77u + unsigned(step), 150);
      EXPECT_GT(o.refused, 0);
      ASSERT_EQ(dma_snapshot_read(live.data(), live.size()), 1);
    }
  }
  EXPECT_EQ(sections, 40);
}

TEST_F(Dma, MdecChannelsFeedAndDrainOverGuestTime) {
  // A decode of one macroblock of six DC-only blocks (15-bit): 128 words out.
  psx_write_word(0x5000, (1u << 29) | (3u << 27) | 6u);  // decode, 15-bit, 6 words
  for (uint32_t b = 0; b < 6; b++) psx_write_word(0x5004 + 4 * b, 0xFE000000u);  // DC 0, end of block
  dma_write(DMA_REG_DICR, MASTER | en(0) | en(1));
  start(0, 0x5000, 0x00010007u, BUSY | FROM_RAM | MODE1);
  EXPECT_EQ(chcr(0) & BUSY, BUSY);
  // Input moves one word per cycle: the command and six data words keep the channel busy after 6
  // cycles and are done on the seventh.
  run(6);
  EXPECT_EQ(chcr(0) & BUSY, BUSY);
  run(1);
  EXPECT_EQ(chcr(0) & BUSY, 0u);

  start(1, 0x6000, 0x00040020u, BUSY | MODE1);
  // Output costs 14 cycles a word. After 5 cycles 9 are left, because partial time is kept as
  // credit and not lost between advances.
  EXPECT_EQ(dma_cycles_to_internal_event(), 14u);
  run(5);
  EXPECT_EQ(dma_cycles_to_internal_event(), 9u) << "credit towards the first word";
  // Together with the 5 cycles already run this makes 14 * 127, so 127 of the 128 words have moved
  // and the last needs another 14.
  run(14 * 127 - 5);
  EXPECT_EQ(chcr(1) & BUSY, BUSY);
  EXPECT_EQ(dma_read(reg(1, 0)), 0x6000u + 4 * 127);
  run(14);
  EXPECT_EQ(chcr(1) & BUSY, 0u);
  // Each half-word is one pixel, 0x4210, whose three 5-bit colour parts are all 16 of 31.
  EXPECT_EQ(psx_read_word(0x6000), 0x42104210u) << "grey in 15-bit";
  EXPECT_EQ(psx_read_word(0x6000 + 4 * 127), 0x42104210u);
  EXPECT_EQ(dma_read(DMA_REG_DICR) & 0x7F000000u, flag(0) | flag(1));

  // A wrong direction ends the transfer with a normal completion.
  start(1, 0x6000, 0x00010001u, BUSY | FROM_RAM | MODE1);
  run(1);
  EXPECT_EQ(chcr(1) & BUSY, 0u);
}

// Input beyond the FIFO waits for the output: channel 0 alone stops with the
// MDEC's input FIFO full behind a macroblock nobody reads, and goes on as
// channel 1 drains it.
TEST_F(Dma, MdecInputWaitsForTheOutputToBeRead) {
  // Three macroblocks (15-bit) of blocks with 20 AC codes: 66 words each.
  std::vector<uint16_t> h;
  // 18 blocks are three macroblocks of six. A block is one DC value, 20 codes and an end mark, 22
  // half-words or 11 words, so a macroblock takes 66 words and the whole input 198.
  for (int b = 0; b < 18; b++) {
    h.push_back((uint16_t)(b & 0x3FF));
    for (int k = 0; k < 20; k++) h.push_back(1);
    h.push_back(0xFE00);
  }
  const uint32_t words = (uint32_t)h.size() / 2;
  psx_write_word(0x5000, (1u << 29) | (3u << 27) | words);
  // Two half-words share a word with the earlier one in the low half, the order in which the
  // decoder takes them.
  for (uint32_t i = 0; i < words; i++) psx_write_word(0x5004 + 4 * i, h[2 * i] | (uint32_t)h[2 * i + 1] << 16);
  mdec_write(MDEC_REG_CTRL, 0x60000000u);
  start(0, 0x5000, 0x00010000u | (words + 1), BUSY | FROM_RAM | MODE1);
  run(2000);
  EXPECT_EQ(chcr(0) & BUSY, BUSY) << "stopped behind the first macroblock";
  // 1 + 66 + 32 is 99 words, so MADR stands at 0x518C although 2000 cycles would have been enough
  // for all 199.
  EXPECT_EQ(dma_read(reg(0, 0)), 0x5000u + 4 * (1 + 66 + 32)) << "the command, a macroblock, a full FIFO";
  EXPECT_EQ(mdec_read(MDEC_REG_CTRL) & 0x50000000u, 0x40000000u) << "FIFO full, no data-in request";
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu) << "nothing moves until the output is read";

  start(1, 0x6000, 0x00030080u, BUSY | MODE1);  // 3 x 128 words
  // 384 words at 14 cycles need 5376 cycles, six rounds of 896 if the output never waits. The cap
  // of 100 rounds makes a stalled transfer fail the checks below instead of hanging the test.
  for (int i = 0; i < 100 && (chcr(1) & BUSY); i++) run(14 * 64);
  EXPECT_EQ(chcr(0) & BUSY, 0u);
  EXPECT_EQ(chcr(1) & BUSY, 0u);
  EXPECT_EQ(dma_read(reg(1, 0)), 0x6000u + 4 * 384);
  EXPECT_EQ(mdec_read(MDEC_REG_CTRL) & 0xE000FFFFu, 0x8000FFFFu) << "empty and idle";
}

}  // namespace

namespace {

// The memory map keeps a ring of stores to RAM offset 0x79D44 with the DMA
// context it saw: the way to watch attribution from outside.
TEST_F(Dma, RamStoresAreAttributedToTheMovingChannel) {
  g_debug_last_store_pc = 0x80012340u;
  uint32_t n0 = 0;
  // The store count runs on across tests, so it is read first and the ring of 32 is indexed from
  // it with & 31.
  memory_get_watch_store_ring(&n0);
  start(6, 0x79D48, 4, BUSY | TRIGGER);  // writes 0x79D48 down to 0x79D3C
  g_fakes.cdrom_data = {0xAB};
  start(3, 0x79D44, 1, BUSY);
  // The CD-ROM word moves only in the run below. Clearing the PC before that proves that the one
  // noted at the start is used, not the current one.
  g_debug_last_store_pc = 0;
  run(1);
  s_frame_count = 41;  // the host frame the guest's store falls in
  psx_write_word(0x79D44, 5);
  s_frame_count = 0;
  uint32_t n = 0;
  const PsxWatchStore* ring = memory_get_watch_store_ring(&n);
  ASSERT_EQ(n - n0, 3u);
  // The three stores to the watched word come in a fixed order: ordering table, CD-ROM, CPU. The
  // other three ordering-table entries miss that address and leave no record.
  const PsxWatchStore& otc = ring[n0 & 31];
  EXPECT_EQ(otc.dma_depth, 1u);
  EXPECT_EQ(otc.dma_ch, 6u);
  // This is the address being written, one word below the start, although the MADR register of
  // this channel stays at 0x79D48.
  EXPECT_EQ(otc.dma_madr, 0x79D44u);
  EXPECT_EQ(otc.dma_bcr, 4u);
  const PsxWatchStore& cd = ring[(n0 + 1) & 31];
  EXPECT_EQ(cd.value, 0xABu);
  EXPECT_EQ(cd.dma_ch, 3u);
  EXPECT_EQ(cd.dma_madr, 0x79D44u);
  EXPECT_EQ(g_dma_initiator_pc, 0x80012340u) << "the advance keeps the starting store's PC";
  const PsxWatchStore& cpu = ring[(n0 + 2) & 31];
  EXPECT_EQ(cpu.dma_depth, 0u);
  EXPECT_EQ(cpu.dma_ch, 0xFFFFFFFFu);
  EXPECT_EQ(cpu.frame, 41u);
  EXPECT_EQ(otc.frame, 0u);
}

TEST_F(Dma, TraceRingAndDebugState) {
  // The set-up has already written registers, so the trace is emptied to make the indices below
  // start at 0.
  dma_debug_clear_trace();
  dma_write(DMA_REG_DICR, MASTER | en(4));
  start(4, 0x3000, 2, BUSY | FROM_RAM);
  const DmaTraceEntry* ring;
  // One entry for the DICR store and one for the start; the MADR and BCR stores leave none. A
  // store that belongs to no channel has channel -1.
  ASSERT_EQ(dma_debug_get_trace(&ring), 2u);
  EXPECT_EQ(ring[0].kind, (uint32_t)'W');
  EXPECT_EQ(ring[0].channel, -1);
  EXPECT_EQ(ring[0].reg, DMA_REG_DICR);
  EXPECT_EQ(ring[1].kind, (uint32_t)'S');
  EXPECT_EQ(ring[1].channel, 4);
  EXPECT_EQ(ring[1].words, 2u);
  DmaDebugState st;
  dma_debug_get_state(&st);
  EXPECT_EQ(st.ch[4].busy, 1u);
  // Two words at 48 cycles each. The internal-event query gives the same 96, and running exactly
  // that long adds the completion entry.
  EXPECT_EQ(st.ch[4].cycles, 96u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 96u);
  run(96);
  ASSERT_EQ(dma_debug_get_trace(&ring), 3u);
  EXPECT_EQ(ring[2].kind, (uint32_t)'C');
  // The completion entry holds DICR after the flag was set; with MASTER and the channel's enable
  // on, the master flag is already up in it.
  EXPECT_EQ(ring[2].dicr_after & 0x80000000u, 0x80000000u);
  dma_debug_get_state(&st);
  EXPECT_EQ(st.ch[4].busy, 0u);
}

}  // namespace
