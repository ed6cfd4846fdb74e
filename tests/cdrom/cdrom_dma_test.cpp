// The CD-ROM with the machine around it: the core's memory map, clock and
// interrupt controller, the DMA controller and the SPU, no stand-ins. The
// guest's steps (Setloc, ReadN, INT1, request data, DMA channel 3 into RAM)
// are played as register writes against a disc made at test time, as BIN/CUE
// and as CHD; the words in guest RAM must be the disc's.
#include <gtest/gtest.h>

#include <cstring>

#include "diag/device_trace.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/spu.h"
#include "tests/disc/disc_fixture.h"

namespace {

constexpr uint32_t kBusy = 1u << 24, kTrigger = 1u << 28;
constexpr uint32_t kRam = 0x40000;
constexpr uint32_t kFirst = 20, kCount = 12;

uint64_t s_serviced;

// Services the CD-ROM and the DMA up to the guest clock, stepping at their
// deadlines (the DMA moves one word per cycle).
void service_to(uint64_t target) {
  while (s_serviced < target) {
    uint64_t step = target - s_serviced;
    uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
    if (d && d < step) step = d;
    if (dma_cdrom_transfer_active() && step > 64) step = 64;
    if (step == 0) step = 1;
    psx_cycle_count += step;
    s_serviced += step;
    cdrom_advance(uint32_t(step));
    dma_advance(uint32_t(step));
  }
}

int cdrom_raises() {
  std::vector<DeviceRecord> r(device_trace_total());
  r.resize(device_trace_get(r.data(), uint32_t(r.size())));
  int n = 0;
  for (const DeviceRecord& e : r) n += e.source == DEV_CDROM;
  return n;
}

// Waits for the next raise of line 2; returns the armed interrupt number.
int wait_irq(uint64_t limit) {
  const int before = cdrom_raises();
  const uint64_t end = psx_cycle_count + limit;
  while (cdrom_raises() == before && psx_cycle_count < end) service_to(psx_cycle_count + 1000);
  if (cdrom_raises() == before) return 0;
  cdrom_write(0x1F801800, 1);
  const int irq = cdrom_read(0x1F801803) & 7;
  cdrom_write(0x1F801803, 0x1F);  // acknowledge
  cdrom_write(0x1F801800, 0);
  while (cdrom_read(0x1F801800) & 0x20) cdrom_read(0x1F801801);
  return irq;
}

void command(uint8_t cmd, std::initializer_list<uint8_t> params) {
  cdrom_write(0x1F801800, 0);
  for (uint8_t p : params) cdrom_write(0x1F801802, p);
  cdrom_write(0x1F801801, cmd);
}

class CdromMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_ram_reset_size_request();
    ASSERT_EQ(memory_init(nullptr), 0);
    psx_cycles_reset_for_boot();
    s_serviced = psx_cycle_count;
    memory_regs()->i_stat = 0;
    device_trace_reset();
    device_trace_arm(1);
    dma_init();
    spu_init();
  }
  void TearDown() override { device_trace_arm(0); }

  // The guest program's steps; returns the bytes DMA put into RAM.
  fixture::Bytes guest_load(const std::string& image) {
    cdrom_init(image.c_str());
    EXPECT_EQ(cdrom_has_disc(), 1);
    dma_write(DMA_REG_DPCR, dma_read(DMA_REG_DPCR) | 0x8000u);  // enable channel 3
    command(0x0E, {0x80});
    EXPECT_EQ(wait_irq(100000), 3);
    const uint32_t a = kFirst + 150;
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    command(0x02, {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)});
    EXPECT_EQ(wait_irq(100000), 3);
    command(0x06, {});
    EXPECT_EQ(wait_irq(100000), 3);
    for (uint32_t s = 0; s < kCount; ++s) {
      EXPECT_EQ(wait_irq(2000000), 1) << "sector " << s;
      cdrom_write(0x1F801803, 0x80);  // want data
      dma_write(0x1F8010B0, kRam + s * 2048);
      dma_write(0x1F8010B4, 0x00010200u);  // one block of 512 words
      dma_write(0x1F8010B8, kBusy | kTrigger);
      while (dma_read(0x1F8010B8) & kBusy) service_to(psx_cycle_count + 64);
      cdrom_write(0x1F801803, 0x00);
    }
    command(0x09, {});
    fixture::Bytes ram(size_t(kCount) * 2048);
    std::memcpy(ram.data(), memory_get_ram_ptr() + kRam, ram.size());
    return ram;
  }
};

}  // namespace

TEST_F(CdromMachine, SectorsReachGuestRamByDmaFromCueAndChd) {
  fixture::TempDir dir;
  fixture::Bytes cooked(size_t(120) * 2048);
  for (size_t i = 0; i < cooked.size() / 2048; ++i) {
    fixture::Bytes p = fixture::pattern(2048, uint32_t(500 + i));
    std::memcpy(&cooked[i * 2048], p.data(), 2048);
  }
  fixture::Track t;
  t.sectors = fixture::to_raw_mode2(cooked, 0);
  const std::string cue = fixture::write_bin_cue(dir, "m", {t}).string();
  const std::string chd = (dir / "m.chd").string();
  fixture::write_chd(chd, {t}, fixture::ChdOptions{});
  for (const std::string& image : {cue, chd}) {
    SCOPED_TRACE(image);
    std::memset(memory_get_ram_ptr() + kRam, 0, size_t(kCount) * 2048);
    const fixture::Bytes got = guest_load(image);
    EXPECT_EQ(0, std::memcmp(got.data(), &cooked[size_t(kFirst) * 2048], got.size()));
  }
}
