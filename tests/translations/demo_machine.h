// The demo disc booted on the program's machine (every subsystem linked
// whole, the game unit with it), headless, for a number of frames, with its
// staged game configuration: the boot attaches the unit's translated code
// as start-up does. Each run has a process of its own, started afresh, so
// switches read once (PSX_FORCE_INTERP, PSX_PRECISE_ALWAYS) and the
// machine's process-wide records start as the program's do; what the run
// leaves is compared as a whole: the raw machine state at the last vblank,
// section by section.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/config_types.h"

struct DemoRunOptions {
  uint32_t frames = 90;
  std::vector<std::string> env;  // NAME=value, set in the run's process
  std::function<void()> before;  // in the run's process, before the boot
  // Called at every host frame with the frame count (after the frame).
  std::function<void(uint64_t frame)> each_frame;
  // In the run's process, after the last frame: what the run saw, by name.
  std::function<void(std::map<std::string, double>& seen)> after;
};

struct DemoRunResult {
  std::vector<uint8_t> state;  // raw state at the last frame, the CPU record's resume label cleared
  std::map<std::string, double> seen;  // what `after` noted, with "attached" (translated functions) and "frames"
  double at(const std::string& key) const {
    auto it = seen.find(key);
    return it == seen.end() ? -1 : it->second;
  }
};

// The test's folder in the build tree's test home. Not emptied here: each
// run's process repeats the test up to its run, and runs empty their own
// folders.
std::filesystem::path demo_machine_dir(const char* test);
// The demo's game configuration as it is staged beside the program.
const KelvaneV4::GameConfig& demo_game_config();
// A run in a process of its own, with its cards, its state and what it saw
// in dir. Call every run of a test before reading any result: the fresh
// process repeats the test up to its own run.
void demo_machine_run(const std::filesystem::path& dir, const DemoRunOptions& o);
DemoRunResult demo_machine_result(const std::filesystem::path& dir);

// The raw state's sections by id (the payloads of a raw, uncompressed state).
std::map<uint32_t, std::vector<uint8_t>> demo_state_sections(const std::vector<uint8_t>& state);
// Clears the CPU record's resume-label field of a raw state: it says where
// a translated function would go on, which translated code keeps at 0 while
// it runs and the interpreter does not.
void demo_state_clear_resume_label(std::vector<uint8_t>* state);
// The names of the sections in which two states differ, "" when none does;
// with `only`, among those sections alone.
std::string demo_state_differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                   const std::vector<uint32_t>& only = {});
