#include "platform/plat_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {
bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets an environment variable for one scope.
struct EnvScope {
  EnvScope(const char* name, const char* value) : name(name) {
    const char* v = getenv(name);
    had = v != nullptr;
    if (v) old = v;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvScope() {
    if (had) setenv(name, old.c_str(), 1);
    else unsetenv(name);
  }
  const char* name;
  bool had;
  std::string old;
};
}  // namespace

TEST(PlatPaths, ExeDirHoldsTheRunningProgram) {
  std::string d = plat_exe_dir();
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0], '/');
  EXPECT_NE(d.back(), '/');
  EXPECT_EQ(access((d + "/platform_test").c_str(), X_OK), 0) << d;
}

TEST(PlatPaths, DataAndCacheFoldersAreCreatedUnderXdgOrHome) {
  char tmpl[] = "/tmp/kv-plat-paths-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  {
    EnvScope data("XDG_DATA_HOME", (root + "/xdg-data/").c_str());
    EnvScope cache("XDG_CACHE_HOME", (root + "/xdg-cache").c_str());
    EXPECT_EQ(plat_data_dir("kelvane"), root + "/xdg-data/kelvane");
    EXPECT_EQ(plat_cache_dir("kelvane/shaders"), root + "/xdg-cache/kelvane/shaders");
    EXPECT_TRUE(is_dir(root + "/xdg-cache/kelvane/shaders"));
    struct stat st;
    ASSERT_EQ(stat((root + "/xdg-data/kelvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Second call finds it.
    EXPECT_EQ(plat_data_dir("kelvane"), root + "/xdg-data/kelvane");
  }
  {
    // Relative XDG values are ignored in favour of the home folder.
    EnvScope data("XDG_DATA_HOME", "relative/place");
    EnvScope cache("XDG_CACHE_HOME", nullptr);
    EnvScope home("HOME", root.c_str());
    EXPECT_EQ(plat_data_dir("kelvane"), root + "/.local/share/kelvane");
    EXPECT_EQ(plat_cache_dir("kelvane"), root + "/.cache/kelvane");
    EXPECT_TRUE(is_dir(root + "/.local/share/kelvane"));
  }
  {
    EnvScope data("XDG_DATA_HOME", root.c_str());
    for (const char* bad : {"", "/abs", "../escape", "a/../b", "a//b", "./x"}) EXPECT_EQ(plat_data_dir(bad), "") << bad;
    EXPECT_EQ(plat_data_dir(nullptr), "");
    // A file where the folder should be.
    FILE* f = fopen((root + "/taken").c_str(), "w");
    fclose(f);
    EXPECT_EQ(plat_data_dir("taken"), "");
    unlink((root + "/taken").c_str());
  }
  std::string cmd = "rm -rf '" + root + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(PlatPaths, TempDirFromTmpdirWhenUsable) {
  {
    EnvScope t("TMPDIR", "/var/tmp/");
    EXPECT_EQ(plat_temp_dir(), "/var/tmp");
  }
  for (const char* bad : {"relative", "/nonexistent/tmp", ""}) {
    EnvScope t("TMPDIR", bad);
    EXPECT_EQ(plat_temp_dir(), "/tmp") << bad;
  }
  EnvScope t("TMPDIR", nullptr);
  EXPECT_EQ(plat_temp_dir(), "/tmp");
}

// The program's two folders. The test binary runs from the build tree, so
// without an override the configuration folder is the executable's own.
TEST(PlatPaths, ConfigurationFolderRules) {
  char tmpl[] = "/tmp/kv-plat-config-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  {
    EnvScope over("KELVANE_CONFIG_DIR", (root + "/mine/").c_str());
    plat_paths_reset_for_tests();
    EXPECT_STREQ(plat_config_dir(), (root + "/mine").c_str());
    EXPECT_TRUE(is_dir(root + "/mine"));
    EXPECT_EQ(plat_config_path("input.ini"), root + "/mine/input.ini");
    // A given configuration keeps the caches too (the XDG case is the
    // installed program's: tests/host/install_test.sh).
    EnvScope cache("XDG_CACHE_HOME", (root + "/xdg-cache").c_str());
    EXPECT_EQ(plat_program_cache_dir(), root + "/mine/cache");
    EXPECT_FALSE(is_dir(root + "/mine/cache")) << "not made until something is cached";
  }
  {
    // A relative override is ignored; a build tree keeps its files beside
    // the executable.
    EnvScope over("KELVANE_CONFIG_DIR", "relative");
    EnvScope xdg("XDG_CONFIG_HOME", root.c_str());
    plat_paths_reset_for_tests();
    EXPECT_EQ(std::string(plat_config_dir()), plat_exe_dir());
    EXPECT_EQ(plat_program_cache_dir(), plat_exe_dir() + "/cache");
  }
  plat_paths_reset_for_tests();
  std::string cmd = "rm -rf '" + root + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(PlatPaths, DiagnosticsFolderRules) {
  char tmpl[] = "/tmp/kv-plat-diag-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  {
    EnvScope state("XDG_STATE_HOME", (root + "/state").c_str());
    plat_paths_reset_for_tests();
    EXPECT_STREQ(plat_diag_dir(), (root + "/state/kelvane").c_str());
    struct stat st;
    ASSERT_EQ(stat((root + "/state/kelvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(plat_state_dir("kelvane/rescue"), root + "/state/kelvane/rescue");
  }
  {
    EnvScope state("XDG_STATE_HOME", nullptr);
    EnvScope home("HOME", root.c_str());
    plat_paths_reset_for_tests();
    EXPECT_STREQ(plat_diag_dir(), (root + "/.local/state/kelvane").c_str());
    // --diag-dir wins, made when missing; a relative one is taken from the
    // current folder. A folder that cannot be made leaves the old one.
    char err[256] = "";
    ASSERT_EQ(plat_diag_dir_set((root + "/given/deeper").c_str(), err, sizeof err), 0) << err;
    EXPECT_STREQ(plat_diag_dir(), (root + "/given/deeper").c_str());
    EXPECT_EQ(plat_diag_path("psx_crash.txt"), root + "/given/deeper/psx_crash.txt");
    FILE* f = fopen((root + "/taken").c_str(), "w");
    fclose(f);
    EXPECT_EQ(plat_diag_dir_set((root + "/taken/sub").c_str(), err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("taken/sub"), std::string::npos) << err;
    EXPECT_STREQ(plat_diag_dir(), (root + "/given/deeper").c_str());
    EXPECT_EQ(plat_diag_dir_set("", err, sizeof err), -1);
  }
  {
    // No home folder to be had: a private folder under the temporary one.
    EnvScope state("XDG_STATE_HOME", nullptr);
    EnvScope home("HOME", (root + "/taken").c_str());  // a file, not a folder
    EnvScope tmp("TMPDIR", root.c_str());
    plat_paths_reset_for_tests();
    std::string d = plat_diag_dir();
    EXPECT_EQ(d.rfind(root + "/kelvane-", 0), 0u) << d;
    EXPECT_TRUE(is_dir(d));
  }
  plat_paths_reset_for_tests();
  std::string cmd = "rm -rf '" + root + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(PlatPaths, RuntimeFolderFollowsXdgRuntimeDir) {
  char tmpl[] = "/tmp/kv-plat-run-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  {
    EnvScope state("XDG_STATE_HOME", (root + "/state").c_str());
    plat_paths_reset_for_tests();
    {
      EnvScope run("XDG_RUNTIME_DIR", (root + "/run/").c_str());
      EXPECT_EQ(plat_runtime_dir(), root + "/run/kelvane");
      struct stat st;
      ASSERT_EQ(stat((root + "/run/kelvane").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // Unset, relative, or not a folder that can be made: the diagnostics folder.
    for (const char* v : {(const char*)nullptr, "relative/run", "/proc/no-such-folder"}) {
      EnvScope run("XDG_RUNTIME_DIR", v);
      EXPECT_EQ(plat_runtime_dir(), std::string(plat_diag_dir())) << (v ? v : "(unset)");
    }
  }
  plat_paths_reset_for_tests();
  std::string cmd = "rm -rf '" + root + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}
