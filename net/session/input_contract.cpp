// The input contract's rules (see input_contract.h). Every test reads the
// two sticks as ints so that -128 has a magnitude; a missing parameter
// record means the defaults.
#include "net/session/input_contract.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using Params = RnetInputContractParams;
using Frame = RnetContractFrame;

const Params& params_or_defaults(const Params* p) {
  static Params defaults;
  static bool made = false;
  if (p) return *p;
  if (!made) {
    rnet_input_contract_params_init_defaults(&defaults);
    made = true;
  }
  return defaults;
}

int mag(int v) { return std::abs(v); }
int peak(int x, int y) { return std::max(mag(x), mag(y)); }
int sign(int v) { return (v > 0) - (v < 0); }
bool inside(int x, int y, int box) { return mag(x) <= box && mag(y) <= box; }
bool at_k(int v, const Params& p) {
  // A magnitude of 0 turns the test off; without that check a centred axis would count as
  // digitally driven.
  return p.digital_magnitude != 0 && (v == p.digital_magnitude || v == -p.digital_magnitude);
}
bool any_at_k(int x, int y, const Params& p) { return at_k(x, p) || at_k(y, p); }

// The stick came back to centre or lost much of its magnitude.
bool released(const Frame& P, const Frame& A, int box) {
  if (inside(P.stick_x, P.stick_y, box)) return false;
  // The second test is strict: with box 12, a drop from 80 to 67 is a release (67 + 12 = 79), one
  // to 68 is not.
  return inside(A.stick_x, A.stick_y, box) || peak(A.stick_x, A.stick_y) + box < peak(P.stick_x, P.stick_y);
}

// Both sticks analog (out of the dead zone, no digital-valued axis).
bool both_analog(const Frame& P, const Frame& A, const Params& p) {
  if (inside(P.stick_x, P.stick_y, p.analog_deadzone) || inside(A.stick_x, A.stick_y, p.analog_deadzone)) return false;
  return !any_at_k(P.stick_x, P.stick_y, p) && !any_at_k(A.stick_x, A.stick_y, p);
}

// A release is settled before the hook is asked, so the hook cannot accept one. Frames with
// differing buttons can get here as well; unless the hook accepts them, the significance test
// turns them into RNET_STICK_KEEP.
int digital_rules(const Frame& P, const Frame& A, const Params& p, const RnetInputContractHooks* h) {
  if (released(P, A, p.centre_box)) return RNET_STICK_KEEP;
  if (h && h->on_release) {
    const int m = inside(P.stick_x, P.stick_y, p.centre_box) ? p.centre_box : peak(P.stick_x, P.stick_y);
    if (h->on_release(h->ctx, &A, m, P.stick_y)) return RNET_STICK_RELEASE_HOOK;
  }
  return rnet_input_contract_correction_is_significant(&P, &A, 0, &p) ? RNET_STICK_KEEP : RNET_STICK_DIGITAL_MINOR;
}

int analog_rules(const Frame& P, const Frame& A, const Params& p, const RnetInputContractHooks* h) {
  if (released(P, A, p.centre_box)) return RNET_STICK_KEEP;
  if (!both_analog(P, A, p)) return RNET_STICK_KEEP;
  if (!rnet_input_contract_stick_same_analog_intent(P.stick_x, P.stick_y, A.stick_x, A.stick_y, &p)) {
    return RNET_STICK_KEEP;
  }
  // Nearness does not help across the gate: with the default of 56, 55 against 56 differs by one
  // and still ends here, before the tiny test.
  if (rnet_input_contract_stick_dash_gate_disagree_x(P.stick_x, A.stick_x, &p)) return RNET_STICK_KEEP;
  const int dx = mag(P.stick_x - A.stick_x), dy = mag(P.stick_y - A.stick_y);
  if (h) {
    // This hook is asked before the veto, so a correction it accepts stands even where the veto
    // would refuse.
    if (h->on_small_correction && h->on_small_correction(h->ctx, dx, dy, p.tiny_correction, &P)) {
      return RNET_STICK_SMALL_HOOK;
    }
    if (h->veto && h->veto(h->ctx)) return RNET_STICK_KEEP;
    // A prediction is replaced in place only where the peers already agree
    // on the state that consumed it.
    if (P.predicted) {
      // A missing promote_gate counts as closed. Either way a predicted frame is answered here and
      // never reaches the tiny and small answers below.
      const bool open = std::max(dx, dy) <= p.small_correction && h->promote_gate && h->promote_gate(h->ctx);
      return open ? RNET_STICK_PROMOTE_GATE : RNET_STICK_KEEP;
    }
  } else if (P.predicted) {
    return RNET_STICK_KEEP;
  }
  // With the defaults, (40, 10) against (42, 13) is tiny, against (50, 10) small, and against (53,
  // 10) neither. A tiny_correction of 0 turns only the tiny answer off; such differences then fall
  // to the next test.
  if (p.tiny_correction != 0 && dx <= p.tiny_correction && dy <= p.tiny_correction) return RNET_STICK_TINY;
  if (p.tiny_correction < p.small_correction && dx <= p.small_correction && dy <= p.small_correction) {
    return RNET_STICK_SMALL;
  }
  return RNET_STICK_KEEP;
}

}  // namespace

