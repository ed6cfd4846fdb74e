// The Netplay screen's extra panels in a real window over a host table of
// the test's: quick match by state, the lobby's mods and their transfer,
// the match settings a guest only sees, the spectator list, and a blocked
// player's server chat, and a room chat that stays put as the connection
// line above it shrinks.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/api/vantro_netplay_api.h"
#include "tests/launcher/frame_fixture.h"

namespace {

using kxl::Screen;

// Stands in for the host: each entry is a captureless lambda that finds the test's fields again
// through ctx, so a test changes a field, draws a few frames and looks at what the screen made of
// it. Entries not set here stay null from the memset. A Table must stay where it was built,
// because ctx holds its own address and a copy would still answer from the first one.
struct Table {
  VantroCNetplayCallbacks t;
  int automatch = 0;
  int host = 1, in_lobby = 0;
  // The counters rise once per call whatever value is passed, which tells a control that acted
  // from one that was merely drawn.
  int prediction = 2, prediction_sets = 0, relay_sets = 0, pushes = 0;
  int xfer_progress = 100;
  int spectators = 0;
  int blocked_lines = 0;
  std::string relay;  // the room's connection line
  static Table* of(void* c) { return static_cast<Table*>(c); }
  Table() {
    std::memset(&t, 0, sizeof t);
    t.ctx = this;
    t.connected = [](void*) { return 1; };
    t.in_lobby = [](void* c) { return of(c)->in_lobby; };
    t.is_host = [](void* c) { return of(c)->host; };
    t.automatch_available = [](void*) { return 1; };
    t.automatch_state = [](void* c) { return of(c)->automatch; };
    t.automatch_error = [](void*) { return "The queue is full -- try again shortly"; };
    t.automatch_ruleset_count = [](void*) { return 1; };
    // Index 0 is the one ruleset; any other index answers 0 and leaves the record untouched.
    t.automatch_ruleset_get = [](void*, int i, VantroCNetplayRuleset* r) {
      if (i != 0) return 0;
      std::strcpy(r->id, "duel");
      std::strcpy(r->label, "Duel");
      return 1;
    };
    t.automatch_queue = [](void*, const char*) { return 0; };
    t.input_prediction_get = [](void* c) { return of(c)->prediction; };
    t.input_prediction_set = [](void* c, int v) {
      of(c)->prediction = v;
      ++of(c)->prediction_sets;
      return 0;
    };
    t.force_input_relay_get = [](void*) { return 0; };
    t.force_input_relay_set = [](void* c, int) {
      ++of(c)->relay_sets;
      return 0;
    };
    t.push_match_caps_cb = [](void* c) { ++of(c)->pushes; };
    t.need_mods_count = [](void*) { return 1; };
    t.need_mods_get = [](void*, int i, VantroCNetplayNeedMod* m) {
      if (i != 0) return 0;
      std::strcpy(m->name, "Tracks");
      std::strcpy(m->version, "1.0");
      m->size = 1536;
      return 1;
    };
    t.need_mods_can_transfer = [](void*) { return 1; };
    t.mod_xfer_progress = [](void* c) { return of(c)->xfer_progress; };
    t.mod_xfer_start = [](void*) { return 0; };
    t.mod_xfer_cancel = [](void*) {};
    t.lobby_spectator_count = [](void* c) { return of(c)->spectators; };
    // Slots run from 64 up, yet the spectator test looks for items numbered from 0: an item goes
    // by its place in the list, not by its slot.
    t.spectator_slot = [](void*, int i) { return 64 + i; };
    t.online_count = [](void*) { return 1; };
    t.online_get = [](void*, int, VantroCNetplayOnlinePlayer* p) {
      std::strcpy(p->name, "Rival");
      std::strcpy(p->account, "acc-rival");
      std::strcpy(p->country, "de");
      return 1;
    };
    // An empty relay answers 0, the state in which the room has no connection line at all.
    t.relay_status = [](void* c, char* text, size_t size) {
      std::snprintf(text, size, "%s", of(c)->relay.c_str());
      return of(c)->relay.empty() ? 0 : 1;
    };
    t.chat_count = [](void*) { return 0; };
    t.chat_get = [](void*, int, VantroCNetplayChatMessage*) { return 0; };
    t.server_chat_count = [](void*) { return 2; };
    t.server_chat_get = [](void*, int i, VantroCNetplayChatMessage* m) {
      std::strcpy(m->from, i ? "Rival" : "Pal");
      std::strcpy(m->from_account, i ? "acc-rival" : "acc-pal");
      std::strcpy(m->text, i ? "from the rival" : "from a pal");
      return 1;
    };
  }
};

class NetplayPanels : public ui_test::LauncherFrame {
 protected:
  Table np;
  // The table goes into the game information before start and the screen is chosen after it. The
  // frames then give has_item and item something drawn to find.
  void open_netplay() {
    setenv("KXL_SURFACE", "all", 1);
    host.info.netplay_available = 1;
    host.info.netplay = &np.t;
    start(0, "/games/kx.cue", false);
    app->screen = Screen::Netplay;
    frames(3);
  }
};

// In a small window the join fields keep room for their hints ("Address
// (host:port)" whole, measured in the field's own font at its height); from
// 1280 x 720 up the row keeps its room after the button as it always had.
TEST_F(NetplayPanels, TheJoinFieldsHoldTheirHintsInASmallWindow) {
  const struct {
    int w, h;
    bool roomy;  // the field leaves its 110 pixels to the button and after it
  } sizes[] = {{640, 480, false}, {800, 600, false}, {1280, 720, true}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    setenv("KXL_SURFACE", "all", 1);
    host.info.netplay_available = 1;
    host.info.netplay = &np.t;
    start(1, "/games/kx.cue", true, c.w, c.h);  // the in-game menu's panel, the narrower
    app->menu_active = true;
    app->in_game = true;
    app->screen = Screen::Netplay;
    frames(3);
    const ImGuiWindow* column = nullptr;
    // ImGui names a child window after its parent, a slash and its own name, so part of the name
    // is enough to find the column. Active skips windows ImGui still keeps but did not draw this
    // frame.
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active && std::strstr(w->Name, "/##join_")) column = w;
    ASSERT_NE(column, nullptr);
    const ImGuiStyle& st = ImGui::GetStyle();
    // A theme without a body font falls back to the first font of the atlas, so there is always
    // one to measure with.
    ImFont* font = kxl::theme()->body_font ? kxl::theme()->body_font : ImGui::GetIO().Fonts->Fonts[0];
    const struct {
      const char *row, *hint;
    } rows[] = {{"code", "Lobby code"}, {"address", "Address (host:port)"}};
    for (const auto& r : rows) {
      kxl::ItemRect field, join;
      ASSERT_TRUE(kxl::script_item(std::string("field:") + r.row, &field)) << r.row;
      ASSERT_TRUE(kxl::script_item(std::string("join:") + r.row, &join)) << r.row;
      EXPECT_LT(field.x1, join.x0) << r.row;
      EXPECT_LE(join.x1, column->ContentRegionRect.Max.x + 1) << r.row;
      // A framed field is as tall as its font plus the padding above and below, so taking the
      // padding off gives the font's size: a field 30 high with a padding of 4 has a 22 pixel
      // font. The hint is measured at that size, without wrapping, and needs the side padding on
      // top.
      const float px = field.y1 - field.y0 - 2 * st.FramePadding.y;
      const float hint = font->CalcTextSizeA(px, FLT_MAX, 0, r.hint).x + 2 * st.FramePadding.x;
      EXPECT_GE(field.x1 - field.x0, hint) << r.row;
      if (c.roomy) EXPECT_NEAR(column->ContentRegionRect.Max.x - field.x1, 110, 1) << r.row;
    }
  }
}

