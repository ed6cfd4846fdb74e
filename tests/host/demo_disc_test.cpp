// The demo disc end to end, as the program runs it: booted through the
// built-in boot from CUE/BIN, CHD and ISO, it loads its sprite from a second
// file on the disc by the CD-ROM and DMA3, draws its frame through an
// ordering table sent by DMA2, reads pad 1, plays its tune on the SPU and
// writes an 8 KiB save. The presented picture must equal, pixel for pixel,
// the picture the GPU draws from the demo's own packets; the card must hold
// exactly the save of the run's count; a pad press held by PSX_HOLD_PADS
// moves the marker; in a run with a window the sound written by SDL's disk
// driver holds the tune's notes, each within 1% of its frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

DemoCard slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return DemoCard(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The numbers of the run's "devices:" line, by name ("cdrom", "gpu", ...).
long device_count(const std::string& output, const std::string& name) {
  size_t at = output.find("devices: ");
  if (at == std::string::npos) return -1;
  at = output.find(name + " ", at);
  if (at == std::string::npos) return -1;
  return std::strtol(output.c_str() + at + name.size() + 1, nullptr, 10);
}

// The reference itself shows what the demo means to draw, so a GPU change
// that blanks it cannot make the end-to-end comparison pass vacuously.
TEST(HostDemoDisc, ReferencePictureShowsTheDrawing) {
  DemoPicture first = demo_reference(0), later = demo_reference(12);
  ASSERT_EQ(first.w, DEMO_WIDTH);
  ASSERT_EQ(first.h, DEMO_HEIGHT);
  ASSERT_EQ(first.argb.size(), size_t(DEMO_WIDTH) * DEMO_HEIGHT);
  EXPECT_EQ(first.at(300, 5), 0x081830u) << "backdrop, raw screen (five bits shifted up)";
  // The sprite's texels come out unchanged (raw texture).
  EXPECT_EQ(first.at(128 + 10, 88 + 10), 0x282850u) << std::hex << first.at(138, 98);
  EXPECT_EQ(first.at(DEMO_MARKER_X0 + 2, DEMO_MARKER_Y0 + 2), 0xF8F8F8u) << "the marker";
  EXPECT_EQ(first.at(9, 9), 0xF8F800u) << "the run counter's 0";
  EXPECT_EQ(first.at(13, 13), 0x081830u) << "the 0 is hollow";
  EXPECT_NE(demo_differing(first, later), 0u) << "the counter shows the runs";
  // The Gouraud triangles shade: two points of the first differ.
  EXPECT_NE(first.at(60, 60), first.at(90, 150));
}

TEST(HostDemoDisc, BootsFromEachFormShowsItsFrameAndSavesTheWholeBlock) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  auto dir = host_test_scratch("demo_disc");
  DemoCard card;
  unsigned runs = 0;
  for (const char* image : {"demo.cue", "demo.chd", "demo.iso"}) {
    SCOPED_TRACE(image);
    fs::path shot = dir / (std::string(image) + ".png");
    // The disc loads through the CD-ROM and the card save runs first (black
    // frames), then the demo draws.
    HostRun out = host_run_program({"--disc", std::string(KELVANE_DEMO_DISC_DIR) + "/" + image, "--memcard-dir",
                                    (dir / "cards").string()},
                                   dir, {"KELVANE_EXIT_AFTER_FRAMES=90", "KELVANE_EXIT_SHOT=" + shot.string()});
    ASSERT_EQ(out.exit_code, 0) << out.output;
    EXPECT_TRUE(has(out.output, "frames: 90")) << out.output;
    DemoPicture got = demo_load_png(shot), want = demo_reference(runs);
    ASSERT_EQ(got.w, want.w) << out.output;
    ASSERT_EQ(got.h, want.h);
    EXPECT_EQ(demo_differing(got, want), 0u);

    DemoCard now = slurp(dir / "cards" / "card1.mcd");
    ASSERT_EQ(now.size(), 131072u);
    if (card.empty()) {  // the first run finds a freshly formatted card
      card = now;
      card.assign(now.begin(), now.end());
      EXPECT_EQ(now[0], 'M');
    }
    ++runs;
    EXPECT_EQ(demo_card_runs(now), runs);
    EXPECT_TRUE(now == demo_card_after(card, runs)) << "the card holds the save and nothing else changed";
    card = now;

    // The devices the demo uses did their work.
    EXPECT_GE(device_count(out.output, "cdrom"), 4 + DEMO_SPRITE_SECTORS) << out.output;
    EXPECT_GE(device_count(out.output, "gpu"), 30) << "frames sent as ordering tables\n" << out.output;
    EXPECT_GE(device_count(out.output, "spu"), 2) << "notes keyed on\n" << out.output;
    EXPECT_GE(device_count(out.output, "sio"), DEMO_CARD_WRITES * 137) << "the card save and the pad\n"
                                                                          << out.output;
  }
}

