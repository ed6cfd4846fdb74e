// The input contract: the decision for every case that tells the rules
// apart (tiny and small corrections, the dash gate, a release, opposite
// intent, a digitally driven axis, the digital rules' release and minor
// wobble, identical rows and the hooks, the promote gate), significance
// with the digital-axis exemptions, the correction classes, and the
// engine's own entry with its hook table.
#include <gtest/gtest.h>

#include "net/session/input_contract.h"
#include "net/session/rollback_engine.h"

namespace {

// Builds pairs of controller rows, one predicted and one real, and checks what the input contract
// says about them: a decision code, whether the correction is significant, and its class. The
// numbers sit just inside or just outside a threshold, so a changed default or a reordered rule
// shows up as a wrong code. Rows made here share tick 10, buttons 0xFFFF and the not-predicted
// flag unless a test overrides them, so a pair differs just in what the test is about. The hook
// tests add callbacks that answer from a shared log, and finish by asking the same questions
// through an engine.
RnetContractFrame frame(int x, int y, uint16_t buttons = 0xFFFF, uint8_t predicted = 0, uint32_t tick = 10) {
  RnetContractFrame f = {};
  f.tick = tick;
  f.buttons = buttons;
  f.stick_x = int8_t(x);
  f.stick_y = int8_t(y);
  f.predicted = predicted;
  return f;
}

// Holds the answer that the hooks give, so a test switches a hook by setting a flag between two
// decisions.
struct HookLog {
  bool identical = false, buttons_equal = false, small = false, veto = false, gate = false, release = false;
  int calls = 0;
};
// The hooks dereference this without a check, so it has to point at a live log before a decision
// with hooks runs. The gate hook needs it too, even though its answer comes from elsewhere.
HookLog* g_log;
bool h_identical(void*, const RnetContractFrame*, int, const RnetInputContractParams*) {
  return ++g_log->calls, g_log->identical;
}
bool h_buttons(void*, const RnetContractFrame*, int, int) { return ++g_log->calls, g_log->buttons_equal; }
bool h_small(void*, int, int, int, const RnetContractFrame*) { return ++g_log->calls, g_log->small; }
bool h_veto(void*) { return ++g_log->calls, g_log->veto; }
// Reads its answer from ctx, so whichever table holds this hook must carry a pointer to a bool
// there. That lets the contract's table and the engine's table share one switch.
bool h_gate(void* ctx) { return ++g_log->calls, *static_cast<bool*>(ctx); }
bool h_release(void*, const RnetContractFrame*, int, int8_t) { return ++g_log->calls, g_log->release; }

TEST(InputContract, DecisionsTellTheRulesApart) {
  RnetInputContractParams p;
  rnet_input_contract_params_init_defaults(&p);
  // The prediction was simulated at tick 10; the real row is compared as it
  // arrives for a later look (tick 11), so the same-tick shortcuts stay out.
  struct Case {
    // px and py are the predicted stick, ax and ay the real one. analog picks the rule set, 1 for
    // analog and 0 for digital.
    int px, py, ax, ay;
    int analog;
    uint16_t actual_buttons;
    // The expected decision code; 0 is the answer wherever no rule accepts the pair.
    int want;
    const char* why;
  } cases[] = {
      {40, 0, 42, 1, 1, 0xFFFF, 5, "tiny"},
      {40, 0, 50, 0, 1, 0xFFFF, 6, "small"},
      {40, 0, 55, 0, 1, 0xFFFF, 0, "15 is above small"},
      {60, 0, 50, 0, 1, 0xFFFF, 0, "only one side reaches the dash gate"},
      {70, 0, 50, 0, 1, 0xFFFF, 0, "released: 50 + 12 < 70"},
      {70, 0, -60, 0, 1, 0xFFFF, 0, "opposite intent"},
      {85, 0, 83, 0, 1, 0xFFFF, 0, "a digitally driven axis"},
      {30, 0, 5, 2, 1, 0xFFFF, 0, "analog: the real stick is in the dead zone"},
      {30, 0, 5, 2, 0, 0xFFFF, 0, "digital: released"},
      {5, 5, 6, 4, 0, 0xFFFF, 9, "digital: a wobble at centre"},
      {5, 5, 6, 4, 0, 0xFFFE, 0, "digital: other buttons"},
      {40, 0, 42, 1, 1, 0xFFFE, 0, "analog: other buttons"},
      {-40, -30, -38, -33, 1, 0xFFFF, 5, "negative axes, tiny"},
      {60, 0, 62, 0, 1, 0xFFFF, 5, "both past the gate the same way"},
      {20, 30, 20, -30, 1, 0xFFFF, 0, "Y flips"},
  };
  for (const Case& c : cases) {
    // The predicted row keeps buttons 0xFFFF, so a real row with 0xFFFE differs in one bit. Under
    // either rule set that is enough to turn an accepted stick pair into 0.
    const RnetContractFrame P = frame(c.px, c.py), A = frame(c.ax, c.ay, c.actual_buttons, 0, 11);
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P, &A, c.analog, &p, nullptr), c.want) << c.why;
  }
  // Same tick: identical rows, and different buttons under the analog rules.
  const RnetContractFrame P = frame(40, 0, 0xFFFF, 1), same = frame(40, 0);
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P, &same, 1, &p, nullptr), 2);
  const RnetContractFrame other = frame(40, 0, 0xFFEF);
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P, &other, 1, &p, nullptr), 0);
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(nullptr, &same, 1, &p, nullptr), 0);
  // A predicted row needs the promote gate: without hooks it is kept.
  const RnetContractFrame A = frame(42, 1, 0xFFFF, 0, 11);
  // The table's first case used this same stick pair and got 5. The predicted flag on P is the one
  // thing that turns it into 0.
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P, &A, 1, &p, nullptr), 0);
  // With K = 0 the digital-value rules are off: (85, 0) is an analog stick.
  RnetInputContractParams no_k = p;
  no_k.digital_magnitude = 0;
  const RnetContractFrame P85 = frame(85, 0), A83 = frame(83, 0, 0xFFFF, 0, 11);
  // 85 against 83 is a difference of 2, so once the digital-value rules are off the pair falls to
  // the tiny rule.
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P85, &A83, 1, &no_k, nullptr), 5);
  // The same pair under the defaults is refused again, which shows that a null parameter pointer
  // does not switch the rules off.
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P85, &A83, 1, nullptr, nullptr), 0) << "null: the defaults";
}

