// The link battle in the real program: peers of a LAN match on loopback,
// each drawing with OpenGL (no window), boot the race's link disc. The link
// comes up from the seats' pads, every peer draws the same split screen,
// and each one presents its own seat's full-screen view in that seat's
// colour with its HUD; the peers' digests agree. A save taken mid-battle
// and loaded for every peer leaves the own views as they were; with the
// quadrant switch, or on the software renderer, each peer is shown its
// seat's quadrant of the widened split screen; the determinism self-check
// passes its windows with the link's filters on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_run.h"

namespace fs = std::filesystem;

namespace {

int base_port(int test_index) { return 43000 + (int(getpid()) % 300) * 32 + test_index * 6; }
std::string addr(int port) { return "127.0.0.1:" + std::to_string(port); }

struct Rgb {
  int r, g, b;
};
// The seats' colours as the program fills each view's sky, and their
// darker shade on the ground.
const Rgb kSeat[4] = {{0x20, 0x40, 0xe0}, {0x20, 0xc0, 0x40}, {0xe0, 0x40, 0x20}, {0xe0, 0xc0, 0x20}};
const Rgb kBlack = {0, 0, 0};
Rgb shade(Rgb c) { return {c.r / 2, c.g / 2, c.b / 2}; }

struct Peer {
  fs::path dir;
  std::vector<std::string> args, env;
  std::shared_ptr<HostRunning> run;
  HostRun result;
};

std::vector<std::string> lines_having(const std::string& out, const std::string& what) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find(what) != std::string::npos) lines.push_back(line);
  return lines;
}
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A match of `seats` peers; seat 0 binds `port`, the others dial it (with
// three or more it relays as the hub). Seat s holds Cross and one more
// button, so every car drives off its own way.
std::vector<Peer> link_match(const char* name, int seats, int port, int frames,
                             const std::vector<std::string>& extra = {}, const std::vector<std::string>& host_extra = {},
                             bool opengl = true, const std::string& host_mods = {}) {
  static const char* const kHold[4] = {"bfff", "bfef", "bfdf", "bf7f"};
  const fs::path root = host_test_scratch(name);
  const std::string disc = KELVANE_RACE_LINK_DISC_DIR;
  std::vector<Peer> peers(static_cast<size_t>(seats));
  for (int s = 0; s < seats; ++s) {
    Peer& p = peers[size_t(s)];
    p.dir = root / ("peer" + std::to_string(s));
    fs::create_directories(p.dir);
    p.args = {opengl ? "--headless-opengl" : "--headless", "--game", disc + "/race.toml", "--disc", disc + "/race_link.cue", "--netplay",
              "--net-slot", std::to_string(s), "--net-bind", addr(port + s)};
    if (s) p.args.insert(p.args.end(), {"--net-peer", addr(port)});
    p.env = {"PSX_HOLD_PADS=" + std::string(kHold[s]), "KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(frames),
             "KELVANE_EXIT_SHOT=" + (p.dir / "shot.png").string(), "PSX_NET_SLOTS=" + std::to_string(seats)};
    if (const char* display = std::getenv("DISPLAY"))
      p.env.push_back(std::string("DISPLAY=") + display);
    else
      p.env.push_back("SDL_VIDEODRIVER=offscreen");
    p.env.insert(p.env.end(), extra.begin(), extra.end());
    if (!s) p.env.insert(p.env.end(), host_extra.begin(), host_extra.end());
    if (!s && !host_mods.empty()) host_write_file(p.dir / "config/mods/state.toml", host_mods);
  }
  for (Peer& p : peers) p.run = host_start_program(p.args, p.dir, p.env, false, 480000);
  for (Peer& p : peers) p.result = host_wait_program(p.run, 0);
  return peers;
}

// The colour at a point of the 320 x 240 picture, in the shot's own size.
Rgb colour_at(const HostPicture& pic, int x, int y) {
  const uint8_t* px = pic.at(x * pic.w / 320, y * pic.h / 240);
  return {px[0], px[1], px[2]};
}
bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12; }
std::string text(Rgb c) {
  char s[32];
  std::snprintf(s, sizeof s, "(%d,%d,%d)", c.r, c.g, c.b);
  return s;
}
#define EXPECT_COLOUR(pic, x, y, want)                                                                           \
  EXPECT_TRUE(near(colour_at(pic, x, y), want))                                                                 \
      << "at (" << (x) << "," << (y) << "): " << text(colour_at(pic, x, y)) << ", expected " << text(want)

