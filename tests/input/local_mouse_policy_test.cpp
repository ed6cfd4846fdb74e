// The mouse policy's state machine with fake host operations and a fake mod:
// what starts and ends a capture, which timestamps are trusted, what the mod
// is told, and what reaches the stick.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "runtime/input/local_mouse_policy.h"

using psx::LocalMouseHost;
using psx::LocalMousePolicy;
using psx::MouseControl;

namespace {

// Drives LocalMousePolicy through update, control, motion and sample calls with made-up nanosecond
// stamps, so no real clock or mouse is involved. update hands in the host's state, a click passed
// to control may then start a capture, motion reaches the mod as events, and sample lets the mod
// set the stick bytes. The fakes record what the policy asks of the host and tells the mod. Event
// kinds are 0 for release or suspension, 1 for capture, 2 for motion, 3 for hold begin and 4 for
// hold end. control returns true when the input was consumed.
constexpr uint64_t kMs = 1000000ull;
// The longest gap between updates, and the greatest age of a motion stamp, that a plain capture
// survives: 250 ms.
constexpr uint64_t kWindow = psx::LOCAL_MOUSE_WINDOW_NS;

// The fake mod: events it was sent, its allow answer, the sample it returns.
struct FakeMod {
  std::vector<PSXModMouseEvent> events;
  int allow = 1;
  uint32_t last_allow_buttons = 0;
  // A valid answer: struct_size 16, active 1, stick bytes x 200 and y 60.
  PSXModMouseSample reply = {16, 1, 200, 60};
  bool overwrite_sample = true;
};
// The mod callbacks take no user pointer and reach the fake through this global, so it must point
// to a live FakeMod whenever the policy may call them.
FakeMod* g_mod = nullptr;

int mod_allow(uint32_t buttons) {
  g_mod->last_allow_buttons = buttons;
  return g_mod->allow;
}
void mod_event(const PSXModMouseEvent* e) { g_mod->events.push_back(*e); }
// The policy passes in a sample that is already inactive and centred at 128. The checks run on
// each call, before the reply replaces it.
void mod_sample(uint64_t, PSXModMouseSample* s) {
  EXPECT_EQ(s->struct_size, 16u);
  EXPECT_EQ(s->active, 0u);
  EXPECT_EQ(s->x, 128u);
  EXPECT_EQ(s->y, 128u);
  if (g_mod->overwrite_sample) *s = g_mod->reply;
}

// The fake host: relative mode's answer and everything it was asked.
struct FakeHost {
  bool capture_ok = true;
  std::vector<bool> capture_calls;
  std::vector<MouseControl> suppressed;
  std::vector<std::string> notices;
};

// Only switching relative mode on can be made to fail; switching it off succeeds. Both requests
// are recorded in order.
bool host_capture(void* u, bool on) {
  auto* h = static_cast<FakeHost*>(u);
  h->capture_calls.push_back(on);
  return on ? h->capture_ok : true;
}
void host_suppress(void* u, MouseControl c) { static_cast<FakeHost*>(u)->suppressed.push_back(c); }
void host_notice(void* u, const char* text) { static_cast<FakeHost*>(u)->notices.push_back(text); }

// 32 is the struct_size that install checks. Hold mode 1 selects the right button and 2 the left
// Alt key.
PSXModMousePolicy policy_record(uint32_t hold_mode = 0) {
  return PSXModMousePolicy{32, hold_mode, mod_allow, mod_event, mod_sample};
}

LocalMouseHost ready_host() {
  LocalMouseHost h;
  h.live = h.focused = h.pad_valid = h.pad_analog = true;
  return h;
}

class MousePolicy : public ::testing::Test {
 protected:
  void SetUp() override { g_mod = &mod; }
  void TearDown() override { g_mod = nullptr; }

  void install(uint32_t hold_mode = 0) {
    PSXModMousePolicy p = policy_record(hold_mode);
    ASSERT_TRUE(policy.install(&p));
    // Installing sends a kind 0 event, dropped here so that tests see just what they cause. A
    // failed ASSERT leaves this helper only, not the test that called it.
    mod.events.clear();
  }
  // Installed, updated at `now` and captured by a click stamped then.
  void capture(uint32_t hold_mode = 0) {
    install(hold_mode);
    // update must come before the click, because control judges it by the host state handed in
    // last.
    policy.update(now, host);
    ASSERT_TRUE(policy.control(now, now, MouseControl::Left, true, false));
    ASSERT_TRUE(policy.captured());
    mod.events.clear();
  }
  // The same with persistent capture across transitions ("keep").
  void capture_kept() {
    install();
    // Both switches need an installed policy, and they are set before the click because changing
    // the transition mode during a capture releases it.
    ASSERT_TRUE(policy.persistent_capture(true));
    ASSERT_TRUE(policy.capture_across_transitions(true));
    policy.update(now, host);
    ASSERT_TRUE(policy.control(now, now, MouseControl::Left, true, false));
    mod.events.clear();
  }
  std::vector<uint32_t> kinds() const {
    std::vector<uint32_t> k;
    for (const auto& e : mod.events) k.push_back(e.kind);
    return k;
  }