TEST(InputContract, HooksRefineTheDecision) {
  RnetInputContractParams p;
  rnet_input_contract_params_init_defaults(&p);
  HookLog log;
  g_log = &log;
  bool confirmed = false;
  // The initialiser is positional, so its order has to follow the fields of the struct. The
  // context is the address of confirmed, so changing that local opens or closes the gate without
  // rebuilding the table.
  RnetInputContractHooks h = {&confirmed, h_identical, h_buttons, h_small, h_veto, h_gate, h_release};

  const RnetContractFrame P = frame(40, 0, 0xFFFF, 1), same = frame(40, 0);
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P, &same, 1, &p, &h), 2);
  log.identical = true;
  // The hook raises an identical pair from code 2 to code 1.
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P, &same, 1, &p, &h), 1);

  const RnetContractFrame A = frame(42, 1, 0xFFFF, 0, 11);
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P, &A, 1, &p, &h), 0) << "gate closed";
  confirmed = true;
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P, &A, 1, &p, &h), 7) << "gate open: hash-confirmed";
  // The stick moves by 53 - 40 = 13. The open gate lets a predicted row through, but it does not
  // widen the limit on the size of the correction.
  const RnetContractFrame far = frame(53, 0, 0xFFFF, 0, 11);
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P, &far, 1, &p, &h), 0) << "13 is past small even with the gate";
  // From here the flags pile up and the gate stays open, so the next results show precedence: the
  // veto beats the gate, the small hook beats the veto, and the buttons hook beats both.
  log.veto = true;
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P, &A, 1, &p, &h), 0) << "vetoed";
  log.small = true;
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P, &A, 1, &p, &h), 4);
  log.buttons_equal = true;
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&P, &A, 1, &p, &h), 3);

  // Digital rules: on_release is asked only after the release checks.
  log = HookLog{};
  // Clearing the log first drops the veto and the other answers, which would otherwise carry over.
  // g_log still points at the same object.
  log.release = true;
  const RnetContractFrame Pd = frame(5, 5), Ad = frame(6, 4, 0xFFFF, 0, 11);
  // Without hooks this pair gave 9, the wobble at centre; the release hook's yes comes first and
  // makes it 8.
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&Pd, &Ad, 0, &p, &h), 8);
  const RnetContractFrame Pr = frame(30, 0), Ar = frame(5, 2, 0xFFFF, 0, 11);
  // Here 5 + 12 = 17 is below 30, so the pair is a release and ends at 0, although the hook would
  // say yes.
  EXPECT_EQ(rnet_input_contract_stick_replace_decide(&Pr, &Ar, 0, &p, &h), 0);

  // The engine's entry: default parameters, its own hook table.
  RnetRbConfig cfg = {};
  // Zeroing the struct leaves the other contract hooks null, so the engine runs with the gate as
  // its single hook.
  RnetRbHostOps ops = {};
  ops.load_state = [](void*, uint32_t) { return 0; };
  ops.advance_sim = [](void*) { return 0; };
  ops.get_input_row = [](void*, int, uint32_t, RnetInputRow*) { return false; };
  ops.contract_hooks.ctx = &confirmed;
  ops.contract_hooks.promote_gate = h_gate;
  RnetRb* rb = rnet_rb_create(&cfg, &ops);
  // The assertion ends the test at once on a null engine; the calls below would otherwise be
  // checking the null answer.
  ASSERT_NE(rb, nullptr);
  confirmed = true;
  EXPECT_EQ(rnet_rb_decide_stick_replace(rb, &P, &A, 1), 7);
  confirmed = false;
  EXPECT_EQ(rnet_rb_decide_stick_replace(rb, &P, &A, 1), 0);
  const RnetContractFrame real = frame(40, 0);
  // The gate is closed here and the answer is still 5, because this first row is not a predicted
  // one.
  EXPECT_EQ(rnet_rb_decide_stick_replace(rb, &real, &A, 1), 5);
  EXPECT_EQ(rnet_rb_decide_stick_replace(nullptr, &real, &A, 1), 0);
  rnet_rb_destroy(rb);
}

