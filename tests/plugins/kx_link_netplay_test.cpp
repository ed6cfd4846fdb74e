// The link battle's filters on real guest RAM: the link answered from
// scripted seats' pads, the offline probe, the widened view loop and the
// own view's fallback, with doubles for the netplay queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "mods/mod_hooks.h"
#include "plugins/kx/kx_link_netplay.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/input/sio.h"
#include "tests/plugins/kx_draw_scene.h"
#include "tests/plugins/kx_race_scene.h"

namespace {

using namespace kxtest;

int g_seats = 2, g_local = 0;
bool g_pad_fails = false;
PsxNetPad g_pads[4];
std::vector<std::vector<uint32_t>> g_presented;

const KXLinkNetOps kDoubles = {
    [] { return g_seats; }, [] { return g_local; },
    [](int seat, PsxNetPad* out) {
      if (g_pad_fails || seat < 0 || seat > 3) return 0;
      *out = g_pads[seat];
      return 1;
    },
    [](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
      g_presented.push_back({x, y, w, h});
      return 1u;
    }};

uint8_t r8(uint32_t a) { return uint8_t(psx_read_word(a & ~3u) >> (8 * (a & 3))); }
uint16_t r16(uint32_t a) { return uint16_t(psx_read_word(a & ~3u) >> (8 * (a & 2))); }
void w8(uint32_t a, uint8_t v) { psx_host_write_byte(a, v); }

PsxNetPad idle(uint8_t type = SIO_PAD_DIGITAL) { return PsxNetPad{0xffff, 128, 128, 128, 128, type, 1}; }

class Link : public testing::Test {
 protected:
  CPUState cpu{};

  void SetUp() override {
    ASSERT_EQ(memory_init(nullptr), 0);
    memory_install_callbacks(&cpu);
    mod_hooks_reset_for_tests();
    memory_mod_arenas_reset_for_tests();
    kx_link_netplay_register();
    kx_link_reset_host_state_for_tests();
    kx_link_set_net_ops_for_tests(&kDoubles);
    g_seats = 2;
    g_local = 0;
    g_pad_fails = false;
    for (auto& p : g_pads) p = idle();
    g_presented.clear();
    cpu.gpr[29] = 0x801ffe00;
  }
  void TearDown() override {
    g_netplay = 0;
    kx_link_set_net_ops_for_tests(nullptr);
    for (const char* v : {"PSX_GAME_FILTER_OFFLINE_PROBE", "PSX_KX_LINK_PROBE_COMMANDS", "PSX_KX_LINK_QUADRANT_VIEW"})
      unsetenv(v);
  }

  // The link battle's overlay resident and running.
  void battle() {
    w16(KX_LINK_STATE, 4);
    w32(KX_LINK_OVERLAY, 9);
    w32(0x80114c38, 0x0c024ba5);
    w32(0x801155cc, 0x0c024aec);
  }
  int at(uint32_t pc, uint32_t ra = 0, uint32_t a0 = 0, uint32_t a1 = 0) {
    cpu.gpr[31] = ra;
    cpu.gpr[4] = a0;
    cpu.gpr[5] = a1;
    cpu.gpr[2] = 0xdead;
    return kx_link_serial_filter(&cpu, pc);
  }
  uint32_t pad_word(int seat) { return r32((seat < 2 ? 0x800acd98 : 0x800acda8 - 8) + 4 * uint32_t(seat)); }
};

TEST_F(Link, RegistersItsBlocksAndTwentyEightFilters) {
  const KXLinkBlocks* b = kx_link_blocks();
  EXPECT_EQ(b->filters, 28);
  EXPECT_NE(b->brake_ramps, 0u);
  EXPECT_NE(b->extra_view_cameras, 0u);
  EXPECT_NE(b->extra_ot, 0u);
  EXPECT_NE(b->frame_state, 0u);
  EXPECT_TRUE(psx_mod_function_entry_hooked(0x80115198));
  EXPECT_TRUE(psx_mod_function_entry_hooked(0x8008b330));
}

TEST_F(Link, TheRuntimeSkipsFilteredFunctionsOnlyInAMatchOrUnderTheProbe) {
  battle();
  cpu.gpr[31] = 0x80114bb4;
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80115520), 0);  // no match, no probe
  setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
  mod_hooks_reset_for_tests();
  kx_link_netplay_register();
  battle();
  cpu.gpr[31] = 0x80114bb4;
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80115520), 1);
  EXPECT_EQ(cpu.pc, 0x80114bb4u);
  cpu.gpr[31] = 0x80114bb4;
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80115770), 0);  // the view loop runs
  mod_hooks_reset_for_tests();
}

