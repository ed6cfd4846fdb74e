// The per-frame pad chain: the resolver's layer order with scripted
// operations, the local captures over fake devices, the sampler's fixed
// paths, the input guard, and the absence of allocation per frame.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "runtime/input/host_input_players.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/input_guard.h"
#include "runtime/input/input_upper.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/mod_pad.h"
#include "runtime/input/pad_capture.h"
#include "runtime/input/pad_sampling.h"
#include "tests/input/fake_host_input.h"
#include "tests/input/neighbour_fakes.h"

// Counts C++ allocations while g_count_allocs is set.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<bool> g_count_allocs{false};
// Counts calls to the operator new below. Memory taken directly with malloc does not pass through
// it.
static std::atomic<long> g_allocs{0};
// Replaces the global operator for the whole test program, library code included, so the counting
// is switched on only around the code being measured.
void* operator new(size_t n) {
  if (g_count_allocs) g_allocs++;
  // malloc(0) may return null, which would be taken for lack of memory here; a request for one
  // byte avoids that.
  void* p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
// Both forms of delete have to match the malloc above, since the compiler may call either one.
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

// ---- The resolver with scripted operations ----

struct Script {
  // The defaults describe an ordinary frame: no guard, an analog pad with nothing held, no mod
  // source and no transform. A case changes only what it is about.
  int guard = 0;
  int local_ok = 1;
  // In order: buttons, the four stick bytes a0 to a3, type, valid. A set button bit means
  // released, so 0xFFFF is a pad with nothing pressed and 0x80 is a centred stick.
  PsxNetPad local = {0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
  int source = 0, release = 0;
  PSXModControllerState state = {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};
  int transform = 0;  // 0 none installed, 1 produces, 2 installed but produces nothing
  PSXModPadOutput result = {40, 0xFFFF, 1, 0x80, 0x80, 0x80, 0x80, 0, 0, 0};
  // The frame last handed to the transform, kept for the tests to inspect.
  PSXModPadFrame seen{};
  int host_pad_ok = 1;
  // Records the calls in order. The guard, source and extras operations write nothing here, so the
  // expected lists leave them out.
  std::vector<std::string> log;
};

// Every operation gets the table's first member back as its void pointer; here that is the address
// of the Script.
Script* S(void* u) { return static_cast<Script*>(u); }
int op_guard(void* u) { return S(u)->guard; }
// The guard value is only logged. The scripted pad comes back the same with or without it.
int op_capture(void* u, int, PsxNetPad* out, int guard) {
  S(u)->log.push_back("capture guard=" + std::to_string(guard));
  if (!S(u)->local_ok) return 0;
  *out = S(u)->local;
  return 1;
}
int op_source(void* u, int, PSXModControllerState* st, int* rel) {
  if (!S(u)->source) return 0;
  *st = S(u)->state;
  *rel = S(u)->release;
  return 1;
}
void op_release(void* u, int, PsxNetPad* out) {
  S(u)->log.push_back("release");
  *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
}
// Leaves out->buttons alone, so the ANDed word that the table expects has to come from
// pad_ext_resolve itself.
void op_resolve(void* u, int, const PSXModControllerState* st, int, PsxNetPad* out) {
  S(u)->log.push_back("resolve");
  out->a0 = uint8_t(st->lx);
  out->a1 = uint8_t(st->ly);
  out->a2 = uint8_t(st->rx);
  out->a3 = uint8_t(st->ry);
  out->type = 1;
  out->valid = 1;
}
void op_mouse_reset(void* u) { S(u)->log.push_back("mouse_reset"); }
// 0x11 and 0x22 appear nowhere else in the script, so finding them in a2 and a3 proves that the
// mouse was folded in.
void op_mouse_fold(void* u, int, int, uint16_t, uint8_t* rx, uint8_t* ry) {
  S(u)->log.push_back("mouse_fold");
  *rx = 0x11;
  *ry = 0x22;
}
void op_extras(void*, int, uint32_t* f, uint32_t* l, uint32_t* r) { *f = 7, *l = 100, *r = 200; }
int op_transform(void* u, int, const PSXModPadFrame* f, const PSXModPadOutput*, PSXModPadOutput* res) {
  // The frame is stored before the early return, so a transform that produces nothing still shows
  // what it was given.
  S(u)->seen = *f;
  S(u)->log.push_back("transform");
  if (S(u)->transform != 1) return 0;
  *res = S(u)->result;
  return 1;
}
// Gives values unlike the scripted local pad's buttons, so a test can tell which of the two
// reached the transform.
int op_host_pad(void* u, int, uint16_t* b, uint8_t s[4]) {
  S(u)->log.push_back("host_pad");
  if (!S(u)->host_pad_ok) return 0;
  *b = 0xFF00;
  s[0] = 1, s[1] = 2, s[2] = 3, s[3] = 4;
  return 1;
}

// The table holds the address of s, so s has to outlive it. With transform at 0 the operation is
// null, which is how an absent transform looks to the resolver.
PadExtOps ops_for(Script& s) {
  return PadExtOps{&s, op_guard, op_capture, op_source, op_release, op_resolve, op_mouse_reset, op_mouse_fold,
                   op_extras, s.transform ? op_transform : nullptr, op_host_pad};
}

TEST(PadResolve, LayerOrderCases) {
  struct Case {
    const char* what;
    int port;
    Script s;
    int ret;
    PsxNetPad expect;
    std::vector<std::string> log;
  };
  // Builds a default Script, lets the lambda change it and returns it, so each row shows only its
  // differences.
  auto with = [](auto f) {
    Script s;
    f(s);
    return s;
  };
  std::vector<Case> cases = {
      {"no local input on port 0 resets the mouse", 0, with([](Script& s) { s.local_ok = 0; }), 0,
       {}, {"capture guard=0", "mouse_reset"}},
      {"no local input on port 1", 1, with([](Script& s) { s.local_ok = 0; }), 0, {}, {"capture guard=0"}},
      {"plain capture, port 0 folds the mouse", 0, Script{}, 1, {0xFFFF, 0x80, 0x80, 0x11, 0x22, 1, 1},
       {"capture guard=0", "mouse_fold"}},
      {"released source", 0, with([](Script& s) { s.source = 1, s.release = 1; }), 1,
       {0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1}, {"release", "mouse_reset"}},
      {"source and local buttons are ANDed", 2,
       with([](Script& s) {
         // Pressed bits are 0, so AND keeps a press from either side: 0xFFFE & 0xBFFF = 0xBFFE.
         // The stick comes from the source, lx 9 arriving as a0. Port 2 has no mouse step in its
         // log.
         s.source = 1;
         s.state.buttons = 0xFFFE;
         s.state.lx = 9;
         s.local.buttons = 0xBFFF;
       }),
       1, {0xBFFE, 9, 0x80, 0x80, 0x80, 1, 1}, {"capture guard=0", "resolve"}},
      {"guarded transform keeps only its type; no mouse", 0,
       with([](Script& s) {
         // The transform asks for every button held and for sticks 1 to 4. None of that gets
         // through the guard; only type 2 does.
         s.guard = 1;
         s.transform = 1;
         s.result = {40, 0x0000, 2, 1, 2, 3, 4, 5, 6, 7};
       }),
       1, {0xFFFF, 0x80, 0x80, 0x80, 0x80, 2, 1}, {"capture guard=1", "transform", "mouse_reset"}},
      {"transform to digital centres the sticks", 1,
       with([](Script& s) {
         // The buttons 0xFFF0 are kept, but a digital pad has no sticks, so the values 1 to 4 give
         // way to 0x80.
         s.transform = 1;
         s.result = {40, 0xFFF0, 0, 1, 2, 3, 4, 0, 0, 0};
       }),
       1, {0xFFF0, 0x80, 0x80, 0x80, 0x80, 0, 1}, {"capture guard=0", "transform"}},
      {"Twistar result: twist, L, I, II; never the mouse", 0,
       with([](Script& s) {
         // The four bytes change meaning for type 3: a0 is axis0 (10), a1 is twist_l (70), a2 is
         // twist_i (50) and a3 is twist_ii (60). The axes 20, 30 and 40 are dropped.
         s.transform = 1;
         s.result = {40, 0xFFF0, 3, 10, 20, 30, 40, 50, 60, 70};
       }),
       1, {0xFFF0, 10, 70, 50, 60, 3, 1}, {"capture guard=0", "transform", "mouse_reset"}},
      {"transform that produces nothing", 1,
       with([](Script& s) {
         // Installed but returning 0: the transform is called and logged, and the local pad, with
         // its 0x33, is the result.
         s.transform = 2;
         s.local.a0 = 0x33;
       }),
       1, {0xFFFF, 0x33, 0x80, 0x80, 0x80, 1, 1}, {"capture guard=0", "transform"}},
      {"digital pad: the transform sees the real pad", 1,
       with([](Script& s) {
         // host_pad is asked before the transform and only for the frame it sees. The result still
         // has the local buttons 0xFFFF, not the host's 0xFF00.
         s.transform = 2;
         s.local.type = 0;
       }),
       1, {0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1}, {"capture guard=0", "host_pad", "transform"}},
  };
  for (Case& c : cases) {
    // Built from the Script inside the case, so the calls are logged there. That is why the loop
    // takes the cases by non-const reference.
    PadExtOps ops = ops_for(c.s);
    PsxNetPad out{};
    EXPECT_EQ(pad_ext_resolve(&ops, c.port, &out), c.ret) << c.what;
    EXPECT_EQ(c.s.log, c.log) << c.what;
    // When nothing is resolved, the row has no expected pad to compare.
    if (c.ret) {
      EXPECT_EQ(out.buttons, c.expect.buttons) << c.what;
      EXPECT_EQ(out.a0, c.expect.a0) << c.what;
      EXPECT_EQ(out.a1, c.expect.a1) << c.what;
      EXPECT_EQ(out.a2, c.expect.a2) << c.what;
      EXPECT_EQ(out.a3, c.expect.a3) << c.what;
      EXPECT_EQ(out.type, c.expect.type) << c.what;
    }
  }
}

TEST(PadResolve, TransformFrameContents) {
  Script s;
  s.transform = 2;
  // Type 0 makes this a digital pad. Its own buttons are 0xFFFE, so the 0xFF00 found in the frame
  // can only come from the host_pad operation.
  s.local = {0xFFFE, 1, 2, 3, 4, 0, 1};
  PadExtOps ops = ops_for(s);
  PsxNetPad out;
  pad_ext_resolve(&ops, 2, &out);
  EXPECT_EQ(s.seen.struct_size, 44u);
  EXPECT_EQ(s.seen.player, 2u);
  EXPECT_EQ(s.seen.buttons, 0xFF00u);  // from host_pad for a digital pad
  EXPECT_EQ(s.seen.axis3, 4u);
  EXPECT_EQ(s.seen.host_flags, 7u);
  EXPECT_EQ(s.seen.left_trigger, 100u);
  // From a source: flag bit 3, no host pad. Under the guard: triggers zeroed.
  Script g;
  g.transform = 2;
  g.source = 1;
  g.guard = 1;
  ops = ops_for(g);
  pad_ext_resolve(&ops, 1, &out);
  // The 7 from op_extras plus the source's bit 3, which is worth 8, gives 15.
  EXPECT_EQ(g.seen.host_flags, 15u);
  EXPECT_EQ(g.seen.left_trigger, 0u);
  EXPECT_EQ(g.seen.right_trigger, 0u);
  // Missing operations are skipped.
  PadExtOps empty{};
  EXPECT_EQ(pad_ext_resolve(&empty, 0, &out), 0);
  EXPECT_EQ(pad_ext_resolve(nullptr, 0, &out), 0);
}

TEST(PadResolve, LivenessAndTriggerScale) {
  PadLiveState s{};
  EXPECT_EQ(pad_ext_live(&s), 1);
  EXPECT_EQ(pad_ext_live(nullptr), 0);
  // Sets each of the eleven flags alone in a fresh zero state, so a flag that was ignored would be
  // named by its index.
  for (int i = 0; i < 11; i++) {
    PadLiveState t{};
    (&t.reserved)[i] = 1;
    EXPECT_EQ(pad_ext_live(&t), 0) << i;
  }
  // The results match division by 128 with the remainder dropped: 16384 gives 128, 128 gives 1 and
  // both 32766 and 32767 give 255. Negative input gives 0 instead of wrapping to a large unsigned
  // value.
  struct Case {
    int v;
    uint32_t out;
  } cases[] = {{16384, 128}, {32767, 255}, {1, 0}, {0, 0}, {-5, 0}, {128, 1}, {32766, 255}};
  for (const Case& c : cases) EXPECT_EQ(pad_ext_trigger_scale(c.v), c.out) << c.v;
}

// ---- Captures and the sampler over fake devices ----

class Pipeline : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    // Puts back the flags and the recorded pads together, so a match or UI capture set by one test
    // cannot silence the input of the next.
    g_nb = NeighbourFakes{};
  }
  void TearDown() override {
    g_nb = NeighbourFakes{};
    // Environment variables belong to the process and would otherwise stay set for later tests.
    unsetenv("PSX_DEV_INPUT");
    unsetenv("PSX_HOLD_PADS");
    InputTest::TearDown();
  }
  // Plugs in a fake pad and binds it to the player. The kind must be set before
  // refresh_player_devices, which does the binding; its printed text is swallowed. The GUID is
  // built from the id, so id 3 becomes "guid3".
  PlayerInput& gamepad_player(int port, int32_t id, const char* name = "pad") {
    g_fake.add(id, name, ("guid" + std::to_string(id)).c_str());
    PlayerInput& p = g_players[port];
    p.kind = PLAYER_KIND_GAMEPAD;
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(p.gamepad, nullptr);
    return p;
  }
};