  FakeMod mod;
  // Declared before policy, which is given its address, so it is built first and destroyed last.
  FakeHost fake;
  LocalMousePolicy policy{psx::LocalMouseHostOps{&fake, host_capture, host_suppress, host_notice}};
  LocalMouseHost host = ready_host();
  // Well above zero, so that stamps such as now - 5 ms do not wrap around in unsigned arithmetic.
  uint64_t now = 1000 * kMs;
};

TEST_F(MousePolicy, InstallValidatesTheRecordAndRefusesASecond) {
  struct Case {
    const char* what;
    PSXModMousePolicy rec;
  } cases[] = {
      {"size 31", {31, 0, mod_allow, mod_event, mod_sample}},
      {"hold mode 3", {32, 3, mod_allow, mod_event, mod_sample}},
      {"no allow", {32, 0, nullptr, mod_event, mod_sample}},
      {"no on_event", {32, 0, mod_allow, nullptr, mod_sample}},
      {"no sample", {32, 0, mod_allow, mod_event, nullptr}},
  };
  EXPECT_FALSE(policy.install(nullptr));
  // Each record breaks one field and is otherwise valid, so a refusal points to that field's
  // check.
  for (const Case& c : cases) {
    EXPECT_FALSE(policy.install(&c.rec)) << c.what;
    EXPECT_FALSE(policy.installed()) << c.what;
  }
  PSXModMousePolicy p = policy_record(2);
  ASSERT_TRUE(policy.install(&p));
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{0})) << "installation releases to the new policy";
  EXPECT_EQ(policy.hold_control(), MouseControl::LeftAlt);
  PSXModMousePolicy other = policy_record(1);
  EXPECT_FALSE(policy.install(&other));
  EXPECT_EQ(policy.hold_control(), MouseControl::LeftAlt) << "the first policy stays";
}

TEST_F(MousePolicy, ClickCapturesOnlyWhileEveryConditionHolds) {
  struct Case {
    const char* what;
    // Turns one condition of an otherwise ready setup bad. The lambdas capture nothing, which lets
    // them convert to this plain function pointer.
    void (*spoil)(LocalMouseHost&, FakeMod&);
  } cases[] = {
      {"START held", [](LocalMouseHost& h, FakeMod&) { h.start_held = true; }},
      {"stick deflected by another source", [](LocalMouseHost& h, FakeMod&) { h.stick_busy = true; }},
      {"digital pad", [](LocalMouseHost& h, FakeMod&) { h.pad_analog = false; }},
      {"no pad", [](LocalMouseHost& h, FakeMod&) { h.pad_valid = false; }},
      {"not live", [](LocalMouseHost& h, FakeMod&) { h.live = false; }},
      {"unfocused", [](LocalMouseHost& h, FakeMod&) { h.focused = false; }},
      {"mod refuses", [](LocalMouseHost&, FakeMod& m) { m.allow = 0; }},
  };
  for (const Case& c : cases) {
    FakeMod m;
    // m lives for one pass, so g_mod must follow it here and be pointed back at the fixture's mod
    // after the loop.
    g_mod = &m;
    FakeHost f;
    LocalMousePolicy p{psx::LocalMouseHostOps{&f, host_capture, host_suppress, host_notice}};
    PSXModMousePolicy rec = policy_record();
    ASSERT_TRUE(p.install(&rec));
    LocalMouseHost h = ready_host();
    c.spoil(h, m);
    p.update(now, h);
    // A click that may not capture is left unconsumed, so it can still act as an ordinary binding,
    // and relative mode is not even requested.
    EXPECT_FALSE(p.control(now, now, MouseControl::Left, true, false)) << c.what;
    EXPECT_FALSE(p.captured()) << c.what;
    EXPECT_TRUE(f.capture_calls.empty()) << c.what;
  }
  g_mod = &mod;

  install();
  host.buttons = 0xBFFF;  // START up, another button held
  policy.update(now, host);
  // The click is stamped 5 ms before it is handled, which separates the event's own time from the
  // handling time.
  EXPECT_TRUE(policy.control(now - 5 * kMs, now, MouseControl::Left, true, false));
  EXPECT_EQ(mod.last_allow_buttons, host.buttons) << "allow sees player 1's button word";
  ASSERT_EQ(mod.events.size(), 1u);
  EXPECT_EQ(mod.events[0].kind, 1u);
  EXPECT_EQ(mod.events[0].time_ns, now - 5 * kMs) << "kind 1 carries the click's stamp";
  EXPECT_EQ(mod.events[0].struct_size, 32u);
  EXPECT_EQ(fake.capture_calls, (std::vector<bool>{true}));
  // The capturing button is suppressed as well, so that holding it does not also press a pad input
  // bound to it.
  EXPECT_EQ(fake.suppressed, (std::vector<MouseControl>{MouseControl::Left}));
  // The button-up of the capturing click is consumed; non-persistent capture ends.
  EXPECT_TRUE(policy.control(now, now, MouseControl::Left, false, false));
  EXPECT_FALSE(policy.captured());
  EXPECT_EQ(fake.capture_calls.back(), false);
}

