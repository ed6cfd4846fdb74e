// Rewind test helpers (see rewind_fixture.h).
#include "tests/state/rewind_fixture.h"

#include <cstdlib>

#include "host/host_keymap.h"
#include "runtime/core/psx_bios_threads.h"

namespace rewind_fixture {

namespace {
// Cleared before every test, so settings in the developer's shell cannot change the results.
const char* const kSwitches[] = {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL", "PSX_REWIND_DEPTH"};
}  // namespace

EnvScope::EnvScope(const char* name, const char* value) : name_(name) {
  const char* v = std::getenv(name);
  had_ = v != nullptr;
  // Copied at once, since the setenv below may invalidate the pointer getenv returned. had_ keeps
  // a variable set to an empty string apart from one not set.
  if (v) old_ = v;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

EnvScope::~EnvScope() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

PsxRewindStatus status() {
  PsxRewindStatus st;
  psx_rewind_get_status(&st);
  return st;
}

std::vector<uint32_t> frames() {
  std::vector<uint32_t> out;
  for (int i = 0; i < psx_rewind_snap_count(); ++i) out.push_back(psx_rewind_entry_frame(i));
  return out;
}

void RewindTest::SetUp() {
  SlotsTest::SetUp();
  for (const char* name : kSwitches) unsetenv(name);
  psx_rewind_shutdown();
  psx_hle_scheduler_set_default(1);
  psx_hle_scheduler_reset();
  host_keymap_reset();
  // run_frames passes this PC to the poll, so it must be a usable resume point before any frame
  // runs.
  cpu.pc = slots_fixture::kEntry;
}

void RewindTest::TearDown() {
  psx_rewind_shutdown();
  psx_hle_scheduler_reset();
  SlotsTest::TearDown();
}

// The settings go in before configure. A failed assertion leaves only this helper, not the calling
// test.
void RewindTest::enable(int interval, int depth) {
  psx_rewind_set_enabled(1);
  psx_rewind_set_interval(interval);
  psx_rewind_set_depth(depth);
  psx_rewind_configure(slots_fixture::kBios, slots_fixture::kEntry);
  ASSERT_EQ(psx_rewind_enabled(), 1);
}

void RewindTest::run_frames(int n) {
  for (int i = 0; i < n; ++i) {
    // The frame is noted first, so a capture that falls due on it is taken by the poll right
    // after.
    psx_rewind_note_frame();
    psx_rewind_poll(&cpu, cpu.pc);
  }
}

std::string RewindTest::configure_line(int interval, int depth) {
  psx_rewind_set_enabled(1);
  psx_rewind_set_interval(interval);
  psx_rewind_set_depth(depth);
  ::testing::internal::CaptureStderr();
  // Capture starts after the setters, so the returned text is from configure alone.
  psx_rewind_configure(slots_fixture::kBios, slots_fixture::kEntry);
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace rewind_fixture
