// Finding the project and a healthy toolchain, against real packs.
#include <unistd.h>

#include "tests/codegen/codegen_host_fixture.h"

TEST(CodegenHostVersions, CompareTable) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"v1.0.14", "1.0.9", 1}, {"1.0", "1", 1},     {"1", "1.0", -1},      {"1.0.14-rc1", "1.0.14", 0},
      {"1.0.14", "1.0.14", 0}, {nullptr, "", 0},    {"", "0", -1},         {"V2", "1.9.9", 1},
      {"v", "1", -1},          {"1.10", "1.9", 1},  {"1.0.15", "v1.0.15", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(version_cmp(c.a, c.b), c.want) << (c.a ? c.a : "(null)") << " vs " << c.b;
}

class CodegenHostDiscovery : public HostEnv {
 protected:
  std::string old_cwd;
  void SetUp() override {
    HostEnv::SetUp();
    char buf[4096];
    old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
  }
  void TearDown() override {
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE();
    HostEnv::TearDown();
  }
};

TEST_F(CodegenHostDiscovery, VariableWithoutToolIsIgnoredAndTheWalkGoesOn) {
  fs::path fake = dir.mkdir("fake");
  dir.write("fake/game.toml", "x");  // no command-line tool
  setenv("KELVANE_PROJECT_ROOT", fake.c_str(), 1);
  fs::path proj = make_project("proj");
  fs::path deep = dir.mkdir("proj/a/b/c");
  ASSERT_EQ(chdir(deep.c_str()), 0);
  ASSERT_EQ(discover_project_root(), 1);
  EXPECT_EQ(fs::path(host_project_root()), fs::canonical(proj));
  EXPECT_EQ(fs::path(host_cli_path()), fs::canonical(proj) / "kelvane/kelvane_cli.py");
  unsetenv("KELVANE_PROJECT_ROOT");
}

TEST_F(CodegenHostDiscovery, ReleaseFolderFindsSrcCurrent) {
  fs::path proj = make_project("game/src/current");
  fs::path ver = dir.mkdir("game/releases/1.2.0");
  ASSERT_EQ(chdir(ver.c_str()), 0);
  ASSERT_EQ(discover_project_root(), 1);
  EXPECT_EQ(fs::path(host_project_root()), fs::canonical(proj));
}

TEST_F(CodegenHostDiscovery, PreflightRefusesTheTemporaryFolder) {
  fs::path proj = make_project("p");  // the scratch folder lies under the temporary folder
  host_set_project_root_for_tests(proj.c_str());
  char msg[2048];
  EXPECT_EQ(host_preflight_project_root(msg, sizeof msg), 0);
  EXPECT_NE(std::string(msg).find("running from a temporary folder (" + proj.string() + ")"), std::string::npos);
}

