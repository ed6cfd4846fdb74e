// The live skin without a window: the lookups (the per-screen key first,
// then the plain name, and lengths scaled by viewport height over the
// skin's reference height), the screen transition, the reload poll and the
// sounds on one playback device.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "launcher/kxl_skin.h"
#include "tests/launcher/skin_fixtures.h"
#include "tests/scratch_dir.h"

namespace {

TEST(LiveSkin, PerScreenKeysAndScale) {
  ScratchDir dir;
  dir.write("neon/skin.json", R"({
    "base_height": 360,
    "palette": {"text": "#ff0000", "text@Home": "#00ff00"},
    "metrics": {"gap": 10, "gap@Mods": 20},
    "fonts": {"body": {"size": 12}, "title@Home": {"size": 30}},
    "layout": {"nav": {"x": 0, "y": 0, "w": 100, "h": 50}, "nav@Home": "not a rect",
               "panel@Home": {"x": 10, "y": 10, "w": 20, "h": 20}}
  })");
  kxl::Skin s;
  std::string err;
  ASSERT_TRUE(s.load((dir.root() / "neon").string(), &err)) << err;
  EXPECT_TRUE(s.loaded);
  s.begin_frame(1280, 720, "Home", 1.5);
  EXPECT_EQ(s.screen_since, 1.5);
  EXPECT_FLOAT_EQ(s.scale(), 2.0f);
  EXPECT_EQ(s.color("text", {}).g, 1.0f);  // text@Home
  EXPECT_EQ(s.color("missing", {0, 0, 0, 0.5f}).a, 0.5f);
  EXPECT_FLOAT_EQ(s.metric("gap", 0), 20.0f);  // plain, scaled
  EXPECT_FLOAT_EQ(s.metric("none", 3), 6.0f);  // the fallback is scaled too
  EXPECT_FLOAT_EQ(s.font_px("title"), 60.0f);
  EXPECT_FLOAT_EQ(s.font_px("caption"), 24.0f);  // "body"
  // An undefined per-screen rect: rect() goes on to the plain name,
  // has_rect() says no.
  EXPECT_FALSE(s.has_rect("nav"));
  EXPECT_FLOAT_EQ(s.rect("nav", {}).w, 200.0f);
  EXPECT_TRUE(s.has_rect("panel"));
  EXPECT_FLOAT_EQ(s.rect("absent", {1, 2, 3, 4}).w, 3.0f);

  s.begin_frame(1280, 720, "Mods", 2.0);
  EXPECT_EQ(s.screen_since, 2.0);
  EXPECT_FLOAT_EQ(s.metric("gap", 0), 40.0f);  // gap@Mods
  EXPECT_EQ(s.color("text", {}).r, 1.0f);
  EXPECT_FALSE(s.has_rect("panel"));
  s.begin_frame(1280, 720, "Mods", 3.0);
  EXPECT_EQ(s.screen_since, 2.0);  // the same screen

  // A failed load keeps what was there.
  EXPECT_FALSE(s.load((dir.root() / "none").string(), &err));
  EXPECT_EQ(err.rfind("cannot read ", 0), 0u) << err;
  EXPECT_EQ(s.model.base_height, 360);
  s.unload();
  EXPECT_FALSE(s.loaded);
  EXPECT_EQ(s.model.base_height, 360);  // the model stays
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The frame clock set so that `ms` milliseconds have passed since the
// screen changed.
void at(kxl::Skin* s, double ms) { s->begin_frame(2560, 720 * 2, "Home", s->screen_since + ms / 1000.0); }

TEST(LiveSkin, Transitions) {
  unsetenv("KXL_NO_TRANSITION");
  const struct {
    const char* type;
    float ms;
    double at_ms;
    float alpha;
    ImVec2 offset;  // at scale 2
  } cases[] = {
      {"fade", 160, 0, 0, {0, 0}},
      {"fade", 160, 80, 0.5f, {0, 0}},
      {"fade", 160, 160, 1, {0, 0}},
      {"slide-up", 200, 0, 0, {0, 80}},
      {"slide-up", 200, 100, 0.5f, {0, 20}},  // (1 - 0.5)^2 x 40 x 2
      {"slide-up", 200, 250, 1, {0, 0}},
      {"slide-left", 200, 100, 0.5f, {20, 0}},
      {"wipe", 200, 100, 0.5f, {0, 0}},  // any other kind fades in
      {"none", 200, 0, 1, {0, 0}},
      {"slide-up", 0, 0, 1, {0, 0}},
      {"slide-up", -5, 0, 1, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.at_ms));
    kxl::Skin s;
    s.model.transition.type = c.type;
    s.model.transition.ms = c.ms;
    s.begin_frame(2560, 1440, "Home", 3.0);
    EXPECT_EQ(s.screen_since, 3.0);
    at(&s, c.at_ms);
    EXPECT_NEAR(s.transition_alpha(), c.alpha, 1e-5);
    EXPECT_NEAR(s.transition_offset().x, c.offset.x, 1e-4);
    EXPECT_NEAR(s.transition_offset().y, c.offset.y, 1e-4);
  }

  // With the switch set, both are at their end at once.
  kxl::Skin s;
  s.model.transition.type = "slide-up";
  s.begin_frame(1280, 720, "Home", 1.0);
  EXPECT_EQ(s.transition_alpha(), 0);
  setenv("KXL_NO_TRANSITION", "", 1);
  EXPECT_EQ(s.transition_alpha(), 1);
  EXPECT_EQ(s.transition_offset().y, 0);
  unsetenv("KXL_NO_TRANSITION");
}

// Stamps skin.json `seconds` later than it was.
void touch(const fs::path& file, int seconds) {
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(seconds));
}

