// Helpers for the save-slot tests: a machine made as start-up makes it (no
// guest running unless a test runs one), the slots configured into a fresh
// folder of the test's own, the host's toasts read back, and the
// neighbours the slots ask (netplay, the mod runtime, texture residency)
// answering what a test sets.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/core/cpu_state.h"
#include "state/savestate.h"

namespace slots_fixture {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBios = 0x0B105ADEu;
constexpr uint32_t kEntry = 0x80010000u;

// What the neighbours answer (reset before every test).
struct Neighbours {
  int netplay_active = 0, netplay_host = 0;
  int mod_allows_states = 1;
  uint32_t sticky_pc = 0;
  Bytes residency;                  // what a save gets ("" none)
  int residency_loads = 0;          // calls of the restore
  Bytes residency_loaded;           // the block it was given
  int residency_accepts = 1;
};
extern Neighbours g_neighbours;

// Host milliseconds of the save deferral, moved by tests.
extern double g_clock_ms;

fs::path scratch(const std::string& name);
// A state of the machine, compressed as slots are or raw, with these words.
Bytes take_state(CPUState* cpu, bool raw = false, uint32_t bios = kBios, uint32_t entry = kEntry);
Bytes slurp(const fs::path& p);
void put(const fs::path& p, const Bytes& b);
void put(const fs::path& p, const std::string& s);

class SlotsTest : public ::testing::Test {
 protected:
  CPUState cpu{};
  fs::path root;
  void SetUp() override;
  void TearDown() override;
  // Configured with the test's words into root, BIOS folder "openbios".
  void configure(const char* token = "openbios");
  fs::path slot_file(int slot, const char* ext = "pst") const;
  // The last toast the host showed ("" none) and clears it.
  std::string toast();
  // The interrupted code's resume context as the poll sees it.
  void resume_context(int site, uint32_t latched, uint32_t compiled, uint32_t last);
};

}  // namespace slots_fixture