TEST_F(Link, EstablishmentIsAnsweredAndSeatsFilled) {
  // Link being established.
  EXPECT_EQ(at(0x8003535c), 1);
  EXPECT_EQ(cpu.gpr[2], 1u);
  EXPECT_EQ(at(0x8009b088, 0x8002f8a0), 1);
  EXPECT_EQ(cpu.gpr[2], 0x100u);
  EXPECT_EQ(at(0x8009b088, 0x80012345), 0);  // another caller is the game's own
  // Running: two seats fill players 0 and 1 and keep the count at 2.
  battle();
  w16(0x800ff838, 3);
  w16(KX_LINK_PLAYERS, 4);
  for (uint32_t i = 0; i < 4; ++i) w8(KX_LINK_PRESENT + i, 1);
  EXPECT_EQ(at(0x80035ea0), 0);
  EXPECT_EQ(r16(0x800ff838), 2);
  EXPECT_EQ(r32(KX_LINK_PRESENT), 0x00000101u);
  EXPECT_EQ(at(0x80115770), 0);
  EXPECT_EQ(r16(KX_LINK_PLAYERS), 2);
  // Not a link battle without seats (no probe).
  g_seats = 1;
  EXPECT_FALSE(kx_link_ready());
  EXPECT_EQ(at(0x80115520), 0);
  g_seats = 2;
  EXPECT_TRUE(kx_link_ready());
  EXPECT_EQ(at(0x80115520), 1);
  EXPECT_EQ(at(0x80097060, 0x80114be8), 1);
  EXPECT_EQ(cpu.gpr[2], 1u);
  EXPECT_EQ(at(0x80097060, 0x80114000), 0);
}