void rnet_input_contract_params_init_defaults(RnetInputContractParams* p) {
  if (!p) return;
  // Zero has a meaning for the rules: digital_magnitude, dash_gate and tiny_correction at 0 switch
  // their tests off, so a field left at 0 here disables its rule by default.
  std::memset(p, 0, sizeof *p);
  p->centre_box = 12;
  p->analog_centre_box = 14;
  p->tiny_correction = 3;
  p->small_correction = 12;
  p->analog_deadzone = 12;
  p->direction_threshold = 8;
  p->reserved = 14;
  p->x_sign_threshold = 4;
  p->max_axis_jump = 40;
  p->dash_gate = 56;
  p->digital_magnitude = 85;
}

bool rnet_input_contract_stick_looks_analog(int x, int y, const RnetInputContractParams* params) {
  const Params& p = params_or_defaults(params);
  if (inside(x, y, p.analog_deadzone)) return false;
  return !any_at_k(x, y, p);
}

bool rnet_input_contract_stick_same_analog_intent(int ax, int ay, int bx, int by,
                                                  const RnetInputContractParams* params) {
  const Params& p = params_or_defaults(params);
  if (inside(ax, ay, p.analog_deadzone) || inside(bx, by, p.analog_deadzone)) return false;
  if (any_at_k(ax, ay, p) || any_at_k(bx, by, p)) return false;
  const int t = p.direction_threshold;
  // Signs count only where both sides reach the threshold: with 8, (40, 5) and (40, -5) share an
  // intent, (40, 9) and (40, -9) do not.
  if (mag(ax) >= t && mag(bx) >= t && sign(ax) != sign(bx)) return false;
  if (mag(ay) < t || mag(by) < t) return true;
  return sign(ay) == sign(by);
}

bool rnet_input_contract_stick_dash_gate_disagree_x(int ax, int bx, const RnetInputContractParams* params) {
  const Params& p = params_or_defaults(params);
  const int g = p.dash_gate;
  if (g <= 0) return false;
  // With a gate of 56, 55 and 60 disagree, and so do 60 and -60, which pass it on opposite sides;
  // 40 and -40 do not, as neither reaches it.
  const bool a_past = mag(ax) >= g, b_past = mag(bx) >= g;
  if (a_past != b_past) return true;
  return a_past && ((ax > 0 && bx < 0) || (ax < 0 && bx > 0));
}

bool rnet_input_contract_stick_replace_is_release(const RnetContractFrame* predicted, const RnetContractFrame* actual,
                                                  const int& threshold) {
  if (!predicted || !actual) return false;
  return released(*predicted, *actual, threshold);
}

bool rnet_input_contract_correction_is_significant(const RnetContractFrame* predicted, const RnetContractFrame* actual,
                                                   int analog, const RnetInputContractParams* params) {
  if (!predicted || !actual || predicted->buttons != actual->buttons) return true;
  const Params& p = params_or_defaults(params);
  const int px = predicted->stick_x, py = predicted->stick_y, ax = actual->stick_x, ay = actual->stick_y;
  int box = p.centre_box;
  if (analog) {
    // A digitally driven axis that the real input moved off its value,
    // with the other axis near centre, is the same intent.
    if (p.digital_magnitude != 0) {
      // These exemptions must precede the distance tests: (0, 85) against (5, 20) is insignificant
      // here, although its jump of 65 exceeds the default max_axis_jump.
      if (at_k(py, p) && !at_k(ay, p) && mag(px) <= 14 && mag(ax) <= 14 && mag(ay) <= 25) return false;
      if (at_k(px, p) && !at_k(ax, p) && mag(py) <= 14 && mag(ay) <= 14 && mag(ax) <= 25) return false;
    }
    box = p.analog_centre_box;
  }
  if (inside(px, py, box) && (!inside(ax, ay, box) || mag(ax) > 25 || mag(ay) > 25)) return true;
  const int xs = p.x_sign_threshold;
  // Catches a reversal too small for the distance tests: 5 against -5 differs by 10, within a box
  // of 12, yet is significant. Only x has such a test.
  if (mag(px) > xs && mag(ax) > xs && ((px > 0 && ax <= 0) || (px < 0 && ax >= 0))) return true;
  if (mag(px - ax) > p.max_axis_jump || mag(py - ay) > p.max_axis_jump) return true;
  // A difference equal to the box is still insignificant; a box of 0 demands exact equality
  // instead.
  if (box != 0) return std::max(mag(px - ax), mag(py - ay)) > box;
  return px != ax || py != ay;
}

