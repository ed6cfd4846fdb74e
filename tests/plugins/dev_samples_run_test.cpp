// Our developer sample packages in the real program on our own discs,
// drawn with OpenGL without a window: each sample says what it did, and
// leaves the machine exactly as a run without it (a pass puts back all it
// changed); the half-rectangle capture also leaves the picture as it was
// (nothing it draws lands outside its rectangle, at internal scale 2); and
// the samples present but switched off change nothing at all.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_net.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The frame a mod counter last counted in a mod_counters answer, -1 when it
// never counted.
long counter_frame(const std::string& counters, const std::string& name) {
  const size_t at = counters.find("\"name\":\"" + name + "\"");
  if (at == std::string::npos) return -1;
  const size_t frame = counters.find("\"last_frame\":", at);
  return frame == std::string::npos ? -1 : std::atol(counters.c_str() + frame + 13);
}

struct Disc {
  const char* dir;
  const char* image;
};
const Disc kOrbit{KELVANE_ORBIT_DISC_DIR, "orbit.cue"};
const Disc kDctx{KELVANE_DCTX_DISC_DIR, "dctx_scene.cue"};
const Disc kModhook{KELVANE_MODHOOK_DISC_DIR, "modhook.cue"};
const Disc kTexbank{KELVANE_TEXBANK_DISC_DIR, "texbank.cue"};
// The demo disc and its game.toml, beside the program.
const std::string kProgramDir = fs::path(KELVANE_BIN).parent_path().string();
const Disc kDemo{kProgramDir.c_str(), "demo/demo.cue"};
const Disc kWideFrame{KELVANE_WIDE_FRAME_DISC_DIR, "wide_frame.cue"};
const Disc kCdappend{KELVANE_CDAPPEND_DISC_DIR, "cdappend.cue"};

struct Outcome {
  HostRun run;
  std::string shot, machine;  // the exit shot's file and the machine's state, whole
  fs::path dir;
};

std::string file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 400 frames of the disc with `state` as the mod selections (and `files`,
// paths in the run's folder, written first).
Outcome run(const std::string& name, const Disc& disc, const std::string& state, const char* settings = "[video]\n",
            const std::vector<std::pair<std::string, std::string>>& files = {}) {
  const fs::path dir = host_test_scratch(name.c_str());
  for (const auto& [path, text] : files) host_write_file(dir / path, text);
  if (!state.empty()) host_write_file(dir / "config/mods/state.toml", state);
  host_write_file(dir / "config/settings.toml", settings);
  Outcome r;
  r.run = host_run_program({"--game", std::string(disc.dir) + "/game.toml", "--disc",
                            std::string(disc.dir) + "/" + disc.image, "--headless-opengl"},
                           dir,
                           {"KELVANE_EXIT_AFTER_FRAMES=400", "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string(),
                            "KELVANE_EXIT_STATE=" + (dir / "machine.bin").string(), "ASAN_OPTIONS=detect_leaks=0"},
                           false);
  r.dir = dir;
  r.shot = file(dir / "shot.png");
  r.machine = file(dir / "machine.bin");
  return r;
}

std::string feature_on(const char* package, const char* feature) {
  return std::string("format_version = 2\n[[feature]]\npackage_id = \"") + package + "\"\nid = \"" + feature +
         "\"\nenabled = true\n";
}

struct Sample {
  const char* package;
  const char* feature;
  const Disc* disc;
  const char* line;   // what the sample says once it ran a while
  bool same_picture;  // it presents nothing: the exit shot is the run's without it
};

void PrintTo(const Sample& s, std::ostream* os) { *os << s.package << " " << s.feature; }

class DevSampleRun : public ::testing::TestWithParam<Sample> {};

TEST_P(DevSampleRun, RunsAndLeavesTheMachineAsARunWithoutIt) {
  const Sample& s = GetParam();
  const std::string name = std::string("dev_") + s.feature;
  const Outcome base = run(name + "_base", *s.disc, "");
  const Outcome with = run(name, *s.disc, feature_on(s.package, s.feature));
  ASSERT_EQ(base.run.exit_code, 0) << base.run.output;
  ASSERT_EQ(with.run.exit_code, 0) << with.run.output;
  EXPECT_TRUE(has(with.run.output, s.line)) << with.run.output;
  EXPECT_FALSE(has(with.run.output, "the game names no")) << with.run.output;
  ASSERT_FALSE(base.machine.empty());
  EXPECT_TRUE(with.machine == base.machine) << "the sample changed the machine";
  if (s.same_picture) EXPECT_TRUE(with.shot == base.shot) << "the sample changed the picture";
}

const Sample kSamples[] = {
    {"dev.render-passes", "in-between", &kOrbit, "in-between frames from render passes", false},
    {"dev.render-passes", "replay", &kOrbit, "dev: projection replayed", false},
    {"dev.render-passes", "motion", &kOrbit, "dev: motion blended r13", false},
    {"dev.render-passes", "isolated", &kOrbit, "dev: isolation spans=10 unchanged=10", false},
    {"dev.render-passes", "guest-span", &kOrbit, "dev: 5 guest spans of orbit_paint ran to their end", false},
    {"dev.render-passes", "half-rect", &kOrbit, "dev: captured 5 pairs of the left half (160x240)", true},
    {"dev.render-passes", "dctx-isolated", &kDctx, "dev: dctx isolation passes=10 spans=20 public_same=10", false},
    {"dev.stereo", "side-by-side", &kOrbit, "dev: 5 stereo pairs; in 5 both eyes", false},
    {"dev.display", "display-size", &kOrbit, "dev: display 320 x 240", true},
    {"dev.display", "backdrop-preload", &kOrbit, "dev: adaptive backdrop preload on", true},
    {"dev.display", "hd-reload", &kOrbit,
     "kelvane: HD textures: No texture-pack session is active.\ndev: no texture pack reloaded", true},
};

INSTANTIATE_TEST_SUITE_P(Samples, DevSampleRun, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& i) {
                           std::string n;
                           for (const char* c = i.param.feature; *c; ++c) n += *c == '-' ? '_' : *c;
                           return n;
                         });