// The rows of the shot its picture covers at the middle column (a picture
// narrower than the shot's aspect sits between black bars).
int picture_rows(const HostPicture& pic) {
  int rows = 0;
  for (int y = 0; y < pic.h; ++y) {
    const uint8_t* px = pic.at(pic.w / 2, y);
    rows += near({px[0], px[1], px[2]}, kBlack) ? 0 : 1;
  }
  return rows;
}

// Every peer ended well, in the battle of all seats, with the same digests.
void expect_one_battle(const std::vector<Peer>& peers) {
  const std::string players = "tty: race link: battle of " + std::to_string(peers.size()) + " players";
  for (const Peer& p : peers) {
    ASSERT_EQ(p.result.exit_code, 0) << p.result.output;
    EXPECT_TRUE(has(p.result.output, "psx_netplay: started transport=lan")) << p.result.output;
    EXPECT_TRUE(has(p.result.output, "tty: race link: link up after 0 frames")) << p.result.output;
    EXPECT_TRUE(has(p.result.output, players)) << p.result.output;
    EXPECT_FALSE(has(p.result.output, "FIRST CORE DIVERGE")) << p.result.output;
  }
  const std::vector<std::string> first = lines_having(peers[0].result.output, "kelvane: rb live dig");
  EXPECT_GE(first.size(), 5u);
  for (size_t i = 1; i < peers.size(); ++i)
    EXPECT_EQ(lines_having(peers[i].result.output, "kelvane: rb live dig"), first) << "peer " << i;
}

// Seat s's own view over the whole picture: its sky and ground, its name
// plate's white edges at the top left, the speed bar's white and the gear's
// grey at the right (the HUD of player 1's place in the two-player game).
void expect_own_view(const Peer& p, int s) {
  SCOPED_TRACE("seat " + std::to_string(s));
  EXPECT_FALSE(has(p.result.output, "kx link: own view refused")) << p.result.output;
  const HostPicture pic = host_load_png(p.dir / "shot.png");
  ASSERT_GT(pic.w, 0);
  EXPECT_COLOUR(pic, 150, 40, kSeat[s]);
  EXPECT_COLOUR(pic, 300, 40, kSeat[s]);
  EXPECT_COLOUR(pic, 20, 200, shade(kSeat[s]));
  EXPECT_COLOUR(pic, 300, 200, shade(kSeat[s]));
  EXPECT_COLOUR(pic, 12, 8, Rgb({0xf0, 0xf0, 0xf0}));  // the first plate's top edge
  EXPECT_COLOUR(pic, 303, 90, Rgb({0x90, 0x90, 0x90}));  // the gear
}

TEST(KxLinkRun, TwoSeatsEachSeeTheirOwnView) {
  const std::vector<Peer> peers = link_match("kx_link_two", 2, base_port(0), 900);
  expect_one_battle(peers);
  for (int s = 0; s < 2; ++s) expect_own_view(peers[size_t(s)], s);
}

TEST(KxLinkRun, ThreeSeatsThroughTheHubEachSeeTheirOwnView) {
  const std::vector<Peer> peers = link_match("kx_link_three", 3, base_port(1), 900);
  expect_one_battle(peers);
  for (int s = 0; s < 3; ++s) expect_own_view(peers[size_t(s)], s);
}