TEST_F(Pipeline, KeyboardPlayerSticksFromStickKeysOnly) {
  g_players[1].kind = PLAYER_KIND_KEYBOARD;
  PsxNetPad out;
  ASSERT_EQ(capture_pad_slot_view(1, &out, false, false), 1);
  EXPECT_EQ(out.type, 1);
  EXPECT_EQ(out.a0, 0x80);
  EXPECT_EQ(out.valid, 1);
  g_fake.keys[79] = 1;  // Right: d-pad right and left-stick right of player 2
  capture_pad_slot_view(1, &out, false, false);
  EXPECT_EQ(out.a0, 255);
  EXPECT_EQ(out.buttons, uint16_t(~0x0020));
  // No device and no any-device rule: no pad.
  EXPECT_EQ(capture_pad_slot_view(2, &out, false, false), 0);
  EXPECT_EQ(out.valid, 0);
  EXPECT_EQ(out.buttons, 0xFFFF);
}

TEST_F(Pipeline, KeyBindingsMergeIntoTheViewButNotTheExclusiveCapture) {
  gamepad_player(1, 5);
  // Key bindings count players from 1, so player 2 here is port 1.
  psx_keybinds_set_button(2, 4, 44);  // player 2's cross on Space
  g_fake.keys[44] = 1;
  PsxNetPad view, excl;
  capture_pad_slot_view(1, &view, false, false);
  EXPECT_EQ(view.buttons & 0x4000, 0);
  // Space is still held, but the exclusive capture reads the gamepad alone and reports nothing
  // pressed. Button 0 of the pad then gives the same cross bit, 0x4000.
  ASSERT_EQ(capture_pad_slot_exclusive(1, &excl, 1), 1);
  EXPECT_EQ(excl.buttons, 0xFFFF);
  g_fake.by_id(5)->buttons[0] = true;
  capture_pad_slot_exclusive(1, &excl, 1);
  EXPECT_EQ(excl.buttons, uint16_t(~0x4000));
  EXPECT_EQ(capture_pad_slot_exclusive(2, &excl, 2), 0);
  EXPECT_EQ(capture_pad_slot_exclusive(1, nullptr, 1), 0);
}

