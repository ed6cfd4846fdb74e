// UI automation scripts against a bare UI context (no window): what each
// command injects into SDL's queue, the click line a tap inserts, how a
// search for a label scrolls and gives up, frame counting, the checks and
// their failure count, and files that are missing, oversized or odd.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_platform.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_widgets.h"
#include "tests/launcher/ui_fixture.h"
#include "tests/scratch_dir.h"

namespace {

std::vector<SDL_Event> drain() {
  std::vector<SDL_Event> out;
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) out.push_back(e);
  return out;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Script : public ui_test::BareUi {
 protected:
  void SetUp() override {
    ui_test::BareUi::SetUp();
    // The dummy video driver: key codes come from its keyboard map.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    drain();
  }
  void TearDown() override {
    drain();
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    ui_test::BareUi::TearDown();
  }
  // The drivers' order: step, then the frame (which registers the items).
  template <class F>
  std::string run(F&& draw, int frames) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < frames; ++i) {
      script.step(app, platform);
      frame(draw);
    }
    return testing::internal::GetCapturedStderr();
  }
  void lines(std::vector<std::string> l) { script.lines = std::move(l); }

  kxl::Script script;
  kxl::App app;
  kxl::Platform platform;
};

TEST(ScriptList, EachLauncherWindowTakesItsScriptAndLaterOnesTheLast) {
  struct Case {
    const char* list;
    int window;
    const char* want;
  } cases[] = {
      {nullptr, 0, ""},          {"", 3, ""},           {"a.kxl", 0, "a.kxl"}, {"a.kxl", 4, "a.kxl"},
      {"a:b:c", 0, "a"},         {"a:b:c", 1, "b"},     {"a:b:c", 2, "c"},     {"a:b:c", 7, "c"},
      {"/x/a.kxl:/y/b.kxl", 1, "/y/b.kxl"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kxl::script_of_window(c.list, c.window), c.want) << (c.list ? c.list : "(null)") << " " << c.window;
}

TEST_F(Script, TapClicksTheCentreInSixDecimalsThenSkipsTwoFrames) {
  script.scale = 2.0f;
  auto draw = [] {
    ImGui::SetCursorPos(ImVec2(100, 200));
    kxl::button("Mods", ImVec2(81, 31));
  };
  frame(draw);
  frame(draw);
  lines({"tap Mods", "seen Mods"});
  kxl::ItemRect r;
  ASSERT_TRUE(kxl::script_item("Mods", &r));
  char want[128];
  std::snprintf(want, sizeof want, "[kxl-script] click %f %f\n", (r.x0 + r.x1) / 2.0, (r.y0 + r.y1) / 2.0);

  std::string out = run(draw, 1);
  EXPECT_NE(out.find(std::string("[kxl-script] tap Mods\n") + want), std::string::npos) << out;
  const std::vector<SDL_Event> ev = drain();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].type, SDL_MOUSEMOTION);
  EXPECT_EQ(ev[0].motion.x, int(2 * (r.x0 + r.x1) / 2));
  EXPECT_EQ(ev[1].type, SDL_MOUSEBUTTONDOWN);
  EXPECT_EQ(ev[1].button.button, SDL_BUTTON_LEFT);
  EXPECT_EQ(ev[1].button.y, int(2 * (r.y0 + r.y1) / 2));
  EXPECT_EQ(ev[2].type, SDL_MOUSEBUTTONUP);
  EXPECT_EQ(ev[2].button.clicks, 1);

  EXPECT_EQ(run(draw, 2), "") << "two frames skipped";
  out = run(draw, 1);
  EXPECT_EQ(out, "[kxl-script] seen Mods\n[kxl-script] PASS seen \"Mods\"\n");
  EXPECT_TRUE(script.done());
  EXPECT_EQ(script.failures, 0);
}