// Seat s's quadrant of the split screen over the whole picture: its sky and
// its ground.
void expect_quadrant(const Peer& p, int s) {
  SCOPED_TRACE("seat " + std::to_string(s));
  const HostPicture pic = host_load_png(p.dir / "shot.png");
  ASSERT_GT(pic.w, 0);
  EXPECT_COLOUR(pic, 150, 40, kSeat[s]);
  EXPECT_COLOUR(pic, 300, 100, kSeat[s]);
  EXPECT_COLOUR(pic, 150, 225, shade(kSeat[s]));
}

// With the quadrant switch no own view is drawn: each peer is shown its
// seat's quadrant of the widened split screen (view 2 below view 0).
TEST(KxLinkRun, TheQuadrantSwitchShowsEachSeatItsQuadrant) {
  const std::vector<Peer> peers = link_match("kx_link_quadrants", 3, base_port(2), 700, {"PSX_KX_LINK_QUADRANT_VIEW=1"});
  expect_one_battle(peers);
  for (int s = 0; s < 3; ++s) expect_quadrant(peers[size_t(s)], s);
}

// The software renderer draws no local view: its peers see their quadrants,
// four of them with four seats.
TEST(KxLinkRun, OnTheSoftwareRendererEachSeatSeesItsQuadrant) {
  const std::vector<Peer> peers = link_match("kx_link_software", 4, base_port(4), 700, {}, {}, false);
  expect_one_battle(peers);
  for (int s = 0; s < 4; ++s) expect_quadrant(peers[size_t(s)], s);
}

// The host saves mid-battle and loads it later for both peers: the battle
// goes on from the save (its frame state is guest memory and came back with
// it), both peers agree again and each still presents its own view.
TEST(KxLinkRun, ASaveLoadedMidBattleKeepsTheOwnViews) {
  const std::vector<Peer> peers =
      link_match("kx_link_states", 2, base_port(3), 1000, {}, {"KELVANE_SAVE_SLOT_AT=1@500", "KELVANE_LOAD_SLOT_AT=1@700"});
  const std::string& host = peers[0].result.output;
  EXPECT_TRUE(has(host, "kelvane: netplay load slot=0 — hashes match, applying…")) << host;
  // The first to reach its frame limit after the load stops; the other may
  // see it leave a frame short.
  EXPECT_TRUE(peers[0].result.exit_code == 0 || peers[1].result.exit_code == 0) << host << peers[1].result.output;
  std::vector<std::string> a = lines_having(host, "kelvane: rb live dig"), b = lines_having(peers[1].result.output, "kelvane: rb live dig");
  const size_t common = std::min(a.size(), b.size());
  EXPECT_GE(common, 5u);
  a.resize(common);
  b.resize(common);
  EXPECT_EQ(a, b);
  for (int s = 0; s < 2; ++s) expect_own_view(peers[size_t(s)], s);
}

// A rollback match whose host turns slow for 120 ticks (the test build's
// hook): the guest runs ahead on its guesses and the host, behind, shows the
// split screen every peer shares instead of its own view (a view it would
// present late) for 60 ticks at least and until it caught up. With the
// switch off it keeps its own view all along. The peers agree either way.
TEST(KxLinkRun, ASeatBehindShowsTheSharedFrameUntilItCaughtUp) {
#ifndef KELVANE_TEST_HOOKS_BUILT
  GTEST_SKIP() << "the program has no test hooks";
#endif
  for (const bool shed : {true, false}) {
    SCOPED_TRACE(shed ? "shedding" : "PSX_NET_LOCAL_VIEW_SHED=0");
    std::vector<std::string> all = {"PSX_NET_MODE=rollback"};
    if (!shed) all.push_back("PSX_NET_LOCAL_VIEW_SHED=0");
    const std::vector<Peer> peers = link_match(shed ? "kx_link_shed" : "kx_link_no_shed", 2,
                                               shed ? base_port(4) + 4 : base_port(5), 600, all, {"KELVANE_TEST_SLOW_AT=200"});
    expect_one_battle(peers);
    size_t sheds = 0;
    for (const Peer& p : peers) {
      const std::string& out = p.result.output;
      const size_t at = out.find("kelvane: netplay own view SHED: this peer is behind, presenting the shared frame");
      if (at == std::string::npos) continue;
      ++sheds;
      EXPECT_NE(out.find("kelvane: netplay own view restored: caught up", at), std::string::npos) << out;
    }
    if (shed) EXPECT_GE(sheds, 1u) << peers[0].result.output << peers[1].result.output;
    else EXPECT_EQ(sheds, 0u);
  }
}

