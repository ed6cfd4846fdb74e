// Our guest programs on the machine's own devices: loaded from their EXE,
// run through the interpreter with the real I/O router, interrupt
// controller (CAUSE bit 10 kept in step), root counters, DMA, SPU, GPU,
// serial port and a CD-ROM holding a disc the test makes. Each program
// checks itself and leaves its verdict in the result block.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "guest/guest_result.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/pgxp.h"
#include "runtime/input/sio.h"
#include "tests/disc/disc_fixture.h"
#include "tests/guest_devices/devices_machine.h"
#include "tests/interp/interp_fixture.h"
#include "tests/interp/machine_after.h"
#include "tests/pgxp/pgxp_after.h"

namespace {

class GuestDevices : public DevicesMachine {
 protected:
  void run_program(const char* name) {
    const std::string path = std::string(KELVANE_GUEST_DIR) + "/" + name + ".exe";
    char err[256] = "";
    ASSERT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
    ASSERT_EQ(psx_interp_run_until(&cpu, 60000000), PSX_RUN_BREAK) << "pc=0x" << std::hex << cpu.pc;
    guest_result::Block b{};
    ASSERT_TRUE(guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &b)) << "no result block";
    EXPECT_TRUE(guest_result::passed(b)) << "pass " << b.pass << " fail " << b.fail << " first failing case "
                                         << b.first_fail << " done " << b.done;
  }
};

