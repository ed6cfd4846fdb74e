// Graphics settings and dynamic resolution in the program, as a player runs
// it on OpenGL (SDL's offscreen driver): the internal-resolution request
// sets the scale, bad environment values are named and change nothing,
// OpenGL-only keys on the software renderer say once that they are ignored,
// and dynamic resolution comes up, is forced, reports its status and passes
// its step check through the debug client, under both controllers.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/plat_net.h"
#include "tests/diag/mini_json.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

std::string demo_disc() { return std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue"; }

// Lets a run go without a screen or sound device. Leak detection is off in the child because
// LeakSanitizer would otherwise turn leaks found at exit into a failing exit code, and most tests
// here expect 0.
const std::vector<std::string> kGlEnv = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                         "ASAN_OPTIONS=detect_leaks=0"};

// A short OpenGL run of the demo with these settings and environment.
HostRun gl_run(const char* name, const char* settings, std::vector<std::string> env,
               std::vector<std::string> args = {"--headless-opengl"}) {
  // The name picks the folder that holds the run's settings and memory cards, so two runs with
  // different settings need different names.
  const fs::path dir = host_test_scratch(name);
  fs::create_directories(dir / "config");
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete before the program starts.
  std::ofstream(dir / "config" / "settings.toml") << settings;
  // args and env are taken by value, so these additions stay within one run; the caller's own
  // entries come first.
  args.insert(args.end(), {"--no-launcher", "--disc", demo_disc(), "--memcard-dir", (dir / "cards").string()});
  env.insert(env.end(), kGlEnv.begin(), kGlEnv.end());
  // The run ends by itself after 20 frames, which is why callers can expect exit code 0 without
  // sending a signal.
  env.push_back("KELVANE_EXIT_AFTER_FRAMES=20");
  return host_run_program(args, dir, env, false);
}

bool has(const HostRun& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

TEST(HostDynresRun, TheResolutionRequestSetsTheOpenGlScale) {
  const struct {
    const char* name;
    const char* value;
    const char* want;
  } cases[] = {
      {"ir_720p", "720p", "(internal scale 3x,"},
      {"ir_display", "display", "kelvane: internal resolution Match display: "},
      {"ir_bad", "720p ", "kelvane: PSX_INTERNAL_RESOLUTION=720p  not understood"},
  };
  // The settings ask for 2x, so 3x can only come from the request: 720 lines / 240 = 3. For
  // "display" just the start of the message is compared, as the rest depends on the screen. The
  // bad value is "720p" with a trailing space; the message repeats it as given, hence the two
  // spaces before "not understood".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun r = gl_run(c.name, "[video]\nsupersampling = 2\n", {std::string("PSX_INTERNAL_RESOLUTION=") + c.value});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, c.want)) << r.output;
  }
  // The bundled demo, as a player starts it.
  {
    // Built by hand because gl_run always passes --disc, while this run takes its disc from
    // --demo. The settings file is empty, so the request alone decides the scale.
    const fs::path dir = host_test_scratch("ir_720p_demo");
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "settings.toml") << "";
    std::vector<std::string> env = kGlEnv;
    env.insert(env.end(), {"PSX_INTERNAL_RESOLUTION=720p", "KELVANE_EXIT_AFTER_FRAMES=20"});
    HostRun demo = host_run_program(
        {"--headless-opengl", "--no-launcher", "--demo", "--memcard-dir", (dir / "cards").string()}, dir, env, false);
    ASSERT_EQ(demo.exit_code, 0) << demo.output;
    EXPECT_TRUE(has(demo, "(internal scale 3x,")) << demo.output;
  }
  // The bad value keeps the setting: supersampling 2.
  HostRun kept = gl_run("ir_bad_kept", "[video]\nsupersampling = 2\n", {"PSX_INTERNAL_RESOLUTION=720p "});
  // 2x here shows that the rejected text was not trimmed and read as 720p, which would have given
  // 3x.
  EXPECT_TRUE(has(kept, "(internal scale 2x,")) << kept.output;
}