// The half-rectangle capture draws the in-between grid across the whole
// drawing area into a pass of the frame's left half, at internal scale 2:
// the picture the window shows is the frame without it, pixel for pixel.
TEST(DevSamplePicture, TheHalfRectangleCaptureLeavesTheInternalResolutionPictureAsItWas) {
  const char* settings = "[video]\nsupersampling = 2\n";
  const Outcome base = run("dev_half_rect_scale2_base", kOrbit, "", settings);
  const Outcome with = run("dev_half_rect_scale2", kOrbit, feature_on("dev.render-passes", "half-rect"), settings);
  ASSERT_TRUE(has(with.run.output, "dev: captured 5 pairs of the left half")) << with.run.output;
  ASSERT_FALSE(base.shot.empty()) << base.run.output;
  EXPECT_TRUE(with.shot == base.shot) << "the capture drew outside its rectangle";
}

// Every sample's package present with its features switched off: the run's
// picture and machine are the run's without any package selection.
TEST(DevSamplePicture, SamplesSwitchedOffChangeNothing) {
  std::string off = "format_version = 2\n";
  for (const Sample& s : kSamples)
    off += std::string("[[feature]]\npackage_id = \"") + s.package + "\"\nid = \"" + s.feature + "\"\nenabled = false\n";
  off += "[[feature]]\npackage_id = \"dev.guest\"\nid = \"load-image\"\nenabled = false\n";
  for (const char* f : {"controller-source", "session-keys", "mouse-policy"})
    off += std::string("[[feature]]\npackage_id = \"dev.input\"\nid = \"") + f + "\"\nenabled = false\n";
  off += "[[feature]]\npackage_id = \"dev.display\"\nid = \"sharp\"\nenabled = false\n";
  for (const char* f : {"file-read", "disc-two", "resident"})
    off += std::string("[[feature]]\npackage_id = \"dev.disc\"\nid = \"") + f + "\"\nenabled = false\n";
  for (const char* f : {"replay", "direct"})
    off += std::string("[[feature]]\npackage_id = \"dev.async-passes\"\nid = \"") + f + "\"\nenabled = false\n";
  const Outcome base = run("dev_off_base", kOrbit, "");
  const Outcome with = run("dev_off", kOrbit, off);
  ASSERT_EQ(with.run.exit_code, 0) << with.run.output;
  EXPECT_FALSE(has(with.run.output, "dev: ")) << with.run.output;
  EXPECT_FALSE(has(with.run.output, "in-between frames from render passes")) << with.run.output;
  EXPECT_TRUE(with.shot == base.shot);
  EXPECT_TRUE(with.machine == base.machine);
}

// The display sample's 720-line request: the running renderer steps to
// three times orbit's 240 lines at the boot's activation; without it the
// player's own scale holds.
TEST(DevDisplaySample, TheSharpRequestIsTakenByTheRenderer) {
  const Outcome base = run("dev_sharp_base", kOrbit, "");
  const Outcome with = run("dev_sharp", kOrbit, feature_on("dev.display", "sharp"));
  ASSERT_EQ(with.run.exit_code, 0) << with.run.output;
  EXPECT_TRUE(has(with.run.output, "dev: internal resolution asked: 720 lines")) << with.run.output;
  EXPECT_TRUE(has(with.run.output, "kelvane: internal scale 3x for the mods' request of 720 lines")) << with.run.output;
  EXPECT_FALSE(has(base.run.output, "for the mods' request")) << base.run.output;
}

// The display sample's texture reload with a pack in use (an installed
// package of the built-in HD-texture mod, its pack folder empty): the
// running session opens the pack again, so the pack's line comes twice, at
// the boot's activation and at the reload. Without a pack the sample finds
// no session (DevSampleRun.hd_reload).
TEST(DevDisplaySample, TheHdReloadOpensTheActivePackAgain) {
  const char kHdPackage[] =
      "format_version = 10\nid = \"hd\"\nversion = \"1.0.0\"\nname = \"HD\"\n[[target]]\ngame_id = \"*\"\n"
      "[[feature]]\nid = \"tex\"\nname = \"Textures\"\ndefault_enabled = false\n"
      "[[resource]]\nfeature = \"tex\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
      "[[plugin]]\nfeature = \"tex\"\nid = \"psx.hd-textures\"\n";
  const std::string state =
      feature_on("dev.display", "hd-reload") + "[[feature]]\npackage_id = \"hd\"\nid = \"tex\"\nenabled = true\n";
  const Outcome o =
      run("dev_hd_reload_pack", kOrbit, state, "[video]\n", {{"config/mods/installed/hd/1.0.0/manifest.toml", kHdPackage}});
  ASSERT_EQ(o.run.exit_code, 0) << o.run.output;
  const std::string pack =
      "kelvane: texture pack '" + (o.dir / "config/mods/texture-packs/kelvane-orbit").string() + "': 0 replacements";
  size_t opened = 0;
  for (size_t at = 0; (at = o.run.output.find(pack, at)) != std::string::npos; ++at) ++opened;
  EXPECT_EQ(opened, 2u) << o.run.output;
  EXPECT_TRUE(has(o.run.output, "dev: texture pack reloaded\n")) << o.run.output;
  EXPECT_FALSE(has(o.run.output, "No texture-pack session is active")) << o.run.output;
}