TEST_F(MousePolicy, SampleResultsKeepWriteOrRelease) {
  struct Case {
    const char* what;
    PSXModMouseSample reply;
    uint8_t x, y;
    bool still_captured;
  } cases[] = {
      {"active 1 writes", {16, 1, 200, 60}, 200, 60, true},
      {"active 0 keeps the stick", {16, 0, 10, 20}, 128, 128, true},
      {"struct_size 15", {15, 1, 10, 20}, 128, 128, false},
      {"active 2", {16, 2, 10, 20}, 128, 128, false},
      {"x 256", {16, 1, 256, 20}, 128, 128, false},
      {"y 256", {16, 1, 20, 256}, 128, 128, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // install refuses a second policy, so the one from the previous pass must go before capture()
    // can install again.
    policy.clear();
    capture();
    mod.reply = c.reply;
    uint8_t x = 128, y = 128;
    // The reply counts only if it is valid: size 16, active 0 or 1, axes up to 255. Anything else
    // leaves both bytes alone and releases the capture with kind 0.
    policy.sample(now, x, y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(policy.captured(), c.still_captured);
    EXPECT_EQ(kinds(), c.still_captured ? std::vector<uint32_t>{} : std::vector<uint32_t>{0});
  }
  policy.clear();
  install();
  uint8_t x = 77, y = 99;
  policy.sample(now, x, y);
  EXPECT_EQ(x, 77);
  EXPECT_EQ(y, 99) << "not captured: the stick stays";
}

TEST_F(MousePolicy, StallBetweenUpdatesReleasesOrSuspends) {
  capture();
  policy.update(now + kWindow, host);
  EXPECT_TRUE(policy.captured()) << "exactly 250 ms apart";
  // The gap is measured from the previous update, not from the click: 500 ms + 1 ns minus 250 ms
  // is 1 ns too long.
  policy.update(now + 2 * kWindow + 1, host);
  EXPECT_FALSE(policy.captured()) << "250 ms + 1 ns apart";
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{0}));

  policy.clear();
  capture_kept();
  const uint64_t stall = now + kWindow + 1;
  policy.update(stall, host);
  EXPECT_TRUE(policy.captured()) << "kept through the stall";
  EXPECT_TRUE(policy.suspended());
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{0}));
  // This stamp is 240 ms + 1 ns old, inside the window, so age is not the reason it is dropped. It
  // predates the suspension, and dropping it must not release the capture.
  policy.motion(now + 10 * kMs, stall, 5, 5);
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{0})) << "motion stamped before the stall was noticed is dropped";
  EXPECT_TRUE(policy.captured());
  policy.update(stall + kMs, host);
  EXPECT_FALSE(policy.suspended()) << "the next update resumes silently";
  // Motion flows again with no second kind 1: the mod sees just the 0 from the suspension and then
  // this 2.
  policy.motion(stall + kMs, stall + kMs, 3, -4);
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{0, 2}));
}

TEST_F(MousePolicy, KeptCaptureSuspendsOnStartAndReleasesWhenTheHostGoes) {
  capture_kept();
  host.start_held = true;
  policy.update(now + kMs, host);
  // A second update with START still held must not repeat the kind 0 event.
  policy.update(now + 2 * kMs, host);
  EXPECT_TRUE(policy.captured());
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{0})) << "one kind 0 for the whole suspension";
  uint8_t x = 128, y = 128;
  policy.sample(now + 2 * kMs, x, y);
  EXPECT_EQ(x, 128) << "a suspended capture feeds nothing";
  host.start_held = false;
  policy.update(now + 3 * kMs, host);
  // With START up the capture works again without a new click, and the mod's 200 reaches the
  // stick.
  policy.sample(now + 3 * kMs, x, y);
  EXPECT_EQ(x, 200);
  host.focused = false;
  policy.update(now + 4 * kMs, host);
  EXPECT_FALSE(policy.captured()) << "focus is a host condition: released, not suspended";
}

