// The set-up wiring: the self-check (here and from the real program), the
// fill of the launcher's record, the BIOS and disc choice, the relaunch;
// and the whole way through with real components: generate and rebuild
// driven through the record, the relaunch into the helper, which waits for
// the relaunching process to end, builds the fixture project with the real
// cmake through the stub tool and starts "kx-runtime --launcher".
#include "codegen/codegen_game.h"
#include "platform/plat_time.h"
#include "tests/codegen/codegen_project_fixture.h"
#include "tests/diag/mini_json.h"

// The launcher window's answer to "which program?" (the window is not part
// of these tests): what the last rebuild job put out.
static std::string g_relaunch_target;
static int fake_relaunch_exe(char* buf, size_t size) {
  if (g_relaunch_target.empty() || !buf || !size) return 0;
  std::snprintf(buf, size, "%s", g_relaunch_target.c_str());
  return 1;
}
static const bool s_relaunch_wired = (psx_game_codegen_set_relaunch_program(fake_relaunch_exe), true);

namespace {

std::string run_capture(const std::string& cmd, int* code) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  *code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(CodegenSelfcheck, StringsStayJson) {
  const std::string raw = "C:\\games\\\"z\"\tx\x01\x1f\x7f";
  JVal v;
  std::string err;
  ASSERT_TRUE(json_parse(host_json_string(raw), &v, &err)) << err << host_json_string(raw);
  EXPECT_EQ(v.str, raw);
  EXPECT_EQ(host_json_string("a\\b"), "\"a\\\\b\"");
}

TEST(CodegenSelfcheck, OverlayCacheIsTheLastSettingLine) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"overlay_cache = true\n", true},       {"  overlay_cache=trueish\n", true},
      {"overlay_cache = true\noverlay_cache = false\n", false},
      {"# overlay_cache = true\n", false},    {"overlay_cache_dir = true\n", false},
      {"", false},                            {"overlay_cache\t=\ttrue", true},
  };
  for (const Case& c : cases) EXPECT_EQ(host_overlay_cache_configured(c.text), c.want) << c.text;
}

TEST_F(ProjectEnv, TheSelfcheckDescribesTheProject) {
  make_port("a\\b \"q\"\tc");
  dir.write(root.lexically_relative(dir.root()) / "generated/SLUS_099.99_dispatch.c", "x\n");
  std::ofstream(root / "game.toml", std::ios::app) << "overlay_cache = true\n";
  int code = -1;
  std::string text = host_selfcheck_json(&kCodegenConfig, &code);
  EXPECT_EQ(code, 2);
  JVal v;
  std::string err;
  ASSERT_TRUE(json_parse(text, &v, &err)) << err << "\n" << text;
  EXPECT_EQ(v["display_name"].str, "Zephrun");
  EXPECT_EQ(v["project_root"].str, root.string());
  EXPECT_EQ(v["game_dispatch"].str, "generated/SLUS_099.99_dispatch.c");
  EXPECT_TRUE(v["game_dispatch_present"].b);
  EXPECT_FALSE(v["bios_backends_present"].b);
  EXPECT_TRUE(v["sources_missing"].b);
  EXPECT_TRUE(v["overlay_cache_configured"].b);
  EXPECT_TRUE(v["toolchain_ready"].b);
  EXPECT_EQ(v["expected_bios_crc32"].type, JVal::NUL);
  EXPECT_EQ(text.rfind("{\n  \"display_name\": \"Zephrun\",\n", 0), 0u) << text;
  complete_sources();
  host_selfcheck_json(&kCodegenConfig, &code);
  EXPECT_EQ(code, 0);

  KelvaneCodegenGameConfig none{};
  EXPECT_EQ(host_selfcheck_json(&none, &code), "{\"error\": \"no codegen host config linked\"}\n");
  EXPECT_EQ(code, 1);
}