// A disc (orbit's unless named) in a window (the pads are sampled in a
// window only; a headless run holds its pad at rest) or headless, with the
// debug server listening and `state` as the mod selections.
struct Windowed {
  int port = 0;
  std::string token;
  std::shared_ptr<HostRunning> running;
  fs::path dir;  // the run's home (its config folder inside)
  // display null: headless.
  Windowed(const char* name, const std::string& state, const char* display, const Disc& disc = kOrbit,
           const std::vector<std::string>& env = {}) {
    dir = host_test_scratch(name);
    if (!state.empty()) host_write_file(dir / "config/mods/state.toml", state);
    host_write_file(dir / "config/settings.toml", "[video]\n");
    port = plat_tcp_free_loopback_port();
    std::vector<std::string> vars = {"KELVANE_EXIT_AFTER_FRAMES=1000000", "ASAN_OPTIONS=detect_leaks=0",
                                     "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
    if (display)
      vars.insert(vars.end(), {"DISPLAY=" + std::string(display), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"});
    vars.insert(vars.end(), env.begin(), env.end());
    running = host_start_program({"--no-launcher", "--debug-port", std::to_string(port), "--game",
                                  std::string(disc.dir) + "/game.toml", "--disc",
                                  std::string(disc.dir) + "/" + disc.image},
                                 dir, vars, display == nullptr);
    token = host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
  }
  std::string ask(const char* cmd) {
    return host_debug_request(port, std::string("{\"cmd\":\"") + cmd + "\",\"id\":1,\"token\":\"" + token + "\"}\n");
  }
  // Port 1's pad word as pad_status gives it ("0xFFFF" at rest).
  std::string pad() {
    const std::string st = ask("pad_status"), key = "\"slot0\":{\"buttons\":\"";
    const size_t at = st.find(key);
    return at == std::string::npos ? st : st.substr(at + key.size(), 6);
  }
  // The pad word while the key is held (xdotool, on the focused window),
  // once it is other than at rest or after a few seconds.
  std::string pad_holding(const char* key) {
    EXPECT_EQ(std::system((std::string("xdotool keydown ") + key).c_str()), 0);
    std::string word;
    for (int i = 0; i < 30 && (word = pad()) == "0xFFFF"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(std::system((std::string("xdotool keyup ") + key).c_str()), 0);
    for (int i = 0; i < 30 && pad() != "0xFFFF"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return word;
  }
  HostRun end() { return host_wait_program(running, SIGTERM); }
};

// The display sample's adaptive backdrop preload: the widescreen layer's
// backdrop margin is in its adaptive mode (-2) while the sample is on, and
// off (0) in a run without it.
TEST(DevDisplaySample, TheBackdropPreloadPutsTheBackdropMarginInItsAdaptiveMode) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "with the sample" : "without it");
    Windowed w(on ? "dev_backdrop_preload" : "dev_no_backdrop_preload",
               on ? feature_on("dev.display", "backdrop-preload") : "", nullptr);
    ASSERT_EQ(w.token.size(), 32u) << w.end().output;
    // Past the boot's activation: the game runs its frames.
    for (int i = 0; i < 300; ++i) {
      const std::string f = w.ask("frame");
      const size_t at = f.find("\"frame\":");
      if (at != std::string::npos && std::stol(f.substr(at + 8)) >= 60) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string margin = w.ask("ws_backdrop_margin");
    const HostRun r = w.end();
    EXPECT_TRUE(has(margin, on ? "\"margin\":-2,\"mode\":\"adaptive\"" : "\"margin\":0,\"mode\":\"off\""))
        << margin << r.output;
  }
}

// The input sample's controller source in pad player 1's place: the pad
// port answers with Cross held, then released, as the source gives them;
// a run without the sample has no source and a pad at rest.
TEST(DevInputSample, TheControllerSourceDrivesPadOneAndARunWithoutItHasNone) {
  const char* display = std::getenv("DISPLAY");
  if (!display) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "with the sample" : "without it");
    Windowed w(on ? "dev_input_source" : "dev_input_none", on ? feature_on("dev.input", "controller-source") : "",
               display);
    ASSERT_EQ(w.token.size(), 32u) << w.end().output;
    // The source changes the word every second, so a few seconds of
    // answers hold both words.
    std::set<std::string> words;
    for (int i = 0; i < 100 && words.size() < 2; ++i) {
      words.insert(w.pad());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string xr = w.ask("openxr_input");
    const HostRun r = w.end();
    if (on) {
      EXPECT_EQ(words, (std::set<std::string>{"0xBFFF", "0xFFFF"})) << r.output;
      EXPECT_TRUE(has(xr, "\"p1_source\":1")) << xr;
      EXPECT_TRUE(has(r.output, "dev: controller source drives pad 1")) << r.output;
    } else {
      EXPECT_EQ(words, (std::set<std::string>{"0xFFFF"})) << r.output;
      EXPECT_TRUE(has(xr, "\"p1_source\":0")) << xr;
    }
  }
}

// The input sample's session keys: Cross on F and nothing else for player
// 1, so X (the player's own key for Cross) does nothing; without the
// sample X is Cross again and F nothing.
TEST(DevInputSample, SessionKeysTakeThePlayersPlaceOnlyWhileTheSampleIsOn) {
  const char* display = std::getenv("DISPLAY");
  if (!display) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "with the sample" : "without it");
    Windowed w(on ? "dev_input_keys" : "dev_input_own_keys", on ? feature_on("dev.input", "session-keys") : "",
               display);
    ASSERT_EQ(w.token.size(), 32u) << w.end().output;
    const std::string f = w.pad_holding("f"), x = w.pad_holding("x");
    const HostRun r = w.end();
    EXPECT_EQ(f, on ? "0xBFFF" : "0xFFFF") << r.output;
    EXPECT_EQ(x, on ? "0xFFFF" : "0xBFFF") << r.output;
    EXPECT_EQ(has(r.output, "dev: session keys for player 1: Cross on F"), on) << r.output;
  }
}