TEST_F(GuestDevices, RootCounterTargetInterruptsReachTheProgramsHandler) {
  run_program("acc2_timer");
  EXPECT_GE(g_timer_irq_fired[0], 3u);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

std::string make_cdread_disc(const fixture::TempDir& dir) { return fixture::write_cdread_disc(dir).string(); }

// The same disc as CUE/BIN and as a CHD of our own writer: the program
// reads the same sector from either.
TEST_F(GuestDevices, CdromSectorReadByPollingAndDmaMatchesTheDisc) {
  fixture::TempDir dir;
  const std::string cue = make_cdread_disc(dir);
  fixture::Track track;
  track.sectors = fixture::read_file(fs::path(cue).parent_path() / "acc2_01.bin");
  const fs::path chd = dir / "acc2.chd";
  fixture::write_chd(chd, {track}, fixture::ChdOptions{});
  for (const std::string& image : {cue, chd.string()}) {
    SCOPED_TRACE(image);
    cdrom_init(image.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    run_program("acc2_cdread");
    TearDown();
    SetUp();
  }
}

}  // namespace

namespace {

// The program's square wave of 28 samples keyed at one sample per frame:
// the output ring carries a loud signal whose rising zero crossings lie 28
// frames apart.
TEST_F(GuestDevices, SpuVoiceLoopsAnUploadedBlockAtItsPeriod) {
  spu_output_flush();
  run_program("acc2_spu_tone");
  std::vector<int16_t> out(size_t(spu_output_available()) * 2);
  out.resize(size_t(spu_output_pop(out.data(), uint32_t(out.size() / 2))) * 2);
  ASSERT_GT(out.size(), 2000u);
  int peak = 0;
  std::vector<size_t> rises;
  for (size_t f = 1; f < out.size() / 2; ++f) {
    const int l = out[f * 2], prev = out[(f - 1) * 2];
    peak = std::max(peak, std::abs(l));
    if (prev < 0 && l >= 0) rises.push_back(f);
  }
  EXPECT_GT(peak, 4000);
  ASSERT_GE(rises.size(), 20u);
  for (size_t k = rises.size() - 15; k < rises.size(); ++k) EXPECT_EQ(rises[k] - rises[k - 1], 28u) << "rise " << k;
}

}  // namespace

namespace {

// With devices whose deadlines fall among the program's blocks (root
// counter interrupts, the CD-ROM's and the SPU's timing), the block engine
// leaves exactly what the instruction executor leaves.
class GuestDevicesBothEngines : public GuestDevices, public ::testing::WithParamInterface<const char*> {
 protected:
  MachineAfter run_with(int blocks) {
    TearDown();
    SetUp();
    if (std::string(GetParam()) == "acc2_cdread") cdrom_init(make_cdread_disc(dir).c_str());
    machine_prepare_run(blocks);
    const std::string path = std::string(KELVANE_GUEST_DIR) + "/" + GetParam() + ".exe";
    char err[256] = "";
    EXPECT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
    return machine_run(&cpu, 60000000);
  }
  fixture::TempDir dir;
};

TEST_P(GuestDevicesBothEngines, LeaveTheSameMachine) {
  MachineAfter slow = run_with(0);
  MachineAfter fast = run_with(1);
  g_interp_blocks_enabled = -1;
  ASSERT_EQ(slow.end, PSX_RUN_BREAK);
  expect_same_machine(fast, slow, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Devices, GuestDevicesBothEngines,
                         ::testing::Values("acc2_timer", "acc2_cdread", "acc2_spu_tone"));

}  // namespace

namespace {

// The router's counts when the run began.
uint64_t s_mmio0, s_openbus0;

// Every device's state section and the router's counts of the run, for the
// comparison.
std::vector<uint8_t> device_state() {
  std::vector<uint8_t> d;
  auto put = [&d](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    d.insert(d.end(), b, b + n);
  };
  uint16_t count[3], target[3];
  uint32_t mode[3], toggle[3], frac[3];
  timers_get_snapshot(count, mode, target, toggle, frac);
  put(count, sizeof count), put(mode, sizeof mode), put(target, sizeof target), put(toggle, sizeof toggle),
      put(frac, sizeof frac);
  put(&memory_regs()->i_stat, 4), put(&memory_regs()->i_mask, 4);
  std::vector<uint8_t> sec(DMA_SNAPSHOT_BYTES);
  dma_snapshot_write(sec.data()), put(sec.data(), sec.size());
  sec.assign(cdrom_snapshot_bytes(), 0), cdrom_snapshot_write(sec.data()), put(sec.data(), sec.size());
  sec.assign(sio_snapshot_bytes(), 0), sio_snapshot_write(sec.data()), put(sec.data(), sec.size());
  sec.assign(spu_snapshot_bytes(), 0), spu_snapshot_write(sec.data()), put(sec.data(), sec.size());
  const uint32_t gpustat = gpu_peek_gpustat();
  put(&gpustat, 4);
  const uint64_t counts[2] = {g_mmio_access_count - s_mmio0, g_io_openbus_reads - s_openbus0};
  put(counts, sizeof counts);
  return d;
}

// Polling loops on each device register a program waits on (acc2_poll):
// the instruction executor, the block engine with the poll skip off and
// with it on all leave the same machine, devices and counts included, and
// the skip stood for most of the passes.
class GuestPolls : public GuestDevices {
 protected:
  void TearDown() override {
    pgxp_test_reset();
    GuestDevices::TearDown();
  }
  // pgxp: precision tracking on in CPU mode, as geometry correction runs it.
  // scale: the guest cycle scale the run goes at.
  MachineAfter run_with(int blocks, int skip, int pgxp = 0, uint32_t scale = 1) {
    return run_program_with("acc2_poll", 0, blocks, skip, pgxp, scale);
  }
  // The same for `program`, with `select` in the word at 0x80000F80 when
  // not 0 (which of its waits to run).
  MachineAfter run_program_with(const char* program, uint32_t select, int blocks, int skip, int pgxp = 0,
                                uint32_t scale = 1) {
    TearDown();
    SetUp();
    psx_guest_cycle_scale_set(1);  // a fresh fraction
    psx_guest_cycle_scale_set(scale);
    if (pgxp) {
      pgxp_set_enabled(1);
      pgxp_set_cpu_mode(1);
    }
    // The port's byte count lives for the process; every run starts from
    // the first run's.
    static std::vector<uint8_t> fresh_sio;
    if (fresh_sio.empty()) {
      fresh_sio.resize(sio_snapshot_bytes());
      sio_snapshot_write(fresh_sio.data());
    }
    EXPECT_EQ(sio_snapshot_read(fresh_sio.data(), fresh_sio.size()), 1);
    machine_prepare_run(blocks, skip);
    g_machine_device_state = device_state;
    s_mmio0 = g_mmio_access_count;
    s_openbus0 = g_io_openbus_reads;
    const std::string path = std::string(KELVANE_GUEST_DIR) + "/" + program + ".exe";
    char err[256] = "";
    EXPECT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
    if (select) psx_host_write_word(0x80000F80u, select);
    MachineAfter m = machine_run(&cpu, 60000000);
    frac_ = g_psx_gcs_frac;
    psx_guest_cycle_scale_set(1);
    g_machine_device_state = nullptr;
    guest_result::Block b{};
    EXPECT_TRUE(guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &b));
    EXPECT_TRUE(guest_result::passed(b)) << program << " " << select << ", blocks " << blocks << " skip " << skip
                                         << ": pass " << b.pass
                                         << " fail " << b.fail << " first failing case " << b.first_fail;
    return m;
  }
  uint32_t frac_ = 0;  // the cycle scale's carried fraction the last run left
};

TEST_F(GuestPolls, SkipOnAndOffAndTheExecutorLeaveTheSameMachine) {
  MachineAfter slow = run_with(0, 0);
  MachineAfter no_skip = run_with(1, 0);
  InterpBlockStats before, after;
  interp_blocks_stats(&before);
  const uint64_t idle0 = g_idle_skip_count;
  MachineAfter fast = run_with(1, 1);
  interp_blocks_stats(&after);
  g_interp_blocks_enabled = g_interp_poll_skip = -1;
  ASSERT_EQ(slow.end, PSX_RUN_BREAK);
  expect_same_machine(no_skip, slow, "engine, no skip");
  expect_same_machine(fast, slow, "engine and skip");
  // Each of the nine waits is long; the skip made most of their passes.
  EXPECT_GE(after.poll_skips - before.poll_skips, 9u);
  EXPECT_GT(after.poll_passes - before.poll_passes, 10 * (after.runs - before.runs - (after.poll_passes - before.poll_passes)) / 10);
  EXPECT_EQ(g_idle_skip_count - idle0, after.poll_skips - before.poll_skips);
}

// Waits that count their passes in a register besides polling
// (acc2_counted_poll), one at a time: the executor, the engine with the
// skip off and with it on leave the same machine (the counters' values
// kept in RAM and the registers included; under precision tracking the
// shadows and statistics too, a counter made by LUI carrying a live one),
// and the skip stood for most of the passes, whichever of the status word
// and the counter ended the wait.
TEST_F(GuestPolls, CountedWaitsLeaveTheSameMachineWithTheSkipOnAndOff) {
  struct Case {
    uint32_t select;
    const char* what;
  };
  static const Case kCases[] = {
      {1, "the status before the bound (two segments, falling through to the load)"},
      {2, "the bound before the status"},
      {3, "a device event in the middle of the wait"},
      {4, "an unbounded count read after the wait (one segment)"},
      {5, "a step of -2 to a sign test, the bound first"},
      {6, "a step of 3 to a limit in another register, the bound first"},
  };
  for (int pgxp : {0, 1})
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + (pgxp ? ", precision tracking on" : ""));
      MachineAfter slow = run_program_with("acc2_counted_poll", c.select, 0, 0, pgxp);
      const PgxpAfter slow_shadows = pgxp_after();
      MachineAfter no_skip = run_program_with("acc2_counted_poll", c.select, 1, 0, pgxp);
      InterpBlockStats before, after;
      interp_blocks_stats(&before);
      MachineAfter fast = run_program_with("acc2_counted_poll", c.select, 1, 1, pgxp);
      const PgxpAfter fast_shadows = pgxp_after();
      interp_blocks_stats(&after);
      ASSERT_EQ(slow.end, PSX_RUN_BREAK);
      expect_same_machine(no_skip, slow, "engine, no skip");
      expect_same_machine(fast, slow, "engine and skip");
      if (pgxp) expect_same_shadows(fast_shadows, slow_shadows, "engine and skip");
      const uint64_t skipped = after.poll_passes - before.poll_passes;
      EXPECT_GE(after.poll_skips - before.poll_skips, 1u);
      EXPECT_GT(skipped, after.runs - before.runs - skipped);
    }
  g_interp_blocks_enabled = g_interp_poll_skip = -1;
}