TEST_F(Script, LabelsAreTheirVisibleTextAndTheFirstDrawnWins) {
  auto draw = [] {
    ImGui::SetCursorPos(ImVec2(10, 10));
    kxl::button("Save##first", ImVec2(100, 20));
    ImGui::SetCursorPos(ImVec2(10, 300));
    kxl::button("Save##second", ImVec2(100, 20));
    kxl::button("##hidden", ImVec2(100, 20));
  };
  frame(draw);
  frame(draw);
  lines({"tap Save"});
  const std::string out = run(draw, 1);
  EXPECT_NE(out.find("[kxl-script] click 60.000000 20.000000\n"), std::string::npos) << out;
  drain();

  // A hidden label is never registered: its search ends in a failure.
  kxl::Script hidden;
  hidden.lines = {"tap ##hidden"};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200 && !hidden.done(); ++i) {
    hidden.step(app, platform);
    frame(draw);
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[kxl-script] FAIL no item \"##hidden\"\n"),
            std::string::npos);
  EXPECT_EQ(hidden.failures, 1);
  EXPECT_EQ(hidden.retries, 0);
}

TEST_F(Script, AnAbsentLabelScrollsToTheTopThenStepsDownBeforeItFails) {
  const struct {
    const char* verb;
    size_t top_scrolls, steps;
    const char* first_step;  // the column of the first downward step
    const char* failure;
  } cases[] = {
      {"tap", 1, 15, "[kxl-script] wheel 800 400 -3", "[kxl-script] FAIL no item \"Nowhere\"\n"},
      {"find", 2, 14, "[kxl-script] wheel 300 400 -3", "[kxl-script] FAIL find \"Nowhere\"\n"},
  };
  auto draw = [] { kxl::button("Somewhere"); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    script = kxl::Script{};
    lines({std::string(c.verb) + " Nowhere"});
    std::string out;
    for (int i = 0; i < 400 && !script.done(); ++i) out += run(draw, 1);
    drain();
    // m is half the 800-pixel display.
    EXPECT_EQ(count(out, "[kxl-script] wheel 300 400 60\n"), c.top_scrolls) << out;
    EXPECT_EQ(count(out, "[kxl-script] wheel 800 400 60\n"), c.top_scrolls);
    EXPECT_EQ(count(out, " 400 -3\n"), c.steps);
    // The steps alternate between the second column and 300 (a tap's begin
    // with the second).
    const size_t first = out.find(" 400 -3\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.rfind(c.first_step, first), out.rfind("[kxl-script] wheel", first));
    const size_t second = count(out, "[kxl-script] wheel 800 400 -3\n"), first_col = count(out, "[kxl-script] wheel 300 400 -3\n");
    EXPECT_EQ(second + first_col, c.steps);
    EXPECT_LE(second > first_col ? second - first_col : first_col - second, 1u);
    EXPECT_EQ(count(out, c.failure), 1u);
    EXPECT_EQ(script.failures, 1);
  }
}

// With patience a search outlasts its scroll attempts: a control that is
// drawn only once another program answers is still found and tapped.
TEST_F(Script, PatienceKeepsLookingForAControlThatComesLate) {
  const uint64_t start = SDL_GetTicks64();
  auto draw = [start] {
    if (SDL_GetTicks64() - start >= 300) kxl::button("Late");
  };
  lines({"tap Late"});
  script.patience_ms = 20000;
  std::string out;
  for (int i = 0; i < 4000 && !script.done(); ++i) {
    out += run(draw, 1);
    SDL_Delay(5);
  }
  drain();
  EXPECT_NE(out.find("[kxl-script] click "), std::string::npos) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_EQ(script.failures, 0);
  EXPECT_EQ(script.search_since, 0u) << "the next search starts its own time";
}

// wait n skips n frames, at least one; what is no number counts as 0.
TEST_F(Script, WaitSkipsFramesAndMalformedNumbersCountAsZero) {
  const struct {
    const char* line;
    int skipped;
    bool named;  // the malformed number is named
  } cases[] = {{"wait 0", 1, false}, {"wait x", 1, true}, {"wait 3", 3, false}, {"wait -5", 1, false}};
  auto draw = [] {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    script = kxl::Script{};
    lines({c.line, "screen About"});
    app.screen = kxl::Screen::Play;
    const std::string out = run(draw, 1);
    EXPECT_EQ(out.find("malformed") != std::string::npos, c.named) << out;
    for (int i = 0; i < c.skipped; ++i) run(draw, 1);
    EXPECT_EQ(app.screen, kxl::Screen::Play) << "still waiting";
    run(draw, 1);
    EXPECT_EQ(app.screen, kxl::Screen::About);
  }
  script = kxl::Script{};
  lines({"click 12.5 nonsense", "wheel 10 20"});
  const std::string out = run(draw, 1);
  EXPECT_NE(out.find("a number is missing or malformed; 0 used"), std::string::npos) << out;
  std::vector<SDL_Event> ev = drain();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[1].button.x, 12);
  EXPECT_EQ(ev[1].button.y, 0);
  run(draw, 3);
  ev = drain();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].type, SDL_MOUSEWHEEL);
  EXPECT_EQ(ev[1].wheel.y, 0) << "the missing amount";
  EXPECT_EQ(ev[1].wheel.mouseX, 10);
  // A number no coordinate can be (beyond an int, or not finite) is as
  // malformed as no number.
  script = kxl::Script{};
  lines({"wheel 300 4e41 -3", "click nan 1e300"});
  const std::string big = run(draw, 8);
  EXPECT_NE(big.find("\"wheel 300 4e41 -3\": a number is missing or malformed"), std::string::npos) << big;
  EXPECT_NE(big.find("\"click nan 1e300\": a number is missing or malformed"), std::string::npos) << big;
  ev = drain();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[1].wheel.mouseY, 0);
  EXPECT_EQ(ev[1].wheel.y, -3);
  EXPECT_EQ(ev[3].button.x, 0);
  EXPECT_EQ(ev[3].button.y, 0);
}