TEST_F(Pipeline, WheelStaysDialuxWithSticksInDigitalMode) {
  // The word in the device name is enough to set the wheel flag, and upper case does not matter.
  PlayerInput& p = gamepad_player(0, 3, "Racing WHEEL Pro");
  ASSERT_TRUE(p.wheel);
  // Mode 2 turns an ordinary gamepad into type 0, as the next test shows. The wheel reports type 2
  // and keeps its stick: -32768 becomes 0.
  p.mode = 2;
  g_fake.by_id(3)->axes[0] = -32768;
  PsxNetPad out;
  capture_pad_slot_view(0, &out, false, false);
  EXPECT_EQ(out.type, 2);
  EXPECT_EQ(out.a0, 0);
  EXPECT_EQ(out.buttons, 0xFFFF);  // analog style: the stick is not the d-pad
  capture_pad_slot_exclusive(0, &out, 0);
  EXPECT_EQ(out.type, 2);
  EXPECT_EQ(out.a0, 0);
}

TEST_F(Pipeline, DigitalPadSticksAlwaysAndDigitalStyle) {
  PlayerInput& p = gamepad_player(0, 3);
  p.mode = 2;
  // Full right. In digital style that becomes the d-pad bit 0x0020, with the stick byte centred.
  g_fake.by_id(3)->axes[0] = 32767;
  PsxNetPad out;
  capture_pad_slot_view(0, &out, false, false);
  EXPECT_EQ(out.type, 0);
  EXPECT_EQ(out.a0, 0x80);
  EXPECT_EQ(out.buttons, uint16_t(~0x0020));  // the stick drives the d-pad
  // The last argument asks for the sticks even from a digital pad: the type stays 0, a0 is 255,
  // and the stick no longer presses the d-pad.
  capture_pad_slot_view(0, &out, false, true);
  EXPECT_EQ(out.type, 0);
  EXPECT_EQ(out.a0, 255);
  EXPECT_EQ(out.buttons, 0xFFFF);
  // Neutral (guard) and host UI capture: neutral with the decided type.
  capture_pad_slot_view(0, &out, true, false);
  EXPECT_EQ(out.buttons, 0xFFFF);
  EXPECT_EQ(out.valid, 1);
  p.mode = 1;
  g_nb.ui_capture = 1;
  // Held during the UI capture, so the released buttons below show that input is really being
  // withheld.
  g_fake.by_id(3)->buttons[0] = true;
  capture_pad_slot_view(0, &out, false, false);
  EXPECT_EQ(out.buttons, 0xFFFF);
  EXPECT_EQ(out.a0, 0x80);
  EXPECT_EQ(out.type, 1);
  EXPECT_EQ(out.valid, 1);
}

