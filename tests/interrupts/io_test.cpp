/*
 * Sends loads and stores of one, two and four bytes through the guest's I/O window and checks
 * which device call, register value or counter comes out. Devices are recording fakes, so a test
 * seeds their registers, performs accesses, then compares the logged calls in order. Interrupt
 * status and mask, plain registers and open bus are checked by value or counter instead. Hooks,
 * flags and pointers set for a test are global and are put back at its end.
 */
#include <cstdio>
#include <string>

#include "diag/psx_diag.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/psx_io.h"

#include "tests/interrupts/machine.h"

namespace {

using Io = IrqMachine;

// A register holding `before`, one write of `width` bytes, the word after.
struct LaneCase {
  const char* what;
  uint32_t before;
  int width;
  uint32_t addr, value, after;
};

// A narrow store acknowledges with the whole word on the bus: its value in
// its lanes, zeros (here, a value of the store's width) in the others.
TEST_F(Io, InterruptStatusAcknowledgeByLane) {
  // The new status is the old one ANDed with the bus word. The half 0xFF00 leaves 0x7FF & 0xFF00 =
  // 0x700, and byte 1 written as 0x02 is 0x0200 on the bus, leaving 0x200. The zeros in the lanes
  // a store does not cover therefore clear lines too.
  const LaneCase cases[] = {
      {"word 0 bit clears vblank only", 0x005, 4, 0x1F801070, 0xFFFFFFFE, 0x004},
      {"word all ones changes nothing", 0x7FF, 4, 0x1F801070, 0xFFFFFFFF, 0x7FF},
      {"word zero clears all", 0x7FF, 4, 0x1F801070, 0, 0},
      {"ones never set a bit", 0x000, 4, 0x1F801070, 0xFFFFFFFF, 0x000},
      {"low half", 0x7FF, 2, 0x1F801070, 0xFF00, 0x700},
      {"upper half clears every line", 0x7FF, 2, 0x1F801072, 0, 0},
      {"byte 0", 0x7FF, 1, 0x1F801070, 0x0F, 0x00F},
      {"byte 1 clears the others too", 0x7FF, 1, 0x1F801071, 0x00, 0},
      {"byte 1 keeps what it writes as 1", 0x7FF, 1, 0x1F801071, 0x02, 0x200},
      {"byte 2 clears every line", 0x7FF, 1, 0x1F801072, 0x00, 0},
  };
  for (const LaneCase& c : cases) {
    SCOPED_TRACE(c.what);
    i_stat() = c.before;
    write(c.width, c.addr, c.value);
    EXPECT_EQ(i_stat(), c.after);
  }
}

// Only a pending VBLANK bit going to 0 counts: repeating the acknowledge, or writing ones, adds
// nothing.
TEST_F(Io, VblankAcknowledgeIsCounted) {
  uint64_t before = g_vblank_ack_count;
  i_stat() = 0x005;
  psx_write_word(0x1F801070, 0xFFFFFFFE);
  EXPECT_EQ(g_vblank_ack_count, before + 1);
  psx_write_word(0x1F801070, 0xFFFFFFFE);  // already clear
  psx_write_word(0x1F801070, 0xFFFFFFFF);
  EXPECT_EQ(g_vblank_ack_count, before + 1);
}

// A narrow store writes the whole mask with the bus word; the mask keeps
// bits 0-10 and 16-31, bits 11-15 read 0.
TEST_F(Io, InterruptMaskMergeByLane) {
  // The old mask plays no part in the result. For the word 0xFFFFF80D bits 11 to 15 drop out,
  // leaving 0xFFFF000D; 0xFF in byte 1 is 0xFF00 on the bus and keeps only 0x700.
  const LaneCase cases[] = {
      {"word replaces", 0x0F0, 4, 0x1F801074, 0xFFFFF80D, 0xFFFF000D},
      {"low half", 0x7FF, 2, 0x1F801074, 0x0001, 0x001},
      {"upper half", 0x055, 2, 0x1F801076, 0xFFFF, 0xFFFF0000},
      {"byte 0 replaces the rest", 0x700, 1, 0x1F801074, 0x81, 0x081},
      {"byte 1", 0x0FF, 1, 0x1F801075, 0xFF, 0x700},
      {"byte 3", 0x001, 1, 0x1F801077, 0xFF, 0xFF000000},
  };
  for (const LaneCase& c : cases) {
    SCOPED_TRACE(c.what);
    i_mask() = c.before;
    int total_before = 0;
    memory_get_imask_trace(nullptr, &total_before);
    write(c.width, c.addr, c.value);
    EXPECT_EQ(i_mask(), c.after);
    int next = 0, total = 0;
    const PsxImaskTraceEntry* ring = memory_get_imask_trace(&next, &total);
    ASSERT_EQ(total, total_before + 1) << "every mask write is traced, even one that changes nothing";
    // next is the slot to be filled next, so the newest entry is one behind it; adding the ring
    // size first keeps the index from going below zero when next is 0.
    const PsxImaskTraceEntry& e = ring[(next + PSX_IMASK_TRACE - 1) % PSX_IMASK_TRACE];
    EXPECT_EQ(e.old_mask, c.before);
    EXPECT_EQ(e.new_mask, c.after);
    EXPECT_EQ(e.width, c.width * 8);
  }
}

// Bit 7 is counted on its edges. Writing 0x80, 0x81 and 0x01 sets it once, keeps it, then clears
// it once, and the newest entry shows the clear along with the store PC and function current at
// the time.
TEST_F(Io, MaskTraceRecordsBit7AndContext) {
  uint32_t set0 = memory_get_imask_bit7_set_count(), clr0 = memory_get_imask_bit7_clear_count();
  g_debug_last_store_pc = 0x80012340;
  g_debug_current_func_addr = 0x80012000;
  psx_write_word(0x1F801074, 0x80);
  psx_write_word(0x1F801074, 0x81);
  psx_write_word(0x1F801074, 0x01);
  EXPECT_EQ(memory_get_imask_bit7_set_count() - set0, 1u);
  EXPECT_EQ(memory_get_imask_bit7_clear_count() - clr0, 1u);
  int next = 0;
  const PsxImaskTraceEntry* ring = memory_get_imask_trace(&next, nullptr);
  const PsxImaskTraceEntry& e = ring[(next + PSX_IMASK_TRACE - 1) % PSX_IMASK_TRACE];
  EXPECT_EQ(e.bit7_cleared, 1);
  EXPECT_EQ(e.bit7_set, 0);
  EXPECT_EQ(e.store_pc, 0x80012340u);
  EXPECT_EQ(e.func, 0x80012000u);
  g_debug_last_store_pc = 0;
  g_debug_current_func_addr = 0;
}

// IP2 is a level, not a latch: it has to follow status & mask after a raise, an acknowledge and a
// mask write alike. The half 0xFFFB is all ones but bit 2, so it acknowledges just the CD-ROM
// line.
TEST_F(Io, CauseBitFollowsStatusAndMask) {
  psx_irq_raise(PSX_IRQ_CDROM, 0);
  EXPECT_EQ(i_stat(), 0x4u);
  EXPECT_EQ(cause() & PSX_CAUSE_IP2, 0u) << "pending but not enabled";
  psx_write_word(0x1F801074, 0x4);
  EXPECT_EQ(cause() & PSX_CAUSE_IP2, PSX_CAUSE_IP2) << "enabling a pending line sets it";
  psx_write_half(0x1F801070, 0xFFFB);
  EXPECT_EQ(cause() & PSX_CAUSE_IP2, 0u) << "acknowledging clears it";
  psx_irq_raise(PSX_IRQ_CDROM, 0);
  EXPECT_EQ(cause() & PSX_CAUSE_IP2, PSX_CAUSE_IP2) << "a raise of an enabled line sets it";
  psx_write_byte(0x1F801074, 0);
  EXPECT_EQ(cause() & PSX_CAUSE_IP2, 0u) << "masking clears it";
  EXPECT_EQ(cause() & ~PSX_CAUSE_IP2, 0u) << "no other CAUSE bit moves";
  psx_irq_raise(31, 0);
  EXPECT_EQ(i_stat(), 0x4u) << "lines above 10 do not exist";
}

TEST_F(Io, ReadsOfTheInterruptWords) {
  i_stat() = 0x6A5;
  i_mask() = 0x3C1;
  EXPECT_EQ(psx_read_word(0x1F801070), 0x6A5u);
  EXPECT_EQ(psx_read_half(0x1F801070), 0x6A5u);
  EXPECT_EQ(psx_read_half(0x1F801072), 0u);
  EXPECT_EQ(psx_read_byte(0x1F801071), 0x06u);
  EXPECT_EQ(psx_read_byte(0x1F801075), 0x03u);
  EXPECT_EQ(psx_read_word(0x1F801074), 0x3C1u);
  // Emptied so that the first logged call belongs to the read below.
  g_fake.calls.clear();
  psx_read_byte(0x1F801070);
  ASSERT_FALSE(g_fake.calls.empty());
  EXPECT_EQ(g_fake.calls[0].fn, "sio_tick") << "a finished byte raises its interrupt before the status read";
}

TEST_F(Io, RoutesEachWidthToItsDevice) {
  // The expected reads follow from these values, low byte first: the upper half of 0x11223344 is
  // 0x1122, and its byte 1 is 0x33.
  g_fake.regs[0x1F8010A8] = 0x11223344;
  g_fake.regs[0x1F801824] = 0xA1B2C3D4;
  g_fake.regs[0x1F801C04] = 0x5566;
  g_fake.regs[0x1F801C06] = 0x7788;
  struct Read {
    int width;
    uint32_t addr, value;
  } reads[] = {
      {4, 0x1F8010A8, 0x11223344}, {2, 0x1F8010AA, 0x1122}, {1, 0x1F8010A9, 0x33},
      {4, 0x1F801824, 0xA1B2C3D4}, {1, 0x1F801827, 0xA1},   {2, 0x1F801C04, 0x5566},
      {4, 0x1F801C04, 0x77885566},  // a word covers two SPU halves
  };
  for (const Read& r : reads) {
    EXPECT_EQ(read(r.width, r.addr), r.value) << std::hex << r.addr << " width " << r.width;
  }

  // Narrow stores carry the whole bus word to the 32-bit DMA registers and
  // their half of it to 16-bit ones; the 8-bit CD-ROM port takes a half
  // store's bytes one after the other.
  g_fake.calls.clear();
  psx_write_half(0x1F8010AA, 0xBEEF);
  psx_write_byte(0x1F8010A9, 0x5A);
  psx_write_word(0x1F8010A8, 0x01020304);
  psx_write_byte(0x1F801042, 0x7);
  psx_write_half(0x1F80104A, 0x33);
  // A word to this 16-bit port becomes two calls, low half first: 0x55 at 0x48, then 0xAA at 0x4A.
  psx_write_word(0x1F801048, 0x00AA0055);
  psx_write_byte(0x1F801801, 0x19);
  psx_write_half(0x1F801802, 0x1F03);
  psx_write_word(0x1F801C04, 0xAAAABBBB);
  psx_write_half(0x1F801C08, 0x1234);
  // An odd byte reaches the SPU as the upper part of its half: 0x56 at 0x0B arrives as 0x5600 at
  // 0x0A.
  psx_write_byte(0x1F801C0B, 0x56);
  psx_write_word(0x1F801814, 0x08000001);
  psx_write_word(0x1F801810, 0xE1000000);
  // A byte store here reads the device word first and replaces one lane: 0xA1B2C3D4 with 0x80 in
  // byte 1 gives 0xA1B280D4.
  psx_write_byte(0x1F801825, 0x80);
  std::vector<FakeCall> want = {
      {"dma_write", 0x1F8010A8, 0xBEEF0000, 0},
      {"dma_write", 0x1F8010A8, 0x00005A00, 0},
      {"dma_write", 0x1F8010A8, 0x01020304, 0},
      {"sio_write", 0x1F801042, 0x7, 0},
      {"sio_write", 0x1F80104A, 0x33, 0},
      {"sio_write", 0x1F801048, 0x55, 0},
      {"sio_write", 0x1F80104A, 0xAA, 0},
      {"cdrom_write", 0x1F801801, 0x19, 0},
      {"cdrom_write", 0x1F801802, 0x03, 0},
      {"cdrom_write", 0x1F801802, 0x1F, 0},
      {"spu_write", 0x1F801C04, 0xBBBB, 0},
      {"spu_write", 0x1F801C06, 0xAAAA, 0},
      {"spu_write", 0x1F801C08, 0x1234, 0},
      {"spu_write", 0x1F801C0A, 0x5600, 0},
      {"gp1", 0x1F801814, 0x08000001, 0},
      {"gp0_source", 0x1F801810, 0, 0},
      {"gp0", 0x1F801810, 0xE1000000, 0},
      {"mdec_read", 0x1F801824, 0, 0},
      {"mdec_write", 0x1F801824, 0xA1B280D4, 0},
  };
  // Compares the whole log, so an extra call or a changed order fails as well as a wrong value.
  EXPECT_EQ(g_fake.calls, want);
}

// Wider reads of the CD-ROM port repeat its address; the pad and serial
// ports are halves, but for the pad port's data and status.
TEST_F(Io, EightAndSixteenBitDevicesAnswerWiderReads) {
  // The 8-bit port answers 0x18 in each lane of a wider read. At the pad port a word joins two
  // halves, 0x1003 above 0x000D, and byte 3 is then 0x10.
  g_fake.regs[0x1F801800] = 0x18;
  g_fake.regs[0x1F801048] = 0x000D;
  g_fake.regs[0x1F80104A] = 0x1003;
  g_fake.regs[0x1F801044] = 0x0005;
  EXPECT_EQ(psx_read_word(0x1F801800), 0x18181818u);
  EXPECT_EQ(psx_read_half(0x1F801800), 0x1818u);
  EXPECT_EQ(psx_read_word(0x1F801048), 0x1003000Du);
  EXPECT_EQ(psx_read_byte(0x1F80104B), 0x10u);
  EXPECT_EQ(psx_read_word(0x1F801044), 0x0005u);
}

// Counting depends on the width as well as the address: expansion 2 takes a word store without
// counting it, while a half store there counts as open bus. Open-bus reads return 0.
TEST_F(Io, OpenBusIsCountedWhereNoDeviceAnswers) {
  struct Case {
    const char* what;
    bool write;
    int width;
    uint32_t addr;
    int counted;
  } cases[] = {
      {"word read of the gap after RAM size", false, 4, 0x1F801064, 1},
      {"half read of GPUSTAT", false, 2, 0x1F801814, 1},
      {"byte read of SPU", false, 1, 0x1F801C00, 1},
      {"word read past the timers", false, 4, 0x1F801130, 1},
      {"byte write to GP0", true, 1, 0x1F801810, 1},
      {"word write to expansion 2", true, 4, 0x1F802000, 0},
      {"half write to expansion 2", true, 2, 0x1F802000, 1},
      {"word write past the window's devices", true, 4, 0x1F803000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t r0 = g_io_openbus_reads, w0 = g_io_openbus_writes;
    g_fake.calls.clear();
    uint32_t v = 0;
    if (c.write)
      write(c.width, c.addr, 0xFFFFFFFF);
    else
      v = read(c.width, c.addr);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ((c.write ? g_io_openbus_writes - w0 : g_io_openbus_reads - r0), (uint64_t)c.counted);
    EXPECT_TRUE(g_fake.calls.empty()) << "no device is reached";
  }
}

// Nothing drives expansion 2's data lines: every width reads all ones, and
// that is an answer, not open bus.
TEST_F(Io, ExpansionTwoReadsAllOnesAtEveryWidth) {
  const struct {
    int width;
    uint32_t addr, want;
  } cases[] = {{4, 0x1F802000, 0xFFFFFFFFu}, {2, 0x1F802040, 0xFFFFu}, {2, 0x1F802FFE, 0xFFFFu}, {1, 0x1F802041, 0xFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    const uint64_t r0 = g_io_openbus_reads;
    g_fake.calls.clear();
    EXPECT_EQ(read(c.width, c.addr), c.want);
    EXPECT_EQ(g_io_openbus_reads, r0);
    EXPECT_TRUE(g_fake.calls.empty());
  }
}

// Here the lanes a store does not cover are kept, unlike in the interrupt mask. 0x11223344 becomes
// 0x11AB3344 after the byte and 0x11ABCDEF after the half.
TEST_F(Io, PlainRegistersMergeLanes) {
  psx_write_word(0x1F801010, 0x11223344);
  psx_write_byte(0x1F801012, 0xAB);
  psx_write_half(0x1F801010, 0xCDEF);
  EXPECT_EQ(psx_read_word(0x1F801010), 0x11ABCDEFu);
  EXPECT_EQ(psx_read_byte(0x1F801013), 0x11u);
  psx_write_word(0x1F801060, 0x00000B88);
  psx_write_byte(0x1F801061, 0x0C);
  EXPECT_EQ(psx_read_word(0x1F801060), 0x00000C88u);
  EXPECT_EQ(psx_read_half(0x1F801062), 0u);
}

uint32_t g_seen_addr = 0;
// Starts at a value that is neither read (0) nor write (1).
int g_seen_write = -1;
void observe(uint32_t phys, int is_write) {
  g_seen_addr = phys;
  g_seen_write = is_write;
}

// The observer gets the exact byte address, 0x1F801071, not the word it lies in. Both accesses
// count, whether they reach a device or an interrupt word.
TEST_F(Io, ObserverAndCountersSeeEveryAccess) {
  g_psx_mmio_observer = observe;
  g_shadow_mmio_watch = 1;
  uint64_t n0 = g_mmio_access_count, h0 = g_shadow_mmio_hits;
  psx_read_half(0x1F801C00);
  EXPECT_EQ(g_seen_addr, 0x1F801C00u);
  EXPECT_EQ(g_seen_write, 0);
  psx_write_byte(0x1F801071, 0);
  EXPECT_EQ(g_seen_addr, 0x1F801071u);
  EXPECT_EQ(g_seen_write, 1);
  EXPECT_EQ(g_mmio_access_count - n0, 2u);
  EXPECT_EQ(g_shadow_mmio_hits - h0, 2u);
  // The hook is global, so accesses in later tests would still call it.
  g_psx_mmio_observer = nullptr;
  g_shadow_mmio_watch = 0;
}

}  // namespace

namespace {

using IoSources = IrqMachine;

// While the copy loop's store feeds GP0, the reported source is the RAM word before a0, which is
// already one word ahead: 0x80123458 gives 0x00123454. Addresses outside the arena's allocated
// words fold into 2 MB, so 0x80FFFF08 - 4 becomes 0x001FFF04. A store from another PC reports the
// port itself.
TEST_F(IoSources, Gp0SourceWhileTheRetailCopyLoopFeedsIt) {
  // The copy loop's instruction is still the ROM's own at its RAM address.
  const uint32_t loop_word = 0xAC820000;
  uint8_t* rom = memory_get_bios_rom_ptr();
  for (int i = 0; i < 4; i++) rom[0x38B1C + i] = (uint8_t)(loop_word >> (8 * i));
  psx_write_word(0x80050B1C, loop_word);
  debug_cpu_ptr = &cpu;
  g_fake.bios_crc = 0x37157331;
  struct Case {
    const char* what;
    uint32_t store_pc, a0, source;
  } cases[] = {
      {"copy loop, RAM source", 0x80050B1C, 0x80123458, 0x00123454},
      {"copy loop, mirrored RAM", 0x80050B1C, 0xA0323458, 0x00123454},
      {"copy loop, unallocated arena", 0x80050B1C, 0x80FFFF08, 0x001FFF04},
      {"another store", 0x80050B20, 0x80123458, 0x1F801810},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_fake.calls.clear();
    cpu.gpr[4] = c.a0;
    g_debug_last_store_pc = c.store_pc;
    psx_write_word(0x1F801810, 0x01000000);
    ASSERT_FALSE(g_fake.calls.empty());
    EXPECT_EQ(g_fake.calls[0].fn, "gp0_source");
    EXPECT_EQ(g_fake.calls[0].addr, c.source);
  }
  uint32_t arena = psx_mod_gpu_dma_memory_alloc(64, 4);
  ASSERT_NE(arena, 0u);
  g_fake.calls.clear();
  // One word past the block's start, so subtracting 4 lands on its first word. Being allocated,
  // that address loses only its segment bits and is not folded into 2 MB.
  cpu.gpr[4] = arena + 4;
  g_debug_last_store_pc = 0x80050B1C;
  psx_write_word(0x1F801810, 0);
  EXPECT_EQ(g_fake.calls[0].addr, arena & 0x1FFFFFFFu) << "an allocated arena word is kept as it is";
  g_fake.bios_crc = 0;
  g_fake.calls.clear();
  // The store PC and a0 are unchanged from the previous write, so the BIOS checksum alone decides
  // this result.
  psx_write_word(0x1F801810, 0);
  EXPECT_EQ(g_fake.calls[0].addr, 0x1F801810u) << "another BIOS: the port itself";
  // Points into the fixture, which is gone after this test.
  debug_cpu_ptr = nullptr;
  g_debug_last_store_pc = 0;
}

// A refused read asks for permission, logging the address and a width of 2, then returns 0
// although the device holds 0x1234. The interrupt status is still readable once the pass allows
// it.
TEST_F(IoSources, RenderPassRefusalReadsZeroWithoutTheDevice) {
  g_fake.regs[0x1F801C00] = 0x1234;
  i_stat() = 0x5;
  g_psx_render_pass_active = 1;
  g_fake.pass_allows = 0;
  uint64_t n0 = g_mmio_access_count;
  g_fake.calls.clear();
  EXPECT_EQ(psx_read_half(0x1F801C00), 0u);
  ASSERT_EQ(g_fake.calls.size(), 1u);
  EXPECT_EQ(g_fake.calls[0], (FakeCall{"pass_read_allowed", 0x1F801C00, 2, 0}));
  EXPECT_EQ(g_mmio_access_count, n0) << "a refused read is not counted";
  g_fake.pass_allows = 1;
  g_fake.calls.clear();
  EXPECT_EQ(psx_read_word(0x1F801070), 0x5u);
  for (const FakeCall& c : g_fake.calls) EXPECT_NE(c.fn, "sio_tick") << "a pass never steps the serial port";
  g_psx_render_pass_active = 0;
}

// The debug port's transmit register: a byte stored there is console text;
// other widths and the registers beside it are not.
TEST_F(Io, TheDebugPortsTransmitRegisterCarriesConsoleText) {
  std::FILE* echo = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  psx_guest_tty_set_echo(echo);
  psx_guest_tty_reset();
  // Only these three bytes count, so the total is 3 and the echo is one prefixed line. The wider
  // stores below also cover 0x1F802023, yet their letters must not appear.
  for (unsigned char c : std::string("hi\n")) write(1, 0x1F802023u, c);
  write(1, 0x1F802022u, 'x');
  write(2, 0x1F802022u, 0x4141);
  write(4, 0x1F802020u, 0x42424242u);
  // The same stream is read back, and C requires a flush or a reposition between writing and
  // reading.
  std::fflush(echo);
  std::rewind(echo);
  char line[64] = "";
  const size_t n = std::fread(line, 1, sizeof line - 1, echo);
  EXPECT_EQ(std::string(line, n), "tty: hi\n");
  uint64_t total = 0;
  psx_guest_tty_snapshot(nullptr, 0, &total);
  EXPECT_EQ(total, 3u);
  // Detached before the close, or later console text would go to a closed stream.
  psx_guest_tty_set_echo(nullptr);
  std::fclose(echo);
}

}  // namespace