TEST(LiveSkin, ReloadPolling) {
  ScratchDir dir;
  const fs::path file = dir.write("s/skin.json", R"({"name": "One"})");
  const std::string folder = (dir.root() / "s").string();
  kxl::Skin s;
  std::string msg = "untouched";

  // Before a first load: nothing, and the disk is not read (the time to
  // look again stays where it was).
  s.folder = folder;
  s.model.dir = folder;
  EXPECT_FALSE(s.maybe_reload(10, &msg));
  EXPECT_EQ(s.next_check, 0);

  ASSERT_TRUE(s.load(folder, &msg));
  EXPECT_FALSE(s.maybe_reload(0.0, &msg));  // the first look: unchanged
  EXPECT_EQ(s.next_check, 0.5);
  // A touch just after a look is seen only once half a second has passed,
  // and reloads once.
  dir.write("s/skin.json", R"({"name": "Two"})");
  touch(file, 5);
  for (double t = 0.1; t < 0.5; t += 0.1) EXPECT_FALSE(s.maybe_reload(t, &msg)) << t;
  EXPECT_EQ(s.model.name, "One");
  EXPECT_TRUE(s.maybe_reload(0.5, &msg));
  EXPECT_EQ(msg, "untouched");
  EXPECT_EQ(s.model.name, "Two");
  for (double t = 1.0; t < 3; t += 0.25) EXPECT_FALSE(s.maybe_reload(t, &msg)) << t;

  // A broken file: one failed attempt that hands back why, the old skin
  // kept; deleting it: one more, then quiet until its time changes again.
  dir.write("s/skin.json", "{\"name\": ");
  touch(file, 10);
  EXPECT_TRUE(s.maybe_reload(3.0, &msg));
  EXPECT_EQ(msg.rfind("skin.json line ", 0), 0u) << msg;
  EXPECT_EQ(s.model.name, "Two");
  EXPECT_TRUE(s.loaded);
  fs::remove(file);
  msg.clear();
  EXPECT_TRUE(s.maybe_reload(3.5, &msg));
  EXPECT_EQ(msg.rfind("cannot read ", 0), 0u) << msg;
  for (double t = 4.0; t < 6; t += 0.5) EXPECT_FALSE(s.maybe_reload(t, &msg)) << t;
  dir.write("s/skin.json", R"({"name": "Three"})");
  EXPECT_TRUE(s.maybe_reload(6.0, &msg));
  EXPECT_EQ(s.model.name, "Three");
}

// A skin folder whose sounds are the given WAV files (name -> bytes).
std::string sound_skin(const ScratchDir& dir, const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& files, const char* volume) {
  std::string json = std::string("{\"sounds\": {\"volume\": ") + volume;
  for (const auto& [sound, bytes] : files) {
    if (!bytes.empty()) dir.write(name + "/" + sound + ".wav", bytes);
    json += ", \"" + sound + "\": \"" + sound + ".wav\"";
  }
  dir.write(name + "/skin.json", json + "}}");
  return (dir.root() / name).string();
}

TEST(LiveSkin, SoundsShareOneDeviceInTheFirstSoundsFormat) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("KXL_NO_SOUND");
  ScratchDir dir;
  // "back" is 8-bit mono at 22,050 Hz, "move" 16-bit stereo at 48,000 Hz,
  // "aaa" (first in name order) does not load.
  const std::string back = skin_test::wav(22050, 1, 8, 2205, [](int f, int) { return f % 2 ? 0xC0 : 0x40; });
  const std::string move = skin_test::wav(48000, 2, 16, 4800, [](int, int c) { return c ? -8000 : 8000; });
  const std::string folder =
      sound_skin(dir, "s", {{"aaa", "not a wav"}, {"back", back}, {"move", move}, {"gone", ""}}, "1");
  kxl::Skin s;
  std::string err;
  ASSERT_TRUE(s.load(folder, &err)) << err;
  EXPECT_EQ(s.model.warnings, (kxl::Warnings{"cannot load sound aaa.wav", "cannot load sound gone.wav"}));
  ASSERT_NE(s.device, 0u) << SDL_GetError();
  EXPECT_EQ(s.device_spec.format, AUDIO_U8);  // the first that loaded: "back"
  EXPECT_EQ(s.device_spec.channels, 1);
  EXPECT_EQ(s.device_spec.freq, 22050);
  ASSERT_EQ(s.sounds.size(), 2u);
  EXPECT_EQ(s.sounds.at("back").length, 2205u);
  EXPECT_NEAR(double(s.sounds.at("move").length), 2205.0, 16.0);  // converted: 0.1 s of 8-bit mono

  // Each play replaces what is queued with exactly its converted bytes.
  SDL_PauseAudioDevice(s.device, 1);
  for (const char* name : {"move", "back", "move"}) {
    s.play(name);
    EXPECT_EQ(SDL_GetQueuedAudioSize(s.device), s.sounds.at(name).length) << name;
  }
  s.play("nothing");  // unknown: the queue stays
  EXPECT_EQ(SDL_GetQueuedAudioSize(s.device), s.sounds.at("move").length);

  s.unload();
  EXPECT_EQ(s.device, 0u);
  EXPECT_TRUE(s.sounds.empty());
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  s.play("move");  // no device: nothing

  // Asked for silence: SDL's audio is never started and nothing loads.
  setenv("KXL_NO_SOUND", "", 1);
  ASSERT_TRUE(s.load(folder, &err)) << err;
  EXPECT_TRUE(s.sounds.empty());
  EXPECT_EQ(s.device, 0u);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  EXPECT_TRUE(s.model.warnings.empty());
  s.play("move");
  s.unload();
  unsetenv("KXL_NO_SOUND");
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