TEST_F(MousePolicy, MotionTimestampsAndValues) {
  capture();
  // The first stamp is when the motion happened, the second when it is handled. Accepting it moves
  // last_event_ns forward even though no event is sent.
  policy.motion(now + 2 * kMs, now + 3 * kMs, 0, 0);
  EXPECT_TRUE(mod.events.empty()) << "zero motion sends nothing";
  EXPECT_EQ(policy.last_event_ns(), now + 2 * kMs) << "but is accepted";
  policy.motion(now + 3 * kMs, now + 3 * kMs, 1.5, -2);
  ASSERT_EQ(mod.events.size(), 1u);
  EXPECT_EQ(mod.events[0].kind, 2u);
  EXPECT_EQ(mod.events[0].time_ns, now + 3 * kMs);
  EXPECT_EQ(mod.events[0].dx, 1.5);
  EXPECT_EQ(mod.events[0].dy, -2);
  // Stamped 1 ms after now while the last accepted event was at 3 ms: time running backwards ends
  // the capture.
  policy.motion(now + 1 * kMs, now + 4 * kMs, 1, 1);
  EXPECT_FALSE(policy.captured()) << "motion older than the last accepted event";
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{2, 0}));

  struct Case {
    const char* what;
    // t is the event's stamp and at the handling time; t may not be later than at, nor more than
    // 250 ms earlier.
    uint64_t t, at;
    double dx, dy;
  } bad[] = {
      {"stamp in the future", now + 5 * kMs, now + 4 * kMs, 1, 1},
      {"stamp older than 250 ms", now, now + kWindow + 1, 1, 1},
      {"not finite", now + kMs, now + kMs, std::numeric_limits<double>::infinity(), 1},
      {"absurd", now + kMs, now + kMs, 0, -1.5e9},
  };
  for (const Case& c : bad) {
    policy.clear();
    capture();
    policy.motion(c.t, c.at, c.dx, c.dy);
    EXPECT_FALSE(policy.captured()) << c.what;
    EXPECT_EQ(kinds(), (std::vector<uint32_t>{0})) << c.what;
  }
}

TEST_F(MousePolicy, HoldRunsFromPressToReleaseAndYieldsToABinding) {
  capture(1);
  // A hold press is reported to the mod but not consumed, unlike the click that captures.
  EXPECT_FALSE(policy.control(now + kMs, now + kMs, MouseControl::Right, true, false));
  EXPECT_TRUE(policy.hold_active());
  // The repeat flag marks an auto-repeated press; it must not begin a second hold, so just one
  // kind 3 appears.
  EXPECT_FALSE(policy.control(now + 2 * kMs, now + 2 * kMs, MouseControl::Right, true, true)) << "repeat";
  EXPECT_FALSE(policy.control(now + 3 * kMs, now + 3 * kMs, MouseControl::Right, false, false));
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(mod.events[0].time_ns, now + kMs);
  // Kind 4 carries no stamp, while kind 3 has the time of the press.
  EXPECT_EQ(mod.events[1].time_ns, 0u);

  // Bound to one of player 1's inputs: a notice once, holds never begin.
  mod.events.clear();
  host.hold_bound = true;
  // Two updates with the same conflict show that the notice belongs to its start, not to each
  // update.
  policy.update(now + 4 * kMs, host);
  policy.update(now + 5 * kMs, host);
  policy.control(now + 5 * kMs, now + 5 * kMs, MouseControl::Right, true, false);
  policy.control(now + 5 * kMs, now + 5 * kMs, MouseControl::Right, false, false);
  policy.control(now + 5 * kMs, now + 5 * kMs, MouseControl::Right, true, false);
  EXPECT_FALSE(policy.hold_active());
  EXPECT_TRUE(mod.events.empty());
  EXPECT_EQ(fake.notices, (std::vector<std::string>{"Mouse hold disabled: control is bound to P1"}));
  host.hold_bound = false;
  // An update without the conflict is needed in between; it re-arms the notice for the next one.
  policy.update(now + 6 * kMs, host);
  host.hold_bound = true;
  policy.update(now + 7 * kMs, host);
  EXPECT_EQ(fake.notices.size(), 2u) << "shown again after the conflict went and came back";

  // A conflict arising during a hold ends it with kind 4.
  policy.clear();
  // Must be reset before capture(), which passes host to update; with the conflict still there the
  // hold could not begin.
  host.hold_bound = false;
  fake.notices.clear();
  capture(2);
  policy.control(now + kMs, now + kMs, MouseControl::LeftAlt, true, false);
  ASSERT_TRUE(policy.hold_active());
  host.hold_bound = true;
  policy.update(now + 2 * kMs, host);
  EXPECT_FALSE(policy.hold_active());
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{3, 4}));
  // Ending the hold moves the last event time up to at least this update, past the press at 1 ms.
  EXPECT_GE(policy.last_event_ns(), now + 2 * kMs);
}

