// The program drawing with OpenGL, as a player runs it: the demo disc with
// --headless-opengl on SDL's offscreen driver ends with the same picture the
// software run does (the window the display's size, scale 1: within the GL
// drawing's bounds, the sprite exact), and settings.toml's renderer choice
// decides when the command line does not. Where OpenGL cannot start (SDL's
// dummy driver has no GL at all, a driver capped at 3.1 has no 3.3 core
// context) the run says why, selecting OpenGL falls back with its line, and
// the picture is the software run's exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

const char* kFellBack = "kelvane: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software";
const char* kOnGl = "kelvane: renderer = opengl (opengl)";

std::string bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string demo_disc() { return std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue"; }

// A run of the demo for `frames` frames that saves its last picture as
// shot.png in its own folder; fresh cards every time (the demo draws more
// once it finds its save).
HostRun run_demo(const char* name, std::vector<std::string> args, std::vector<std::string> env, bool headless,
                 fs::path* shot, int frames = 40, const char* settings = nullptr) {
  const fs::path dir = host_test_scratch(name);
  if (settings) {
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "settings.toml") << settings;
  }
  *shot = dir / "shot.png";
  args.insert(args.end(), {"--no-launcher", "--disc", demo_disc(), "--memcard-dir", (dir / "cards").string()});
  env.push_back("KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames));
  env.push_back("KELVANE_EXIT_SHOT=" + shot->string());
  env.push_back("SDL_AUDIODRIVER=dummy");
  // Mesa keeps allocations past exit that no suppression can name.
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return host_run_program(args, dir, env, headless);
}

// The software run's picture, the reference of every comparison here. Each
// test runs in a process of its own, next to the others: each makes its
// own, in a folder named for it, so none clears another's while it reads.
const fs::path& software_shot() {
  static fs::path shot;
  if (shot.empty()) {
    const std::string name =
        std::string("gl_run_software_") + testing::UnitTest::GetInstance()->current_test_info()->name();
    HostRun r = run_demo(name.c_str(), {}, {}, true, &shot);
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }
  return shot;
}

// The GL drawing's bounds against the software rasteriser, at the 5-bit
// precision of VRAM: Gouraud colours within 2 steps except along a few
// edges, the demo's raw sprite exact.
void expect_within_drawing_bounds(const HostPicture& gl, const HostPicture& sw) {
  ASSERT_EQ(gl.w, sw.w);
  ASSERT_EQ(gl.h, sw.h);
  int far = 0, sprite = 0;
  for (int y = 0; y < sw.h; ++y)
    for (int x = 0; x < sw.w; ++x) {
      int d = 0;
      for (int c = 0; c < 3; ++c) {
        const size_t i = (size_t(y) * size_t(sw.w) + size_t(x)) * 3 + size_t(c);
        d = std::max(d, std::abs((gl.px[i] >> 3) - (sw.px[i] >> 3)));
      }
      far += d > 2;
      if (x >= 144 && x < 176 && y >= 104 && y < 136) sprite += d != 0;
    }
  EXPECT_LT(far, sw.w * sw.h / 200) << "beyond the colour bound only along edges";
  EXPECT_EQ(sprite, 0) << "the sprite";
}

TEST(HostGlRun, HeadlessOpenGlDemoEndsWithTheSoftwarePicture) {
  fs::path shot;
  HostRun r = run_demo("gl_run_headless", {"--renderer", "opengl", "--headless-opengl"},
                       {"SDL_VIDEODRIVER=offscreen"}, false, &shot);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(kOnGl), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("GL GPU pipeline ready (internal scale 1x"), std::string::npos) << r.output;
  const HostPicture gl = host_load_png(shot), sw = host_load_png(software_shot());
  ASSERT_EQ(gl.w, 320) << "the composed window, the display's size";
  ASSERT_EQ(gl.h, 240);
  expect_within_drawing_bounds(gl, sw);
}

// The player's render thread (and present thread): the program records its
// drawing for a thread of its own, and the picture is the direct run's.
TEST(HostGlRun, TheRenderThreadDrawsTheDirectPicture) {
  fs::path direct_shot, threaded_shot;
  HostRun direct = run_demo("gl_run_direct", {"--renderer", "opengl", "--headless-opengl"},
                            {"SDL_VIDEODRIVER=offscreen"}, false, &direct_shot);
  ASSERT_EQ(direct.exit_code, 0) << direct.output;
  EXPECT_EQ(direct.output.find("render thread"), std::string::npos) << "not asked for";
  HostRun r = run_demo("gl_run_threaded", {"--renderer", "opengl", "--headless-opengl"},
                       {"SDL_VIDEODRIVER=offscreen"}, false, &threaded_shot, 40,
                       "[video]\nrender_thread = true\npresent_thread = true\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("kelvane: present thread on (3 slots, 2048 MiB budget)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("kelvane: render thread on (OpenGL, 2 frame(s) in flight)"), std::string::npos) << r.output;
  const HostPicture a = host_load_png(direct_shot), b = host_load_png(threaded_shot);
  ASSERT_EQ(b.w, 320);
  EXPECT_TRUE(a.px == b.px) << "the same picture";
}

