// The generate, rebuild and optimise jobs: the tool's progress lines and
// tail, the configuration's disc roster, the build paths, the loop breaker,
// and generate against the stub tool run by python3.
#include "codegen/codegen_game.h"
#include "tests/codegen/codegen_project_fixture.h"

namespace {

TEST(CodegenProgress, LinesReportPhasesLogsAndErrors) {
  struct Case {
    const char* line;
    float fraction;  // -2: nothing reported
    const char* text;
  } cases[] = {
      {"{\"event\":\"phase\",\"phase\":\"translate\",\"pct\":0.25,\"message\":\"Translating\"}", 0.25f, "Translating"},
      {"{\"event\":\"phase\",\"phase\":\"translate\",\"pct\": 0.5}", 0.5f, "translate"},
      {"{\"event\":\"phase\",\"phase\":\"translate\"}", -1, "translate"},
      {"{\"event\":\"phase\",\"pct\":0.7}", 0.7f, "(none)"},
      {"{\"event\":\"phase\",\"phase\":\"x\",\"pct\":\"soon\"}", -1, "x"},
      {"{\"event\":\"phase\",\"phase\":\"x\",\"pct\":7}", 1.0f, "x"},
      {"{\"event\":\"log\",\"message\":\"a \\\"quoted\\\" word\"}", -1, "a \"quoted\" word"},
      {"{\"event\":\"error\",\"message\":\"bad\\\\path\"}", -1, "bad\\path"},
      {"{\"event\":\"log\"}", -2, ""},
      {"{\"event\":\"other\",\"message\":\"m\"}", -2, ""},
      {"{\"event\":\"log\",\"message\":\"never closed}", -2, ""},
      {"{\"event\":\"log\",\"message\":\"tab\there\"}", -1, "tab here"},
      {"event\":\"log\",\"message\":\"m\"}", -2, ""},
      {"{ \"event\": \"log\", \"message\": \"spaced\" }", -2, ""},
  };
  for (const Case& c : cases) {
    ProgressLog log;
    handle_progress_line(c.line, ProgressLog::cb, &log);
    if (c.fraction < -1.5f) {
      EXPECT_TRUE(log.seen.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(log.seen.size(), 1u) << c.line;
    EXPECT_TRUE(log.has(c.fraction, c.text)) << c.line << " -> " << log.seen[0].first << " " << log.seen[0].second;
  }
  // A message longer than its limit is cut there.
  ProgressLog log;
  std::string long_line = "{\"event\":\"log\",\"message\":\"" + std::string(600, 'm') + "\"}";
  handle_progress_line(long_line.c_str(), ProgressLog::cb, &log);
  ASSERT_EQ(log.seen.size(), 1u);
  EXPECT_EQ(log.seen[0].second.size(), 239u);
}

TEST_F(HostEnv, AResultLineAnnouncesAnExistingToolchainOnly) {
  fs::path pack = dir.mkdir("announced");
  make_pack(pack, "1.0.14");
  std::string gone = "{\"event\":\"result\",\"toolchain_bin\":\"" + (dir.root() / "nowhere/bin").string() + "\"}";
  handle_progress_line(gone.c_str(), nullptr, nullptr);
  EXPECT_STREQ(host_cli_toolchain_bin(), "");
  std::string line = "{\"event\":\"result\",\"toolchain_bin\":\"" + (pack / "bin").string() + "\"}";
  handle_progress_line(line.c_str(), nullptr, nullptr);
  EXPECT_EQ(std::string(host_cli_toolchain_bin()), (pack / "bin").string());
  EXPECT_EQ(std::string(host_env_get("KELVANE_TOOLCHAIN_DIR")), pack.string());
  // The next job's lookup takes it first.
  std::string bin;
  ASSERT_EQ(resolve_toolchain_bin(&bin), 1);
  EXPECT_EQ(bin, (pack / "bin").string());
}

TEST(CodegenProgress, TailKeepsTheLastLineAndTheLastErrorLine) {
  HostTailNote t;
  for (const char* l : {"starting", "{\"event\":\"phase\",\"phase\":\"x\"}", "fatal: no space left", "cleaning up"})
    cli_tail_note(&t, l);
  EXPECT_EQ(t.last, "cleaning up");
  EXPECT_EQ(t.error, "fatal: no space left");
  cli_tail_note(&t, "{\"event\":\"error\",\"message\":\"bad serial\"}");
  EXPECT_EQ(t.last, "bad serial");
  EXPECT_EQ(t.error, "bad serial");
  cli_tail_note(&t, "{\"event\":\"log\",\"message\":\"noted\"}");
  EXPECT_EQ(t.last, "noted");
  EXPECT_EQ(t.error, "bad serial");
  cli_tail_note(&t, std::string(2000, 'e') + "rror");
  EXPECT_EQ(t.error.size(), size_t(HOST_TAIL_MAX));
}

TEST(CodegenRoster, TheGameTablesDiscsAreReadLineByLine) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"[game]\ndiscs = [\"d1.cue\",\n  \"d2.cue\"\n]\n", {"d1.cue", "d2.cue"}},
      {"[game]\n  discs=[\"a\", # a comment \"no\"\n \"b\"]\n", {"a", "b"}},
      {"[other]\ndiscs = [\"x\", \"y\"]\n[game]\nname = \"g\"\n", {}},
      {"[game]\ndiscs = [\"open\n\"b\"]\n", {"b"}},
      {"[game]\r\n# discs = [\"c\"]\r\ndiscs = [\"/abs.cue\", \"rel.cue\"]\r\n", {"/abs.cue", "rel.cue"}},
      {"[game]\ndiscs = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]\n", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"[game]\ndiscs = [\"" , {}},
      {"[game]\ndiscsx = [\"a\"]\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(host_parse_disc_roster(c.text), c.want) << c.text;
  // A path longer than a disc path may be is left out.
  std::string big = "[game]\ndiscs = [\"" + std::string(1500, 'p') + "\", \"b\"]\n";
  EXPECT_EQ(host_parse_disc_roster(big), std::vector<std::string>{"b"});
}

TEST_F(ProjectEnv, ARosterOfTwoDiscsIsJoinedToTheRoot) {
  make_port("proj", "discs = [\"discs/one.cue\",\n\n  \"/elsewhere/two.cue\"]\n");
  host_set_config(&kCodegenConfig);
  ASSERT_EQ(discover_project_root(), 1);
  ASSERT_EQ(load_game_toml_disc_roster(), 2);
  int count = 0;
  const VantroCDisc* r = host_disc_roster(&count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(r[0].number, 1);
  EXPECT_EQ(r[0].label, nullptr);
  EXPECT_EQ(std::string(r[0].path), (root / "discs/one.cue").string());
  EXPECT_EQ(std::string(r[1].path), "/elsewhere/two.cue");
}

TEST_F(ProjectEnv, BuildPathsFollowTheVariableTheFoldersAndTheNameFile) {
  make_port("proj");
  host_set_config(&kCodegenConfig);
  ASSERT_EQ(discover_project_root(), 1);
  ASSERT_EQ(resolve_build_paths(), 1);
  EXPECT_EQ(fs::path(host_build_dir()), root / "build-release");
  EXPECT_EQ(fs::path(host_exe_path()), root / "build-release/kx-runtime");
  fs::create_directories(root / "build-ci");
  ASSERT_EQ(resolve_build_paths(), 1);
  EXPECT_EQ(fs::path(host_build_dir()), root / "build-ci");
  std::ofstream(root / "build-ci/kelvane_exe_name-psx-runtime.txt") << "kx-runtime-fast  \r\n";
  ASSERT_EQ(resolve_build_paths(), 1);
  EXPECT_EQ(fs::path(host_exe_path()), root / "build-ci/kx-runtime-fast");
  // A name file that points out of the build folder is not followed.
  std::ofstream(root / "build-ci/kelvane_exe_name-psx-runtime.txt") << "../../bin/sh\n";
  ASSERT_EQ(resolve_build_paths(), 1);
  EXPECT_EQ(fs::path(host_exe_path()), root / "build-ci/kx-runtime");
  setenv("ZEPHRUNPORT_BUILD_DIR", (dir.root() / "out").c_str(), 1);
  ASSERT_EQ(resolve_build_paths(), 1);
  EXPECT_EQ(fs::path(host_build_dir()), dir.root() / "out");
}

TEST_F(ProjectEnv, TheLoopBreakerSpeaksOnlyAfterARecentGenerate) {
  make_port("proj");
  host_set_config(&kCodegenConfig);
  ASSERT_EQ(discover_project_root(), 1);
  EXPECT_EQ(host_loop_breaker_note(), nullptr);  // no stamp
  dir.write("proj/generated/SLUS_012.34_dispatch.c", "x");
  host_write_generate_stamp();
  const char* note = host_loop_breaker_note();
  ASSERT_NE(note, nullptr);
  std::string n = note;
  EXPECT_NE(n.find("cannot find generated/SLUS_099.99_dispatch.c and the BIOS backends under kelvane/generated/"),
            std::string::npos)
      << n;
  EXPECT_NE(n.find("generated/ contains: SLUS_012.34_dispatch.c."), std::string::npos) << n;
  EXPECT_NE(n.find("boot-EXE names disagree"), std::string::npos) << n;
  // Seven hours ago: no note, sources still missing.
  long long old = (long long)(plat_wall_ms() / 1000) - 7 * 3600;
  std::ofstream(host_generate_stamp_path()) << old << "\n";
  EXPECT_EQ(host_loop_breaker_note(), nullptr);
  // In the future: none either.
  std::ofstream(host_generate_stamp_path()) << old + 30 * 3600 << "\n";
  EXPECT_EQ(host_loop_breaker_note(), nullptr);
  // Recent, only the backend missing: the BIOS advice.
  complete_sources();
  fs::remove(root / "kelvane/generated/OpenBIOS_full.c");
  host_write_generate_stamp();
  note = host_loop_breaker_note();
  ASSERT_NE(note, nullptr);
  EXPECT_NE(std::string(note).find("cannot find the BIOS backends"), std::string::npos) << note;
  EXPECT_NE(std::string(note).find("exactly 512 KB"), std::string::npos) << note;
  complete_sources();
  EXPECT_EQ(host_loop_breaker_note(), nullptr);
}

// ---- generate against the stub tool ------------------------------------------------------

class CodegenGenerate : public ProjectEnv {
 protected:
  VantroCGameInfo info{};
  void apply() {
    info = VantroCGameInfo{};
    kelvane_codegen_host_apply(&info, &kCodegenConfig);
  }
  int generate(const std::string& disc, std::string* message, ProgressLog* log = nullptr, std::string* out = nullptr) {
    char o[1024] = "", m[512] = "";
    int r = info.build_job(disc.c_str(), o, sizeof o, m, sizeof m, log ? ProgressLog::cb : nullptr, log);
    *message = m;
    if (out) *out = o;
    return r;
  }
};

TEST_F(CodegenGenerate, ASuccessfulRunReportsProgressWritesTheStampAndTheSources) {
  make_port("proj");
  apply();
  ASSERT_NE(info.build_job, nullptr);
  const std::string disc = (dir.write("discs/game.cue", "FILE")).string();
  ProgressLog log;
  std::string msg, out;
  ASSERT_EQ(generate(disc, &msg, &log, &out), 1) << msg;
  EXPECT_EQ(out, disc);
  EXPECT_TRUE(log.has(0.02f, "Starting kelvane generate\xE2\x80\xA6"));
  EXPECT_TRUE(log.has(0.1f, "Checking the disc"));
  EXPECT_TRUE(log.has(0.5f, "translate"));
  EXPECT_TRUE(log.has(-1, "wrote 3 files"));
  EXPECT_TRUE(log.has(1.0f, "Generate complete"));
  EXPECT_TRUE(fs::exists(root / ".kelvane_last_generate"));
  EXPECT_EQ(kelvane_codegen_host_sources_missing(&kCodegenConfig), 0);
  std::vector<std::string> calls = stub_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("\"generate\", \"--project-root\", \"" + root.string() + "\", \"--config\""),
            std::string::npos)
      << calls[0];
  EXPECT_NE(calls[0].find("\"--gen-marker\", \"SLUS_099.99_dispatch.c\", \"--json-progress\"]"), std::string::npos)
      << calls[0];
  EXPECT_EQ(calls[0].find("--bios"), std::string::npos) << calls[0];
  // The choice was recorded: the disc beside the project.
  EXPECT_EQ(read_text(root / "disc.cfg"), disc + "\n");
}

TEST_F(CodegenGenerate, FailuresBecomeOneLine) {
  make_port("proj");
  apply();
  const std::string disc = dir.write("game.cue", "FILE").string();
  struct Case {
    const char* mode;
    std::string want;
  } cases[] = {
      {"verify", "Disc verification failed: serial SLUS-09999 is not this game"},
      {"traceback", "kelvane generate failed (exit 2): Traceback (most recent call last):"},
  };
  for (const Case& c : cases) {
    setenv("STUB_MODE", c.mode, 1);
    std::string msg;
    EXPECT_EQ(generate(disc, &msg), 0) << c.mode;
    EXPECT_EQ(msg, c.want) << c.mode;
  }
  // Garbage, overlong and control-byte lines: one message line, no stamp.
  setenv("STUB_MODE", "garbage", 1);
  ProgressLog log;
  std::string msg;
  EXPECT_EQ(generate(disc, &msg, &log), 0);
  EXPECT_EQ(msg.rfind("kelvane generate failed (exit 1): ", 0), 0u) << msg;
  EXPECT_EQ(msg.find('\n'), std::string::npos);
  for (char c : msg) EXPECT_GE((unsigned char)c, 0x20u);
  EXPECT_LT(msg.size(), 512u);
  EXPECT_FALSE(fs::exists(root / ".kelvane_last_generate"));
  EXPECT_FALSE(fs::exists(root / "generated"));
  // Refusals before the tool runs.
  EXPECT_EQ(generate("", &msg), 0);
  EXPECT_EQ(msg, "No disc selected.");
  host_set_ready(0);
  EXPECT_EQ(generate(disc, &msg), 0);
  EXPECT_EQ(msg, "Local codegen tools are not available.");
}

TEST_F(CodegenGenerate, AStagedBiosIsPassedAndAMissingOneRefused) {
  make_port("proj");
  apply();
  const std::string disc = dir.write("game.cue", "FILE").string();
  const fs::path bios = dir.write("bios/scph.bin", std::string(16, 'b'));
  ASSERT_EQ(host_persist_setup(nullptr, disc.c_str(), bios.c_str()), 1);
  std::string msg;
  ASSERT_EQ(generate(disc, &msg), 1) << msg;
  EXPECT_NE(stub_calls().back().find("\"--bios\", \"" + bios.string() + "\""), std::string::npos);
  fs::remove(bios);
  host_wizard().bios = bios.string();
  EXPECT_EQ(generate(disc, &msg), 0);
  EXPECT_EQ(msg, "Staged BIOS not found: " + bios.string());
}

TEST_F(CodegenGenerate, OddPathsReachTheToolUnchangedAndControlBytesAreRefused) {
  make_port("it's $HOME `id` 100% done");
  apply();
  const std::string disc = dir.write("a $b `c` 'd' 50%.cue", "FILE").string();
  std::string msg;
  ASSERT_EQ(generate(disc, &msg), 1) << msg;
  std::string call = stub_calls().back();
  EXPECT_NE(call.find("\"--project-root\", \"" + root.string() + "\""), std::string::npos) << call;
  EXPECT_NE(call.find("\"--disc\", \"" + disc + "\""), std::string::npos) << call;

  make_port("line\nbreak");
  apply();
  EXPECT_EQ(generate(disc, &msg), 0);
  EXPECT_EQ(msg.rfind("Failed to spawn kelvane generate: a path holds a double quote or a control character", 0), 0u)
      << msg;
  EXPECT_EQ(msg.find('\n'), std::string::npos);
}

TEST_F(CodegenGenerate, RebuildWritesThePrivateHelperAndOptimiseChecksItsDisc) {
  make_port("proj");
  apply();
  ASSERT_NE(info.job_rebuild, nullptr);
  char out[1024] = "", msg[512] = "";
  ProgressLog log;
  ASSERT_EQ(info.job_rebuild("", out, sizeof out, msg, sizeof msg, ProgressLog::cb, &log), 1) << msg;
  const fs::path helper = root / "build-release/recomp_deferred_rebuild.sh";
  EXPECT_EQ(fs::path(out), helper);
  EXPECT_EQ(host_relaunch_is_helper(), 1);
  EXPECT_TRUE(log.has(0.4f, "Scheduling the rebuild for after exit\xE2\x80\xA6"));
  EXPECT_TRUE(log.has(1.0f, "Exiting so the rebuild can run; its log: " + (root / "build-release").string() +
                                "/recomp_deferred_rebuild.log"));
  EXPECT_EQ(fs::status(helper).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string text = read_text(helper);
  EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u);
  EXPECT_NE(text.find("\nPARENT_PID='" + std::to_string(getpid()) + "'\n"), std::string::npos);
  EXPECT_NE(text.find("\nTARGET='psx-runtime'\n"), std::string::npos);
  EXPECT_NE(text.find("--no-pgo --prune-after build-intermediates"), std::string::npos);
  EXPECT_NE(text.find("\nTC_BIN='" + (cache / "latest/bin").string() + "'\n"), std::string::npos) << text;
  EXPECT_EQ(std::system(("sh -n '" + helper.string() + "'").c_str()), 0);

  // Optimise: the sources and a disc file first.
  ASSERT_EQ(info.job_optimize_movies("", out, sizeof out, msg, sizeof msg, nullptr, nullptr), 0);
  EXPECT_STREQ(msg, "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
  EXPECT_EQ(host_relaunch_is_helper(), 0);
  complete_sources();
  ASSERT_EQ(info.job_optimize_movies((root / "nope.cue").c_str(), out, sizeof out, msg, sizeof msg, nullptr, nullptr), 0);
  EXPECT_STREQ(msg, "Select a playable disc image before optimizing FMV.");
  const std::string disc = dir.write("movies.cue", "FILE").string();
  ASSERT_EQ(info.job_optimize_movies(disc.c_str(), out, sizeof out, msg, sizeof msg, nullptr, nullptr), 1) << msg;
  const std::string pgo = read_text(helper);
  EXPECT_NE(pgo.find("\nDISC='" + disc + "'\n"), std::string::npos);
  EXPECT_NE(pgo.find("--force-pgo --pgo-video"), std::string::npos);
}

}  // namespace