TEST_F(MousePolicy, EscapeIsConsumedOnlyWhileCaptured) {
  install();
  policy.update(now, host);
  // Without a capture Escape is left to its other uses.
  EXPECT_FALSE(policy.control(now, now, MouseControl::Escape, true, false));
  ASSERT_TRUE(policy.control(now, now, MouseControl::Left, true, false));
  policy.control(now, now, MouseControl::Left, false, false);  // non-persistent: that ends it
  // Needed because a plain capture ends with the button-up, which would leave nothing for Escape
  // to release.
  ASSERT_TRUE(policy.persistent_capture(true));
  policy.update(now + kMs, host);
  ASSERT_TRUE(policy.control(now + kMs, now + kMs, MouseControl::Left, true, false));
  ASSERT_TRUE(policy.control(now + kMs, now + kMs, MouseControl::Left, false, false));
  EXPECT_TRUE(policy.captured()) << "persistent: the button-up keeps the capture";
  mod.events.clear();
  fake.suppressed.clear();
  // Escape ends even a persistent capture. It is consumed and also suppressed, since the key is
  // still down and could otherwise press a bound input.
  EXPECT_TRUE(policy.control(now + 2 * kMs, now + 2 * kMs, MouseControl::Escape, true, false));
  EXPECT_FALSE(policy.captured());
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{0}));
  EXPECT_EQ(fake.suppressed, (std::vector<MouseControl>{MouseControl::Escape})) << "kept from the pad until released";
  EXPECT_FALSE(policy.control(now + 3 * kMs, now + 3 * kMs, MouseControl::Escape, true, false));
}

TEST_F(MousePolicy, FailedCaptureKeepsTheClickAndWarnsOnce) {
  install();
  fake.capture_ok = false;
  // Two attempts: each must consume its click, but the notice appears for the first alone.
  for (int i = 0; i < 2; ++i) {
    policy.update(now + i * kMs, host);
    EXPECT_TRUE(policy.control(now + i * kMs, now + i * kMs, MouseControl::Left, true, false));
    EXPECT_FALSE(policy.captured());
    EXPECT_TRUE(policy.control(now + i * kMs, now + i * kMs, MouseControl::Left, false, false))
        << "the release of a consumed press is consumed too";
  }
  EXPECT_EQ(fake.notices, (std::vector<std::string>{"Mouse capture failed; native controls remain active"}));
  // Each attempt ends with relative mode switched off again, even though switching it on had
  // failed.
  EXPECT_EQ(fake.capture_calls, (std::vector<bool>{true, false, true, false}));
}

TEST_F(MousePolicy, MissedButtonUpIsSynthesised) {
  capture();
  policy.sync_left(now, true);
  EXPECT_TRUE(policy.captured());
  // The button is reported up although no release passed through control, so the policy acts as if
  // one had arrived.
  policy.sync_left(now + kMs, false);
  EXPECT_FALSE(policy.left_down());
  EXPECT_FALSE(policy.captured()) << "non-persistent: the lost button-up ends the capture";
}

TEST_F(MousePolicy, ModeSwitchesNeedAPolicyAndRelease) {
  // With no policy installed, both switches are refused.
  EXPECT_FALSE(policy.persistent_capture(true));
  EXPECT_FALSE(policy.capture_across_transitions(true));
  capture();
  // The switch is accepted in mid-capture, but the running capture is released, not carried into
  // the new mode.
  EXPECT_TRUE(policy.capture_across_transitions(true));
  EXPECT_FALSE(policy.captured());
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{0}));
  policy.clear();
  EXPECT_FALSE(policy.installed());
  // The second 0 comes from clear, which sends it even though the capture had already ended.
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{0, 0})) << "clear tells the old policy";
}

}  // namespace
