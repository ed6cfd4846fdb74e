// The machine the program boots, in-process: every device as start-up
// initialises it, a disc in the CD-ROM controller, memory cards in a
// scratch folder, and a vblank callback that counts frames and ends the run
// at a frame limit or when a condition holds. Boots through the same stage
// the program uses (host_boot_disc) and runs the scheduler.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "host/host_boot.h"
#include "runtime/core/cpu_state.h"

extern CPUState g_boot_cpu;

class BootMachine : public ::testing::Test {
 protected:
  std::filesystem::path dir;  // scratch: cards and made discs
  HostBoot boot;
  std::string boot_error;
  uint64_t frames = 0;

  void SetUp() override;
  // Removes the scratch folder unless the case failed (then it is evidence).
  void TearDown() override;
  // Mounts the disc (empty: an empty drive), boots it; false with boot_error.
  bool boot_disc(const std::string& path);
  // Runs the scheduler until done() holds at a vblank or max_frames passed.
  void run(uint64_t max_frames, std::function<bool()> done = nullptr);

  static uint32_t ram32(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, ram() + (addr & 0x1FFFFFu), 4);
    return v;
  }
  static const uint8_t* ram();
};

std::filesystem::path boot_scratch(const char* name);
// genisoimage over the given files (name, contents) into dir/disc.iso.
std::string boot_make_iso(const std::filesystem::path& dir,
                          const std::vector<std::pair<std::string, std::string>>& files);
std::string boot_file_text(const std::filesystem::path& p);