TEST_F(Pipeline, ClaimedButtonsNeverReachPlayerOne) {
  gamepad_player(0, 3);
  g_fake.by_id(3)->buttons[HOST_PAD_START] = true;
  // One bit per host button index, not a bit of the pad's button word. Both captures have to
  // honour it.
  g_p1_claimed_buttons = 1u << HOST_PAD_START;
  PsxNetPad out;
  capture_pad_slot_view(0, &out, false, false);
  EXPECT_EQ(out.buttons, 0xFFFF);
  capture_pad_slot_exclusive(0, &out, 0);
  EXPECT_EQ(out.buttons, 0xFFFF);
}

TEST_F(Pipeline, DeveloperAnyDeviceSwitch) {
  g_fake.add(1, "a", "g1").buttons[0] = true;
  g_fake.add(2, "b", "g2").buttons[1] = true;
  g_fake.by_id(2)->axes[2] = 32767;
  g_fake.keys[29] = 1;  // Z: square for player 1
  // Surrounding spaces and letter case are ignored, and a number other than 1 does not switch it
  // on.
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{" Yes ", true}, {"ON", true}, {"1", true}, {"2", false}, {"", false}};
  for (const Case& c : cases) {
    setenv("PSX_DEV_INPUT", c.value, 1);
    // Makes the next capture read the variable again instead of using the earlier answer.
    dev_any_input_reset();
    PsxNetPad out;
    int r = capture_pad_slot_view(0, &out, false, false);
    EXPECT_EQ(r, c.on ? 1 : 0) << c.value;
    if (c.on) {
      // Three devices merge into player 1: 0x4000 from the first pad's button 0, 0x2000 from the
      // second pad's button 1 and 0x8000 from the Z key.
      EXPECT_EQ(out.buttons, uint16_t(~(0x4000 | 0x2000 | 0x8000))) << c.value;
      EXPECT_EQ(out.a2, 255) << c.value;
    }
  }
  setenv("PSX_DEV_INPUT", "true", 1);
  dev_any_input_reset();
  uint8_t s[4];
  EXPECT_EQ(psx_mod_read_local_pad_sticks(0, s), 1);
  EXPECT_EQ(s[2], 255);
  EXPECT_EQ(psx_mod_read_local_pad_sticks(1, s), 0);
  g_nb.netplay = 1;
  // A running match refuses the read and still fills in centred sticks, so the earlier 255 does
  // not linger.
  EXPECT_EQ(psx_mod_read_local_pad_sticks(0, s), 0);
  EXPECT_EQ(s[2], 0x80);
}

