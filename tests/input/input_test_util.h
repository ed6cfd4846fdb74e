// Test helpers: a temporary folder removed afterwards, file read/write, and
// capture of standard output or error around a call.
#pragma once
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/plat_paths.h"

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    static int n = 0;
    // ctest runs the cases of one binary as parallel processes: the
    // process id keeps their folders apart.
    path = std::filesystem::path(plat_temp_dir()) /
           ("kelvane_input_" + std::to_string(::getpid()) + "_" + std::to_string(++n) + "_" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const char* name) const { return (path / name).string(); }
};

inline std::string read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void write_file(const std::string& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}