TEST_F(Link, PadWordsFromTheSeats) {
  battle();
  struct Case {
    const char* name;
    PsxNetPad pad;
    uint32_t word;
  };
  const Case cases[] = {
      {"digital idle: no throttle", idle(), 0x20000000},
      {"digital Cross", {uint16_t(0xffff & ~(1u << 14)), 128, 128, 128, 128, SIO_PAD_DIGITAL, 1}, 0x2000ff00},
      {"digital Left", {uint16_t(0xffff & ~(1u << 7)), 128, 128, 128, 128, SIO_PAD_DIGITAL, 1}, 0x21000000},
      {"analog stick left", {0xffff, 0, 128, 128, 128, SIO_PAD_ANALOG, 1}, 0x80000081},
      {"analog Right held, centred", {uint16_t(0xffff & ~(1u << 5)), 128, 128, 128, 128, SIO_PAD_ANALOG, 1},
       0x8200007e},
      {"Twistar centred, I full", {0xffff, 128, 128, 0x6a, 0, SIO_PAD_TWISTAR, 1}, 0x8000ff00},
      {"Twistar twist 0 clamps", {0xffff, 0, 128, 0, 0, SIO_PAD_TWISTAR, 1}, 0x80000081},
      {"Twistar II full brake", {0xffff, 128, 128, 0, 0x6b, SIO_PAD_TWISTAR, 1}, 0x80ff0000},
      {"not present", {0x0000, 0, 0, 0, 0, SIO_PAD_ANALOG, 0}, 0x80000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_pads[1] = c.pad;
    w8(KX_LINK_SEQ, 0);
    w8(KX_LINK_SEQ_ACK, 0);
    EXPECT_EQ(at(0x80115198), 1);
    EXPECT_EQ(pad_word(1), c.word);
    EXPECT_EQ(pad_word(2), 0x20000000u);  // seats beyond the count
    EXPECT_EQ(r8(KX_LINK_SEQ), 1);
  }
  // The block selector swaps which pair holds players 0 and 1.
  w16(0x800ad6c0, 1);
  g_pads[0] = {uint16_t(0xffff & ~(1u << 14)), 128, 128, 128, 128, SIO_PAD_DIGITAL, 1};
  w8(KX_LINK_SEQ, 0);
  at(0x80115198);
  EXPECT_EQ(r32(0x800acda8), 0x2000ff00u);
}

TEST_F(Link, SteeringTableEnds) {
  EXPECT_EQ(kx_link_analog_steering[0], 0x81);
  EXPECT_EQ(kx_link_analog_steering[104], 0xf8);
  for (int i = 105; i <= 151; ++i) EXPECT_EQ(kx_link_analog_steering[i], 0) << i;
  EXPECT_EQ(kx_link_analog_steering[152], 0x08);
  EXPECT_EQ(kx_link_analog_steering[255], 0x7e);
}

TEST_F(Link, BrakeRampRisesToItsLimitAndEdgesFollowTheSets) {
  battle();
  g_pads[0].buttons = uint16_t(0xffff & ~(1u << 15));  // Square held
  const uint32_t ramp = kx_link_blocks()->brake_ramps;
  uint32_t brake = 0;
  for (int frame = 0; frame < 40; ++frame) {
    w8(KX_LINK_SEQ_ACK, r8(KX_LINK_SEQ));
    at(0x80115198);
    brake = (pad_word(0) >> 16) & 0xff;
  }
  EXPECT_EQ(r8(ramp), 0x73);
  EXPECT_EQ(brake, 0xffu);
  g_pads[0].buttons = 0xffff;
  w8(KX_LINK_SEQ_ACK, r8(KX_LINK_SEQ));
  at(0x80115198);
  EXPECT_EQ(r8(ramp), 0);
  // Start pressed by seat 1: an edge once, then held (no edge).
  g_pads[1].buttons = uint16_t(0xffff & ~(1u << 3));
  for (int expect : {1, 0}) {
    w8(KX_LINK_SEQ_ACK, r8(KX_LINK_SEQ));
    at(0x80115198);
    EXPECT_EQ(r8(KX_LINK_EDGES), expect);
    EXPECT_EQ(r8(KX_LINK_PREV_START), 2);
  }
  g_pads[1].buttons = uint16_t(0xffff & ~(1u << 6));  // Down
  w8(KX_LINK_SEQ_ACK, r8(KX_LINK_SEQ));
  at(0x80115198);
  EXPECT_EQ(r8(KX_LINK_EDGES), 4);
  EXPECT_EQ(r8(KX_LINK_PREV_UPDOWN), 0x20);
}

TEST_F(Link, PendingExchangeOrUnknownPadChangesNothing) {
  battle();
  w32(0x800acd98, 0x11111111);
  w8(KX_LINK_SEQ, 3);
  w8(KX_LINK_SEQ_ACK, 2);
  EXPECT_EQ(at(0x80115198), 1);
  EXPECT_EQ(pad_word(0), 0x11111111u);
  EXPECT_EQ(r8(KX_LINK_SEQ), 3);
  w8(KX_LINK_SEQ_ACK, 3);
  g_pad_fails = true;
  EXPECT_EQ(at(0x80115198), 1);
  EXPECT_EQ(pad_word(0), 0x11111111u);
  EXPECT_EQ(r8(KX_LINK_SEQ), 3);
}

TEST_F(Link, ResetZeroesTheExchangeState) {
  battle();
  for (uint32_t a = 0x80118ff0; a < 0x801190c0; a += 4) w32(a, 0xa5a5a5a5);
  for (uint32_t a : {0x80119040u, 0x800f3ca0u, 0x800f3ca4u, 0x800acda8u, 0x800acdacu, 0x800acd98u, 0x800acd9cu})
    w32(a, 0xa5a5a5a5);
  EXPECT_EQ(at(0x80114c28), 1);
  const std::vector<uint32_t> zero_words = {0x8011902c, 0x80119034, 0x80119028, 0x80119030, 0x80119018,
                                            0x80118ff8, 0x80119000, 0x80119004, 0x80119040, 0x80119044,
                                            0x80119048, 0x800f3ca0, 0x800acda8, 0x800acd98, 0x801190b8};
  for (uint32_t a : zero_words) EXPECT_EQ(r32(a), 0u) << std::hex << a;
  for (uint32_t a : {0x8011901fu, 0x801190bdu, 0x80119038u, 0x80119039u, 0x8011901du, 0x8011901eu, 0x8011901cu,
                     0x801190beu, 0x801190bfu})
    EXPECT_EQ(r8(a), 0) << std::hex << a;
  EXPECT_EQ(r8(KX_LINK_SEQ), 7);
  // Words the reset does not name are the game's.
  for (uint32_t a : {0x80118ff0u, 0x80118ffcu, 0x80119008u, 0x80119010u, 0x8011904cu})
    EXPECT_EQ(r32(a), 0xa5a5a5a5u) << std::hex << a;
}

TEST_F(Link, ProbeCommands) {
  struct Case {
    const char* text;
    int parsed;
  } cases[] = {{"1,2,3,4", 4}, {"2000ff00,20000000,80000081,FFFFFFFF", 4}, {"1,2,3", 3},
               {"1,2,3,4x", 3}, {"1,2,3,4,5", 3}, {"", 0}, {"zz", 0}};
  for (const Case& c : cases) {
    uint32_t w[4] = {};
    EXPECT_EQ(kx_link_parse_probe_commands(c.text, w), c.parsed) << c.text;
  }
  // Offline: the probe's words become the pad words; the sender copies the
  // game's words when the list is incomplete.
  setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
  kx_link_reset_host_state_for_tests();  // the switch is read once
  g_seats = 0;
  battle();
  EXPECT_TRUE(kx_link_ready());
  testing::internal::CaptureStderr();
  setenv("PSX_KX_LINK_PROBE_COMMANDS", "2000ff00,20000000,80000081,8000007e", 1);
  EXPECT_EQ(at(0x80115198), 1);
  EXPECT_EQ(pad_word(0), 0x2000ff00u);
  EXPECT_EQ(r32(0x800acdac), 0x8000007eu);
  w32(0x800f3ca0, 0x1234);
  EXPECT_EQ(at(0x80115310), 1);
  EXPECT_NE(r32(0x800acda8), 0x1234u);
  setenv("PSX_KX_LINK_PROBE_COMMANDS", "1,2,3", 1);
  EXPECT_EQ(at(0x80115310), 1);
  EXPECT_EQ(r32(0x800acda8), 0x1234u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kx link probe hook 80115198 mode=4"), std::string::npos) << err;
}

// ---- views ------------------------------------------------------------------------------------

class LinkViews : public Link {
 protected:
  void SetUp() override {
    Link::SetUp();
    battle();
    w32(KX_LINK_VIEW_COUNT_PC, 0x24140002);
    w32(KX_LINK_VIEW_BRANCH_PC, 0x26100320);
    w32(0x800acdcc, KX_LINK_BUFFER0);
    w32(0x800ac064, 7);
  }
};

TEST_F(LinkViews, LoopWidensOnlyOverZeros) {
  struct Case {
    const char* name;
    uint32_t count_word, trampoline_word;
    bool widened;
  } cases[] = {{"stock loop", 0x24140002, 0, true},
               {"other code at the view count", 0x24140003, 0, false},
               {"trampoline area in use", 0x24140002, 0x12345678, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t i = 0; i < 6; ++i) w32(KX_LINK_TRAMPOLINE + 4 * i, 0);
    w32(KX_LINK_TRAMPOLINE + 8, c.trampoline_word);
    w32(KX_LINK_VIEW_COUNT_PC, c.count_word);
    w32(KX_LINK_VIEW_BRANCH_PC, 0x26100320);
    g_seats = 3;
    at(0x80115770);
    EXPECT_EQ(r32(KX_LINK_VIEW_COUNT_PC), c.widened ? 0x24140003u : c.count_word);
    EXPECT_EQ(r32(KX_LINK_VIEW_BRANCH_PC), c.widened ? 0x08046430u : 0x26100320u);
    EXPECT_EQ(r32(KX_LINK_TRAMPOLINE), c.widened ? 0x3c088010u : 0u);
    EXPECT_EQ(r32(KX_LINK_TRAMPOLINE + 8), c.widened ? 0x01094021u : c.trampoline_word);
  }
}

TEST_F(LinkViews, ViewportsAreRestoredBeforeAnotherIsPatched) {
  g_seats = 4;
  // The game's values for indices 2..5.
  for (uint32_t a = 0x800a3d5c; a < 0x800a3e00; a += 2) w16(a, uint16_t(a & 0xfff));
  for (uint32_t e = 2; e < 6; ++e) w32(0x800a3d7c + 4 * e, 0x100 + e);
  std::vector<uint16_t> before;
  for (uint32_t a = 0x800a3d5c; a < 0x800a3e00; a += 2) before.push_back(r16(a));
  cpu.gpr[17] = 3;
  at(0x80115fa8);
  EXPECT_EQ(r16(0x800a3d5c + 2 * 5), 240);  // view 3, odd: centre x
  EXPECT_EQ(r16(0x800a3d6c + 2 * 5), 180);  // lower half: 120 + 60
  EXPECT_EQ(r16(0x800a3dd8 + 8 * 5), 160);
  EXPECT_EQ(r32(0x800a3d7c + 20), 145u);
  cpu.gpr[17] = 1;
  at(0x80115fa8);  // view 3's index goes back first
  EXPECT_EQ(r16(0x800a3d5c + 2 * 5), before[(0x800a3d5c + 10 - 0x800a3d5c) / 2]);
  EXPECT_EQ(r32(0x800a3d7c + 20), 0x105u);
  EXPECT_EQ(r16(0x800a3d5c + 2 * 3), 240);
  at(0x80116024);
  std::vector<uint16_t> after;
  for (uint32_t a = 0x800a3d5c; a < 0x800a3e00; a += 2) after.push_back(r16(a));
  EXPECT_EQ(after, before);
}

// A small list in buffer 0's record: a clip packet, then `sprites` HUD sprites.
uint32_t put_list(uint32_t at_addr, const std::vector<std::pair<int, int>>& sprites) {
  uint32_t p = at_addr;
  const uint32_t head = p;
  w32(p, (3u << 24) | ((p + 16) & 0xffffff));
  w32(p + 4, 0xe3000000);
  w32(p + 8, 0xe403bd3f);
  w32(p + 12, 0xe5000000);
  p += 16;
  for (size_t i = 0; i < sprites.size(); ++i) {
    const bool last = i + 1 == sprites.size();
    w32(p, (4u << 24) | (last ? 0xffffffu : ((p + 20) & 0xffffff)));
    w32(p + 4, 0x65808080);
    w32(p + 8, (uint32_t(uint16_t(sprites[i].second)) << 16) | uint16_t(sprites[i].first));
    w32(p + 12, 0);
    w32(p + 16, 0x00100010);
    p += 20;
  }
  return head;
}

TEST_F(LinkViews, TwoSeatsEndTheHudListWithTheOverlay) {
  struct Case {
    bool paused;
    uint32_t top;
  } cases[] = {{false, 120}, {true, 136}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paused ? "paused" : "running");
    const uint32_t heap = KX_LINK_BUFFER0 + 0x8000;
    const uint32_t list = put_list(KX_LINK_BUFFER0 + 0x2000, {{250, 130}, {10, 10}});
    w32(0x1f800000, heap);
    w8(0x800f4e18, c.paused ? 1 : 0);
    at(0x80115770);
    cpu.gpr[5] = 0;
    w32(0x1f800000, KX_LINK_BUFFER0 + 0x2010);
    at(0x80021774, 0, 0, 0);  // view 0's HUD opens over the two sprites
    w32(0x1f800000, KX_LINK_BUFFER0 + 0x2038);
    at(0x80021134);
    w32(0x1f800000, heap);
    at(0x80093520, 0x8001e828, list);
    // The retail sprite in view 0's range moved left and up.
    EXPECT_EQ(r32(list + 16 + 8), (10u << 16) | 90u);
    // The labels were not sprites, so the overlay follows the last sprite.
    const uint32_t last = list + 16 + 20;
    const uint32_t overlay = 0x80000000u | (r32(last) & 0xffffff);
    EXPECT_EQ(overlay, heap);
    EXPECT_EQ(r32(overlay + 4), 0x02000000u);
    EXPECT_EQ(r32(overlay + 8), c.top << 16);
    EXPECT_EQ(r32(overlay + 12), ((240 - c.top) << 16) | 320u);
    const uint32_t mode = 0x80000000u | (r32(overlay) & 0xffffff);
    EXPECT_EQ(mode, heap + 16);  // no copies: straight to the draw mode
    EXPECT_EQ(r32(mode + 4), 0xe1000205u);
    EXPECT_EQ(r32(mode) & 0xffffff, 0xffffffu);
    // The first clip became view 1's right half.
    EXPECT_EQ(r32(list + 4), 0xe3000000u | 160u);
    EXPECT_EQ(r32(list + 8), 0xe4000000u | (119u << 10) | 319u);
    // The extra tables of two seats are never spliced.
    EXPECT_EQ(r32(kx_link_blocks()->extra_ot + 4), kx_link_blocks()->extra_ot & 0xffffff);
  }
}

// A run of empty entries (each linked to the word below it) is walked to
// the drawing record's first word, or to the walk's limit of 32,768
// packets: the overlay follows the last entry walked and nothing past it.
TEST_F(LinkViews, AnEmptyRunEndsAtTheRecordsStartOrAtTheWalksLimit) {
  const uint32_t B = KX_LINK_BUFFER0, heap = B + 0x21000;
  struct Case {
    const char* what;
    uint32_t top, last;
  } cases[] = {{"the record's start", B + 0x40, B}, {"the limit", B + 4 * 0x8100, B + 4 * 0x8100 - 4 * 0x7fff}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t p = B; p <= c.top; p += 4) w32(p, (p - 4) & 0xffffff);
    at(0x80115770);
    w32(0x1f800000, heap);
    at(0x80093520, 0x8001e828, c.top);
    EXPECT_EQ(r32(c.last) & 0xffffff, heap & 0xffffff);
    EXPECT_EQ(r32(c.last + 4), c.last & 0xffffff);
    if (c.last > B) {
      EXPECT_EQ(r32(c.last - 4), (c.last - 8) & 0xffffff);
    }
  }
}

