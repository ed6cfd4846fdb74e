// The program with its game unit, run as a player runs it: the demo names
// its translated code in one line and shows and leaves what the interpreter
// (PSX_FORCE_INTERP=1) shows and leaves; a copy of the demo with one word of
// a translated routine changed gets no translated code; the streamed
// background program, widened to 16:9 with its [widescreen.bg2d] keys,
// streams and draws the columns the wide picture reveals through its
// translated engine, while interpreted it fills only the 4:3 part.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "guest/programs/ws/bg2d.h"
#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"
#include "tests/host/state_probe.h"
#include "tests/translations/demo_machine.h"

namespace {

namespace fs = std::filesystem;

const std::string kDemoLine = "kelvane: translated code for DEMO.EXE: 5 functions\n";

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct DiscRun {
  HostRun run;
  DemoPicture picture;
  std::vector<uint8_t> state;
};

// One headless run of a disc to its exit frame, with its shot and state.
DiscRun run_disc(const fs::path& dir, const std::vector<std::string>& args, int frames,
             std::vector<std::string> env = {}) {
  fs::create_directories(dir);
  env.push_back("KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames));
  env.push_back("KELVANE_EXIT_SHOT=" + (dir / "shot.png").string());
  env.push_back("KELVANE_EXIT_STATE=" + (dir / "state.raw").string());
  std::vector<std::string> a = args;
  a.insert(a.end(), {"--memcard-dir", (dir / "cards").string()});
  DiscRun r;
  r.run = host_run_program(a, dir, env);
  r.picture = demo_load_png(dir / "shot.png");
  r.state = probe_read((dir / "state.raw").string());
  return r;
}

std::vector<uint8_t> without_resume_label(std::vector<uint8_t> state) {
  demo_state_clear_resume_label(&state);
  return state;
}

}  // namespace

TEST(TranslatedRun, TheDemoRunsTranslatedAndLeavesWhatTheInterpreterLeaves) {
  const fs::path dir = host_test_scratch("translated_run_demo");
  const DiscRun t = run_disc(dir / "t", {"--demo"}, 120);
  ASSERT_EQ(t.run.exit_code, 0) << t.run.output;
  EXPECT_TRUE(has(t.run.output, kDemoLine)) << t.run.output;
  const DiscRun i = run_disc(dir / "i", {"--demo"}, 120, {"PSX_FORCE_INTERP=1"});
  ASSERT_EQ(i.run.exit_code, 0) << i.run.output;
  ASSERT_EQ(t.picture.w, 320);
  EXPECT_EQ(demo_differing(t.picture, demo_reference(0)), 0u);
  EXPECT_EQ(slurp(dir / "t" / "shot.png"), slurp(dir / "i" / "shot.png")) << "the pictures differ";

  ASSERT_FALSE(t.state.empty());
  EXPECT_EQ(demo_state_differences(without_resume_label(t.state), without_resume_label(i.state)), "");

  // With the loader's polling site, guest time moves on during the load
  // (only translated code can), and the picture stays.
  fs::create_directories(dir / "site");
  // The key goes into the demo's own polling table, wherever later tables
  // (the quality presets) put the file's end.
  std::string site_toml = slurp(KELVANE_DEMO_GAME_TOML);
  const std::string table = "[load_accel.vsync_query]\n";
  const size_t at = site_toml.find(table);
  ASSERT_NE(at, std::string::npos);
  site_toml.insert(at + table.size(), "event_horizon_sites = [\"0x800102A0\"]\n");
  std::ofstream(dir / "site" / "game.toml") << site_toml;
  const DiscRun s = run_disc(dir / "s", {"--demo", "--game", (dir / "site" / "game.toml").string()}, 120);
  ASSERT_EQ(s.run.exit_code, 0) << s.run.output;
  EXPECT_EQ(demo_differing(s.picture, demo_reference(0)), 0u);
  EXPECT_NE(demo_state_differences(without_resume_label(t.state), without_resume_label(s.state)), "")
      << "the time skip changed nothing";
}

TEST(TranslatedRun, ADemoWithOneWordChangedRunsInterpreted) {
  const fs::path dir = host_test_scratch("translated_run_changed");
  std::string exe = slurp(std::string(KELVANE_GUEST_DIR) + "/demo.exe");
  ASSERT_GT(exe.size(), 0x800u + 0x200u);
  // The vsync routine's first nop becomes another nop: same behaviour,
  // other bytes.
  const size_t at = 0x800 + (0x80010060u + 48 - 0x80010000u);
  ASSERT_EQ(exe.substr(at, 4), std::string(4, '\0'));
  exe[at] = 0x25;
  const std::string disc = host_make_iso(dir, {{"SYSTEM.CNF", "BOOT = cdrom:\\DEMO.EXE;1\r\n"},
                                               {"DEMO.EXE", exe},
                                               {"SPRITE.BIN", slurp(KELVANE_DEMO_SPRITE)}});
  const DiscRun r = run_disc(dir / "changed", {"--disc", disc}, 120);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.output;
  EXPECT_FALSE(has(r.run.output, "translated code for")) << r.run.output;
  ASSERT_EQ(r.picture.w, 320);
  EXPECT_EQ(demo_differing(r.picture, demo_reference(0)), 0u);
}

namespace {

const char* const kBg2dGame =
    "[game]\nname = \"Streamed background\"\nid = \"BG2D\"\nexe = \"BG2D.EXE\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n"
    "[widescreen]\nfull_2d = true\n"
    "[widescreen.bg2d]\nlayer_base = \"0x800F0000\"\nring_base = \"0x800F0100\"\nring_cols = 64\n"
    "layer_count = 1\nlayer_struct_stride = 84\npacket_cap = 1000\n"
    "startcol_site = \"0x8001006C\"\ncount_site = \"0x80010070\"\ncap_site = \"0x80010104\"\n";

// The background as the engine's map has it, at wide X x of a picture whose
// 4:3 part starts at `left`.
uint32_t background_at(int x, int y, int left, int scroll = BG_SCROLL_X) {
  const int wx = x - left + scroll;
  const uint32_t c = bg_colours[bg_tile(wx >> 4, y >> 4) - 1];  // 0xBBGGRR
  return (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
}

DiscRun run_bg2d(const fs::path& dir, const std::string& aspect, std::vector<std::string> env = {},
                 const std::string& disc = std::string(KELVANE_BG2D_DISC_DIR) + "/ws_bg2d.cue", int frames = 10) {
  fs::create_directories(dir);
  std::ofstream(dir / "game.toml") << kBg2dGame << "[video]\naspect_ratio = \"" << aspect << "\"\n";
  return run_disc(dir, {"--game", (dir / "game.toml").string(), "--disc", disc}, frames, env);
}

size_t off_background(const DemoPicture& p, int x0, int x1, int left, int scroll = BG_SCROLL_X) {
  size_t n = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = x0; x < x1; ++x) n += p.at(x, y) != background_at(x, y, left, scroll);
  return n;
}

// The layer's scroll X as the run left it.
int exit_scroll(const DiscRun& r) {
  uint32_t w = 0;
  if (!state_ram_word(r.state, (BG_LAYER_ADDR + 8) & 0x1FFFFFFFu, &w)) return -1;
  return int16_t(w >> 16);
}

// Where the panning camera stops: after how many frames, its scroll, and the
// layer's left end in the wide picture.
struct CameraRest {
  const char* name;
  int frames, scroll, left;
};

// At a rest the whole 16:9 picture holds the map's columns under the camera.
void expect_map_at_rest(const fs::path& dir, const std::string& disc, const CameraRest& rest) {
  SCOPED_TRACE(rest.name);
  const DiscRun r = run_bg2d(dir / rest.name, "16:9", {}, disc, rest.frames);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.output;
  EXPECT_TRUE(has(r.run.output, "kelvane: translated code for BG2D.EXE: 12 functions\n")) << r.run.output;
  EXPECT_EQ(exit_scroll(r), rest.scroll);
  ASSERT_EQ(r.picture.w, 426) << r.run.output;
  EXPECT_EQ(off_background(r.picture, 0, 426, rest.left, rest.scroll), 0u);
}

}  // namespace

TEST(TranslatedRun, TheStreamedBackgroundFillsTheWidePictureThroughItsTranslatedEngine) {
  const fs::path dir = host_test_scratch("translated_run_bg2d");
  const DiscRun narrow = run_bg2d(dir / "narrow", "4:3");
  ASSERT_EQ(narrow.run.exit_code, 0) << narrow.run.output;
  EXPECT_TRUE(has(narrow.run.output, "kelvane: translated code for BG2D.EXE: 12 functions\n")) << narrow.run.output;
  ASSERT_EQ(narrow.picture.w, 320);
  EXPECT_EQ(off_background(narrow.picture, 0, 320, 0), 0u);

  const DiscRun wide = run_bg2d(dir / "wide", "16:9");
  ASSERT_EQ(wide.run.exit_code, 0) << wide.run.output;
  ASSERT_EQ(wide.picture.w, 426) << wide.run.output;
  ASSERT_EQ(wide.picture.h, 240);
  EXPECT_EQ(off_background(wide.picture, 0, 426, 53), 0u);

  // Interpreted, the engine streams and draws the 4:3 columns alone: the
  // middle is the same, the revealed sides are not filled.
  const DiscRun plain = run_bg2d(dir / "plain", "16:9", {"PSX_FORCE_INTERP=1"});
  ASSERT_EQ(plain.run.exit_code, 0) << plain.run.output;
  ASSERT_EQ(plain.picture.w, 426);
  EXPECT_EQ(off_background(plain.picture, 53, 373, 53), 0u);
  // Its first column starts 12 pixels left of the 4:3 edge (scroll X 300):
  // nothing of the background lies left of that.
  const int first = 53 - (BG_SCROLL_X % 16);
  EXPECT_EQ(off_background(plain.picture, 0, first, 53), size_t(first) * 240u);
}

// The panning camera at 16:9: after the first fill the engine streams only
// the column each move reveals at its leading edge, and the pan is longer
// than the ring is wide, so the ring's columns are reused both ways. The
// picture at each rest (each stop of bg_pan_x) holds the map's
// columns across the whole wide picture only when the fill and both edges'
// sites of both engine styles stream as far as the widened edges. The
// layer's packets carry its view: at the start the camera rests 24 pixels
// right of the layer's left end, so the wide picture shows the layer from
// its end (the 4:3 part starts 24 pixels in, not 53) and reveals the rest
// on the right; that needs the view's anchor, both ends of the layer's
// packets and the draw's question for the view.
TEST(TranslatedRun, ThePanningCameraStreamsTheWideEdgesAcrossTheMap) {
  const fs::path dir = host_test_scratch("translated_run_bg2d_pan");
  const std::string disc = std::string(KELVANE_BG2D_PAN_DISC_DIR) + "/ws_bg2d_pan.cue";
  const CameraRest rests[] = {{"start", 30, 24, 24}, {"right, second style", 178, 736, 53}, {"far right", 321, 1400, 53},
               {"back, second style", 464, 736, 53}, {"back", 576, 200, 53}};
  for (const CameraRest& rest : rests) expect_map_at_rest(dir, disc, rest);
  // Interpreted, the edges stream for a 4:3 screen: after panning right the
  // revealed right side lacks the columns the pan passed.
  const DiscRun plain = run_bg2d(dir / "plain", "16:9", {"PSX_FORCE_INTERP=1"}, disc, 321);
  ASSERT_EQ(plain.run.exit_code, 0) << plain.run.output;
  ASSERT_EQ(exit_scroll(plain), 1400);
  EXPECT_EQ(off_background(plain.picture, 53, 373, 53, 1400), 0u);
  EXPECT_GT(off_background(plain.picture, 373, 426, 53, 1400), 0u);
}

// The same camera over a host-driven layer: the engine writes its tiles as
// host packets in an arena, each rectangle at its 256-pixel screen's X and
// its slot's position word carrying the scroll within that screen (less the
// layer's view shift). At 16:9 the picture at the rests holds the map's
// columns only when the renderer takes each packet's position, so only when
// the engine named its arena.
TEST(TranslatedRun, TheHostDrivenLayerIsPlacedByItsHostPackets) {
  const fs::path dir = host_test_scratch("translated_run_bg2d_arena");
  const std::string disc = std::string(KELVANE_BG2D_ARENA_DISC_DIR) + "/ws_bg2d_arena.cue";
  const CameraRest rests[] = {{"start", 30, 24, 24}, {"right", 178, 736, 53}, {"far right", 321, 1400, 53}};
  for (const CameraRest& rest : rests) expect_map_at_rest(dir, disc, rest);
}