int g_policy_answer = 1;
ControllerPolicyQuery g_last_query{};
int policy(const ControllerPolicyQuery* q) {
  // Keeps the whole query, so the test can check what the policy was told as well as what its
  // answer did.
  g_last_query = *q;
  return g_policy_answer;
}

TEST_F(Pipeline, PresentationPolicyDecidesTheMode) {
  PlayerInput& p = gamepad_player(0, 3);
  p.mode = 2;
  ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 1, 1), 1);
  g_fake.by_id(3)->axes[0] = 10000;
  g_fake.by_id(3)->buttons[HOST_PAD_DPAD_UP] = true;
  // The player's own mode is 2, digital; answer 1 overrides it and the pad comes out as type 1.
  g_policy_answer = 1;
  PsxNetPad out;
  capture_pad_slot_view(0, &out, false, false);
  EXPECT_EQ(out.type, 1);
  EXPECT_EQ(g_last_query.struct_size, 48u);
  // The policy was registered for port 0 and is told player 1: the query counts from 1, as the
  // messages below do.
  EXPECT_EQ(g_last_query.player, 1u);
  EXPECT_EQ(g_last_query.mode_hint, 2u);
  EXPECT_EQ(g_last_query.stick_moved, 1u);
  EXPECT_EQ(g_last_query.dpad_active, 1u);
  // The inner cast cuts the inverted value to 16 bits before it is widened; without it the upper
  // half would be all ones. Bit 0x0010 is Up.
  EXPECT_EQ(g_last_query.buttons, uint32_t(uint16_t(~0x0010)));
  EXPECT_GT(g_last_query.lx, 0x80u);
  // Not a valid mode. The answer is logged and the player's own mode, now 1, decides the type.
  g_policy_answer = 3;
  p.mode = 1;
  testing::internal::CaptureStderr();
  capture_pad_slot_view(0, &out, false, false);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.type, 1);
  EXPECT_EQ(err, "kelvane: mod controller policy returned invalid mode 3 (player 1)\n");
  // Registration checks.
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_controller_presentation_policy(4, policy, 1, 0), 0);
  EXPECT_EQ(psx_mod_set_controller_presentation_policy(1, nullptr, 1, 0), 0);
  EXPECT_EQ(psx_mod_set_controller_mode_override(1, 3), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kelvane: mod rejected controller-presentation policy (player 5, initial mode 1)"),
            std::string::npos);
  EXPECT_NE(err.find("kelvane: mod rejected controller-mode override (player 2, mode 3)"), std::string::npos);
}