TEST_F(Script, TextGoesInChunksCutOnCharacterBoundaries) {
  // 29 ASCII bytes and then two-, three- and four-byte characters: the
  // first chunk stops before the character that would not fit.
  const std::string text = std::string(29, 'a') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5z";
  lines({"text " + text});
  run([] {}, 1);
  const std::vector<SDL_Event> ev = drain();
  ASSERT_EQ(ev.size(), 2u);
  std::string joined;
  for (const SDL_Event& e : ev) {
    ASSERT_EQ(e.type, SDL_TEXTINPUT);
    const std::string chunk = e.text.text;
    EXPECT_LE(chunk.size(), 31u);
    EXPECT_NE(static_cast<unsigned char>(chunk.front()) & 0xC0, 0x80) << "no chunk starts inside a character";
    joined += chunk;
  }
  EXPECT_EQ(std::string(ev[0].text.text), std::string(29, 'a') + "\xC3\xA9");
  EXPECT_EQ(joined, text);
}

TEST_F(Script, KeysAndPadButtonsArePressedAndReleased) {
  lines({"key Return", "pad a", "key NoSuchKey", "pad nosuchbutton"});
  std::string out = run([] {}, 1);
  std::vector<SDL_Event> ev = drain();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, SDL_KEYDOWN);
  EXPECT_EQ(ev[0].key.keysym.scancode, SDL_SCANCODE_RETURN);
  EXPECT_EQ(ev[0].key.keysym.sym, SDLK_RETURN);
  EXPECT_EQ(ev[0].key.repeat, 0);
  EXPECT_EQ(ev[1].type, SDL_KEYUP);
  run([] {}, 3);
  ev = drain();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, SDL_CONTROLLERBUTTONDOWN);
  EXPECT_EQ(ev[0].cbutton.button, SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(ev[0].cbutton.which, 0);
  EXPECT_EQ(ev[1].type, SDL_CONTROLLERBUTTONUP);
  out = run([] {}, 6);
  EXPECT_TRUE(drain().empty()) << "unknown names press nothing";
  EXPECT_NE(out.find("\"NoSuchKey\" is not a key name"), std::string::npos) << out;
  EXPECT_NE(out.find("\"nosuchbutton\" is not a gamepad button name"), std::string::npos);
}

