// The Netplay screen's room view and host column in a real window over a
// host table of the test's: how many seat tiles a room gets, who has no
// tile, when Start can be pressed, the seat choices a title allows, and
// the seat-swap prompts in each state of a request.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/api/vantro_netplay_api.h"
#include "tests/launcher/frame_fixture.h"

namespace {

using kxl::Screen;

struct Member {
  int seat;
  std::string name;
  int ready = 1, host = 0, self = 0, spectator = 0;
};

struct Room {
  VantroCNetplayCallbacks t;
  int in_lobby = 1, host = 1, max_slots = 2, all_ready = -1;  // -1: no all_ready slot
  std::vector<Member> members;
  int starts = 0, swap_asks = 0, answers = -1, clears = 0;
  int incoming = 0, outgoing = 0;
  static Room* of(void* c) { return static_cast<Room*>(c); }
  Room() {
    std::memset(&t, 0, sizeof t);
    t.ctx = this;
    t.connected = [](void*) { return 0; };
    t.in_lobby = [](void* c) { return of(c)->in_lobby; };
    t.is_host = [](void* c) { return of(c)->host; };
    t.lobby_max_slots = [](void* c) { return of(c)->max_slots; };
    t.member_count = [](void* c) { return int(of(c)->members.size()); };
    t.member_get = [](void* c, int i, VantroCNetplayMember* m) {
      const Room& r = *of(c);
      if (i < 0 || i >= int(r.members.size())) return 0;
      const Member& x = r.members[size_t(i)];
      m->seat = x.seat;
      std::snprintf(m->name, sizeof m->name, "%s", x.name.c_str());
      m->ready = x.ready;
      m->is_host = x.host;
      m->is_self = x.self;
      m->spectator = x.spectator;
      return 1;
    };
    t.request_start = [](void* c, const VantroCSettings*) {
      ++of(c)->starts;
      return 0;
    };
    t.seat_swap_request = [](void* c, int) {
      ++of(c)->swap_asks;
      return 0;
    };
    t.seat_swap_incoming = [](void* c, char* name, size_t size, int* from) {
      if (!of(c)->incoming) return 0;
      std::snprintf(name, size, "%s", "Bo");
      *from = 1;
      return 1;
    };
    t.seat_swap_respond = [](void* c, int accept) {
      of(c)->answers = accept;
      of(c)->incoming = 0;
      return 0;
    };
    t.seat_swap_outgoing = [](void* c) { return of(c)->outgoing; };
    t.seat_swap_clear = [](void* c) {
      ++of(c)->clears;
      if (of(c)->outgoing != 1) of(c)->outgoing = 0;
    };
    t.create = [](void*, const char*, char*, const char*, const VantroCSettings*, int, int) { return 0; };
  }
  void use_all_ready() {
    t.all_ready = [](void* c) { return of(c)->all_ready; };
  }
};

class NetplayLobbyView : public ui_test::LauncherFrame {
 protected:
  Room room;
  // Mode 1 is the in-game menu, where the running game's disc is the
  // match's: Start waits only for the room.
  void open_netplay(int mode = 1) {
    setenv("KXL_SURFACE", "all", 1);
    host.info.netplay_available = 1;
    host.info.netplay = &room.t;
    start(mode, "/games/kx.cue", false);
    app->screen = Screen::Netplay;
    frames(3);
  }
  std::string tile(int seat, const std::string& name) { return "P" + std::to_string(seat + 1) + ":" + name; }
  void press(const char* label) {
    kxl::script_set_scroll_target(label);
    frames(3);
    ASSERT_TRUE(has_item(label)) << label;
    push_click(item(label));
    frames(3);
  }
};

// Every seat has a tile, two at least and nine at most, whatever the room
// reports; a player in a seat beyond the tiles shows in none.
TEST_F(NetplayLobbyView, ARoomHasTwoToNineSeatTiles) {
  for (int i = 0; i < 12; ++i) room.members.push_back({i, "M" + std::to_string(i)});
  open_netplay();
  const struct {
    int reported, tiles;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {5, 5}, {9, 9}, {12, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    room.max_slots = c.reported;
    frames(2);
    for (int s = 0; s < 12; ++s) {
      const std::string name = "M" + std::to_string(s);
      EXPECT_EQ(has_item(tile(s, name).c_str()), s < c.tiles) << s;
      EXPECT_EQ(has_item(("seat:" + name).c_str()), s < c.tiles) << s;
    }
  }
}

TEST_F(NetplayLobbyView, SpectatorsAndSeatsOutOfRangeHaveNoTile) {
  room.max_slots = 4;
  room.members = {{0, "Ann", 1, 1, 1}, {1, "Watcher", 1, 0, 0, 1}, {-1, "Nowhere"}, {9, "Beyond"}, {2, "Bo"}};
  open_netplay();
  EXPECT_TRUE(has_item("P1:Ann"));
  EXPECT_TRUE(has_item("P3:Bo"));
  for (const char* absent : {"seat:Watcher", "P2:Watcher", "seat:Nowhere", "seat:Beyond"})
    EXPECT_FALSE(has_item(absent)) << absent;
}

// Start needs the host's word that all are ready, or two seated players
// who all are; a host alone cannot start without that word.
TEST_F(NetplayLobbyView, StartWaitsForTwoReadyPlayersOrTheHostsWord) {
  const struct {
    const char* what;
    std::vector<Member> members;
    int all_ready;  // -1: the slot is missing
    bool starts;
  } cases[] = {
      {"host alone", {{0, "Ann", 1, 1, 1}}, -1, false},
      {"host alone, all_ready 0", {{0, "Ann", 1, 1, 1}}, 0, false},
      {"host alone, all_ready 1", {{0, "Ann", 1, 1, 1}}, 1, true},
      {"two ready", {{0, "Ann", 1, 1, 1}, {1, "Bo"}}, -1, true},
      {"one not ready", {{0, "Ann", 1, 1, 1}, {1, "Bo", 0}}, -1, false},
      {"one not ready, all_ready 1", {{0, "Ann", 1, 1, 1}, {1, "Bo", 0}}, 1, true},
      {"a watcher does not count", {{0, "Ann", 1, 1, 1}, {1, "Eve", 1, 0, 0, 1}}, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    room = Room();
    room.t.ctx = &room;  // the copy's table still named the temporary
    room.members = c.members;
    room.all_ready = c.all_ready;
    if (c.all_ready >= 0) room.use_all_ready();
    open_netplay();
    press("Start race");
    EXPECT_EQ(room.starts, c.starts ? 1 : 0);
  }
}

// The Seats choice offers as many players as the title has, from two.
TEST_F(NetplayLobbyView, TheSeatChoicesFollowTheTitlesPlayers) {
  room.in_lobby = 0;
  const struct {
    int players;
    bool three, four;
  } cases[] = {{1, false, false}, {2, false, false}, {3, true, false}, {4, true, true}, {8, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.players);
    host.info.players = c.players;
    open_netplay();
    press("Seats");
    frames(5);  // the list grows to its items over a few frames
    EXPECT_TRUE(has_item("2 players"));
    EXPECT_EQ(has_item("3 players"), c.three);
    EXPECT_EQ(has_item("4 players"), c.four);
  }
}

// A question waits for Accept or Decline; the player's own request shows
// as waiting until its answer, and the answer until the player has read it.
TEST_F(NetplayLobbyView, SwapPromptsFollowTheRequest) {
  room.members = {{0, "Ann", 1, 1, 1}, {1, "Bo"}};
  open_netplay();
  press("Swap seats");
  EXPECT_EQ(room.swap_asks, 1);

  room.incoming = 1;
  press("Accept");
  EXPECT_EQ(room.answers, 1);
  room.incoming = 1;
  press("Decline");
  EXPECT_EQ(room.answers, 0);

  const struct {
    int outgoing;
    const char* text;
    const char* button;
    int after;  // outgoing once the button was pressed
  } cases[] = {{1, "Swap requested, waiting for an answer...", "Cancel", 1},
               {2, "The seats were swapped.", "OK", 0},
               {-1, "The swap was declined.", "OK", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outgoing);
    room.outgoing = c.outgoing;
    frames(2);
    EXPECT_TRUE(has_item(c.text));
    press(c.button);
    EXPECT_EQ(room.outgoing, c.after);
  }
  frames(2);
  for (const char* gone : {"Swap requested, waiting for an answer...", "The seats were swapped.", "OK"})
    EXPECT_FALSE(has_item(gone)) << gone;
}

// A question that comes while the player reads the chat further down is
// brought into view, so its Accept can be seen and pressed.
TEST_F(NetplayLobbyView, AQuestionScrollsIntoViewFromTheChat) {
  room.members = {{0, "Ann", 1, 1, 1}, {1, "Bo"}};
  room.t.chat_count = [](void*) { return 50; };
  room.t.chat_get = [](void*, int i, VantroCNetplayChatMessage* m) {
    std::snprintf(m->from, sizeof m->from, "%s", "Bo");
    std::snprintf(m->text, sizeof m->text, "line %d", i);
    return 1;
  };
  open_netplay();
  kxl::script_set_scroll_target("chat:say");
  frames(4);
  ASSERT_FALSE(has_item("Swap seats")) << "the seats are scrolled out of view";
  room.incoming = 1;
  frames(4);
  ASSERT_TRUE(has_item("Accept"));
  push_click(item("Accept"));
  frames(3);
  EXPECT_EQ(room.answers, 1);
}

// A chat line the room refuses stays in the box and the status says so;
// one it takes empties the box.
TEST_F(NetplayLobbyView, AChatLineTheRoomRefusesStaysInTheBox) {
  static int taken = -1;
  static std::string said;
  room.members = {{0, "Ann", 1, 1, 1}, {1, "Bo"}};
  room.t.chat_count = [](void*) { return 0; };
  room.t.chat_get = [](void*, int, VantroCNetplayChatMessage*) { return 0; };
  room.t.chat_send = [](void*, const char* text) {
    said = text;
    return taken;
  };
  open_netplay();
  for (int result : {-1, 0}) {
    SCOPED_TRACE(result);
    taken = result;
    said.clear();
    app->np_status.clear();
    std::snprintf(app->np_chat_input, sizeof app->np_chat_input, "%s", "hello");
    kxl::script_set_scroll_target("chat:say");
    frames(3);
    push_click(item("chat:say"));
    frames(2);
    push_key(SDL_SCANCODE_RETURN, true);
    frames(1);
    push_key(SDL_SCANCODE_RETURN, false);
    frames(2);
    EXPECT_EQ(said, "hello");
    EXPECT_STREQ(app->np_chat_input, result < 0 ? "hello" : "");
    EXPECT_EQ(app->np_status, result < 0 ? "The message could not be sent" : "");
  }
}

}  // namespace

// A room in the browser takes the click whose press and release straddle
// the frame its latency arrives in: the row's text changes, the row does
// not.
TEST_F(NetplayLobbyView, ARoomRowTakesAClickWhileItsLatencyArrives) {
  static int rtt = -1;
  static std::vector<std::string> joined;
  rtt = -1;
  joined.clear();
  room.in_lobby = 0;
  room.t.connected = [](void*) { return 1; };
  room.t.list_count = [](void*) { return 2; };
  room.t.list_get = [](void*, int i, VantroCNetplayLobby* l) {
    std::snprintf(l->id, sizeof l->id, "room%d", i + 1);
    std::snprintf(l->name, sizeof l->name, "%s", i ? "Den" : "Bay");
    l->player_count = 1;
    l->max_slots = 2;
    l->rtt_ms = i ? rtt : 9;
    return 1;
  };
  room.t.join = [](void*, const char* target, const char*, char*) {
    joined.emplace_back(target);
    return 0;
  };
  open_netplay();
  kxl::script_set_scroll_target("lobby:Den");
  frames(3);
  ASSERT_TRUE(has_item("lobby:Den"));
  push_click(item("lobby:Den"));
  frame();  // the press
  rtt = 7;
  frames(3);  // the release, on a row that now reads "7 ms"
  EXPECT_EQ(joined, std::vector<std::string>{"room2"});
}