TEST_F(NetplayPanels, QuickMatchShowsWhatItsStateAllows) {
  open_netplay();
  const struct {
    int state;
    bool rulesets, waiting, error;
  } cases[] = {{0, true, false, false}, {3, false, true, false}, {4, true, false, true}, {1, false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    np.automatch = c.state;
    frames(2);
    EXPECT_EQ(has_item("ruleset:Duel"), c.rulesets);
    EXPECT_EQ(has_item("automatch:waiting"), c.waiting);
    EXPECT_EQ(has_item("automatch:error"), c.error);
    EXPECT_EQ(has_item("automatch:searching"), c.state == 1);
  }
}

TEST_F(NetplayPanels, AGuestSeesTheMatchSettingsButCannotChangeThem) {
  np.in_lobby = 1;
  for (int host : {0, 1}) {
    SCOPED_TRACE(host);
    np.host = host;
    // One table serves both rounds, so the counts start again before each.
    np.relay_sets = np.pushes = 0;
    open_netplay();
    kxl::script_set_scroll_target("Relay input through the server");
    frames(3);
    ASSERT_TRUE(has_item("Relay input through the server"));
    push_click(item("Relay input through the server"));
    frames(3);
    // The host flag doubles as the expected count: the same click makes 0 calls for a guest and 1
    // for a host.
    EXPECT_EQ(np.relay_sets, host);
    EXPECT_EQ(np.pushes, host) << "only a host's change is pushed";
  }
}

TEST_F(NetplayPanels, NeededModsAndTheirTransfer) {
  np.in_lobby = 1;
  open_netplay();
  // 1,536 / 1,024 is 1.5 and the text says 1 KB, so the fraction is dropped and not rounded up.
  EXPECT_TRUE(has_item("need:Tracks 1 KB")) << "1,536 bytes";
  const struct {
    int progress;
    bool running;
  } cases[] = {{100, false}, {150, false}, {-1, false}, {40, true}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress);
    np.xfer_progress = c.progress;
    kxl::script_set_scroll_target("need:Tracks 1 KB");
    frames(3);
    EXPECT_EQ(has_item("Stop"), c.running);
    EXPECT_EQ(has_item("Get mods from the host"), !c.running);
  }
}