TEST_F(CodegenHostDiscovery, PreflightNamesAFolderThatCannotBeWritten) {
  const char* old_tmp = std::getenv("TMPDIR");
  std::string saved = old_tmp ? old_tmp : "";
  setenv("TMPDIR", dir.mkdir("own-tmp").c_str(), 1);
  fs::path proj = make_project("p");
  char msg[2048];
  host_set_project_root_for_tests(proj.c_str());
  EXPECT_EQ(host_preflight_project_root(msg, sizeof msg), 1) << msg;
  EXPECT_FALSE(fs::exists(proj / ".kelvane_write_probe"));
  fs::path gone = dir.root() / "no-such-folder";
  host_set_project_root_for_tests(gone.c_str());
  EXPECT_EQ(host_preflight_project_root(msg, sizeof msg), 0);
  EXPECT_EQ(std::string(msg).rfind("The install folder is not writable: " + gone.string() + ".", 0), 0u) << msg;
  if (old_tmp) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

class CodegenHostToolchain : public HostEnv {};

TEST_F(CodegenHostToolchain, MinimumVersionSwitchesAndLimits) {
  fs::path none = dir.mkdir("packs/none"), old = dir.mkdir("packs/old");
  make_pack(none, "");
  make_pack(old, "1.0.14");
  struct Case {
    const fs::path* pack;
    const char* min;  // null = unset
    int want;
  } cases[] = {
      {&none, "OFF", 1}, {&none, nullptr, 0}, {&old, nullptr, 1}, {&old, "1.1", 0}, {&old, "none", 1}, {&old, "1.0.14", 1},
  };
  for (const Case& c : cases) {
    host_reset_for_tests();
    setenv("VORTASK_TOOLCHAIN_DIR", c.pack->c_str(), 1);
    if (c.min) setenv("VORTASK_TOOLCHAIN_MIN_VERSION", c.min, 1);
    else unsetenv("VORTASK_TOOLCHAIN_MIN_VERSION");
    EXPECT_EQ(active_toolchain_meets_min(), c.want) << c.pack->string() << " min " << (c.min ? c.min : "(unset)");
  }
  unsetenv("VORTASK_TOOLCHAIN_MIN_VERSION");
}

TEST_F(CodegenHostToolchain, RealPackIsReadyAndExported) {
  fs::path pack = dir.mkdir("packs/good");
  make_pack(pack, "1.0.14");
  dir.mkdir("packs/good/python/bin");
  write_exec(pack / "python/bin/python3", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
  setenv("VORTASK_TOOLCHAIN_DIR", pack.c_str(), 1);
  setenv("CMAKE_PREFIX_PATH", "/opt/x", 1);
  std::string bin;
  ASSERT_EQ(resolve_toolchain_bin(&bin), 1);
  EXPECT_EQ(bin, (pack / "bin").string());
  EXPECT_EQ(host_portable_cmake_ready(), 1);
  activate_toolchain_path();
  activate_toolchain_path();  // twice: PATH must not grow
  std::string path = host_env_get("PATH");
  EXPECT_EQ(path.rfind((pack / "python/bin").string() + ":" + (pack / "bin").string() + ":", 0), 0u) << path;
  EXPECT_EQ(path.find(pack.string(), 1 + path.find((pack / "bin").string())), std::string::npos) << path;
  EXPECT_EQ(std::string(host_env_get("CMAKE_PREFIX_PATH")), pack.string() + ":/opt/x");
  EXPECT_EQ(std::string(host_env_get("ZLIB_ROOT")), pack.string());
  EXPECT_EQ(std::string(host_env_get("VORTASK_PYTHON")), (pack / "python/bin/python3").string());
  // The process's own environment is left alone; children get the table.
  EXPECT_EQ(std::getenv("ZLIB_ROOT"), nullptr);
  bool seen = false;
  for (const std::string& kv : host_child_environment()) seen = seen || kv == "ZLIB_ROOT=" + pack.string();
  EXPECT_TRUE(seen);
  ASSERT_EQ(find_python(), 1);
  EXPECT_EQ(std::string(host_python()), (pack / "python/bin/python3").string());
  unsetenv("CMAKE_PREFIX_PATH");
}

TEST_F(CodegenHostToolchain, PackThatCannotLinkIsNotReadyAndItsMarkedLatestGoes) {
  fs::path pack = cache / "1.0.14";
  make_pack(pack, "1.0.14", PACK_CLANG_CANNOT_LINK);
  mark_pack(pack);
  fs::create_directory_symlink(pack, cache / "latest");
  std::string bin;
  ASSERT_EQ(resolve_toolchain_bin(&bin), 1);
  EXPECT_EQ(bin, (cache / "latest/bin").string());
  EXPECT_EQ(toolchain_bin_is_healthy(bin.c_str()), 0);
  EXPECT_EQ(host_portable_cmake_ready(), 0);  // cmake itself runs
  discard_unhealthy_active_toolchain();
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "latest")));
  EXPECT_TRUE(fs::exists(pack / "bin/cmake")) << "the link goes, never what it names";
  ASSERT_NE(host_toolchain_repair_note(), nullptr);
  EXPECT_NE(std::string(host_toolchain_repair_note()).find("cannot compile/link"), std::string::npos);
  EXPECT_EQ(std::string(host_toolchain_bin()), "");
}