TEST(HostDemoDisc, AHeldPadMovesTheMarker) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  auto dir = host_test_scratch("demo_pad");
  fs::path shot = dir / "held.png";
  // Right and down held (active low) from the first frame: the marker runs
  // into the bottom right corner of its box and stays there.
  char hold[32];
  std::snprintf(hold, sizeof hold, "PSX_HOLD_PADS=%x", 0xFFFFu & ~(DEMO_PAD_RIGHT | DEMO_PAD_DOWN));
  HostRun out = host_run_program({"--demo", "--memcard-dir", (dir / "cards").string()}, dir,
                                 {"KELVANE_EXIT_AFTER_FRAMES=160", "KELVANE_EXIT_SHOT=" + shot.string(), hold});
  ASSERT_EQ(out.exit_code, 0) << out.output;
  EXPECT_TRUE(has(out.output, "kelvane: PSX_HOLD_PADS 1 port(s)")) << out.output;
  DemoPicture got = demo_load_png(shot);
  EXPECT_EQ(demo_differing(got, demo_reference(0, DEMO_MARKER_MAX_X, DEMO_MARKER_MAX_Y)), 0u);
  EXPECT_NE(demo_differing(got, demo_reference(0)), 0u);
}

// The screen model chosen in settings.toml colours what the player sees: the
// saved picture is the reference through the same model, not the raw one.
TEST(HostDemoDisc, TheScreenModelColoursThePicture) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  auto dir = host_test_scratch("demo_screen");
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.toml") << "[video]\ncrt_filter = \"trinitron\"\n";
  fs::path shot = dir / "trinitron.png";
  HostRun out = host_run_program({"--demo", "--memcard-dir", (dir / "cards").string()}, dir,
                                 {"KELVANE_EXIT_AFTER_FRAMES=90", "KELVANE_EXIT_SHOT=" + shot.string()});
  ASSERT_EQ(out.exit_code, 0) << out.output;
  EXPECT_TRUE(has(out.output, "kelvane: screen trinitron, internal scale 1")) << out.output;
  DemoPicture got = demo_load_png(shot);
  EXPECT_EQ(demo_differing(got, demo_reference(0, DEMO_MARKER_X0, DEMO_MARKER_Y0, 3)), 0u);
  EXPECT_GT(demo_differing(got, demo_reference(0)), size_t(DEMO_WIDTH) * DEMO_HEIGHT / 2);
}

// Runs of zero crossings with a steady period in the left channel: each
// run's frequency, for runs of at least 20 periods.
std::vector<double> steady_tones(const std::vector<int16_t>& pcm, double rate) {
  std::vector<size_t> rises;
  for (size_t i = 1; i < pcm.size() / 2; ++i)
    if (pcm[2 * (i - 1)] < 0 && pcm[2 * i] >= 0) rises.push_back(i);
  std::vector<double> tones;
  if (rises.size() < 2) return tones;
  std::vector<double> gaps;
  for (size_t i = 1; i < rises.size(); ++i) gaps.push_back(double(rises[i] - rises[i - 1]));
  size_t start = 0;
  for (size_t i = 1; i <= gaps.size(); ++i) {
    if (i < gaps.size() && std::fabs(gaps[i] - gaps[start]) <= 2) continue;
    if (i - start >= 20) tones.push_back(rate * double(i - start) / double(rises[i] - rises[start]));
    start = i;
  }
  return tones;
}

// Each note follows the one before it. A machine too loaded to keep the
// frames' pace starves the sound device now and then, and a short note cut
// below 20 periods is not heard: the tune may then skip one note (in one
// step in five at most), never go back or jump further.
bool tune_in_order(const std::vector<size_t>& heard, size_t notes) {
  size_t in_order = 0;
  for (size_t i = 1; i < heard.size(); ++i) {
    const size_t step = (heard[i] + notes - heard[i - 1]) % notes;
    if (step != 1 && step != 2) return false;
    in_order += step == 1;
  }
  return in_order * 5 >= (heard.size() - 1) * 4;
}

