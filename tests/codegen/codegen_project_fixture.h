// A port project for the codegen host's job and set-up tests: game.toml with
// its discs, the stub command-line tool (project_fixture/kelvane_cli.py, run
// by Debian's python3), a small CMake project whose "psx-runtime" target
// builds "kx-runtime", and a healthy toolchain pack in the cache. The
// temporary folder moves inside the scratch folder, so a project in the
// scratch folder is not refused as "running from a temporary folder".
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "codegen/codegen_host_jobs.h"
#include "codegen/codegen_host_setup.h"
#include "platform/plat_time.h"
#include "tests/codegen/codegen_host_fixture.h"

inline std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// What the launcher sees of a job's progress.
struct ProgressLog {
  std::vector<std::pair<float, std::string>> seen;
  static void cb(void* ctx, float f, const char* text) {
    static_cast<ProgressLog*>(ctx)->seen.emplace_back(f, text ? text : "(none)");
  }
  bool has(float f, const std::string& text) const {
    for (const auto& [g, t] : seen)
      if (t == text && (f < -0.5f ? g < -0.5f : std::abs(g - f) < 1e-4f)) return true;
    return false;
  }
};

class ProjectEnv : public HostEnv {
 protected:
  fs::path root, args_log, tmp;
  std::string old_cwd;
  void SetUp() override {
    HostEnv::SetUp();
    char buf[4096];
    old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
    tmp = dir.mkdir("tmp");
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("VORTASK_PYTHON", "/usr/bin/python3", 1);
    setenv("VORTASK_TOOLCHAIN_RELEASES", "https://127.0.0.1:9/never", 1);
    for (const char* v : {"ZEPHRUNPORT_PROJECT_ROOT", "ZEPHRUNPORT_BUILD_DIR", "ZEPHRUNPORT_FORCE_SETUP", "STUB_MODE",
                          "STUB_TOOLCHAIN_BIN"})
      unsetenv(v);
    args_log = dir.root() / "stub-args.jsonl";
    setenv("STUB_ARGS_LOG", args_log.c_str(), 1);
    host_wizard() = HostWizardChoice{};
  }
  void TearDown() override {
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE();
    for (const char* v : {"TMPDIR", "VORTASK_PYTHON", "STUB_ARGS_LOG", "STUB_MODE", "STUB_TOOLCHAIN_BIN",
                          "ZEPHRUNPORT_PROJECT_ROOT", "ZEPHRUNPORT_BUILD_DIR", "ZEPHRUNPORT_FORCE_SETUP",
                          "VORTASK_TOOLCHAIN_RELEASES"})
      unsetenv(v);
    host_wizard() = HostWizardChoice{};
    host_jobs_clear();
    host_set_ready(0);
    HostEnv::TearDown();
  }
  // The project at `rel` (any bytes a folder name may hold), named by the
  // variable, with a healthy pack as the cache's "latest"; the current
  // folder moves to a folder of its own, where choice files may land.
  fs::path make_port(const fs::path& rel, const std::string& discs = "") {
    root = dir.root() / rel;
    fs::create_directories(root / "kelvane");
    std::ofstream(root / "game.toml") << "[game]\nname = \"Zephrun\"\n" << discs;
    fs::copy_file(fs::path(KELVANE_CODEGEN_FIXTURE) / "kelvane_cli.py", root / "kelvane/kelvane_cli.py");
    fs::copy_file(fs::path(KELVANE_CODEGEN_FIXTURE) / "CMakeLists.txt", root / "CMakeLists.txt");
    fs::copy_file(fs::path(KELVANE_CODEGEN_FIXTURE) / "main.c", root / "main.c");
    if (!fs::exists(cache / "latest")) make_pack(cache / "latest", "1.0.14");
    setenv("ZEPHRUNPORT_PROJECT_ROOT", root.c_str(), 1);
    fs::path here = dir.mkdir("cwd");
    if (chdir(here.c_str()) != 0) ADD_FAILURE();
    return root;
  }
  void complete_sources() {
    dir.write(root.lexically_relative(dir.root()) / "generated/SLUS_099.99_dispatch.c", "x\n");
    dir.write(root.lexically_relative(dir.root()) / "kelvane/generated/OpenBIOS_full.c", "x\n");
    dir.write(root.lexically_relative(dir.root()) / "kelvane/generated/OpenBIOS_dispatch.c",
              "int OpenBIOS_psx_bios_backend;\n");
  }
  // The stub's recorded argument vectors, one JSON array per line.
  std::vector<std::string> stub_calls() {
    std::vector<std::string> out;
    std::ifstream f(args_log);
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
  }
};

// Waits (bounded) for a file to appear.
inline bool wait_for_file(const fs::path& p, int seconds) {
  for (int i = 0; i < seconds * 10; i++) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fs::exists(p);
}