// The same with precision tracking on: its shadows and statistics come out
// alike too, and the skip still stands for most passes.
TEST_F(GuestPolls, UnderPrecisionTrackingTheSkipLeavesTheSameShadows) {
  MachineAfter slow = run_with(0, 0, 1);
  const PgxpAfter slow_shadows = pgxp_after();
  MachineAfter no_skip = run_with(1, 0, 1);
  const PgxpAfter no_skip_shadows = pgxp_after();
  InterpBlockStats before, after;
  interp_blocks_stats(&before);
  MachineAfter fast = run_with(1, 1, 1);
  const PgxpAfter fast_shadows = pgxp_after();
  interp_blocks_stats(&after);
  g_interp_blocks_enabled = g_interp_poll_skip = -1;
  ASSERT_EQ(slow.end, PSX_RUN_BREAK);
  ASSERT_NE(slow_shadows.gen, 0u);
  expect_same_machine(no_skip, slow, "engine, no skip");
  expect_same_shadows(no_skip_shadows, slow_shadows, "engine, no skip");
  expect_same_machine(fast, slow, "engine and skip");
  expect_same_shadows(fast_shadows, slow_shadows, "engine and skip");
  EXPECT_GE(after.poll_skips - before.poll_skips, 9u);
  EXPECT_GT(after.poll_passes - before.poll_passes, after.runs - before.runs - (after.poll_passes - before.poll_passes));
}

// Under a guest cycle scale the waits stay in the blocks and are skipped
// as at the stock clock: every pass's charge scaled with the carried
// fraction, so guest time, the fraction and the devices come out as the
// executor leaves them, at a scale whose factor is exact and at one whose
// factor leaves a fraction.
TEST_F(GuestPolls, UnderACycleScaleTheSkipLeavesTheSameMachine) {
  for (uint32_t scale : {2u, 3u}) {
    const std::string what = "scale " + std::to_string(scale);
    MachineAfter slow = run_with(0, 0, 0, scale);
    const uint32_t slow_frac = frac_;
    MachineAfter no_skip = run_with(1, 0, 0, scale);
    EXPECT_EQ(frac_, slow_frac) << what << ", engine, no skip";
    InterpBlockStats before, after;
    interp_blocks_stats(&before);
    MachineAfter fast = run_with(1, 1, 0, scale);
    interp_blocks_stats(&after);
    EXPECT_EQ(frac_, slow_frac) << what << ", engine and skip";
    ASSERT_EQ(slow.end, PSX_RUN_BREAK) << what;
    expect_same_machine(no_skip, slow, (what + ", engine, no skip").c_str());
    expect_same_machine(fast, slow, (what + ", engine and skip").c_str());
    EXPECT_GE(after.poll_skips - before.poll_skips, 9u) << what;
    EXPECT_GT(after.poll_passes - before.poll_passes, after.runs - before.runs - (after.poll_passes - before.poll_passes))
        << what;
  }
  g_interp_blocks_enabled = g_interp_poll_skip = -1;
}

}  // namespace