TEST(HostDynresRun, DynamicResolutionComesUpAndBadValuesAreNamed) {
  // No floor is set here, and the line printed below gives 3x: 3 * 240 = 720 lines up to 4 * 240 =
  // 960.
  const char* on = "[video]\nsupersampling = 4\ndynamic_resolution = true\n";
  HostRun r = gl_run("dynres_on", on, {});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r, "kelvane: dynamic resolution on: 3x..4x (720..960 lines)\n")) << r.output;
  const struct {
    const char* name;
    const char* env;
    const char* want;
  } bad[] = {
      {"dynres_force_abc", "PSX_DYNRES_FORCE=abc", "kelvane: PSX_DYNRES_FORCE=abc is not a positive level; ignored"},
      {"dynres_force_neg", "PSX_DYNRES_FORCE=-3", "kelvane: PSX_DYNRES_FORCE=-3 is not a positive level; ignored"},
      {"dynres_min_bogus", "PSX_DYNRES_MIN=bogus", "kelvane: PSX_DYNRES_MIN=bogus not understood"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    // Each bad value runs with the same settings as the good run, so the same 3x..4x line must
    // appear beside the complaint: the value is named, and neither floor nor ceiling moves.
    HostRun b = gl_run(c.name, on, {c.env});
    ASSERT_EQ(b.exit_code, 0) << b.output;
    EXPECT_TRUE(has(b, c.want)) << b.output;
    EXPECT_TRUE(has(b, "kelvane: dynamic resolution on: 3x..4x (720..960 lines)\n")) << "the setting stands";
  }
  // At scale 1 there is nothing to step.
  HostRun off = gl_run("dynres_fixed", "[video]\ndynamic_resolution = true\n", {});
  EXPECT_TRUE(has(off, "kelvane: dynamic resolution off: the internal scale is fixed here")) << off.output;
  // Floor and ceiling together: inert.
  HostRun inert = gl_run("dynres_inert", "[video]\nsupersampling = 3\ndynamic_resolution = true\n", {});
  // With supersampling 3 the ceiling is 3 * 240 = 720 lines, the same as the floor, so there is no
  // second level to step to.
  EXPECT_TRUE(has(inert, "kelvane: dynamic resolution inert (floor = ceiling): 3x..3x (720..720 lines)")) << inert.output;
}

TEST(HostDynresRun, OpenGlOnlyKeysOnTheSoftwareRendererAreNamedOnce) {
  const fs::path dir = host_test_scratch("dynres_software_keys");
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.toml") << "";
  // The two OpenGL-only keys come from the game's own file, and settings.toml stays empty.
  // accurate_blending is left out on purpose: the last check wants no message for a key nobody
  // set.
  std::ofstream(dir / "game.toml") << "[game]\nname = \"Zephrun\"\nid = \"ZR\"\nexe = \"GAME.EXE\"\n"
                                      "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                      "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
                                      "[recompiler]\nseeds = \"seeds.txt\"\n"
                                      "[video]\ndithering = \"off\"\ntexture_lod = \"mipmap\"\n";
  std::vector<std::string> env = kGlEnv;
  env.push_back("KELVANE_EXIT_AFTER_FRAMES=20");
  // Unlike the other runs, this one does not pass --headless-opengl.
  HostRun r = host_run_program({"--no-launcher", "--game", (dir / "game.toml").string(), "--disc", demo_disc(),
                                "--memcard-dir", (dir / "cards").string()},
                               dir, env, true);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char* key : {"dithering", "texture_lod"}) {
    const std::string line = std::string("kelvane: [video] ") + key + " needs the OpenGL renderer; ignored\n";
    const size_t at = r.output.find(line);
    EXPECT_NE(at, std::string::npos) << r.output;
    // Searching from one past the first match finds a second copy. If there was no first match,
    // npos + 1 wraps to 0 and the search covers the whole text again, so only the check above
    // fails.
    EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << "once";
  }
  EXPECT_FALSE(has(r, "[video] accurate_blending needs")) << "left at its default";
}

// A run serving debug requests until it is stopped.
struct Served {
  fs::path dir;
  int port = 0;
  // What the program and the debug client share: both get the same XDG_RUNTIME_DIR, under which
  // the token file appears. The SDL and exit settings go to the program alone.
  std::vector<std::string> env;
  std::shared_ptr<HostRunning> run;
};

Served serve(const char* name, const char* settings, std::vector<std::string> extra_env) {
  Served s;
  s.dir = host_test_scratch(name);
  fs::create_directories(s.dir / "config");
  std::ofstream(s.dir / "config" / "settings.toml") << settings;
  // Chosen before the start because the number is needed in three places: the program's
  // --debug-port, the token's file name and each client's --port.
  s.port = plat_tcp_free_loopback_port();
  s.env = {"XDG_RUNTIME_DIR=" + (s.dir / "runtime").string()};
  std::vector<std::string> env = s.env;
  env.insert(env.end(), kGlEnv.begin(), kGlEnv.end());
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // Far more frames than the requests need, so the run does not end under them; the tests stop it
  // with SIGTERM.
  env.push_back("KELVANE_EXIT_AFTER_FRAMES=1000000");
  s.run = host_start_program({"--headless-opengl", "--no-launcher", "--disc", demo_disc(), "--memcard-dir",
                              (s.dir / "cards").string(), "--debug-port", std::to_string(s.port)},
                             s.dir, env, false);
  const fs::path token = s.dir / "runtime" / "kelvane" / ("debug-" + std::to_string(s.port) + ".token");
  // Also the wait for start-up: no request goes out before the token has been read. EXPECT rather
  // than ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(host_debug_token(token, 120000).size(), 32u);
  return s;
}