// Picture settings from settings.toml change the exit shot on either
// renderer, as the README says; bloom, which glows only around 3D and
// additive shapes, leaves the demo's flat picture as it is (the README says
// that too).
TEST(HostGlRun, PictureSettingsChangeTheExitShotAsTheReadmeSays) {
  const std::vector<std::string> gl_args = {"--renderer", "opengl", "--headless-opengl"};
  const std::vector<std::string> gl_env = {"SDL_VIDEODRIVER=offscreen"};
  fs::path gl_default_shot;
  HostRun base = run_demo("gl_run_settings_default", gl_args, gl_env, false, &gl_default_shot);
  ASSERT_EQ(base.exit_code, 0) << base.output;
  const HostPicture gl_default = host_load_png(gl_default_shot), sw_default = host_load_png(software_shot());
  const struct {
    const char* name;
    const char* settings;
    bool gl;
    bool changes;
  } cases[] = {
      {"gl_run_settings_crt_gl", "[video]\ncrt_filter = \"crt\"\n", true, true},
      {"gl_run_settings_crt_sw", "[video]\ncrt_filter = \"trinitron\"\n", false, true},
      {"gl_run_settings_fxaa", "[video]\nantialiasing_mode = \"fxaa\"\n", true, true},
      {"gl_run_settings_bloom", "[video]\nbloom = 2.0\n", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    fs::path shot;
    HostRun r = run_demo(c.name, c.gl ? gl_args : std::vector<std::string>{}, c.gl ? gl_env : std::vector<std::string>{},
                         !c.gl, &shot, 40, c.settings);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("is not a setting"), std::string::npos) << r.output;
    const HostPicture p = host_load_png(shot), &ref = c.gl ? gl_default : sw_default;
    ASSERT_EQ(p.w, ref.w);
    EXPECT_EQ(p.px != ref.px, c.changes);
  }
}

// No display at all: the offscreen driver is taken on its own.
TEST(HostGlRun, HeadlessOpenGlWithoutADisplayUsesTheOffscreenDriver) {
  fs::path shot;
  HostRun r = run_demo("gl_run_no_display", {"--headless-opengl"}, {}, false, &shot, 8);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("OpenGL on SDL's offscreen driver"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(kOnGl), std::string::npos) << r.output;
  EXPECT_EQ(host_load_png(shot).w, 320);
}

TEST(HostGlRun, WithoutUsableOpenGlTheSoftwareRunGoesOn) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* reason;
  } cases[] = {
      {"gl_run_dummy", {"SDL_VIDEODRIVER=dummy"}, "kelvane: GL context creation failed ("},
      {"gl_run_gl31",
       {"SDL_VIDEODRIVER=offscreen", "MESA_GL_VERSION_OVERRIDE=3.1", "MESA_GLSL_VERSION_OVERRIDE=140"},
       "kelvane: GL context creation failed ("},
  };
  for (const Case& c : cases) {
    fs::path shot;
    HostRun r = run_demo(c.name, {"--renderer", "opengl", "--hidden-window"}, c.env, false, &shot);
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.output;
    const size_t reason = r.output.find(c.reason), fell = r.output.find(kFellBack);
    ASSERT_NE(reason, std::string::npos) << c.name << ": " << r.output;
    ASSERT_NE(fell, std::string::npos) << c.name << ": " << r.output;
    EXPECT_LT(reason, fell) << "the reason first";
    EXPECT_EQ(bytes(shot), bytes(software_shot())) << c.name << ": the software run's picture exactly";
  }
}

TEST(HostGlRun, SettingsChooseTheRendererUnlessTheCommandLineDoes) {
  struct Case {
    const char* settings;
    std::vector<std::string> args;
    bool gl;
  } cases[] = {
      {"[video]\nrenderer = \"opengl\"\n", {}, true},
      {"[video]\nrenderer = \"software\"\n", {}, false},
      {"[video]\nrenderer = \"software\"\n", {"--renderer", "opengl"}, true},
      {"[video]\nrenderer = \"opengl\"\n", {"--renderer", "software"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "gl_run_settings_" + std::to_string(n++);
    const fs::path dir = host_test_scratch(name.c_str());
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "settings.toml") << c.settings;
    std::vector<std::string> args = c.args;
    args.insert(args.end(),
                {"--hidden-window", "--no-launcher", "--disc", demo_disc(), "--memcard-dir", (dir / "cards").string()});
    HostRun r = host_run_program(
        args, dir,
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
         "KELVANE_EXIT_AFTER_FRAMES=4", "KELVANE_EXIT_SHOT="},
        false);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find(kOnGl) != std::string::npos, c.gl) << c.settings << r.output;
  }
}