// The input sample's mouse policy: a left click on the window captures the
// mouse (persistently), and motion to the right pushes player 1's right
// stick right (pad_status's third stick byte 255) while the policy counts
// the capture and the motion; without the sample the same click and motion
// leave the sticks centred and nothing counted.
TEST(DevInputSample, TheMousePolicyTurnsTheMouseIntoTheRightStick) {
  const char* display = std::getenv("DISPLAY");
  if (!display) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "with the sample" : "without it");
    Windowed w(on ? "dev_input_mouse" : "dev_input_no_mouse", on ? feature_on("dev.input", "mouse-policy") : "",
               display);
    ASSERT_EQ(w.token.size(), 32u) << w.end().output;
    // Clicked again until a capture holds (the first clicks may come before
    // the window has the focus, and on a busy machine a frame late past the
    // policy's window releases it), moved until the stick is pushed.
    std::string pad, counters;
    for (int i = 0; i < (on ? 50 : 10); ++i) {
      if (counter_frame(counters, "dev.mouse.captured") <= counter_frame(counters, "dev.mouse.released")) {
        EXPECT_EQ(std::system("xdotool getwindowfocus mousemove --window %1 100 100 click 1"), 0);
      }
      EXPECT_EQ(std::system("xdotool mousemove_relative -- 20 0"), 0);
      if (has(pad = w.ask("pad_status"), "\"sticks\":[128,128,255,128]")) break;
      counters = w.ask("mod_counters");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    counters = w.ask("mod_counters");
    const HostRun r = w.end();
    const size_t slot0 = pad.find("\"slot0\"");
    ASSERT_NE(slot0, std::string::npos) << pad;
    EXPECT_EQ(has(pad.substr(slot0, pad.find("\"slot1\"") - slot0), "\"sticks\":[128,128,255,128]"), on) << pad;
    EXPECT_EQ(counter_frame(counters, "dev.mouse.captured") >= 0, on) << counters;
    EXPECT_EQ(has(counters, "\"dev.mouse.motion\""), on) << counters;
    EXPECT_EQ(has(r.output, "dev: mouse policy installed"), on) << r.output;
  }
}

// The guest sample's picture, written to guest RAM and loaded through the
// GPU's ports, is in VRAM texel for texel; without the sample that corner
// of VRAM holds none of it.
TEST(DevGuestSample, TheLoadedImageIsInVram) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "with the sample" : "without it");
    Windowed w(on ? "dev_guest_image" : "dev_guest_none", on ? feature_on("dev.guest", "load-image") : "", nullptr);
    ASSERT_EQ(w.token.size(), 32u) << w.end().output;
    std::string expected;
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) {
        char t[8];
        std::snprintf(t, sizeof t, "%04x", unsigned((x * 2 + 1) | (y * 2 + 1) << 10));
        expected += t;
      }
    const std::string request = "{\"cmd\":\"vram_peek\",\"id\":1,\"token\":\"" + w.token +
                                "\",\"x\":960,\"y\":448,\"w\":16,\"h\":16}\n";
    std::string hex;
    for (int i = 0; i < (on ? 100 : 20); ++i) {
      const std::string reply = host_debug_request(w.port, request);
      const size_t at = reply.find("\"hex\":\"");
      hex = at == std::string::npos ? reply : reply.substr(at + 7, 16 * 16 * 4);
      if (hex == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const HostRun r = w.end();
    EXPECT_EQ(hex == expected, on) << hex << r.output;
    EXPECT_EQ(has(r.output, "dev: image of 16x16 loaded at 960,448"), on) << r.output;
  }
}