// Starts the debug client once per request and parses what it prints. The exit code is handed back
// rather than checked, because a refused request also answers in JSON.
JVal ask(const Served& s, const std::vector<std::string>& args, int* status = nullptr) {
  std::vector<std::string> a = {"--port", std::to_string(s.port)};
  a.insert(a.end(), args.begin(), args.end());
  HostRun r = host_run_program_at(KELVANE_DEBUG_BIN, a, s.dir, s.env, false);
  if (status) *status = r.exit_code;
  JVal v;
  std::string err;
  EXPECT_TRUE(json_parse(r.output, &v, &err)) << r.output << err;
  return v;
}

TEST(HostDynresRun, TheDebugClientForcesChecksAndReadsTheStatus) {
  Served s = serve("dynres_served",
                   "[video]\nsupersampling = 4\ndynamic_resolution = true\ndynamic_resolution_min = \"native\"\n",
                   {"PSX_DYNRES_FORCE=2"});
  // The level forced from the environment is already in effect: 2 * 240 = 480 lines. The "native"
  // floor is 1x, and supersampling gives the ceiling of 4.
  JVal st = ask(s, {"dynres"});
  EXPECT_EQ(st["enabled"].num, 1);
  EXPECT_EQ(st["level"].num, 2);
  EXPECT_EQ(st["forced"].num, 2);
  EXPECT_EQ(st["ceiling"].num, 4);
  EXPECT_EQ(st["floor"].num, 1);
  EXPECT_EQ(st["internal_lines"].num, 480);
  EXPECT_EQ(st["up_blocked"].type, JVal::OBJ);
  // Three steps are asked for, so the middle one (index 1) is level 3. The check must put back the
  // level it found, 2, and the status request after it confirms that.
  JVal check = ask(s, {"dynres_check", "seq=2,3,2"});
  EXPECT_EQ(check["mismatches"].num, 0);
  EXPECT_EQ(check["restored"].num, 2);
  ASSERT_EQ(check["steps"].arr.size(), 3u);
  EXPECT_EQ(check["steps"].arr[1]["level"].num, 3);
  EXPECT_EQ(check["hash0"].str.size(), 16u);
  EXPECT_EQ(ask(s, {"dynres"})["level"].num, 2);
  // 1000 is cut to the ceiling, 4. In this reply "forced" is 1 for yes, while in the status above
  // it holds the forced level itself.
  JVal clamp = ask(s, {"dynres_force", "scale=1000"});
  EXPECT_EQ(clamp["level"].num, 4);
  EXPECT_EQ(clamp["forced"].num, 1);
  JVal released = ask(s, {"dynres_force", "scale=0"});
  EXPECT_EQ(released["forced"].num, 0);
  int status = 0;
  // Without a scale the client exits with 1, yet its output still parses, so the error text can be
  // compared.
  JVal missing = ask(s, {"dynres_force"}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(missing["error"].str, "need scale (0 releases)");
  // The set-up line was printed at the start, but the output is only collected once the program
  // has been stopped.
  HostRun r = host_wait_program(s.run, SIGTERM);
  EXPECT_NE(r.output.find("kelvane: dynamic resolution on: 1x..4x (240..960 lines)\n"), std::string::npos)
      << r.output;
}

TEST(HostDynresRun, TheRenderThreadControllerTakesOverWithTheThread) {
  Served s = serve("dynres_render_thread",
                   "[video]\nsupersampling = 3\ndynamic_resolution = true\ndynamic_resolution_min = \"native\"\n"
                   "render_thread = true\n",
                   {});
  JVal st;
  // The thread's controller may not be in charge at the first answer, so the status is asked up to
  // 100 times. There is no sleep: starting a client for each request spaces them out. If the mode
  // never changes, the last status fails the check below.
  for (int i = 0; i < 100; ++i) {
    st = ask(s, {"dynres"});
    if (st["mode"].str == "render_thread") break;
  }
  EXPECT_EQ(st["mode"].str, "render_thread");
  EXPECT_EQ(st["enabled"].num, 1);
  EXPECT_EQ(st["ceiling"].num, 3);
  HostRun r = host_wait_program(s.run, SIGTERM);
  EXPECT_NE(r.output.find("kelvane: render thread on (OpenGL"), std::string::npos) << r.output;
}

}  // namespace