TEST_F(Pipeline, SamplerPortCountAndApplication) {
  for (int port = 0; port < 4; port++) {
    g_players[port].kind = PLAYER_KIND_KEYBOARD;
    // A different key for each port, so a port can show Start only if it was sampled with its own
    // player's bindings.
    psx_keybinds_set_button(port + 1, 14, uint32_t(58 + port));  // Start on F1..F4
    g_fake.keys[58 + port] = 1;
  }
  // The count is held between 1 and 4: 0 and -3 still sample port 0, and 7 stops at the fourth
  // port.
  struct Case {
    uint32_t count;
    int sampled;
  } cases[] = {{0, 1}, {uint32_t(-3), 1}, {1, 1}, {3, 3}, {7, 4}};
  for (const Case& c : cases) {
    // Releases every port first, so one that is not sampled stays at 0xFFFF and cannot pass on the
    // last case's 0xFFF7.
    for (int port = 0; port < 4; port++) sio_set_pad_state_slot(port, 0xFFFF);
    g_offline_pad_count = c.count;
    sample_pad_into_sio();
    for (int port = 0; port < 4; port++)
      EXPECT_EQ(sio_get_pad_buttons_slot(port), port < c.sampled ? 0xFFF7 : 0xFFFF)
          << "count " << int(c.count) << " port " << port;
  }
  // A port that resolves to nothing keeps its console state.
  g_players[1].kind = PLAYER_KIND_NONE;
  // A value that no key in this test produces, so finding it again proves that the port was not
  // written.
  sio_set_pad_state_slot(1, 0x1234);
  g_offline_pad_count = 2;
  sample_pad_into_sio();
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234);
  uint8_t s[4];
  sio_get_pad_sticks(0, s);
  EXPECT_EQ(s[0], 0x80);
}

int g_src_calls = 0;
// Writes only the buttons and lx. The state still passes validation, so the caller must hand it
// over already filled in with a valid size and neutral sticks.
int src_left(PSXModControllerState* st) {
  g_src_calls++;
  st->buttons = 0xFF7F;  // Left
  st->lx = 0;
  return 1;
}

TEST_F(Pipeline, ModSourceThroughTheSampler) {
  g_players[0].kind = PLAYER_KIND_KEYBOARD;
  g_fake.keys[27] = 1;  // cross held locally
  ASSERT_EQ(psx_mod_set_controller_source(0, src_left), 1);
  PsxNetPad pad;
  // The real operations, in the same order as the scripted table above, so the resolver runs with
  // live layers underneath.
  PadExtOps ops = {nullptr, pad_ext_guard_active, pad_ext_capture_local, pad_ext_source_sample,
                   pad_ext_source_release, pad_ext_source_resolve, pad_ext_mouse_reset, pad_ext_mouse_fold,
                   pad_ext_host_extras, pad_ext_pad_transform, pad_ext_host_pad};
  ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
  // The source's Left and the local cross are both held: 0xFF7F with bit 0x4000 cleared is 0xBF7F.
  EXPECT_EQ(pad.buttons, uint16_t(0xFF7F & ~0x4000));
  EXPECT_EQ(pad.a0, 0);
  EXPECT_EQ(pad.type, 1);
  EXPECT_EQ(pad.valid, 1);
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  // Disconnected source: the port goes away, the pad carries the source's values.
  psx_mod_set_controller_source_connected(0, 0);
  // The sample is kept for a frame, so each change to the source is followed by a new frame before
  // the next resolve.
  mod_controller_source_begin_frame();
  pad_ext_resolve(&ops, 0, &pad);
  EXPECT_EQ(pad.valid, 0);
  EXPECT_EQ(pad.a0, 0);
  EXPECT_EQ(sio_get_pad_connected(0), 0);
  // Removal: one neutral frame, analog by the port's profile.
  psx_mod_set_controller_source(0, nullptr);
  mod_controller_source_begin_frame();
  // The local key is let go, so a pressed bit in the neutral frame could only come from the
  // removed source.
  g_fake.keys[27] = 0;
  pad_ext_resolve(&ops, 0, &pad);
  EXPECT_EQ(pad.buttons, 0xFFFF);
  EXPECT_EQ(pad.type, 1);
  EXPECT_EQ(pad.valid, 1);
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  // Mode override to digital: type 0, centred sticks.
  ASSERT_EQ(psx_mod_set_controller_source(0, src_left), 1);
  ASSERT_EQ(psx_mod_set_controller_mode_override(0, 2), 1);
  mod_controller_source_begin_frame();
  pad_ext_resolve(&ops, 0, &pad);
  EXPECT_EQ(pad.type, 0);
  // The source still sends lx 0. Digital mode replaces it with the centre, while the button word
  // passes unchanged.
  EXPECT_EQ(pad.a0, 0x80);
  EXPECT_EQ(pad.buttons, 0xFF7F);
}

