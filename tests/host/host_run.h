// Runs the kelvane program for a test: headless unless asked for a window,
// in a scratch folder, with extra environment switches; returns what it
// printed and its exit status.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

struct HostRun {
  int exit_code = -1;
  std::string output;
};

// windowed keeps the display (DISPLAY) and leaves out --headless.
HostRun host_run_program(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                         const std::vector<std::string>& env = {}, bool windowed = false);

// A fresh empty folder under the temporary folder, named for the test.
std::filesystem::path host_test_scratch(const char* name);
