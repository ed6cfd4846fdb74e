// Shared by the fuzz targets whose parsers read files: the input goes into a
// file in a folder of the target's own (created once, per process), since
// those parsers take a path the way the program hands them one.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = std::filesystem::temp_directory_path() / ("kelvane_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Writes the input to <scratch>/<name> and returns that path.
inline std::string put(const char* name, const uint8_t* data, size_t size) {
  std::string p = (scratch() / name).string();
  if (std::FILE* f = std::fopen(p.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return p;
}

}  // namespace fuzz
