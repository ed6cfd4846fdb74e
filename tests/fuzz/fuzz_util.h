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

// Removed when the process ends normally; a crash leaves it for a look.
struct Scratch {
  std::filesystem::path dir;
  Scratch() : dir(std::filesystem::temp_directory_path() / ("kelvane_fuzz_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

inline const std::filesystem::path& scratch() {
  static const Scratch s;
  return s.dir;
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