TEST(InputContract, SignificanceAndClassesOfCorrections) {
  RnetInputContractParams p;
  rnet_input_contract_params_init_defaults(&p);
  struct Sig {
    int px, py, ax, ay, analog;
    bool significant;
    const char* why;
  } sig[] = {
      {10, 85, 12, 20, 1, false, "digital Y moved off K near centre"},
      {85, 10, 20, 12, 1, false, "digital X moved off K near centre"},
      {10, 85, 12, 20, 0, true, "no exemption under the digital rules"},
      {10, 85, 30, 20, 1, true, "X too far for the exemption"},
      {5, 5, 6, 4, 0, false, "wobble at centre"},
      {5, 5, 20, 4, 0, true, "left the centre box"},
      {30, 0, -30, 0, 1, true, "X sign flips"},
      {30, 0, 42, 0, 1, false, "12 is within the analog box of 14"},
      {30, 0, 45, 0, 1, true, "15 is past it"},
      {-100, 0, -59, 0, 0, true, "a jump of 41"},
  };
  for (const Sig& s : sig) {
    // Both rows get the same tick and buttons, so the stick alone decides the result.
    const RnetContractFrame P = frame(s.px, s.py), A = frame(s.ax, s.ay);
    EXPECT_EQ(rnet_input_contract_correction_is_significant(&P, &A, s.analog, &p), s.significant) << s.why;
  }
  const RnetContractFrame b1 = frame(0, 0, 0xFFFF), b2 = frame(0, 0, 0xFFFE);
  EXPECT_TRUE(rnet_input_contract_correction_is_significant(&b1, &b2, 1, &p));
  // A missing row counts as significant. The replace decision treats it the other way and returns
  // 0.
  EXPECT_TRUE(rnet_input_contract_correction_is_significant(nullptr, &b2, 1, &p));

  // Some rows would fit two classes, so the table also fixes which one wins. Going from (10, 10)
  // to (11, 10) is a change of 1 but stays inside the centre box and is classed as other, while
  // (13, 0) to (13, 1) lies just outside the box and is tiny.
  struct Cls {
    int px, py, ax, ay;
    uint16_t buttons;
    int want;
  } cls[] = {
      {40, 0, 40, 0, 0xFFFE, RNET_CORR_BUTTONS},  {70, 0, 50, 0, 0xFFFF, RNET_CORR_RELEASE},
      {30, 0, 5, 0, 0xFFFF, RNET_CORR_RELEASE},   {5, 5, 40, 0, 0xFFFF, RNET_CORR_PRESS_FROM_CENTRE},
      {13, 0, 13, 1, 0xFFFF, RNET_CORR_TINY},     {40, 0, 42, 1, 0xFFFF, RNET_CORR_TINY},
      {40, 0, 50, 0, 0xFFFF, RNET_CORR_SMALL},    {40, 0, 60, 0, 0xFFFF, RNET_CORR_OTHER},
      {85, 0, 84, 0, 0xFFFF, RNET_CORR_OTHER},    {40, 20, 40, -20, 0xFFFF, RNET_CORR_OTHER},
      {10, 10, 11, 10, 0xFFFF, RNET_CORR_OTHER},
  };
  for (const Cls& c : cls) {
    const RnetContractFrame P = frame(c.px, c.py), A = frame(c.ax, c.ay, c.buttons);
    EXPECT_EQ(rnet_input_contract_classify_correction(&P, &A, &p), c.want)
        << "(" << c.px << "," << c.py << ") -> (" << c.ax << "," << c.ay << ")";
  }
}