TEST(HostDemoDisc, TheTuneReachesTheSoundDevice) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  auto dir = host_test_scratch("demo_tune");
  const fs::path raw = dir / "sound.raw";
  // The output rate the player chose: the resampler takes the SPU's 44.1 kHz
  // to it.
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.toml") << "[audio]\nfrequency = 48000\n";
  const double rate = 48000.0;
  // The tune as it sounds: its notes with a repeated one heard as one.
  std::vector<unsigned> cycle;
  for (int n = 0; n < DEMO_TUNE_LEN; ++n)
    if (demo_tune[n] != demo_tune[(n + DEMO_TUNE_LEN - 1) % DEMO_TUNE_LEN]) cycle.push_back(demo_tune[n]);
  std::vector<size_t> heard;  // positions in the cycle
  std::ostringstream seen;
  // A machine too loaded to keep the pace cuts notes short: a run that did
  // not hear the tune come round in order is made once more, twice as long.
  for (const int frames : {300, 600}) {
    heard.clear();
    seen.str("");
    // A window on SDL's dummy video driver, sound into SDL's disk driver, at
    // the real pace of the frames.
    HostRun out = host_run_program(
        {"--demo", "--hidden-window", "--memcard-dir", (dir / "cards").string()}, dir,
        {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string(),
         "KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames)},
        false);
    ASSERT_EQ(out.exit_code, 0) << out.output;
    ASSERT_TRUE(has(out.output, "kelvane: sound at 48000 Hz, 180 ms buffered")) << out.output;
    std::ifstream f(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    ASSERT_GT(pcm.size(), size_t(rate) * 2) << "less than a second of sound";
    // Every steady tone is one of the tune's notes (a drift-corrected
    // resampler may move it by half a percent), and the notes come in the
    // tune's order.
    for (double hz : steady_tones(pcm, rate)) {
      seen << hz << " ";
      int match = -1;
      for (size_t n = 0; n < cycle.size(); ++n) {
        const double want = 44100.0 * cycle[n] / 4096.0 / DEMO_WAVE_PERIOD;
        if (std::fabs(hz - want) <= want * 0.01) match = int(n);
      }
      EXPECT_GE(match, 0) << hz << " Hz is none of the tune's notes";
      if (match >= 0 && (heard.empty() || heard.back() != size_t(match))) heard.push_back(size_t(match));
    }
    if (heard.size() > cycle.size() && tune_in_order(heard, cycle.size())) break;
  }
  ASSERT_GT(heard.size(), cycle.size()) << "tones: " << seen.str();
  EXPECT_TRUE(tune_in_order(heard, cycle.size())) << "tones: " << seen.str();
}

// A player's run prints what a player needs (the configuration folder, the
// disc mounted); the developer's lines (build identity, scheduler,
// translated code, start-up time, exit counters, the program's console
// text) come back with --verbose or PSX_VERBOSE=1.
TEST(HostDemoDisc, APlayersRunLeavesTheDevelopersLinesToTheVerboseSwitch) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  auto dir = host_test_scratch("demo_verbose");
  const char* kept = std::getenv("PSX_VERBOSE");
  const std::string was = kept ? kept : "";
  unsetenv("PSX_VERBOSE");  // the harness turns them on for every other case
  const char* const player_lines[] = {"kelvane: configuration in ", "kelvane: mounted "};
  const char* const developer_lines[] = {"kelvane: starting (build", "kelvane: thread scheduler = ",
                                         "kelvane: start-up took ", "kelvane: precision: ", "\nframes: ",
                                         "\ndevices: ", "tty: probe: video"};
  struct Case {
    const char* what;
    std::vector<std::string> args, env;
    bool verbose;
  } cases[] = {
      {"a player's run", {}, {}, false},
      {"--verbose", {"--verbose"}, {}, true},
      {"PSX_VERBOSE=1", {}, {"PSX_VERBOSE=1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string output;
    // The demo for the host's lines, the probe disc for console text.
    for (const std::string& disc : {std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue",
                                    std::string(KELVANE_PROBE_DISC_DIR) + "/config_probe.cue"}) {
      std::vector<std::string> args = {"--disc", disc};
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::vector<std::string> env = {"KELVANE_EXIT_AFTER_FRAMES=40"};
      env.insert(env.end(), c.env.begin(), c.env.end());
      HostRun out = host_run_program(args, dir, env);
      ASSERT_EQ(out.exit_code, 0) << out.output;
      output += "\n" + out.output;
    }
    for (const char* line : player_lines) EXPECT_TRUE(has(output, line)) << line << "\n" << output;
    for (const char* line : developer_lines) EXPECT_EQ(has(output, line), c.verbose) << line << "\n" << output;
  }
  if (kept) setenv("PSX_VERBOSE", was.c_str(), 1);
}

}  // namespace
