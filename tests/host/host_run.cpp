#include "tests/host/host_run.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/plat_process.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

extern "C" char** environ;

HostRun host_run_program(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                         const std::vector<std::string>& env, bool headless) {
  std::vector<std::string> all_env;
  for (char** e = environ; e && *e; ++e) {
    std::string v = *e;
    if (v.rfind("KELVANE_EXIT_", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 || v.rfind("XDG_", 0) == 0 ||
        v.rfind("KELVANE_CONFIG_DIR=", 0) == 0)
      continue;
    all_env.push_back(v);
  }
  // The player's folders (cards, configuration, reports) are the test's own.
  all_env.push_back("XDG_DATA_HOME=" + (cwd / "data").string());
  all_env.push_back("XDG_STATE_HOME=" + (cwd / "state").string());
  all_env.push_back("XDG_CONFIG_HOME=" + (cwd / "config").string());
  all_env.push_back("KELVANE_CONFIG_DIR=" + (cwd / "config").string());
  all_env.insert(all_env.end(), env.begin(), env.end());
  std::vector<const char*> envp;
  for (const std::string& v : all_env) envp.push_back(v.c_str());
  envp.push_back(nullptr);

  std::vector<std::string> argv_s = {KELVANE_BIN};
  if (headless) argv_s.push_back("--headless");
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  for (const std::string& a : argv_s) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  std::string cwd_s = cwd.string();
  PlatProcessOptions opt;
  opt.cwd = cwd_s.c_str();
  opt.timeout_ms = 240000;
  opt.envp = envp.data();
  PlatProcessResult res;
  char err[256] = "";
  HostRun out;
  if (plat_process_run(argv.data(), opt, res, err, sizeof err) != 0) {
    ADD_FAILURE() << err;
    return out;
  }
  EXPECT_FALSE(res.timed_out) << res.output;
  out.exit_code = res.exit_code;
  out.output = res.output;
  return out;
}

std::string host_make_iso(const std::filesystem::path& dir,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  std::filesystem::path stage = dir / "fs";
  std::filesystem::create_directories(stage);
  for (auto& [n, text] : files) std::ofstream(stage / n, std::ios::binary) << text;
  std::string out = (dir / "disc.iso").string();
  std::string stage_s = stage.string();
  const char* argv[] = {"genisoimage", "-quiet", "-o", out.c_str(), stage_s.c_str(), nullptr};
  PlatProcessOptions opt;
  PlatProcessResult res;
  char err[256];
  EXPECT_EQ(plat_process_run(argv, opt, res, err, sizeof err), 0) << err;
  EXPECT_EQ(res.exit_code, 0) << res.output;
  return out;
}

std::filesystem::path host_test_scratch(const char* name) {
  // Inside this build tree: test runs of other trees on the same machine
  // (other checkouts, a clean clone) never share a folder with this one.
  std::filesystem::path p = std::filesystem::path(KELVANE_TEST_HOME) / "host" / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

HostPicture host_load_png(const std::filesystem::path& path) {
  HostPicture out;
  int comp = 0;
  unsigned char* data = stbi_load(path.string().c_str(), &out.w, &out.h, &comp, 3);
  if (!data) return HostPicture{};
  out.px.assign(data, data + size_t(out.w) * size_t(out.h) * 3);
  stbi_image_free(data);
  return out;
}