TEST_F(Script, ChecksPassOrFailAndOnlyCountFailures) {
  ScratchDir scratch;
  const fs::path dir = scratch.root();
  const std::string file = (dir / "out.txt").string();
  std::ofstream(file) << "written by the game";
  app.status = "Disc ready";
  auto draw = [] {
    ImGui::SetCursorPos(ImVec2(10, 10));
    kxl::button("Near");
    ImGui::SetCursorPos(ImVec2(10, 760));
    kxl::button("Low");
  };
  frame(draw);
  frame(draw);
  const struct {
    const char* line;
    const char* printed;
    bool pass;
  } cases[] = {
      {"seen Low", "[kxl-script] PASS seen \"Low\"", true},
      {"seen Gone", "[kxl-script] FAIL seen \"Gone\"", false},
      {"visible Near", "[kxl-script] PASS visible \"Near\"", true},
      {"visible Low", "[kxl-script] FAIL visible \"Low\"", false},  // below 0.86 of the display
      {"status ready", "[kxl-script] PASS status \"ready\" (now \"Disc ready\")", true},
      {"status gone", "[kxl-script] FAIL status \"gone\" (now \"Disc ready\")", false},
      {"find Near", "[kxl-script] PASS find \"Near\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    script = kxl::Script{};
    lines({c.line});
    const std::string out = run(draw, 1);
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    EXPECT_EQ(script.failures, c.pass ? 0 : 1);
  }
  const struct {
    std::string line;
    const char* printed;
    int failures;
  } files[] = {
      {"file " + file + " by the", "PASS file ", 0},
      {"file " + file, "PASS file ", 0},  // the empty text is always there
      {"file " + file + " not there", "FAIL file ", 1},
      {"file " + (dir / "missing.txt").string(), "FAIL file ", 1},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.line);
    script = kxl::Script{};
    lines({f.line});
    EXPECT_NE(run(draw, 1).find(f.printed), std::string::npos);
    EXPECT_EQ(script.failures, f.failures);
  }
  // A screen by its display name, exactly; unknown verbs are skipped.
  script = kxl::Script{};
  lines({"screen disc setup", "frobnicate now", "screen Disc setup"});
  app.screen = kxl::Screen::Play;
  const std::string out = run(draw, 1);
  EXPECT_NE(out.find("[kxl-script] unknown command \"frobnicate\"; skipped"), std::string::npos) << out;
  EXPECT_EQ(app.screen, kxl::Screen::DiscSetup);
  EXPECT_EQ(script.failures, 0);
  EXPECT_TRUE(script.done());
}

TEST_F(Script, SleepHoldsByTheClockAndANegativeOneResumesNextFrame) {
  lines({"sleep -2", "screen About", "sleep 0.3", "screen Mods"});
  auto draw = [] {};
  run(draw, 1);
  EXPECT_EQ(app.screen, kxl::Screen::Play) << "a sleep ends the frame";
  run(draw, 1);
  EXPECT_EQ(app.screen, kxl::Screen::About);
  const uint64_t until = script.sleep_until;
  EXPECT_GE(until, SDL_GetTicks64() + 200);
  run(draw, 2);
  EXPECT_EQ(app.screen, kxl::Screen::About) << "still asleep";
  while (SDL_GetTicks64() < until) SDL_Delay(20);
  run(draw, 1);
  EXPECT_EQ(app.screen, kxl::Screen::Mods);
}

// `until` holds while the status lacks its text, goes on the frame the text
// appears, and gives up at its deadline so a job that never ends cannot
// hold a test for ever.
TEST_F(Script, UntilHoldsForTheStatusOrItsDeadline) {
  lines({"until 30 Job done.", "screen About", "until 0.2 never", "screen Mods"});
  auto draw = [] {};
  app.status = "Working";
  run(draw, 3);
  EXPECT_EQ(app.screen, kxl::Screen::Play) << "held while the status lacks the text";
  app.status = "Job done. 3 files";
  run(draw, 1);
  EXPECT_EQ(app.screen, kxl::Screen::About);
  const uint64_t started = SDL_GetTicks64();
  while (app.screen != kxl::Screen::Mods && SDL_GetTicks64() - started < 5000) {
    run(draw, 1);
    SDL_Delay(20);
  }
  EXPECT_EQ(app.screen, kxl::Screen::Mods) << "the deadline ends the wait";
  EXPECT_GE(SDL_GetTicks64() - started, 150u);
  EXPECT_EQ(script.failures, 0);
}

