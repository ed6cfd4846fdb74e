// The guest cycle profile: its period setting, what a sample holds,
// retention, the CSV export and its failures; and the starvation ring's
// entry points. (The core's own sampling step drives the hook in
// tests/cycles; the demo's samples are checked end to end in tests/host.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/debug_server/debug_server.h"
#include "diag/guest_cycle_profile.h"
#include "diag/starvation_ring.h"
#include "platform/plat_file.h"
#include "tests/diag/fake_core.h"
#include "tests/scratch_dir.h"

namespace {

struct CsvRow {
  unsigned long long seq, cycle;
  unsigned frame, weight, phase, flags, block, fn, ra, native, disp;
};

// The file's rows after checking its header; false when a line does not
// parse whole.
bool read_csv(const fs::path& path, std::vector<CsvRow>* rows, std::string* header) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, *header)) return false;
  while (std::getline(in, line)) {
    CsvRow r;
    int used = 0;
    if (std::sscanf(line.c_str(), "%llu,%llu,%u,%u,%u,%u,%8X,%8X,%8X,%8X,%8X%n", &r.seq, &r.cycle, &r.frame, &r.weight,
                    &r.phase, &r.flags, &r.block, &r.fn, &r.ra, &r.native, &r.disp, &used) != 11 ||
        size_t(used) != line.size())
      return false;
    rows->push_back(r);
  }
  return true;
}

TEST(GuestCycleProfile, PeriodComesFromTheEnvironment) {
  const struct {
    const char* value;
    uint32_t period;
  } cases[] = {{nullptr, 4096}, {"", 4096}, {"4096", 4096}, {"0x1000", 4096}, {"010", 8},
               {"0", 0},        {"abc", 0}, {"100", 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("PSX_GCP_PERIOD", c.value, 1);
    else
      unsetenv("PSX_GCP_PERIOD");
    EXPECT_EQ(guest_cycle_profile_install(), int(c.period));
    EXPECT_EQ(guest_cycle_profile_period(), c.period);
    EXPECT_EQ(psx_cycle_sample_hook, &gcp_record);
  }
  unsetenv("PSX_GCP_PERIOD");
  // The debug state installs it when the CPU record is bound.
  CPUState cpu = fake_cpu(0x801FFF00, 0x80012344);
  psx_cycle_sample_period = 0;
  EXPECT_EQ(debug_server_set_cpu(&cpu), 4096);
  EXPECT_EQ(psx_cycle_sample_period, 4096u);
  debug_server_set_cpu(nullptr);
}

TEST(GuestCycleProfile, ASampleHoldsWhereTheGuestIs) {
  CPUState cpu = fake_cpu(0x801FFF00, 0x80012344);
  debug_server_set_cpu(&cpu);
  s_frame_count = 0x5'0000'0009ull;
  g_psx_last_fn_entry = 0x00015000;
  g_fake.overlay_inprogress = 0x80100000;
  g_debug_current_func_addr = 0x80015000;
  g_fake.exec_phase = 0x301;  // low 8 bits kept
  g_fake.in_exception = 1;
  const uint64_t n = guest_cycle_profile_total();
  gcp_record(123456, 4, 0);
  ASSERT_EQ(guest_cycle_profile_total(), n + 1);
  GcpSample s;
  ASSERT_EQ(guest_cycle_profile_get(n, &s), 1);
  EXPECT_EQ(s.cycle, 123456u);
  EXPECT_EQ(s.weight, 4u);
  EXPECT_EQ(s.frame, 9u);
  EXPECT_EQ(s.block, 0u);
  EXPECT_EQ(s.fn, 0x00015000u);
  EXPECT_EQ(s.ra, 0x80012344u);
  EXPECT_EQ(s.native, 0x80100000u);
  EXPECT_EQ(s.disp, 0x80015000u);
  EXPECT_EQ(s.phase, 1u);
  EXPECT_EQ(s.flags, uint8_t(GCP_FLAG_IN_EXCEPTION));
  debug_server_set_cpu(nullptr);
  fake_core_reset();
  s_frame_count = 0;
  gcp_record(1, 1, 0);
  ASSERT_EQ(guest_cycle_profile_get(n + 1, &s), 1);
  EXPECT_EQ(s.ra, 0u) << "no CPU record bound";
  EXPECT_EQ(s.flags, 0u);
  EXPECT_EQ(guest_cycle_profile_capacity(), 131072u);
}

TEST(GuestCycleProfile, WordSourcesAreReadInPlaceOfTheMachineTable) {
  g_fake.overlay_inprogress = 0x80100000;
  g_fake.exec_phase = 2;
  g_fake.in_exception = 1;
  int phase = 0x103, in_exc = 0;
  uint32_t native = 0x80200040;
  guest_cycle_profile_set_word_sources({&phase, &in_exc, &native});
  const uint64_t n = guest_cycle_profile_total();
  gcp_record(10, 1, 0);
  // The words change between samples; each sample reads them as they stand.
  phase = 1;
  in_exc = 1;
  native = 0;
  gcp_record(20, 1, 0);
  guest_cycle_profile_set_word_sources({nullptr, nullptr, nullptr});
  gcp_record(30, 1, 0);
  const struct {
    uint32_t native;
    uint8_t phase, flags;
  } want[] = {{0x80200040, 3, 0}, {0, 1, uint8_t(GCP_FLAG_IN_EXCEPTION)}, {0x80100000, 2, uint8_t(GCP_FLAG_IN_EXCEPTION)}};
  for (uint64_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    GcpSample s;
    ASSERT_EQ(guest_cycle_profile_get(n + i, &s), 1);
    EXPECT_EQ(s.native, want[i].native);
    EXPECT_EQ(s.phase, want[i].phase);
    EXPECT_EQ(s.flags, want[i].flags);
  }
  fake_core_reset();
}

TEST(GuestCycleProfile, RetainsTheNewestRingful) {
  GcpSample s{};
  const uint64_t base = guest_cycle_profile_total();
  EXPECT_EQ(guest_cycle_profile_get(base, &s), 0) << "not recorded yet";
  const uint64_t n = 1000;
  for (uint64_t i = 0; i < GCP_RING_SIZE + n; ++i) gcp_record(i, 1, 0);
  const uint64_t total = guest_cycle_profile_total();
  EXPECT_EQ(total, base + GCP_RING_SIZE + n);
  const uint64_t oldest = guest_cycle_profile_oldest();
  EXPECT_EQ(oldest, total - GCP_RING_SIZE);
  s.cycle = 77;
  EXPECT_EQ(guest_cycle_profile_get(oldest - 1, &s), 0);
  EXPECT_EQ(s.cycle, 77u) << "a refused read leaves the output alone";
  ASSERT_EQ(guest_cycle_profile_get(oldest, &s), 1);
  EXPECT_EQ(s.cycle, oldest - base);
  ASSERT_EQ(guest_cycle_profile_get(total - 1, &s), 1);
  EXPECT_EQ(s.cycle, GCP_RING_SIZE + n - 1);
  EXPECT_EQ(guest_cycle_profile_get(total - 1, nullptr), 0);
}

TEST(GuestCycleProfile, CsvHoldsTheSamplesOfTheFramesAsked) {
  ScratchDir dir;
  // Frames 0..9, two samples a frame, weights 1 and 2.
  const uint64_t first = guest_cycle_profile_total();
  g_psx_last_fn_entry = 0xABC;
  for (uint32_t f = 0; f < 10; ++f) {
    s_frame_count = 900000 + f;
    gcp_record(f * 100, 1, 0);
    gcp_record(f * 100 + 50, 2, 0);
  }
  s_frame_count = 0;
  g_psx_last_fn_entry = 0;
  const fs::path path = dir.root() / "gcp.csv";
  uint64_t rows = 0, weight = 0;
  ASSERT_EQ(guest_cycle_profile_write_csv(path.c_str(), 900003, 900005, &rows, &weight), 1);
  EXPECT_EQ(rows, 6u);
  EXPECT_EQ(weight, 9u);
  std::vector<CsvRow> got;
  std::string header;
  ASSERT_TRUE(read_csv(path, &got, &header));
  EXPECT_EQ(header, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp");
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].seq, first + 6);
  EXPECT_EQ(got[0].frame, 900003u);
  EXPECT_EQ(got[0].cycle, 300u);
  EXPECT_EQ(got[1].weight, 2u);
  EXPECT_EQ(got[5].frame, 900005u);
  for (const CsvRow& r : got) {
    EXPECT_EQ(r.block, 0u);
    EXPECT_EQ(r.fn, 0xABCu);
  }
  // The addresses are eight upper-case digits.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(",00000ABC,"), std::string::npos);

  // frame_lo above frame_hi: only the header.
  ASSERT_EQ(guest_cycle_profile_write_csv(path.c_str(), 900005, 900003, &rows, nullptr), 1);
  EXPECT_EQ(rows, 0u);
  got.clear();
  ASSERT_TRUE(read_csv(path, &got, &header));
  EXPECT_TRUE(got.empty());
}

