// A mod package for the demo that builds a disc of its own: the demo's
// image rebuilt through a delta that xdelta3 makes here from the image to
// itself, installed into <dir>/config/mods and selected there. Header-only,
// for the test programs that run `kelvane` with it.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/devices/psx_hash.h"
#include "tests/host/host_run.h"

inline std::string mod_disc_sha256(const std::filesystem::path& file) {
  uint8_t d[32];
  char hex[65];
  EXPECT_EQ(psx_sha256_file(file.c_str(), d), PSX_FILE_HASH_OK) << file;
  psx_sha256_hex(d, hex);
  return hex;
}

// False (with a failure recorded) when xdelta3 could not make the delta.
inline bool write_mod_disc_package(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path stock = fs::path(KELVANE_DEMO_DISC_DIR) / "demo.bin";
  const fs::path pkg = dir / "config" / "mods" / "installed/remix/1.0.0";
  fs::create_directories(pkg);
  const std::string cmd = "/usr/bin/xdelta3 -e -f -s '" + stock.string() + "' '" + stock.string() + "' '" +
                          (pkg / "remix.vcdiff").string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << cmd;
    return false;
  }
  host_write_file(pkg / "manifest.toml",
                  "format_version = 10\nid = \"remix\"\nversion = \"1.0.0\"\nname = \"Remix\"\n"
                  "[[target]]\ngame_id = \"KELVDEMO\"\n[[derived_disc]]\npatch = \"remix.vcdiff\"\npatch_sha256 = \"" +
                      mod_disc_sha256(pkg / "remix.vcdiff") + "\"\noutput_size = " +
                      std::to_string(fs::file_size(stock)) + "\noutput_sha256 = \"" + mod_disc_sha256(stock) + "\"\n");
  host_write_file(dir / "config" / "mods" / "state.toml",
                  "format_version = 2\n[[package]]\nid = \"remix\"\nenabled = true\n");
  return true;
}
