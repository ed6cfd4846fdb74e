#include "tests/host/host_run.h"

#include <gtest/gtest.h>

#include "platform/plat_process.h"

extern "C" char** environ;

HostRun host_run_program(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                         const std::vector<std::string>& env, bool windowed) {
  std::vector<std::string> all_env;
  for (char** e = environ; e && *e; ++e) {
    std::string v = *e;
    if (v.rfind("KELVANE_EXIT_", 0) == 0 || (!windowed && v.rfind("DISPLAY=", 0) == 0) ||
        v.rfind("XDG_DATA_HOME=", 0) == 0)
      continue;
    all_env.push_back(v);
  }
  // The player's data folder (settings.toml, cards) is the test's own.
  all_env.push_back("XDG_DATA_HOME=" + (cwd / "data").string());
  all_env.insert(all_env.end(), env.begin(), env.end());
  std::vector<const char*> envp;
  for (const std::string& v : all_env) envp.push_back(v.c_str());
  envp.push_back(nullptr);

  std::vector<std::string> argv_s = {KELVANE_BIN};
  if (!windowed) argv_s.push_back("--headless");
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

std::filesystem::path host_test_scratch(const char* name) {
  std::filesystem::path p = std::filesystem::temp_directory_path() / ("kelvane_host_test_" + std::string(name));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}