TEST_F(LinkViews, FrameStateLivesInGuestMemory) {
  g_seats = 3;
  at(0x80115770);
  cpu.gpr[17] = 2;
  at(0x80115fa8);
  const uint32_t fs = kx_link_blocks()->frame_state;
  std::vector<uint32_t> saved;
  for (uint32_t i = 0; i < 20; ++i) saved.push_back(r32(fs + 4 * i));
  EXPECT_EQ(saved[0], 1u);  // views frame
  EXPECT_EQ(saved[1], 2u);  // view being drawn
  EXPECT_EQ(saved[13], 4u); // view 2's index patched
  // Later frames move on; putting the block back (a state load) restores it.
  at(0x80116024);
  EXPECT_EQ(r32(fs + 52), 0u);
  for (uint32_t i = 0; i < 20; ++i) w32(fs + 4 * i, saved[i]);
  at(0x80116024);  // the restored patch is undone, as if never loaded away
  EXPECT_EQ(r32(fs + 52), 0u);
  EXPECT_EQ(r32(0x800a3d7c + 16), 0u);
}

TEST_F(LinkViews, QuadrantInsteadOfTheOwnView) {
  setenv("PSX_KX_LINK_QUADRANT_VIEW", "1", 1);
  g_netplay = 1;
  g_seats = 4;
  g_local = 3;
  at(0x80115770);
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(at(0x8008b330, 0x8001e7e4), 0);
  ASSERT_EQ(g_presented.size(), 3u);
  EXPECT_EQ(g_presented[0], (std::vector<uint32_t>{160, 120, 160, 120}));
  EXPECT_EQ(kx_link_counters()->local_ok + kx_link_counters()->local_failed, 0u);
  // Another return address never presents; a paused game shows nothing.
  at(0x8008b330, 0x80012345);
  w8(0x800f4e18, 1);
  at(0x8008b330, 0x8001e7e4);
  EXPECT_EQ(g_presented.size(), 3u);
}

