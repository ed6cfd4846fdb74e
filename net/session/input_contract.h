// The input contract: whether the real input that arrived for a remote
// seat differs from the prediction that was simulated in a way that
// matters. Only the buttons and the left stick count. A wobble of an
// analog stick is promoted in place (no rollback); a released stick, a new
// direction, a press from centre or different buttons keep the correction
// and the runtime rolls back. Pure functions of their arguments and the
// caller's hooks.
//
// Sticks are signed offsets from centre; a magnitude is |v| of the signed
// byte (-128 counts as 128). A stick is inside a box b when both of its
// magnitudes are at most b. K (digital_magnitude) marks an axis driven by a
// digital pad: a value of +K or -K.
#pragma once
#include <cstdint>

struct RnetContractFrame {
  uint32_t tick;
  uint16_t buttons;  // active low
  int8_t stick_x, stick_y;
  uint8_t predicted;  // 0 or 1
  uint8_t reserved[3];
};

struct RnetInputContractParams {
  int centre_box;           // 12: centred for the release rules and digital significance
  int analog_centre_box;    // 14: analog significance and press from centre
  int tiny_correction;      // 3
  int small_correction;     // 12
  int analog_deadzone;      // 12: inside it a stick is not analog
  int direction_threshold;  // 8: magnitude from which an axis has a direction
  int reserved;             // 14, read by nothing
  int x_sign_threshold;     // 4: above it opposite X signs are significant
  int max_axis_jump;        // 40: always significant
  int dash_gate;            // 56: X magnitude of the dash gate; <= 0 disables it
  int8_t digital_magnitude; // 85; 0 disables the digital-value rules
};

// Seven pointer-sized slots; the table and each hook may be absent.
struct RnetInputContractHooks {
  void* ctx;
  bool (*on_identical)(void* ctx, const RnetContractFrame* actual, int analog, const RnetInputContractParams* params);
  bool (*on_buttons_equal)(void* ctx, const RnetContractFrame* actual, int analog, int equal);
  bool (*on_small_correction)(void* ctx, int dx, int dy, int tiny_correction, const RnetContractFrame* predicted);
  bool (*veto)(void* ctx);
  bool (*promote_gate)(void* ctx);
  bool (*on_release)(void* ctx, const RnetContractFrame* actual, int magnitude, int8_t predicted_stick_y);
};

// Decision codes: 0 keeps the correction (roll back); above 1 the real row
// replaces the prediction in place.
enum RnetStickDecision : int {
  RNET_STICK_KEEP = 0,
  RNET_STICK_IDENTICAL_REFINE = 1,  // identical rows, on_identical asked for a refinement
  RNET_STICK_IDENTICAL = 2,
  RNET_STICK_BUTTONS_EQUAL_HOOK = 3,
  RNET_STICK_SMALL_HOOK = 4,
  RNET_STICK_TINY = 5,
  RNET_STICK_SMALL = 6,
  RNET_STICK_PROMOTE_GATE = 7,  // a predicted row, small correction, hash-confirmed
  RNET_STICK_RELEASE_HOOK = 8,
  RNET_STICK_DIGITAL_MINOR = 9,
};

enum RnetCorrectionClass : int {
  RNET_CORR_BUTTONS = 0,
  RNET_CORR_RELEASE = 1,
  RNET_CORR_PRESS_FROM_CENTRE = 2,
  RNET_CORR_TINY = 3,
  RNET_CORR_SMALL = 4,
  RNET_CORR_OTHER = 5,
};

void rnet_input_contract_params_init_defaults(RnetInputContractParams* params);
bool rnet_input_contract_stick_looks_analog(int x, int y, const RnetInputContractParams* params);
bool rnet_input_contract_stick_same_analog_intent(int ax, int ay, int bx, int by,
                                                  const RnetInputContractParams* params);
bool rnet_input_contract_stick_dash_gate_disagree_x(int ax, int bx, const RnetInputContractParams* params);
bool rnet_input_contract_stick_replace_is_release(const RnetContractFrame* predicted, const RnetContractFrame* actual,
                                                  const int& threshold);
// True: the correction matters. analog 1 selects the analog rules.
bool rnet_input_contract_correction_is_significant(const RnetContractFrame* predicted, const RnetContractFrame* actual,
                                                   int analog, const RnetInputContractParams* params);
int rnet_input_contract_classify_correction(const RnetContractFrame* predicted, const RnetContractFrame* actual,
                                            const RnetInputContractParams* params);
// `predicted` is the row that was simulated, `actual` the row that arrived;
// analog 1 selects the analog-stick rules, 0 the digital release rules.
int rnet_input_contract_stick_replace_decide(const RnetContractFrame* predicted, const RnetContractFrame* actual,
                                             int analog, const RnetInputContractParams* params,
                                             const RnetInputContractHooks* hooks);