// With six spectators reported, items 0 to 3 are there and 4 and 5 are not.
TEST_F(NetplayPanels, AtMostFourSpectatorsAreListed) {
  np.in_lobby = 1;
  np.spectators = 6;
  open_netplay();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(has_item(("spectator:" + std::to_string(i)).c_str()), i < 4) << i;
}

TEST_F(NetplayPanels, ABlockedPlayersServerChatIsHidden) {
  open_netplay();
  EXPECT_TRUE(has_item("online:Rival"));
  EXPECT_TRUE(has_item("schat:from the rival"));
  // The block names the account and not the shown name. It is put straight into the app's list
  // with no load or save, so the screen has to consult that list as it draws. The pal's line must
  // survive, or hiding the whole chat would pass too.
  app->np_blocked = {"acc-rival"};
  frames(2);
  EXPECT_FALSE(has_item("schat:from the rival"));
  EXPECT_TRUE(has_item("schat:from a pal"));
}

TEST_F(NetplayPanels, TheRoomChatStaysPutAsTheConnectionLineShrinks) {
  np.in_lobby = 1;
  np.relay = "Seat 2: checking\nPlay starts once every seat is connected.\nA seat that stays on failed can't reach you.";
  open_netplay();
  // Taken while the connection line is three lines tall; the text that follows has one, which
  // would pull the chat box up if the line gave back its height.
  const float y = item("chat:say").y;
  np.relay = "Seat 2: connected (direct)";
  frames(3);
  EXPECT_TRUE(has_item("relay:Seat 2: connected (direct)"));
  EXPECT_EQ(item("chat:say").y, y) << "the chat box moved under a tap";
  // Once the line is gone it starts afresh at its own height.
  np.relay.clear();
  // These frames must be drawn while relay_status answers 0. Without them the screen would not see
  // the gap, and the next text would look like one more shrink with the old height still held.
  frames(2);
  np.relay = "Seat 2: connected (direct)";
  frames(3);
  // One line now takes less height than the first three did, so the chat box sits higher than
  // before.
  EXPECT_LT(item("chat:say").y, y);
}

}  // namespace