TEST_F(Pipeline, InputGuardDeadlinesSurviveTheClockWrap) {
  struct Case {
    uint32_t now;
    bool held;
    int expect;
    bool cleared;
  } cases[] = {
      {0xFFFFFF00u, false, 1, false},        // before min (90 ms)
      {0xFFFFFF00u + 100, true, 1, false},   // between: still held
      {0xFFFFFF00u + 100, false, 0, true},   // between: nothing held clears
      {0xFFFFFF00u + 700, true, 0, true},    // at max
  };
  for (const Case& c : cases) {
    // The minimum is 0xFFFFFF5A and the maximum wraps to 444, since 256 of the 700 ms are used up
    // in reaching zero. A plain comparison would find the clock already past the maximum and end
    // the guard at once.
    g_savestate_input_guard_min_until = 0xFFFFFF00u + 90;
    g_savestate_input_guard_max_until = 0xFFFFFF00u + 700;  // wraps past zero
    g_fake.now_ms = c.now;
    g_fake.keys[40] = c.held;
    EXPECT_EQ(pad_ext_guard_active(nullptr), c.expect) << c.now;
    EXPECT_EQ(g_savestate_input_guard_max_until == 0, c.cleared) << c.now;
  }
  // A maximum of 0 means that no guard is running.
  g_savestate_input_guard_max_until = 0;
  EXPECT_EQ(pad_ext_guard_active(nullptr), 0);
  // The guard makes the sampler write released pads.
  g_fake.keys[40] = 0;
  g_players[0].kind = PLAYER_KIND_KEYBOARD;
  g_fake.keys[27] = 1;
  g_fake.now_ms = 5000;
  // The clock stands at 5000, before this minimum, so the guard holds whatever the keys do. At
  // 5800 it is past the maximum and the held cross arrives.
  g_savestate_input_guard_min_until = 5090;
  g_savestate_input_guard_max_until = 5700;
  sample_pad_into_sio();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
  g_fake.now_ms = 5800;
  sample_pad_into_sio();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(~0x4000));
}

TEST_F(Pipeline, FixedInputPaths) {
  // In mode 1 the d-pad bits also move the left stick: 0 or 255 when pressed, 128 when not. With
  // opposite directions held, Right and Down win. Mode 2 sends type 0 and leaves the stick
  // centred.
  struct Case {
    int mode;
    uint16_t word;
    uint8_t lx, ly, type;
  } cases[] = {
      {1, uint16_t(~(0x0080 | 0x0020)), 255, 128, 1},  // Left and Right: Right wins
      {1, uint16_t(~(0x0010 | 0x0040)), 128, 255, 1},
      {1, uint16_t(~0x0010), 128, 0, 1},
      {2, uint16_t(~0x0020), 128, 128, 0},
  };
  for (const Case& c : cases) {
    g_players[0].mode = c.mode;
    apply_input_override_to_sio(c.word);
    uint8_t s[4];
    sio_get_pad_sticks(0, s);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), c.word);
    EXPECT_EQ(s[0], c.lx);
    EXPECT_EQ(s[1], c.ly);
    // The type is read from what the self-check was handed, since the sampler reports every pad to
    // it in these tests.
    EXPECT_EQ(g_nb.noted_type[0], c.type);
  }
  // The self-check's word replaces the whole frame.
  g_players[1].kind = PLAYER_KIND_KEYBOARD;
  g_fake.keys[27] = 1;
  g_nb.mash = 1;
  g_nb.mash_word = 0xFFF7;
  // Player 2 holds a key, yet this marker survives: the self-check's word is written to port 0 and
  // the other ports are not sampled.
  sio_set_pad_state_slot(1, 0xAAAA);
  sample_pad_into_sio();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xAAAA);
  g_nb.mash = 0;

  setenv("PSX_HOLD_PADS", "fff7", 1);
  // Needed after each change of the variable, so that the next apply reads the new text.
  env_pad_hold_reset();
  testing::internal::CaptureStdout();
  env_pad_hold_apply();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvane: PSX_HOLD_PADS 1 port(s)\n");
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
  sio_set_pad_state_slot(0, 0xFFFF);
  env_pad_hold_apply();  // every call holds again, announced once
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
  // One hexadecimal word per port, separated by commas. The second word goes to port 1, which is
  // first disconnected to show that holding a pad connects it again.
  setenv("PSX_HOLD_PADS", "ffff,fff7", 1);
  env_pad_hold_reset();
  sio_set_pad_connected(1, 0);
  testing::internal::CaptureStdout();
  env_pad_hold_apply();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sio_get_pad_connected(1), 1);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFF7);
  // Text that is not a hexadecimal word holds nothing, so the marker 0x1111 stays.
  setenv("PSX_HOLD_PADS", "junk", 1);
  env_pad_hold_reset();
  sio_set_pad_state_slot(0, 0x1111);
  env_pad_hold_apply();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x1111);
}