// The real program answers before any window, wherever the switch stands.
TEST_F(ProjectEnv, TheProgramAnswersTheSelfcheckFirst) {
  const std::string program = KELVANE_PROGRAM;
  fs::path bare = dir.mkdir("bare");
  int code = -1;
  std::string out = run_capture("cd '" + bare.string() +
                                    "' && env -u ZEPHRUNPORT_PROJECT_ROOT DISPLAY= '" + program +
                                    "' --no-such-switch --setup-selfcheck 2>/dev/null",
                                &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "{\"error\": \"project root not found\"}\n");
  make_port("proj");
  out = run_capture("DISPLAY= '" + program + "' --headless --setup-selfcheck 2>/dev/null", &code);
  EXPECT_EQ(code, 2) << out;
  JVal v;
  std::string err;
  ASSERT_TRUE(json_parse(out, &v, &err)) << err << out;
  EXPECT_EQ(v["project_root"].str, root.string());
  EXPECT_FALSE(v["game_dispatch_present"].b);
  complete_sources();
  out = run_capture("DISPLAY= '" + program + "' --setup-selfcheck 2>/dev/null", &code);
  EXPECT_EQ(code, 0) << out;
}

// ---- the record ---------------------------------------------------------------------------

TEST_F(ProjectEnv, WithoutAProjectTheRecordStaysAsItWas) {
  fs::path bare = dir.mkdir("bare");
  ASSERT_EQ(chdir(bare.c_str()), 0);
  unsetenv("ZEPHRUNPORT_PROJECT_ROOT");
  VantroCGameInfo info{}, zero{};
  psx_game_codegen_setup_apply(&info);
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
  // A forced set-up without a project still insists.
  setenv("ZEPHRUNPORT_FORCE_SETUP", "1", 1);
  psx_game_codegen_setup_apply(&info);
  EXPECT_EQ(info.setup_needed, 1);
  EXPECT_EQ(info.build_required, 1);
  EXPECT_EQ(info.build_job, nullptr);
  setenv("ZEPHRUNPORT_FORCE_SETUP", "0", 1);
  info = VantroCGameInfo{};
  psx_game_codegen_setup_apply(&info);
  EXPECT_EQ(info.setup_needed, 0);
}

TEST_F(ProjectEnv, AProjectOffersTheSetupAndInsistsWhileSourcesAreMissing) {
  make_port("proj", "discs = [\"one.cue\", \"two.cue\"]\n");
  VantroCGameInfo info{};
  psx_game_codegen_setup_apply(&info);
  EXPECT_EQ(info.setup_needed, 1);
  EXPECT_EQ(info.build_required, 1);
  EXPECT_EQ(info.build_available, 1);
  EXPECT_EQ(info.build_needs_disc, 1);
  EXPECT_EQ(info.build_then_rebuild, 1);
  EXPECT_EQ(info.job_reports_path, 1);
  EXPECT_EQ(info.toolchain_offered, 1);
  EXPECT_STREQ(info.build_label, "Generate & rebuild\xE2\x80\xA6");
  EXPECT_STREQ(info.build_note, kCodegenConfig.rebuild_help);
  EXPECT_STREQ(info.build_title, "Generate BIOS + game C & rebuild");
  EXPECT_STREQ(info.job_rebuild_text, "Scheduling rebuild\xE2\x80\xA6");
  EXPECT_NE(std::string(info.rebuild_done_text).find((root / "build-release/recomp_deferred_rebuild.log").string()),
            std::string::npos);
  for (const void* fn : {(const void*)info.build_job, (const void*)info.job_rebuild,
                         (const void*)info.job_optimize_movies, (const void*)info.tools_ready,
                         (const void*)info.job_toolchain, (const void*)info.check_updates, (const void*)info.tools_note,
                         (const void*)info.write_disc, (const void*)info.write_disc_set})
    EXPECT_NE(fn, nullptr);
  ASSERT_EQ(info.disc_count, 2);
  EXPECT_EQ(std::string(info.discs[1].path), (root / "two.cue").string());

  // Complete sources: no insisting, and the stamp goes.
  complete_sources();
  host_write_generate_stamp();
  info = VantroCGameInfo{};
  psx_game_codegen_setup_apply(&info);
  EXPECT_EQ(info.setup_needed, 0);
  EXPECT_FALSE(fs::exists(root / ".kelvane_last_generate"));
  // Forced: insists, and the stamp stays.
  host_write_generate_stamp();
  setenv("ZEPHRUNPORT_FORCE_SETUP", "1", 1);
  info = VantroCGameInfo{};
  psx_game_codegen_setup_apply(&info);
  EXPECT_EQ(info.setup_needed, 1);
  EXPECT_EQ(info.build_required, 1);
  EXPECT_TRUE(fs::exists(root / ".kelvane_last_generate"));
}

