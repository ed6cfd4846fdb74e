// Helpers for the rewind tests: the save-slot fixture's idle machine (no
// guest running) with rewind shut down before and after every test, the
// rewind environment switches cleared, and captures made by noting frames
// and polling the safe point directly with a usable resume PC.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/rewind.h"
#include "tests/state/savestate_fixture.h"

namespace rewind_fixture {

// Sets an environment variable for a scope (null: unset), then puts back
// what was there.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value);
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::string name_, old_;
  bool had_;
};

PsxRewindStatus status();
// Every entry's frame number, oldest first.
std::vector<uint32_t> frames();

class RewindTest : public slots_fixture::SlotsTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Rewind on with these settings, configured with the fixture's words.
  void enable(int interval = 1, int depth = 50);
  // n vblanks, each followed by a safe point where the CPU record's PC is
  // the check's (so a capture due there is taken).
  void run_frames(int n);
  // The configure line printed on standard error.
  std::string configure_line(int interval, int depth);
};

}  // namespace rewind_fixture