// The hook sample on the hook disc: each hook kind changes what the
// program prints (a plain run prints "entry: 2 ran 1" and stops at the call
// of 0x8F000000, see ModFixtureRun), and mod_counters counts every call:
// the two hooked functions run five times each, the loop ten passes.
TEST(DevHooksSample, EveryHookKindActsOnTheHookDiscAndIsCounted) {
  Windowed w("dev_hooks", feature_on("dev.hooks", "hooks"), nullptr, kModhook);
  ASSERT_EQ(w.token.size(), 32u) << w.end().output;
  std::string counters;
  for (int i = 0; i < 100 && !has(counters = w.ask("mod_counters"), "dev.hooks.memory-address"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const HostRun r = w.end();
  for (const char* line : {"tty: entry: 42 ran 0\n", "tty: filter: 7 ran 0\n", "tty: chained: 196 ran 0 0\n",
                           "tty: guest function: 15\n", "tty: instruction: 10 counted 10\n", "tty: load: 2222\n",
                           "tty: immediate: 3\n", "tty: modhook: done\n", "dev: hooks: five hooks armed\n"})
    EXPECT_TRUE(has(r.output, line)) << line << r.output;
  for (const char* counter :
       {"\"dev.hooks.entry\",\"count\":5,", "\"dev.hooks.filter\",\"count\":5,",
        "\"dev.hooks.guest-function\",\"count\":1,", "\"dev.hooks.instruction\",\"count\":10,",
        "\"dev.hooks.memory-address\",\"count\":1,"})
    EXPECT_TRUE(has(counters, counter)) << counter << counters;
}

// The texture bank sample on the texture bank disc: the disc's triangle,
// given the sample's arena and bank, shows the bank's texels (red where u
// < 32, blue beyond) where its precision block puts it (the right half);
// without the sample the program gets no arena and draws nothing.
TEST(DevTextureBankSample, TheTriangleIsDrawnFromTheBank) {
  // Pixels of a box (display pixels of 320 x 240) that are red and blue.
  auto census = [](const HostPicture& p, int x0, int y0, int x1, int y1) {
    std::pair<int, int> c;
    const int s = p.w / 320;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t* px = p.at(x * s + s / 2, y * s + s / 2);
        c.first += px[0] > 200 && px[1] < 40 && px[2] < 40;
        c.second += px[2] > 200 && px[0] < 40 && px[1] < 40;
      }
    return c;
  };
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "with the sample" : "without it");
    const Outcome o = run(on ? "dev_texbank" : "dev_texbank_none", kTexbank, on ? feature_on("dev.texture-bank", "bank") : "");
    ASSERT_EQ(o.run.exit_code, 0) << o.run.output;
    const HostPicture shot = host_load_png(o.dir / "shot.png");
    ASSERT_GE(shot.w, 320) << o.run.output;
    EXPECT_EQ(has(o.run.output, " bank 261\n"), on) << o.run.output;
    EXPECT_EQ(census(shot, 215, 70, 235, 80), on ? std::make_pair(200, 0) : std::make_pair(0, 0));
    EXPECT_EQ(census(shot, 265, 70, 285, 80), on ? std::make_pair(0, 200) : std::make_pair(0, 0));
    // Where the command's own vertices lie nothing was drawn.
    EXPECT_EQ(census(shot, 55, 90, 85, 120), std::make_pair(0, 0));
  }
}

// The disc sample on a roster of two orbit discs: SYSTEM.CNF read from the
// mounted disc at activation (its size, the sector its extent gives and its
// first line), disc 1 in the drive, then disc 2 asked for once the game
// runs and served by the host's tray.
TEST(DevDiscSample, AFileIsReadAndTheSecondDiscOfTheRosterIsServed) {
  const fs::path dir = host_test_scratch("dev_disc_roster");
  std::string game = host_read_file(fs::path(kOrbit.dir) / "game.toml");
  const size_t at = game.find("[game]\n");
  ASSERT_NE(at, std::string::npos);
  const std::string cue = std::string(kOrbit.dir) + "/orbit.cue", iso = std::string(kOrbit.dir) + "/orbit.iso";
  game.insert(at + 7, "discs = [\"" + cue + "\", \"" + iso + "\"]\n");
  host_write_file(dir / "game" / "game.toml", game);
  host_write_file(dir / "config/mods/state.toml",
                  feature_on("dev.disc", "file-read") + "[[feature]]\npackage_id = \"dev.disc\"\nid = \"disc-two\"\n"
                                                        "enabled = true\n");
  const HostRun r = host_run_program({"--no-launcher", "--game", (dir / "game" / "game.toml").string()}, dir,
                                     {"KELVANE_EXIT_AFTER_FRAMES=120", "ASAN_OPTIONS=detect_leaks=0"}, false);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char* line :
       {"dev: disc: SYSTEM.CNF is 66 bytes at sector ", " (66): BOOT = cdrom:\\ORBIT.EXE;1\n",
        "dev: disc: disc 1 of the roster in the drive\n", "kelvane: disc roster: 2 discs, disc 1 selected\n",
        "kelvane: a mod asked for disc 2: ok\n", "dev: disc: disc 2 in the drive\n"})
    EXPECT_TRUE(has(r.output, line)) << line << r.output;
  EXPECT_LT(r.output.find("SYSTEM.CNF is"), r.output.find("a mod asked for disc 2")) << r.output;
}