// `await` holds until a frame draws the label (what another program does
// comes when it comes), and gives up at its deadline the same way.
TEST_F(Script, AwaitHoldsForAnItemOrItsDeadline) {
  lines({"await 30 Offer", "screen About", "await 0.2 Never drawn", "screen Mods", "seen Never drawn"});
  bool offer = false;
  auto draw = [&] {
    kxl::button("Somewhere");
    if (offer) kxl::button("Offer");
  };
  run(draw, 3);
  EXPECT_EQ(app.screen, kxl::Screen::Play) << "held while no frame draws the label";
  offer = true;
  run(draw, 3);  // the registry answers for the frame before the last
  EXPECT_EQ(app.screen, kxl::Screen::About);
  const uint64_t started = SDL_GetTicks64();
  std::string out;
  while (!script.done() && SDL_GetTicks64() - started < 5000) {
    out += run(draw, 1);
    SDL_Delay(20);
  }
  EXPECT_EQ(app.screen, kxl::Screen::Mods) << "the deadline ends the wait";
  EXPECT_GE(SDL_GetTicks64() - started, 150u);
  EXPECT_NE(out.find("FAIL seen \"Never drawn\""), std::string::npos) << out;
  EXPECT_EQ(script.failures, 1);
}

// A '*' in a label stands for any run of bytes, so a row whose text holds a
// number that changes (a room's latency) can be waited for and pressed; an
// exact label still wins over a pattern, and without '*' nothing is a pattern.
TEST(ScriptWildcard, StarsStandForAnyRun) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"LAN - Den   1/2   * ms", "LAN - Den   1/2   12 ms", true},
      {"LAN - Den   1/2   * ms", "LAN - Den   1/2   locked  ~3 ms", true},
      {"LAN - Den   1/2   * ms", "LAN - Den   1/2   locked", false},
      {"LAN - Den   1/2   * ms", "LAN - Den   2/2   12 ms", false},
      {"*", "", true},           {"*", "anything", true},   {"a*", "a", true},
      {"*b", "ab", true},        {"*b", "ba", false},       {"a*b*c", "a-b-b-c", true},
      {"a*b*c", "a-c-b", false}, {"**", "x", true},         {"", "", true},
      {"", "x", false},          {"a*a*a", "aaaa", true},   {"a*a*a", "aa", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kxl::wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST_F(Script, AStarredLabelFindsARowWhoseNumberChanges) {
  int ms = 0;
  auto draw = [&] {
    kxl::button("A*B");
    if (ms > 0) kxl::selectable(("LAN - Den   1/2   " + std::to_string(ms) + " ms").c_str());
  };
  lines({"await 30 LAN - Den   1/2   * ms", "seen LAN - Den   1/2   * ms", "seen A*B", "seen Den"});
  run(draw, 3);
  EXPECT_EQ(script.next, 1u) << "held while no row is drawn";
  ms = 17;
  const std::string out = run(draw, 4);
  EXPECT_NE(out.find("PASS seen \"LAN - Den   1/2   * ms\""), std::string::npos) << out;
  EXPECT_NE(out.find("PASS seen \"A*B\""), std::string::npos) << "the exact label" << out;
  EXPECT_NE(out.find("FAIL seen \"Den\""), std::string::npos) << "no star, no pattern" << out;
  EXPECT_EQ(script.failures, 1);
}

// Files: read line by line, trimmed, comments and blank lines skipped; what
// cannot be read or is too long is named and left out.
TEST(ScriptLoad, BadFilesAreNamedAndBounded) {
  ScratchDir scratch;
  const fs::path dir = scratch.root();
  const fs::path good = dir / "good.txt";
  {
    std::ofstream f(good, std::ios::binary);
    f << "# a comment\n\n   tap   Settings  \r\n" << std::string(10 * 1024 * 1024, 'x') << "\nquit";
  }
  kxl::Script s;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(s.load(good.string()));
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.lines, (std::vector<std::string>{"tap   Settings", "quit"}));
  EXPECT_NE(out.find("kxl: script " + good.string() + " line 4 is longer than 4096 bytes; skipped"),
            std::string::npos)
      << out;

  const struct {
    fs::path path;
    const char* said;
  } bad[] = {
      {dir / "missing.txt", "cannot be read; running without it"},
      {dir, "cannot be read; running without it"},  // a folder opens but does not read
      {dir / "comments.txt", "holds no command"},
  };
  std::ofstream(dir / "comments.txt") << "# only\n   \n#this\n";
  for (const auto& b : bad) {
    SCOPED_TRACE(b.path.string());
    kxl::Script t;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t.load(b.path.string()));
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("kxl: script " + b.path.string() + " " + b.said), std::string::npos) << out;
  }
}

}  // namespace