TEST_F(Pipeline, HostExtrasFromTheGamepad) {
  PlayerInput& p = gamepad_player(0, 3);
  FakePad* fp = g_fake.by_id(3);
  // Axes 4 and 5 are the left and right trigger. They pass through the same scale as above: 16384
  // becomes 128 and 32767 becomes 255.
  fp->axes[4] = 16384;
  fp->axes[5] = 32767;
  uint32_t f, l, r;
  pad_ext_host_extras(nullptr, 0, &f, &l, &r);
  EXPECT_EQ(f, 7u);
  EXPECT_EQ(l, 128u);
  EXPECT_EQ(r, 255u);
  fp->has_axis[4] = false;
  pad_ext_host_extras(nullptr, 0, &f, &l, &r);
  // Without a left trigger axis the flag worth 2 goes away, 7 - 2 = 5, and its value falls to 0.
  EXPECT_EQ(f, 5u);
  EXPECT_EQ(l, 0u);
  // The gamepad is still plugged in, but a keyboard player gets no extras from it.
  p.kind = PLAYER_KIND_KEYBOARD;
  pad_ext_host_extras(nullptr, 0, &f, &l, &r);
  EXPECT_EQ(f, 0u);
}

// Sets only what it changes; the other fields keep the values that were filled in before the call.
int xform_twist(const PSXModPadFrame* f, PSXModPadOutput* out, const PSXModPadTransform*) {
  out->type = 3;
  out->axis0 = f->axis0;
  out->twist_i = 200;
  return 1;
}

TEST_F(Pipeline, NoAllocationPerFrame) {
  // Every kind of port at once: a gamepad with a device map, a keyboard, a
  // mod source and a transform.
  std::string guid = "guid3";
  // The key must equal the GUID that gamepad_player builds for id 3, or the device map would not
  // be used and its lookup would go unmeasured.
  controller_maps_by_guid.emplace(guid, controller_map);
  PlayerInput& p0 = gamepad_player(0, 3);
  ASSERT_STREQ(p0.guid, "guid3");
  g_players[1].kind = PLAYER_KIND_KEYBOARD;
  g_players[2].kind = PLAYER_KIND_KEYBOARD;
  ASSERT_EQ(psx_mod_set_controller_source(2, src_left), 1);
  // Type 3 must be among the allowed ones, as xform_twist returns it. 0xF allows all four.
  PSXModPadTransform t = {24, 0xF, 0, 0, xform_twist};
  ASSERT_EQ(psx_mod_set_pad_transform(1, &t), 1);
  ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 1, 1), 1);
  g_policy_answer = 1;
  g_offline_pad_count = 4;
  g_fake.by_id(3)->buttons[0] = true;
  g_fake.keys[27] = 1;
  // Work done once, on the first frame, is left out of the count.
  sample_pad_into_sio();  // warm up
  g_count_allocs = true;  // the counter itself works
  // Creating the string object goes through operator new, so a count of 0 here would mean that the
  // replacement is not in use and that the zero expected below proves nothing.
  delete new std::string(100, 'x');
  g_count_allocs = false;
  EXPECT_GE(g_allocs.load(), 1);
  g_allocs = 0;
  g_count_allocs = true;
  for (int i = 0; i < 50; i++) {
    mod_controller_source_begin_frame();
    sample_pad_into_sio();
  }
  g_count_allocs = false;
  EXPECT_EQ(g_allocs.load(), 0);
  uint8_t tw[3];
  sio_get_pad_twistar(1, tw);
  // Shows that the counted frames did real work: 200 is the twist set by the transform on port 1,
  // and the cross below comes from the gamepad on port 0.
  EXPECT_EQ(tw[0], 200);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(~0x4000));
}

}  // namespace

namespace {

TEST_F(Pipeline, LocalMouseLiveness) {
  // Everything is in its permitting state here. Each condition is then broken alone and put back,
  // so each refusal has a single cause.
  EXPECT_TRUE(local_mouse_live());
  g_input_host.headless = true;
  EXPECT_FALSE(local_mouse_live());
  g_input_host.headless = false;
  g_nb.netplay = 1;
  EXPECT_FALSE(local_mouse_live());
  g_nb.netplay = 0;
  g_nb.ui_capture = 1;
  EXPECT_FALSE(local_mouse_live());
  g_nb.ui_capture = 0;
  g_local_mouse_enabled = 0;  // the player switched mouse controls off
  EXPECT_FALSE(local_mouse_live());
  g_local_mouse_enabled = 1;
  g_fake.now_ms = 100;
  // At 100 ms the clock is before the minimum of 190, so the guard is on without a key being held.
  g_savestate_input_guard_min_until = 190;
  g_savestate_input_guard_max_until = 800;
  EXPECT_FALSE(local_mouse_live());
  g_fake.now_ms = 900;
  EXPECT_TRUE(local_mouse_live());
  // The check at 900 ms, past the maximum of 800, cleared the deadline itself, so the next query
  // finds no guard to compare with the clock.
  EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
}

}  // namespace