TEST_F(LinkViews, RefusedOwnViewShowsTheQuadrantAndSaysSoFourTimes) {
  g_netplay = 1;
  g_seats = 2;
  g_local = 1;
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 6; ++frame) {
    at(0x80115770);
    at(0x8008b330, 0x8001e7e4);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // Without a renderer the pass is refused (or not offered at all).
  ASSERT_EQ(g_presented.size(), 6u);
  EXPECT_EQ(g_presented[0], (std::vector<uint32_t>{160, 0, 160, 120}));
  size_t lines = 0;
  for (size_t at_pos = err.find("kx link: own view refused"); at_pos != std::string::npos;
       at_pos = err.find("kx link: own view refused", at_pos + 1))
    ++lines;
  EXPECT_LE(lines, 4u);
}

TEST_F(LinkViews, RandomRamAndPadsStayInsideTheirWords) {
  std::mt19937 rng(99);
  // Guest memory no filter may write: the program's code and the memory
  // past the overlay's exchange state.
  const std::pair<uint32_t, uint32_t> fenced[] = {{0x80010000, 0x80020000}, {0x80120000, 0x80140000}};
  for (auto [lo, hi] : fenced)
    for (uint32_t a = lo; a < hi; a += 4) w32(a, a * 2654435761u);
  const uint32_t pcs[] = {0x80115770, 0x80115fa8, 0x80115f84, 0x80116024, 0x80021774, 0x80021134,
                          0x80093520, 0x80115198, 0x80114c28, 0x8006f00c, 0x80021614, 0x8008b330};
  for (int round = 0; round < 200; ++round) {
    // Random words where the filters read lists, tables and buffers.
    for (int i = 0; i < 64; ++i) {
      const uint32_t a = KX_LINK_BUFFER0 + (rng() % KX_LINK_BUFFER_BYTES & ~3u);
      w32(a, rng());
    }
    w32(0x1f800000, rng());
    w32(0x800acdcc, rng() & 1 ? KX_LINK_BUFFER0 : rng());
    for (auto& p : g_pads) p = PsxNetPad{uint16_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng()),
                                         uint8_t(rng()), uint8_t(rng() % 5), uint8_t(rng() & 1)};
    g_seats = int(rng() % 6);
    cpu.gpr[17] = rng() % 6;
    const uint32_t pc = pcs[rng() % (sizeof pcs / sizeof pcs[0])];
    testing::internal::CaptureStderr();
    at(pc, rng() & 1 ? 0x8001e828 : 0x8001e808, rng() & 1 ? KX_LINK_BUFFER0 + 0x2000 : rng(), rng() % 6);
    testing::internal::GetCapturedStderr();
  }
  for (auto [lo, hi] : fenced)
    for (uint32_t a = lo; a < hi; a += 4) ASSERT_EQ(r32(a), a * 2654435761u) << std::hex << a;
}

}  // namespace

