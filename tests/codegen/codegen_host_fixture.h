// Real toolchain packs for the codegen host's tests: bin/ holds small
// wrappers around Debian's cmake, clang and ld.lld, so health checks run a
// true compile and link. A scratch folder stands in for the player's
// machine: the cache bases, HOME and LOCALAPPDATA all point inside it.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "codegen/codegen_host.h"
#include "tests/scratch_dir.h"

enum PackKind { PACK_GOOD, PACK_CLANG_CANNOT_LINK, PACK_CMAKE_FAILS };

inline void write_exec(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  chmod(p.c_str(), 0755);
}

// A pack at `root`; version "" leaves the manifest out.
inline void make_pack(const fs::path& root, const std::string& version, PackKind kind = PACK_GOOD) {
  fs::path bin = root / "bin";
  write_exec(bin / "cmake", kind == PACK_CMAKE_FAILS ? "#!/bin/sh\nexit 3\n" : "#!/bin/sh\nexec /usr/bin/cmake \"$@\"\n");
  if (kind == PACK_CLANG_CANNOT_LINK)
    write_exec(bin / "clang",
               "#!/bin/sh\nif [ \"$1\" = --version ]; then exec /usr/bin/clang --version; fi\necho no linker >&2\nexit 1\n");
  else
    write_exec(bin / "clang", "#!/bin/sh\nexec /usr/bin/clang -fuse-ld=\"$(dirname \"$0\")/ld.lld\" \"$@\"\n");
  write_exec(bin / "ld.lld", "#!/bin/sh\nexec /usr/bin/ld.lld \"$@\"\n");
  if (!version.empty())
    std::ofstream(root / "vortask-toolchain.json") << "{\n  \"name\": \"cmake-clang-v1\",\n  \"version\": \"" << version
                                                     << "\"\n}\n";
}

inline void mark_pack(const fs::path& root) { std::ofstream(root / kHostInstallMarker) << "x\n"; }

class HostEnv : public ::testing::Test {
 protected:
  ScratchDir dir;
  fs::path cache, home;
  void SetUp() override {
    for (const char* v : {"VORTASK_TOOLCHAIN_DIR", "KELVANE_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "QLR_TOOLCHAIN_DIR",
                          "VORTASK_DATA_HOME", "LOCALAPPDATA", "VORTASK_TOOLCHAIN_MIN_VERSION", "VORTASK_PYTHON",
                          "PYTHON", "CMAKE", "KELVANE_PROJECT_ROOT", "VORTASK_TOOLCHAIN_SKIP_UPDATE",
                          "VORTASK_TOOLCHAIN_RELEASES", "VORTASK_TOOLCHAIN_CA_FILE", "CMAKE_PREFIX_PATH"})
      unsetenv(v);
    cache = dir.mkdir("vortask-cache");
    home = dir.mkdir("home");
    setenv("VORTASK_TOOLCHAIN_CACHE", cache.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.root() / "xdg").c_str(), 1);
    host_reset_for_tests();
  }
  void TearDown() override { host_reset_for_tests(); }
  // A project root: the configuration file and the command-line tool.
  fs::path make_project(const fs::path& rel) {
    dir.write(rel / "game.toml", "[game]\n");
    dir.write(rel / "kelvane/kelvane_cli.py", "print('cli')\n");
    return dir.root() / rel;
  }
};