TEST_F(CodegenHostToolchain, DiscardRenamesOnlyOurPacks) {
  // Marked, inside the cache: set aside as .broken.
  fs::path ours = cache / "offline";
  make_pack(ours, "1.0.14", PACK_CLANG_CANNOT_LINK);
  mark_pack(ours);
  EXPECT_EQ(host_portable_cmake_ready(), 0);
  discard_unhealthy_active_toolchain();
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(cache / "offline.broken/bin/cmake"));
  std::string again;
  EXPECT_EQ(resolve_toolchain_bin(&again), 0) << "a pack set aside is not found again: " << again;

  // Not ours (found through the variable, outside every cache): left in
  // place, only forgotten, with the note for the player.
  host_reset_for_tests();
  fs::path theirs = dir.mkdir("usr-like");
  make_pack(theirs, "1.0.14", PACK_CLANG_CANNOT_LINK);
  setenv("VORTASK_TOOLCHAIN_DIR", theirs.c_str(), 1);
  EXPECT_EQ(host_portable_cmake_ready(), 0);
  discard_unhealthy_active_toolchain();
  EXPECT_TRUE(fs::exists(theirs / "bin/clang"));
  EXPECT_FALSE(fs::exists(dir.root() / "usr-like.broken"));
  EXPECT_NE(host_toolchain_repair_note(), nullptr);
  EXPECT_EQ(std::string(host_toolchain_bin()), "");
}

TEST_F(CodegenHostToolchain, ProjectPointerFileNamesTheBin) {
  fs::path proj = make_project("proj");
  host_set_project_root_for_tests(proj.c_str());
  fs::path pack = dir.mkdir("elsewhere/pack");
  make_pack(pack, "1.0.14");
  make_pack(cache / "latest", "1.0.14");  // later in the order
  dir.write("proj/toolchain/.kelvane-bin", (pack / "bin").string() + "  \r\n");
  std::string bin;
  ASSERT_EQ(resolve_toolchain_bin(&bin), 1);
  EXPECT_EQ(bin, (pack / "bin").string());
  // A pointer to a folder without cmake falls through to the cache.
  dir.write("proj/toolchain/.kelvane-bin", (dir.root() / "elsewhere").string() + "\n");
  ASSERT_EQ(resolve_toolchain_bin(&bin), 1);
  EXPECT_EQ(bin, (cache / "latest/bin").string());
  clear_project_toolchain_stamp();
  EXPECT_FALSE(fs::exists(proj / "toolchain/.kelvane-bin"));
}

TEST_F(CodegenHostToolchain, StoreMirrorIsFoundThroughLocalAppData) {
  fs::path lad = dir.mkdir("lad");
  setenv("LOCALAPPDATA", lad.c_str(), 1);
  unsetenv("VORTASK_TOOLCHAIN_CACHE");
  fs::path mirrored = lad / "Packages/PythonSoftwareFoundation.Python.3.12_x/LocalCache/Local/vortask/toolchains/cmake-clang-v1";
  make_pack(mirrored / "latest", "1.0.14");
  std::vector<std::string> bases;
  collect_toolchain_cache_bases(&bases);
  ASSERT_GE(bases.size(), 3u);
  EXPECT_EQ(bases[0], (lad / "vortask/toolchains/cmake-clang-v1").string());
  EXPECT_EQ(bases[2], mirrored.string());
  std::string bin;
  ASSERT_EQ(resolve_toolchain_bin(&bin), 1);
  EXPECT_EQ(bin, (mirrored / "latest/bin").string());
  unsetenv("LOCALAPPDATA");
}

TEST_F(CodegenHostToolchain, StoreInterpreterIsPassedOverForTheBareName) {
  fs::path store = dir.root() / "WindowsApps/python3";
  write_exec(store, "#!/bin/sh\nexit 0\n");
  setenv("VORTASK_PYTHON", store.c_str(), 1);
  fs::path pathdir = dir.mkdir("pathbin");
  write_exec(pathdir / "python3", "#!/bin/sh\necho " + store.string() + "\n");
  host_env_set("PATH", pathdir.c_str());
  ASSERT_EQ(find_python(), 1);
  EXPECT_EQ(std::string(host_python()), "python3");
  unsetenv("VORTASK_PYTHON");
}

TEST_F(CodegenHostToolchain, UnsafePathFailsItsStep) {
  fs::path pack = dir.mkdir("packs/a\"b");
  make_pack(pack, "1.0.14");
  EXPECT_EQ(toolchain_bin_is_healthy((pack / "bin").c_str()), 0);
  unsigned long code = 0;
  EXPECT_EQ(run_cmdline_wait({"/bin/true", "x\ny"}, &code), 0);
  EXPECT_EQ(run_cmdline_wait({"/bin/true"}, &code), 1);
  EXPECT_EQ(code, 0u);
}