TEST_F(ProjectEnv, TheChoiceFilesAreWrittenWholeAndRemovedForNoBios) {
  make_port("proj");
  VantroCGameInfo info{};
  psx_game_codegen_setup_apply(&info);
  const fs::path cwd = fs::current_path(), build = root / "build-release";
  fs::create_directories(build);
  const fs::path bios = dir.write("bios.bin", "b");
  ASSERT_EQ(info.write_disc(nullptr, "/discs/a.cue", bios.c_str()), 1);
  for (const fs::path& d : {root, cwd, build}) {
    EXPECT_EQ(read_text(d / "bios.cfg"), bios.string() + "\n") << d;
    EXPECT_EQ(read_text(d / "disc.cfg"), "/discs/a.cue\n") << d;
  }
  // An empty disc leaves disc.cfg; an empty BIOS removes every bios.cfg.
  ASSERT_EQ(info.write_disc(nullptr, "", ""), 1);
  for (const fs::path& d : {root, cwd, build}) {
    EXPECT_FALSE(fs::exists(d / "bios.cfg")) << d;
    EXPECT_EQ(read_text(d / "disc.cfg"), "/discs/a.cue\n") << d;
  }
  EXPECT_TRUE(host_wizard().bios_explicit);
  // A set of discs: one line each, an empty slot an empty line.
  const char* discs[] = {"/d/1.cue", "", "/d/3.cue", ""};
  ASSERT_EQ(host_persist_setup_discs(nullptr, discs, 4, nullptr), 1);
  EXPECT_EQ(read_text(root / "disc.cfg"), "/d/1.cue\n\n/d/3.cue\n");
  EXPECT_EQ(host_wizard().discs.size(), 3u);
  // A folder of that name is not a choice file: it stays, and the callback
  // says the choice was not stored there.
  fs::create_directories(cwd / "bios.cfg" / "mine");
  EXPECT_EQ(info.write_disc(nullptr, nullptr, ""), 0);
  EXPECT_TRUE(fs::exists(cwd / "bios.cfg" / "mine"));
  fs::remove_all(cwd / "bios.cfg");
  // A folder that cannot be written: the callback says so.
  fs::permissions(build, fs::perms::owner_read | fs::perms::owner_exec);
  if (access((build / "x").c_str(), F_OK) != 0 && ::geteuid() != 0) {
    EXPECT_EQ(info.write_disc(nullptr, "/discs/b.cue", nullptr), 0);
    EXPECT_EQ(read_text(root / "disc.cfg"), "/discs/b.cue\n");
  }
  fs::permissions(build, fs::perms::owner_all);
}

// ---- the relaunch --------------------------------------------------------------------------