TEST(GuestCycleProfile, AFailedExportLeavesNoFileAndTheOutputsAlone) {
  ScratchDir dir;
  gcp_record(1, 1, 0);
  uint64_t rows = 55, weight = 66;
  EXPECT_EQ(guest_cycle_profile_write_csv((dir.root() / "missing" / "gcp.csv").c_str(), 0, ~0ull, &rows, &weight), 0);
  const struct {
    PlatFileFault step;
  } faults[] = {{PLAT_FAULT_CREATE}, {PLAT_FAULT_WRITE}, {PLAT_FAULT_FSYNC}, {PLAT_FAULT_RENAME}};
  for (const auto& f : faults) {
    SCOPED_TRACE(int(f.step));
    const fs::path path = dir.root() / "gcp.csv";
    plat_file_inject_fault(f.step);
    EXPECT_EQ(guest_cycle_profile_write_csv(path.c_str(), 0, ~0ull, &rows, &weight), 0);
    plat_file_inject_fault(PLAT_FAULT_NONE);
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_EQ(rows, 55u);
  EXPECT_EQ(weight, 66u);
  size_t entries = 0;
  for (auto it = fs::directory_iterator(dir.root()); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 0u) << "no temporary file left behind";
}

TEST(StarvationRing, EveryEntryPointReturnsAtOnceAndTheRingStaysEmpty) {
  starvation_ring_reset();
  for (int kind = 1; kind <= 14; ++kind) starvation_ring_record(kind, 1, 2, 3);
  starvation_watchdog_heartbeat();
  starvation_watchdog_check();
  starvation_ring_pc_sample();
  starvation_ring_dump();
  EXPECT_EQ(starvation_ring_total(), 0u);
  StarvationEntry e;
  e.seq = 99;
  for (uint64_t seq : {0ull, 1ull, ~0ull}) EXPECT_EQ(starvation_ring_get(seq, &e), 0);
  EXPECT_EQ(e.seq, 99u) << "the output is not written";
}

}  // namespace