// The host has the own-view sample switched on, the guest nothing: a match
// without shared mods keeps it for the host's own view only, its plugin
// runs on the host alone, and the games stay alike although only one peer
// runs it and its own view is shown wide.
TEST(KxLinkRun, AnOwnViewPackageStaysWithItsPlayer) {
  const std::string mods =
      "format_version = 2\n[[feature]]\npackage_id = \"dev.own-view\"\nid = \"sharp-view\"\nenabled = true\n";
  const std::vector<Peer> peers = link_match("kx_link_own_view_mod", 2, base_port(0) + 2, 600, {}, {}, true, mods);
  expect_one_battle(peers);
  const std::string& host = peers[0].result.output;
  EXPECT_TRUE(has(host, "kelvane: netplay keeps dev.own-view/sharp-view for this player's own view only")) << host;
  EXPECT_TRUE(has(host, "kelvane: netplay own-view mods widen this player's view only")) << host;
  EXPECT_TRUE(has(host, "dev: own view drawn at 480 lines for this player")) << host;
  EXPECT_TRUE(has(host, "dev: own view widened to 16:9 for this player")) << host;
  const std::string& guest = peers[1].result.output;
  EXPECT_FALSE(has(guest, "own view drawn") || has(guest, "own view widened") || has(guest, "own-view mods")) << guest;
  // The host's own view is shown at 16:9 (its small window holds the
  // picture between bars), in its seat's colours; the guest's fills its
  // window at 4:3, in its own.
  const HostPicture wide = host_load_png(peers[0].dir / "shot.png");
  const HostPicture narrow = host_load_png(peers[1].dir / "shot.png");
  ASSERT_GT(wide.h, 0);
  ASSERT_GT(narrow.h, 0);
  EXPECT_NEAR(picture_rows(wide) * 16.0 / 9.0, wide.w, 4.0)
      << picture_rows(wide) << " rows of " << wide.w << " x " << wide.h;
  EXPECT_COLOUR(wide, 160, 60, kSeat[0]);
  EXPECT_COLOUR(wide, 160, 180, shade(kSeat[0]));
  EXPECT_EQ(picture_rows(narrow), narrow.h);
  EXPECT_NEAR(double(narrow.w) / narrow.h, 4.0 / 3.0, 0.02) << narrow.w << " x " << narrow.h;
  expect_own_view(peers[1], 1);
}

// The determinism self-check outside a match, the link's filters on through
// the offline probe and the pad words scripted: every window replays alike.
TEST(KxLinkRun, TheSelfCheckPassesWithTheLinkFiltersOn) {
  const std::string disc = KELVANE_RACE_LINK_DISC_DIR;
  const HostRun r = host_run_program(
      {"--no-launcher", "--game", disc + "/race.toml", "--disc", disc + "/race_link.cue"},
      host_test_scratch("kx_link_selfcheck"),
      {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_INTERVAL=120", "KELVANE_EXIT_AFTER_FRAMES=1500",
       "PSX_GAME_FILTER_OFFLINE_PROBE=1", "PSX_KX_LINK_PROBE_COMMANDS=2000ff00,2000ff10,20000000,20000000"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "kx link probe hook 80115198 mode=4")) << r.output;
  EXPECT_GE(lines_having(r.output, " PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; restore-drift 0/32")
                .size(),
            3u)
      << r.output;
  EXPECT_TRUE(lines_having(r.output, " FAIL ").empty()) << r.output;
  EXPECT_TRUE(lines_having(r.output, "aborted (").empty()) << r.output;
}

}  // namespace