int rnet_input_contract_classify_correction(const RnetContractFrame* predicted, const RnetContractFrame* actual,
                                            const RnetInputContractParams* params) {
  if (!predicted || !actual || predicted->buttons != actual->buttons) return RNET_CORR_BUTTONS;
  const Params& p = params_or_defaults(params);
  const Frame& P = *predicted;
  const Frame& A = *actual;
  // Release comes first and by default uses the smaller box, 12 against 14 for the press test. A
  // prediction of (13, 0) therefore gives a release when the actual stick is (0, 0) and a press
  // from centre when it is (20, 0).
  if (released(P, A, p.centre_box)) return RNET_CORR_RELEASE;
  if (inside(P.stick_x, P.stick_y, p.analog_centre_box) && !inside(A.stick_x, A.stick_y, p.analog_centre_box)) {
    return RNET_CORR_PRESS_FROM_CENTRE;
  }
  if (!both_analog(P, A, p)) return RNET_CORR_OTHER;
  if (!rnet_input_contract_stick_same_analog_intent(P.stick_x, P.stick_y, A.stick_x, A.stick_y, &p)) {
    return RNET_CORR_OTHER;
  }
  const int dx = mag(A.stick_x - P.stick_x), dy = mag(A.stick_y - P.stick_y);
  // The dash gate is not consulted here: 55 against 57 on x is tiny in this classification, while
  // analog_rules answers RNET_STICK_KEEP.
  if (p.tiny_correction != 0 && dx <= p.tiny_correction && dy <= p.tiny_correction) return RNET_CORR_TINY;
  if (p.tiny_correction < p.small_correction && dx <= p.small_correction && dy <= p.small_correction) {
    return RNET_CORR_SMALL;
  }
  return RNET_CORR_OTHER;
}

int rnet_input_contract_stick_replace_decide(const RnetContractFrame* predicted, const RnetContractFrame* actual,
                                             int analog, const RnetInputContractParams* params,
                                             const RnetInputContractHooks* hooks) {
  if (!predicted || !actual) return RNET_STICK_KEEP;
  const Params& p = params_or_defaults(params);
  const Frame& P = *predicted;
  const Frame& A = *actual;
  const bool same_buttons = P.buttons == A.buttons;
  // Only frames of the same tick can be answered as identical; equal input on different ticks goes
  // through the hooks and rules below.
  if (P.tick == A.tick) {
    if (same_buttons && P.stick_x == A.stick_x && P.stick_y == A.stick_y) {
      if (P.predicted && hooks && hooks->on_identical) {
        return hooks->on_identical(hooks->ctx, &A, analog, &p) ? RNET_STICK_IDENTICAL_REFINE : RNET_STICK_IDENTICAL;
      }
      return RNET_STICK_IDENTICAL;
    }
    if (!same_buttons) return analog ? RNET_STICK_KEEP : digital_rules(P, A, p, hooks);
  }
  if (hooks && same_buttons) {
    // This hook can settle the matter before either rule set runs, so what it accepts is not
    // tested for a release.
    if (hooks->on_buttons_equal && hooks->on_buttons_equal(hooks->ctx, &A, analog, 1)) {
      return RNET_STICK_BUTTONS_EQUAL_HOOK;
    }
    return analog ? analog_rules(P, A, p, hooks) : digital_rules(P, A, p, hooks);
  }
  // Reached without hooks or with differing buttons. Digital sticks still go through their rules
  // then, while analog ones need equal buttons.
  if (!analog) return digital_rules(P, A, p, hooks);
  return same_buttons ? analog_rules(P, A, p, hooks) : RNET_STICK_KEEP;
}