namespace {

class LinkSplice : public LinkViews {
 protected:
  static constexpr uint32_t B = KX_LINK_BUFFER0;
  uint32_t env2 = B + 0x3000, env3 = B + 0x3100;

  // Each view's environment packet heads ordering table 1 or 2 (the game's
  // draw-area words in it), linking on into the table.
  void put_envs() {
    for (auto [env, last] : {std::pair{env2, B + 0xb6c}, std::pair{env3, B + 0x166c}}) {
      w32(last, (0u << 24) | (env & 0xffffff));
      w32(env, (3u << 24) | ((last - 4) & 0xffffff));
      w32(env + 4, 0xe3000000);
      w32(env + 8, 0xe403bd3f);
      w32(env + 12, 0xe5000000);
    }
  }
};

TEST_F(LinkSplice, ThreeSeatsSpliceViewTwoAndNeverPatchViewThree) {
  g_seats = 3;
  const uint32_t t2 = kx_link_blocks()->extra_ot;
  put_envs();
  w16(0x800a3d5c + 10, 0x1234);
  at(0x80115770);
  EXPECT_EQ(r32(t2), 0xffffffu);
  EXPECT_EQ(r32(t2 + 4), t2 & 0xffffff);
  for (uint32_t v = 0; v < 4; ++v) {
    cpu.gpr[17] = v;
    at(0x80115fa8);
    EXPECT_EQ(r16(0x800a3d5c + 10), 0x1234) << "view " << v;
  }
  at(0x80116024);
  at(0x80093520, 0x8001e808, B + 0xb6c);
  // View 2's environment moved to the head of its own table.
  EXPECT_EQ(r32(t2) & 0xffffff, env2 & 0xffffff);
  EXPECT_EQ(r32(B + 0xb6c) & 0xffffff, (B + 0xb68) & 0xffffff);
  const uint32_t list = put_list(B + 0x2000, {{10, 10}});
  w32(0x1f800000, B + 0x8000);
  at(0x80093520, 0x8001e828, list);
  const uint32_t last = list + 16;
  EXPECT_EQ(r32(last) & 0xffffff, env2 & 0xffffff);
  EXPECT_EQ(r32(env2) & 0xffffff, (t2 + 4 * 703) & 0xffffff);
  EXPECT_EQ(r32(t2) & 0xffffff, 0xffffffu);  // the list's old end
  EXPECT_EQ(r32(env2 + 4), 0xe3000000u | (120u << 10));
  EXPECT_EQ(r32(env2 + 8), 0xe4000000u | (239u << 10) | 159u);
  // View 3's table is not in the chain with three seats.
  EXPECT_EQ(r32(kx_link_blocks()->frame_state), 0u);  // the views frame ended
}

// Three seats: the retail sprite of view 0 moves, view 2's two sprites are
// copied into the bottom half and unlinked, and the tables are spliced
// after the last packet kept (the list's own last packet was view 2's),
// with the copies drawn last through the overlay.
TEST_F(LinkSplice, ThreeSeatsCopyViewTwosHudAndSpliceAfterTheLastPacketKept) {
  g_seats = 3;
  const uint32_t t2 = kx_link_blocks()->extra_ot;
  put_envs();
  at(0x80115770);
  at(0x80093520, 0x8001e808, B + 0xb6c);
  const uint32_t list = put_list(B + 0x2000, {{250, 130}, {20, 10}, {30, 20}});
  const uint32_t a = list + 16, b = a + 20, c = b + 20;
  for (auto [view, from, to] : {std::tuple{0u, a, b}, std::tuple{2u, b, c + 20}}) {
    w32(0x1f800000, from);
    at(0x80021774, 0, 0, view);
    w32(0x1f800000, to);
    at(0x80021134);
  }
  const uint32_t heap = B + 0x8000;
  w32(0x1f800000, heap);
  at(0x80093520, 0x8001e828, list);
  EXPECT_EQ(cpu.gpr[4], list);
  EXPECT_EQ(r32(a + 8), (10u << 16) | 90u);  // view 0's sprite, left and up
  // The copies, in list order, moved into the bottom half.
  const uint32_t q0 = heap, q1 = heap + 20;
  EXPECT_EQ(r32(q0 + 8), (130u << 16) | 20u);
  EXPECT_EQ(r32(q1 + 8), (140u << 16) | 30u);
  EXPECT_EQ(r32(q0) & 0xffffff, q1 & 0xffffff);
  // View 2's sprites are out of the list: it splices on after view 0's.
  EXPECT_EQ(r32(a) & 0xffffff, env2 & 0xffffff);
  EXPECT_EQ(r32(env2) & 0xffffff, (t2 + 4 * 703) & 0xffffff);
  const uint32_t overlay = 0x80000000u | (r32(t2) & 0xffffff);
  EXPECT_EQ(overlay, q1 + 20);
  EXPECT_EQ(r32(overlay) & 0xffffff, q0 & 0xffffff);
  EXPECT_EQ(r32(q1) & 0xffffff, (overlay + 16) & 0xffffff);
  EXPECT_EQ(r32(overlay + 16) & 0xffffff, 0xffffffu);  // the list's old end
  // The first clip became view 1's right half.
  EXPECT_EQ(r32(list + 4), 0xe3000000u | 160u);
}

TEST_F(LinkSplice, FourSeatsChainBothTablesAndAStaleStampSplicesNothing) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale stamp" : "this frame's tables");
    g_seats = 4;
    const uint32_t t2 = kx_link_blocks()->extra_ot, t3 = t2 + 0xb00;
    put_envs();
    at(0x80115770);
    cpu.gpr[17] = 3;
    at(0x80115fa8);  // view 3 moves view 2's environment
    at(0x80116024);
    at(0x80093520, 0x8001e808, B + 0xb6c);  // the first list moves view 3's
    EXPECT_EQ(r32(t2) & 0xffffff, env2 & 0xffffff);
    EXPECT_EQ(r32(t3) & 0xffffff, env3 & 0xffffff);
    if (stale) w32(0x800ac064, 8);
    const uint32_t list = put_list(B + 0x2000, {{10, 10}});
    w32(0x1f800000, B + 0x8000);
    at(0x80093520, 0x8001e828, list);
    const uint32_t last = list + 16;
    if (stale) {
      EXPECT_EQ(r32(last) & 0xffffff, 0xffffffu);
      w32(0x800ac064, 7);
      continue;
    }
    EXPECT_EQ(r32(last) & 0xffffff, env2 & 0xffffff);
    EXPECT_EQ(r32(t2) & 0xffffff, env3 & 0xffffff);
    EXPECT_EQ(r32(env3) & 0xffffff, (t3 + 4 * 703) & 0xffffff);
    EXPECT_EQ(r32(t3) & 0xffffff, 0xffffffu);
    EXPECT_EQ(r32(env3 + 4), 0xe3000000u | (120u << 10) | 160u);
    EXPECT_EQ(r32(env3 + 8), 0xe4000000u | (239u << 10) | 319u);
  }
}

}  // namespace
