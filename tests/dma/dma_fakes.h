// Recording neighbours for the DMA and MDEC tests: a GPU that keeps every
// GP0 word with its source address, an SPU and CD-ROM fed from queues,
// overlay capture calls and the widescreen list observer. Interrupts go to
// the real controller and are read back from its device trace.
// DmaMachine gives a fresh machine: 2 MiB RAM, guest time 0, DMA and MDEC
// reset, a device service that advances DMA to the guest clock, and a fatal
// halt that throws FatalHalt instead of ending the test program.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

struct FatalHalt {
  std::string message;
};

struct OverlayCall {
  uint32_t address, bytes;
};

struct DmaFakes {
  std::vector<std::pair<uint32_t, uint32_t>> gp0;  // (source address, word)
  uint32_t source = 0;
  std::vector<std::pair<uint32_t, size_t>> gp0_blocks;  // (source, words) of each block handed over
  std::deque<uint32_t> gpuread;
  std::vector<std::pair<uint32_t, int>> nodes;  // linked-list nodes announced to the GPU
  std::vector<uint32_t> spu_in;
  std::deque<uint32_t> spu_out;
  std::deque<uint32_t> cdrom_data;
  uint32_t cdrom_sector_words = 512;
  int32_t setloc_lba = 100;
  std::vector<OverlayCall> before_dma, on_dma;
  int ws_begin = 0, ws_end = 0;
  std::vector<uint32_t> ws_prepass;
  std::vector<int32_t> ws_rank;
};
extern DmaFakes g_fakes;

// Details of the DMA interrupts raised since the test began, from the device
// trace of the interrupt controller.
std::vector<int> dma_irqs();

class DmaMachine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Moves the guest clock on by n cycles and services the devices.
  void run(uint64_t n);
  static uint32_t reg(int ch, uint32_t off) { return 0x1F801080u + 0x10u * ch + off; }
  void start(int ch, uint32_t madr, uint32_t bcr, uint32_t chcr);
  // Off: the device service (run, CPU hold) advances nothing, and the time
  // that passes meanwhile is never given to DMA.
  void set_service(bool on);
};