// The disc sample's resident pack: prepared from the disc on a first run,
// with a served lookup of each file's first sector in resident_events, and
// loaded from the cache folder ("verified") on the next.
TEST(DevDiscSample, TheResidentPackIsPreparedThenVerified) {
  const fs::path cache = host_test_scratch("dev_resident_cache");
  std::string path;
  for (const char* expected : {"prepared", "verified"}) {
    SCOPED_TRACE(expected);
    Windowed w((std::string("dev_resident_") + expected).c_str(), feature_on("dev.disc", "resident"), nullptr, kOrbit,
               {"PSX_RESIDENT_CACHE=" + cache.string()});
    ASSERT_EQ(w.token.size(), 32u) << w.end().output;
    std::string status;
    for (int i = 0; i < 100 && !has(status = w.ask("resident_status"), "dev-orbit"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string events = w.ask("resident_events");
    const HostRun r = w.end();
    EXPECT_TRUE(has(status, std::string("\"state\":\"") + expected + "\"")) << status << r.output;
    EXPECT_TRUE(has(status, "\"files\":2")) << status;
    EXPECT_TRUE(has(r.output, "dev: disc: resident pack of 2 files\n")) << r.output;
    EXPECT_TRUE(has(events, "\"total\":2,")) << events;
    size_t served = 0;
    for (size_t p = 0; (p = events.find("\"served\":1", p)) != std::string::npos; ++p) ++served;
    EXPECT_EQ(served, 2u) << events;
    const size_t at = status.find("\"path\":\"");
    ASSERT_NE(at, std::string::npos) << status;
    const std::string pack = status.substr(at + 8, status.find('"', at + 8) - at - 8);
    EXPECT_EQ(fs::path(pack).parent_path(), cache / "dev-orbit") << status;
    if (path.empty()) path = pack;
    EXPECT_EQ(pack, path) << "the second run reads the first run's pack";
  }
}

// The demo sample's guest call: the demo's frame checksum routine (its
// translated code) run on the sample's four words gives the sum worked out
// here (rotate left by 5, xor each word).
TEST(DevDemoSample, AGuestCallOfTheDemosRoutineGivesItsSum) {
  uint32_t sum = 0;
  for (uint32_t w : {0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu, 0x4B5A6978u}) sum = (sum << 5 | sum >> 27) ^ w;
  char line[96];
  std::snprintf(line, sizeof line, "dev: demo: demo_frame_sum of 4 words = 0x%08X (worked out 0x%08X)\n", sum, sum);
  const Outcome o = run("dev_demo_call", kDemo, feature_on("dev.demo", "call-guest"));
  ASSERT_EQ(o.run.exit_code, 0) << o.run.output;
  EXPECT_TRUE(has(o.run.output, "kelvane: translated code for")) << o.run.output;
  EXPECT_TRUE(has(o.run.output, line)) << line << o.run.output;
}

// The demo sample's private voice: keyed on as SPU voice 24 (the first
// private one) beside the demo's tune on its own voices, which go on keying
// on; it loops, so it still sounds two seconds on. Without the sample no
// voice past 23 is keyed on.
TEST(DevDemoSample, APrivateVoicePlaysBesideTheGamesVoices) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "with the sample" : "without it");
    Windowed w(on ? "dev_demo_voice" : "dev_demo_no_voice", on ? feature_on("dev.demo", "private-voice") : "",
               nullptr, kDemo);
    ASSERT_EQ(w.token.size(), 32u) << w.end().output;
    // With the sample, until it says the voice still sounds two seconds
    // on; without, until the tune's voices keyed on.
    std::string events;
    for (int i = 0; i < 200; ++i) {
      events = host_debug_request(w.port, "{\"cmd\":\"spu_events\",\"id\":1,\"token\":\"" + w.token +
                                              "\",\"count\":4096}\n");
      if (has(events, "\"kind\":\"KEYON\",\"v\":1,") &&
          (!on || has(w.ask("mod_counters"), "dev.demo.voice-sounding")))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const HostRun r = w.end();
    EXPECT_TRUE(has(events, "\"kind\":\"KEYON\",\"v\":0,")) << events.substr(0, 2000);
    EXPECT_EQ(has(events, "\"kind\":\"KEYON\",\"v\":24,"), on) << events.substr(0, 2000);
    EXPECT_EQ(has(r.output, "dev: demo: private voice 0 playing (active 0x1)\n"), on) << r.output;
    EXPECT_EQ(has(r.output, "dev: demo: private voice 0 still sounding after 2 seconds\n"), on) << r.output;
  }
}

// The hook disc's constant (mh_immediate's addiu v0, zero, 3) changed two
// ways: the hook sample's selector 1 of the disc's immediate-operand group 1
// puts the site's replacement immediate in force (30); the built-in
// resolver sample resolves to a guarded write of the instruction (5).
// Without either the program's own 3 holds.
TEST(DevHooksSample, TheProgramsConstantFollowsASelectorOrABuiltInResolver) {
  struct Case {
    const char* name;
    const char* package;  // with its feature, beside the hooks
    const char* feature;
    const char* printed;
    const char* said;
  } cases[] = {
      {"dev_immediate", "dev.hooks", "immediate", "tty: immediate: 30\n",
       "dev: hooks: immediate selector 1 of group 1 in force\n"},
      {"dev_resolver", "dev.resolver", "constant", "tty: immediate: 5\n", nullptr},
      {"dev_no_immediate", nullptr, nullptr, "tty: immediate: 3\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hooks let the program get past its guest function call.
    std::string state = feature_on("dev.hooks", "hooks");
    if (c.package)
      state += std::string("[[feature]]\npackage_id = \"") + c.package + "\"\nid = \"" + c.feature +
               "\"\nenabled = true\n";
    const HostRun r = run(c.name, kModhook, state).run;
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, c.printed)) << r.output;
    EXPECT_EQ(has(r.output, "dev: hooks: immediate selector"), c.said != nullptr) << r.output;
    if (c.said) EXPECT_TRUE(has(r.output, c.said)) << r.output;
  }
}