// Runs `body` in a child process (the relaunch ends the process) and
// returns its exit code.
template <class F>
int in_child(F body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(99);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(ProjectEnv, ARelaunchWithoutAHelperStartsTheProgramWithLauncher) {
  make_port("proj");
  const fs::path marker = dir.root() / "started.txt";
  const fs::path program = dir.root() / "prog.sh";
  write_exec(program, "#!/bin/sh\npwd > '" + marker.string() + ".tmp'; echo \"$@\" >> '" + marker.string() +
                          ".tmp'; mv '" + marker.string() + ".tmp' '" + marker.string() + "'\n");
  const fs::path bios = dir.write("bios.bin", "b");
  VantroCGameInfo info{};
  psx_game_codegen_setup_apply(&info);
  ASSERT_EQ(info.write_disc(nullptr, "/discs/a.cue", bios.c_str()), 1);
  g_relaunch_target = program.string();
  EXPECT_EQ(in_child([&] { psx_game_codegen_relaunch_or_exit("/discs/b.cue"); }), 0);
  ASSERT_TRUE(wait_for_file(marker, 30));
  EXPECT_EQ(read_text(marker), root.string() + "\n--launcher\n");
  EXPECT_EQ(read_text(root / "disc.cfg"), "/discs/b.cue\n");
  EXPECT_EQ(read_text(root / "bios.cfg"), bios.string() + "\n");
  // Nothing named: an error line and exit 1.
  g_relaunch_target.clear();
  EXPECT_EQ(in_child([&] { psx_game_codegen_relaunch_or_exit(""); }), 1);
  g_relaunch_target = program.string() + "\x01";
  EXPECT_EQ(in_child([&] { psx_game_codegen_relaunch_or_exit(""); }), 1);
}

// Generate, rebuild, relaunch, helper, cmake, the new program: real parts
// all the way, in a project whose path holds characters sh would act on.
TEST_F(ProjectEnv, GenerateRebuildAndTheHelperStartTheNewProgram) {
  make_port("port it's $HOME `x` 100%");
  fs::path pack2 = dir.root() / "announced";
  make_pack(pack2, "1.0.14");
  setenv("STUB_TOOLCHAIN_BIN", (pack2 / "bin").c_str(), 1);
  const std::string disc = dir.write("discs/zephrun (disc 1).cue", "FILE").string();

  const fs::path result = dir.root() / "child-result.txt";
  const int code = in_child([&] {
    VantroCGameInfo info{};
    psx_game_codegen_setup_apply(&info);
    if (!info.setup_needed || !info.build_job || !info.job_rebuild || !info.build_then_rebuild) _exit(10);
    char out[1024] = "", msg[512] = "";
    ProgressLog log;
    if (!info.build_job(disc.c_str(), out, sizeof out, msg, sizeof msg, ProgressLog::cb, &log)) {
      std::ofstream(result) << "generate: " << msg;
      _exit(11);
    }
    if (!info.job_rebuild(disc.c_str(), out, sizeof out, msg, sizeof msg, ProgressLog::cb, &log)) {
      std::ofstream(result) << "rebuild: " << msg;
      _exit(12);
    }
    std::ofstream(result) << out << "\n" << log.seen.size() << "\n" << getpid() << "\n";
    g_relaunch_target = out;
    psx_game_codegen_relaunch_or_exit(disc.c_str());
  });
  const std::string said = read_text(result);
  ASSERT_EQ(code, 0) << said;
  const fs::path build = root / "build-release";
  EXPECT_EQ(said.substr(0, said.find('\n')), (build / "recomp_deferred_rebuild.sh").string());
  // The announced toolchain from the generate's result line led the helper.
  EXPECT_NE(read_text(build / "recomp_deferred_rebuild.sh").find("\nTC_BIN='" + (pack2 / "bin").string() + "'\n"),
            std::string::npos);
  const fs::path marker = root / "kx-runtime.started";
  bool started = wait_for_file(marker, 240);
  const std::string log = read_text(build / "recomp_deferred_rebuild.log");
  ASSERT_TRUE(started) << log;
  EXPECT_EQ(read_text(marker), "--launcher\n");
  EXPECT_NE(log.find("Waiting for Zephrun to exit..."), std::string::npos) << log;
  EXPECT_NE(log.find("Starting Zephrun..."), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(build / "kx-runtime"));
  // The helper ran the tool with the project's paths as they are.
  std::vector<std::string> calls = stub_calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_NE(calls[1].find("\"ensure-toolchain\", \"--project-root\", \"" + root.string() + "\"]"), std::string::npos)
      << calls[1];
  EXPECT_NE(calls[2].find("\"rebuild\", \"--project-root\", \"" + root.string() + "\", \"--config\", \"" +
                          (root / "game.toml").string() + "\", \"--build-dir\", \"" + build.string() +
                          "\", \"--target\", \"psx-runtime\", \"--exe-basename\", \"kx-runtime\", \"--no-pgo\""),
            std::string::npos)
      << calls[2];
  EXPECT_EQ(read_text(root / "disc.cfg"), disc + "\n");
}

}  // namespace