TEST(HostGlRun, HeadlessRunsDrawWithSoftwareAndSaySo) {
  fs::path shot;
  HostRun r = run_demo("gl_run_plain_headless", {"--renderer", "opengl"}, {}, true, &shot, 8);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("--headless has no window to draw in with --renderer opengl"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("renderer = opengl"), std::string::npos) << r.output;
}

}  // namespace

// PSX_POST_SHADER or settings.toml's post_shader names the player's preset
// (relative to the run's folder or the settings folder, its shader file
// beside it): inside the picture every channel of the exit
// shot is 255 minus the plain run's. A broken preset is reported with its
// line and the run goes on unchanged.
TEST(HostGlRun, PostShaderFromTheEnvironmentOrSettingsChangesThePicture) {
  fs::path plain_shot, inverted_shot, broken_shot;
  HostRun plain = run_demo("gl_run_post_plain", {"--headless-opengl"}, {"SDL_VIDEODRIVER=offscreen"}, false,
                           &plain_shot);
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  const fs::path dir = host_test_scratch("gl_run_post_invert");
  fs::create_directories(dir);
  std::ofstream(dir / "invert.pfx") << "pfx 1\npass invert\nshader invert.glsl\ninput u_tex source\n";
  std::ofstream(dir / "invert.glsl") << "void main() { o = vec4(vec3(1.0) - texture(u_tex, v_uv).rgb, 1.0); }\n";
  inverted_shot = dir / "shot.png";
  HostRun r = host_run_program(
      {"--headless-opengl", "--no-launcher", "--disc", demo_disc(), "--memcard-dir", (dir / "cards").string()}, dir,
      {"SDL_VIDEODRIVER=offscreen", "PSX_POST_SHADER=invert.pfx", "KELVANE_EXIT_AFTER_FRAMES=40",
       "KELVANE_EXIT_SHOT=" + inverted_shot.string(), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"},
      false);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("kelvane: post shader 'invert.pfx' (1 passes)"), std::string::npos) << r.output;
  const HostPicture a = host_load_png(plain_shot), b = host_load_png(inverted_shot);
  ASSERT_EQ(a.w, b.w);
  ASSERT_EQ(a.h, b.h);
  ASSERT_EQ(a.px.size(), b.px.size());
  size_t wrong = 0;
  for (size_t i = 0; i < a.px.size(); ++i) wrong += a.px[i] + b.px[i] != 255;
  EXPECT_EQ(wrong, 0u);

  // The same preset chosen in settings.toml (where the launcher saves it),
  // relative to the settings folder.
  const fs::path sdir = host_test_scratch("gl_run_post_settings");
  fs::create_directories(sdir / "config");
  fs::copy_file(dir / "invert.pfx", sdir / "config" / "invert.pfx");
  fs::copy_file(dir / "invert.glsl", sdir / "config" / "invert.glsl");
  std::ofstream(sdir / "config" / "settings.toml") << "[video]\npost_shader = \"invert.pfx\"\n";
  const fs::path settings_shot = sdir / "shot.png";
  HostRun from_settings = host_run_program(
      {"--headless-opengl", "--no-launcher", "--disc", demo_disc(), "--memcard-dir", (sdir / "cards").string()}, sdir,
      {"SDL_VIDEODRIVER=offscreen", "KELVANE_EXIT_AFTER_FRAMES=40", "KELVANE_EXIT_SHOT=" + settings_shot.string(),
       "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"},
      false);
  ASSERT_EQ(from_settings.exit_code, 0) << from_settings.output;
  EXPECT_NE(from_settings.output.find("kelvane: post shader '" + (sdir / "config" / "invert.pfx").string() +
                                      "' (1 passes)"),
            std::string::npos)
      << from_settings.output;
  EXPECT_TRUE(host_load_png(settings_shot).px == b.px) << "the inverted picture";

  const fs::path bdir = host_test_scratch("gl_run_post_broken");
  fs::create_directories(bdir);
  std::ofstream(bdir / "broken.pfx") << "pfx 1\npass a\nshader builtin:blur\nfilter cubic\n";
  broken_shot = bdir / "shot.png";
  HostRun broken = host_run_program(
      {"--headless-opengl", "--no-launcher", "--disc", demo_disc(), "--memcard-dir", (bdir / "cards").string()},
      bdir,
      {"SDL_VIDEODRIVER=offscreen", "PSX_POST_SHADER=" + (bdir / "broken.pfx").string(), "KELVANE_EXIT_AFTER_FRAMES=40",
       "KELVANE_EXIT_SHOT=" + broken_shot.string(), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"},
      false);
  ASSERT_EQ(broken.exit_code, 0) << broken.output;
  EXPECT_NE(broken.output.find("kelvane: post effect '" + (bdir / "broken.pfx").string() +
                               "' not loaded: line 4: filter must be linear or nearest"),
            std::string::npos)
      << broken.output;
  EXPECT_TRUE(host_load_png(broken_shot).px == a.px) << "the plain picture";
}