// A software exit shot at 16:9 of `game` with the widescreen tags sample's
// `feature` on (none: no selection), after `frames` frames.
HostPicture wide_shot(const std::string& name, const std::string& game, const std::string& image, const char* feature,
                      int frames) {
  const fs::path dir = host_test_scratch(name.c_str());
  if (feature) host_write_file(dir / "config/mods/state.toml", feature_on("dev.widescreen-tags", feature));
  host_write_file(dir / "config/settings.toml", "[video]\naspect_ratio = \"16:9\"\n");
  const HostRun r = host_run_program({"--no-launcher", "--headless", "--renderer", "software", "--game", game, "--disc",
                                      image},
                                     dir,
                                     {"KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames),
                                      "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string(), "ASAN_OPTIONS=detect_leaks=0"},
                                     false);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(has(r.output, "the game names no")) << r.output;
  return host_load_png(dir / "shot.png");
}

struct TagCase {
  const char* feature;
  int x0, y0, x1, y1;  // the only pixels that differ from the untagged picture's
  int x, y;            // one of them: drawn with the tag, not without it
  int x2 = -1, y2 = -1;  // another such pixel, where the packet draws in two places
};

bool lit(const uint8_t* c) { return c[0] + c[1] + c[2] > 0; }

// Each case's tagged picture against `scene`: it differs only inside its
// rectangle, and its pixel shows the packet there (`drawn`: lit, by default)
// where the scene's does not.
void expect_tags(const HostPicture& scene, const std::vector<TagCase>& cases,
                 const std::function<HostPicture(const char*)>& shot, bool (*drawn)(const uint8_t*) = lit) {
  ASSERT_EQ(scene.w, 426);
  ASSERT_EQ(scene.h, 240);
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.feature);
    const HostPicture tagged = shot(c.feature);
    ASSERT_EQ(tagged.w, scene.w);
    ASSERT_EQ(tagged.h, scene.h);
    EXPECT_TRUE(drawn(tagged.at(c.x, c.y)));
    EXPECT_FALSE(drawn(scene.at(c.x, c.y)));
    if (c.x2 >= 0) {
      EXPECT_TRUE(drawn(tagged.at(c.x2, c.y2)));
      EXPECT_FALSE(drawn(scene.at(c.x2, c.y2)));
    }
    int outside = 0, inside = 0;
    for (int y = 0; y < scene.h; ++y)
      for (int x = 0; x < scene.w; ++x) {
        const bool differ = std::memcmp(tagged.at(x, y), scene.at(x, y), 3) != 0;
        (x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1 ? inside : outside) += differ;
      }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 0);
  }
}

// The widescreen tags sample on the wide frame disc at 16:9 (native-wide,
// drawn in software: a 426-wide picture): each tag changes the picture only
// where its packet draws, against the untagged scene. The HUD sprites go to
// the wide edges (X 8 and 402 instead of 61 and 349), the band at the top
// reaches into both margins, the middle quad scaled twice about the centre
// fills its rows to the picture's edges, the triangle read with 16-bit X is
// drawn at X 200..280 of the 4:3 part, and the rectangle textured from the
// frame before at the left edge goes on into the left margin with what that
// frame's margin held (the world quad's end, X 13..52).
TEST(DevWidescreenTagsSample, EachTagChangesItsPacketsPictureAtSixteenNine) {
  const std::vector<TagCase> cases = {
      {"hud-anchor", 8, 224, 417, 239, 16, 232},  {"hud-role", 8, 224, 417, 239, 410, 232},
      {"screen-mask", 0, 12, 425, 17, 20, 15},    {"radial-mask", 0, 80, 425, 159, 5, 150},
      {"world", 253, 222, 332, 237, 290, 230},    {"feedback", 0, 0, 52, 9, 20, 5},
  };
  auto shot = [](const char* feature) {
    return wide_shot(std::string("dev_wide_") + feature, std::string(kWideFrame.dir) + "/game.toml",
                     std::string(kWideFrame.dir) + "/" + kWideFrame.image, feature, 60);
  };
  expect_tags(shot("scene"), cases, shot);
}