TEST(InputContract, BuildingBlocks) {
  RnetInputContractParams p;
  rnet_input_contract_params_init_defaults(&p);
  // Both axes at magnitude 12 still count as centre; 13 on one axis is enough to leave it.
  EXPECT_FALSE(rnet_input_contract_stick_looks_analog(12, -12, &p));
  EXPECT_TRUE(rnet_input_contract_stick_looks_analog(13, 0, &p));
  EXPECT_FALSE(rnet_input_contract_stick_looks_analog(-85, 0, &p));
  // The value -128 has no positive counterpart in int8_t, so its magnitude has to be taken in a
  // wider type.
  EXPECT_TRUE(rnet_input_contract_stick_looks_analog(-128, 0, &p)) << "-128 has magnitude 128";
  EXPECT_TRUE(rnet_input_contract_stick_same_analog_intent(40, 5, 30, -5, &p)) << "small Y has no direction";
  EXPECT_FALSE(rnet_input_contract_stick_same_analog_intent(40, 0, -40, 0, &p));
  // The signs agree, but 85 is a digital value, so the pair does not share an analog intent.
  EXPECT_FALSE(rnet_input_contract_stick_same_analog_intent(40, 0, 85, 0, &p));
  // The gate itself counts as reached: 56 is past it and 55 is not.
  EXPECT_TRUE(rnet_input_contract_stick_dash_gate_disagree_x(56, 55, &p));
  // Both sides are beyond the gate but in opposite directions, which is a disagreement as well.
  EXPECT_TRUE(rnet_input_contract_stick_dash_gate_disagree_x(-60, 70, &p));
  EXPECT_FALSE(rnet_input_contract_stick_dash_gate_disagree_x(-60, -70, &p));
  RnetInputContractParams no_gate = p;
  no_gate.dash_gate = 0;
  // With the default gate 56 against 0 would disagree; a gate of 0 turns the check off.
  EXPECT_FALSE(rnet_input_contract_stick_dash_gate_disagree_x(56, 0, &no_gate));
  const RnetContractFrame P = frame(50, 0), A = frame(40, 0), B = frame(30, 0), C = frame(3, 3);
  const int t = 12;
  EXPECT_FALSE(rnet_input_contract_stick_replace_is_release(&P, &A, t)) << "40 + 12 is not below 50";
  EXPECT_TRUE(rnet_input_contract_stick_replace_is_release(&P, &B, t)) << "30 + 12 is";
  EXPECT_TRUE(rnet_input_contract_stick_replace_is_release(&P, &C, t));
  // Swapping the arguments turns the release into a press from (3, 3) to (50, 0), so the order of
  // predicted and real rows matters.
  EXPECT_FALSE(rnet_input_contract_stick_replace_is_release(&C, &P, t));
  EXPECT_FALSE(rnet_input_contract_stick_replace_is_release(nullptr, &P, t));
}

}  // namespace