// The same sample on the race disc, with the race's game.toml and the 2D
// widescreen of the game's packets in play (our run's copy of it gains
// full_2d; the race's own plugins stay off), against the race with its extra
// packets on and untagged: the rank label (X 12 of the 4:3 part, wide X 65)
// and the first lap-time label (X 230..313, wide 283..366) of whichever
// buffer the race draws go to the wide picture's left and right edges (X 12
// and 336..419), rows 14..25, in the labels' colour where the untagged
// picture shows the race's ground; the Gouraud quad (4:3 X 140..180, rows
// 136..148) scaled twice about the centre covers ground below and beside it;
// the triangle read with 16-bit X is drawn at X 230..310 of the 4:3 part
// (wide 283..362), rows 182..197, where it is off screen untagged; the red
// band (rows 60..65) goes on into both margins; the rectangle textured from
// the buffer shown last (its rows 122..131, the horizon from row 128) goes on
// into the left margin with what that buffer's margin held, the horizon's
// colour in rows 6..9. The race stacks its two buffers in Y (rows 0 and 256
// of one wide surface), so the band's margins and the copy are drawn where
// the next frame shows them only when the wide surface tells the two
// buffers apart by their rows.
TEST(DevWidescreenTagsSample, TheRaceDiscsLabelsAndExtraPacketsFollowTheTagsAtSixteenNine) {
  const fs::path dir = host_test_scratch("dev_wide_race_game");
  std::string toml = file(fs::path(KELVANE_RACE_DISC_DIR) / "race.toml");
  ASSERT_FALSE(toml.empty());
  host_write_file(dir / "race.toml", toml + "\n[widescreen]\nfull_2d = true\n");
  auto shot = [&](const char* feature) {
    return wide_shot(std::string("dev_wide_race_") + feature, (dir / "race.toml").string(),
                     std::string(KELVANE_RACE_DISC_DIR) + "/race.cue", feature, 240);
  };
  const HostPicture scene = shot("scene");
  const std::vector<TagCase> labels = {
      {"hud-anchor", 12, 14, 419, 25, 20, 20},
      {"hud-role", 12, 14, 419, 25, 415, 20},
  };
  expect_tags(scene, labels, shot, [](const uint8_t* c) { return c[0] == 248 && c[1] == 0 && c[2] == 128; });
  const std::vector<TagCase> extras = {
      {"radial-mask", 173, 136, 252, 175, 180, 170},
      {"world", 283, 182, 362, 197, 290, 184},
  };
  expect_tags(scene, extras, shot, [](const uint8_t* c) { return !(c[0] == 48 && c[1] == 72 && c[2] == 96); });
  expect_tags(scene, {{"screen-mask", 0, 60, 425, 65, 20, 62, 410, 62}}, shot,
              [](const uint8_t* c) { return c[0] == 248 && c[1] == 0 && c[2] == 0; });
  expect_tags(scene, {{"feedback", 0, 0, 52, 9, 20, 8}}, shot,
              [](const uint8_t* c) { return c[0] == 48 && c[1] == 72 && c[2] == 96; });
}

// The disc appends sample: its media preparer makes the extent's sectors
// and the audio track in the mods' base folder (the resolution verifies
// them by the manifest's digests), the plugins append them behind the
// disc's end, and the disc's program reads the extent's first sector past
// the end and plays the track: the SPU takes in the track's 150 sectors of
// CD audio (588 frames each) and what it mixes of them is the tone. Without the sample the
// program finds nothing appended.
TEST(DevDiscAppendsSample, TheExtentIsReadAndTheTrackHeardFromPreparedMedia) {
  std::string state = feature_on("dev.disc-appends", "extent");
  state += "[[feature]]\npackage_id = \"dev.disc-appends\"\nid = \"cdda\"\nenabled = true\n";
  Windowed w("dev_disc_appends", state, nullptr, kCdappend);
  ASSERT_EQ(w.token.size(), 32u) << w.end().output;
  std::string spu;
  for (int i = 0; i < 200 && !has(spu = w.ask("spu_status"), "\"cd_push_frames\":88200,"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const HostRun r = w.end();
  EXPECT_TRUE(has(spu, "\"cd_push_frames\":88200,")) << spu << r.output;
  // What the SPU mixed of it when asked (on a loaded machine the last
  // frames may still wait in the CD audio buffer): most of it, and only it.
  const size_t heard_at = spu.find("\"nonzero_frames\":");
  ASSERT_NE(heard_at, std::string::npos) << spu;
  const unsigned long heard = std::stoul(spu.substr(heard_at + 17));
  EXPECT_GE(heard, 80000u) << spu;
  EXPECT_LE(heard, 88200u) << spu;
  EXPECT_TRUE(has(spu, "\"peak\":8000,")) << spu;
  EXPECT_TRUE(has(spu, "\"key_on_count\":0,")) << "no voice of the SPU's own" << spu;
  for (const char* line : {"dev: disc appends: 2 sectors appended at sector ", "tty: extent: sector ",
                           ": KELVANE EXTENT 0\n", "dev: disc appends: audio track 2 of 150 sectors appended\n",
                           "tty: cdda: playing track 2 (3)\n"})
    EXPECT_TRUE(has(r.output, line)) << line << r.output;
  const fs::path prepared = w.dir / "config/prepared/dev.disc-appends";
  EXPECT_EQ(fs::file_size(prepared / "extent.bin"), 2u * 2336u);
  EXPECT_EQ(fs::file_size(prepared / "track.raw"), 150u * 2352u);

  const Outcome none = run("dev_disc_appends_none", kCdappend, "");
  EXPECT_TRUE(has(none.run.output, "tty: cdappend: nothing appended\n")) << none.run.output;
  EXPECT_FALSE(has(none.run.output, "tty: extent:")) << none.run.output;
}

}  // namespace
