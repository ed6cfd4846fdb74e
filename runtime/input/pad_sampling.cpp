// Per-frame pad sampling and the layered resolver. Everything works on
// records on the stack. The input guard deadlines are 32-bit host
// milliseconds compared by the sign of their difference, so they survive
// the clock's wrap.
#include "runtime/input/pad_sampling.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_match.h"
#include "runtime/input/host_input.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/input_guard.h"
#include "runtime/input/input_upper.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/local_mouse.h"
#include "runtime/input/pad_capture.h"
#include "runtime/input/sio.h"

namespace {

// Masks into the pad word, which is active low: a clear bit means held, so 0xFFFF is an untouched
// pad and 0xFFF7 has only START down.
enum : uint16_t { BTN_START = 0x0008, BTN_UP = 0x0010, BTN_RIGHT = 0x0020, BTN_DOWN = 0x0040, BTN_LEFT = 0x0080 };

// PSX_HOLD_PADS as parsed. `count` is how many of the words the variable supplied; the others stay
// at 0xFFFF, nothing held.
struct HoldState {
  bool parsed = false;
  int count = 0;
  uint16_t words[2] = {0xFFFF, 0xFFFF};
} g_hold;

// For a = 0xFFFFFFF0 and b = 0x00000010 the difference is 0xFFFFFFE0, or -32, so a is earlier
// although it is the larger number. Holds only while the two lie less than 2^31 ms apart.
bool before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

void neutral_pad(PsxNetPad* out, uint8_t type, uint8_t valid) {
  *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, type, valid};
}

// Positional, so the order must match the members of PadExtOps. `user` is null because these
// operations ignore it.
const PadExtOps kSamplerOps = {
    nullptr,
    pad_ext_guard_active,
    pad_ext_capture_local,
    pad_ext_source_sample,
    pad_ext_source_release,
    pad_ext_source_resolve,
    pad_ext_mouse_reset,
    pad_ext_mouse_fold,
    pad_ext_host_extras,
    pad_ext_pad_transform,
    pad_ext_host_pad,
};

bool on_digital_multitap(int port) { return sio_pad_on_multitap(port) && !sio_get_multitap_analog(); }

}  // namespace

int effective_player_mode_for_sio(const PlayerInput& player, int port) { return pad_port_mode(player, port); }

// Returns 1 when `out` holds a pad to apply and 0 when the port has none this frame. Each
// operation may be null and its layer is then skipped. The guard is asked once, so that all layers
// of one resolve see the same answer.
int pad_ext_resolve(const PadExtOps* ops, int port, PsxNetPad* out) {
  if (!ops || !out) return 0;
  void* u = ops->user;
  int guard = ops->guard_active ? ops->guard_active(u) : 0;
  int from_source = 0;
  PSXModControllerState state = {28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};
  int release = 0;
  if (ops->source_sample && ops->source_sample(u, port, &state, &release)) {
    // A source letting go of the port ends the resolve here: the transform and the mouse are
    // skipped for this frame.
    if (release) {
      if (ops->source_release) ops->source_release(u, port, out);
      if (port == 0 && ops->mouse_reset) ops->mouse_reset(u);
      return 1;
    }
    PsxNetPad local;
    int ok = ops->capture_local ? ops->capture_local(u, port, &local, guard) : 0;
    // With active-low words an AND joins the presses: 0xFFF7 & 0xFFEF = 0xFFE7, both START and UP
    // held. Only the buttons of the local capture are used; the sticks come from source_resolve,
    // which must run after this merge because it reads out->buttons.
    out->buttons = ok ? uint16_t(local.buttons & state.buttons) : uint16_t(state.buttons);
    if (ops->source_resolve) ops->source_resolve(u, port, &state, guard, out);
    from_source = 1;
  } else {
    if (!ops->capture_local || !ops->capture_local(u, port, out, guard)) {
      if (port == 0 && ops->mouse_reset) ops->mouse_reset(u);
      return 0;
    }
  }

  if (ops->pad_transform) {
    PSXModPadFrame frame = {44, uint32_t(port), out->buttons, out->a0, out->a1, out->a2, out->a3, out->type, 0, 0, 0};
    PSXModPadOutput current = {40, out->buttons, out->type, out->a0, out->a1, out->a2, out->a3, 0, 0, 0};
    // A digital pad carries no stick values, so the transform is shown the host pad's own buttons
    // and sticks instead. Not done under the guard, which would let held input through, nor when a
    // source drives the port.
    if (out->type == 0 && !guard && !from_source && ops->host_pad) {
      uint16_t b;
      uint8_t s[4];
      if (ops->host_pad(u, port, &b, s)) {
        frame.buttons = b;
        frame.axis0 = s[0], frame.axis1 = s[1], frame.axis2 = s[2], frame.axis3 = s[3];
      }
    }
    if (ops->host_extras) ops->host_extras(u, port, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
    if (from_source) frame.host_flags |= 8u;
    // host_extras knows nothing of the guard, so its trigger values are dropped here.
    if (guard) frame.left_trigger = frame.right_trigger = 0;
    // Starts as a copy, so a field the transform leaves alone keeps its resolved value.
    PSXModPadOutput result = current;
    if (ops->pad_transform(u, port, &frame, &current, &result)) {
      // The guard also overrides what the transform produced, but keeps its type. Sticks rest at
      // 0x80 while the twist values rest at 0.
      if (guard) {
        result.buttons = 0xFFFF;
        result.axis0 = result.axis1 = result.axis2 = result.axis3 = 0x80;
        result.twist_i = result.twist_ii = result.twist_l = 0;
      }
      out->buttons = uint16_t(result.buttons);
      out->type = uint8_t(result.type);
      // Type 3 reuses the four analog bytes as axis 0, L, I, II; the other non-digital types carry
      // two sticks.
      if (result.type == 3) {
        out->a0 = uint8_t(result.axis0), out->a1 = uint8_t(result.twist_l);
        out->a2 = uint8_t(result.twist_i), out->a3 = uint8_t(result.twist_ii);
      } else if (result.type == 0) {
        out->a0 = out->a1 = out->a2 = out->a3 = 0x80;
      } else {
        out->a0 = uint8_t(result.axis0), out->a1 = uint8_t(result.axis1);
        out->a2 = uint8_t(result.axis2), out->a3 = uint8_t(result.axis3);
      }
    }
  }

  if (port != 0) return 1;
  // For type 3, a2 and a3 hold twist values, not a right stick, so mouse movement must not be
  // folded into them.
  if (guard || out->type == 3) {
    if (ops->mouse_reset) ops->mouse_reset(u);
  } else if (ops->mouse_fold) {
    ops->mouse_fold(u, out->valid, out->type, out->buttons, &out->a2, &out->a3);
  }
  return 1;
}

// Resolves and applies one port after another. A port whose resolve returns 0 is skipped, so the
// serial port keeps what it last had for it.
void sample_pad_into_sio() {
  const uint32_t watch = g_pad_watchers;
  const bool selfcheck = (watch & PAD_WATCH_SELFCHECK) != 0;
  uint16_t word = 0xFFFF;
  // The self-check word replaces the whole sampling pass: it goes to port 0 and the other ports
  // are not touched.
  if (selfcheck && g_input_upper.selfcheck_mash_override(&word)) {
    psx_local_mouse_reset();
    apply_input_override_to_sio(word);
    return;
  }
  uint32_t count = g_offline_pad_count;
  // The signed test makes 0 and anything from 0x80000000 up count as one pad; 7 is cut to 4.
  int n = int32_t(count) < 1 ? 1 : (count > 4 ? 4 : int(count));
  bool consumer = (watch & PAD_WATCH_START_CONSUMER) != 0;
  int frame = consumer ? g_input_upper.start_consumer_offline_frame() : 0;
  for (int port = 0; port < n; port++) {
    PsxNetPad pad;
    if (!pad_ext_resolve(&kSamplerOps, port, &pad)) continue;
    psx_pad_apply_to_sio(port, &pad);
    if (selfcheck) g_input_upper.selfcheck_note_pad(port, pad.buttons, pad.a0, pad.a1, pad.a2, pad.a3, pad.type);
    if (consumer) g_input_upper.start_consumer_note(port, frame, pad.buttons);
    if (port == 0 && (watch & PAD_WATCH_START_BISECT)) {
      const PlayerInput& p = g_players[0];
      int host_start = 0;
      if (p.kind == PLAYER_KIND_GAMEPAD)
        host_start = p.gamepad && host_input()->gamepad_button(p.gamepad, HOST_PAD_START);
      else if (p.kind == PLAYER_KIND_KEYBOARD)
        host_start = !(psx_keybinds_pad_word(host_input()->keyboard_state(), 1) & BTN_START);
      int pad_start = !(pad.buttons & BTN_START);
      // Read back after the apply above, so the log can show whether START got from the host
      // through the resolved pad into the serial port.
      int sio_start = !(uint16_t(sio_get_pad_buttons_slot(0)) & BTN_START);
      g_input_upper.start_bisect_log("offline", frame, host_start, pad_start, pad_start, sio_start, 1, 0, 0);
    }
  }
}

// Live only if all the words are zero. The loop walks PadLiveState as an array from its first
// member, so the count of 11 must grow with the struct or a new condition would be ignored.
int pad_ext_live(const PadLiveState* s) {
  if (!s) return 0;
  const uint32_t* w = &s->reserved;
  for (int i = 0; i < 11; i++)
    if (w[i]) return 0;
  return 1;
}

int g_local_mouse_enabled = 1;

bool local_mouse_live() {
  if (!g_local_mouse_enabled) return false;
  // Filled by position in the order of PadLiveState. The guard query can also clear deadlines that
  // have expired.
  PadLiveState s = {0,
                    uint32_t(g_input_host.headless),
                    uint32_t(psx_match_active()),
                    uint32_t(psx_match_resimulating()),
                    uint32_t(g_input_upper.selfcheck_input_locked() != 0),
                    uint32_t(psx_match_selfcheck_resim()),
                    uint32_t(g_psx_render_pass_active != 0),
                    uint32_t(g_input_upper.savestate_menu_open() != 0),
                    uint32_t(g_input_upper.rewind_open() != 0),
                    uint32_t(pad_ext_guard_active(nullptr) != 0),
                    uint32_t(psx_host_ui_capture_active() != 0)};
  return pad_ext_live(&s) != 0;
}

// Feeds port 0 from a bare button word without the resolver, so the stick values and the pad type
// have to be worked out here.
void apply_input_override_to_sio(uint16_t w) {
  sio_set_pad_state_slot(0, w);
  const PlayerInput& p1 = g_players[0];
  int mode, hint;
  if (p1.kind == PLAYER_KIND_NONE && dev_any_input_enabled()) {
    mode = 1;
    hint = 1;
  } else {
    mode = p1.mode;
    hint = mode == 2 ? 2 : 1;
  }
  bool analog = mode == 1;
  if (g_mod_controller_policy[0].callback) {
    // 1 when a direction is held: 0xFFEF leaves 0xE0 of the mask 0xF0, so the two differ.
    uint32_t dpad = (w & (BTN_UP | BTN_RIGHT | BTN_DOWN | BTN_LEFT)) != (BTN_UP | BTN_RIGHT | BTN_DOWN | BTN_LEFT);
    ControllerPolicyQuery q = {48, 1, 0, uint32_t(hint), uint32_t(hint), 0, dpad, w, 0x80, 0x80, 0x80, 0x80};
    int answer = g_mod_controller_policy[0].callback(&q);
    // 1 selects analog and 2 digital. Any other answer is reported and the player's own mode
    // stands.
    if (answer == 1 || answer == 2) {
      analog = answer == 1;
    } else {
      fprintf(stderr, "kelvane: mod controller policy returned invalid mode %u (player %u)\n", unsigned(answer), 1u);
    }
  }
  uint8_t lx = 128, ly = 128;
  if (analog) {
    // The direction buttons drive the left stick to its ends: 0xFFDF (right held) gives lx = 255.
    // Right wins over left and down over up when both are held.
    lx = !(w & BTN_RIGHT) ? 255 : (!(w & BTN_LEFT) ? 0 : 128);
    ly = !(w & BTN_DOWN) ? 255 : (!(w & BTN_UP) ? 0 : 128);
  }
  sio_set_pad_sticks(0, lx, ly, 128, 128);
  uint8_t type = p1.wheel ? 2 : (analog ? 1 : 0);
  // Only a request: the serial port takes the type up between pad transactions, and holds it back
  // while the game has the pad in configuration mode or locked.
  sio_request_pad_type(0, type);
  if (g_pad_watchers & PAD_WATCH_SELFCHECK) g_input_upper.selfcheck_note_pad(0, w, lx, ly, 128, 128, type);
}

void env_pad_hold_apply() {
  // Called only to have the variable parsed before the count is read.
  env_pad_hold_word(0, nullptr);
  if (g_hold.count <= 0) return;
  sio_set_pad_state_slot(0, g_hold.words[0]);
  if (g_hold.count > 1) {
    sio_set_pad_connected(1, 1);
    sio_set_pad_state_slot(1, g_hold.words[1]);
  }
}

void env_pad_hold_reset() { g_hold = HoldState{}; }

// "FFF7,FFEF" gives a count of 2 and "FFF7" a count of 1. An unset variable or one that does not
// start with a hex number gives 0, as does the negative result of sscanf at the end of input.
int env_pad_hold_word(int player, uint16_t* out) {
  if (!g_hold.parsed) {
    const char* v = getenv("PSX_HOLD_PADS");
    unsigned a = 0xFFFF, b = 0xFFFF;
    int n = v ? sscanf(v, "%x,%x", &a, &b) : 0;
    g_hold.parsed = true;
    g_hold.count = n > 0 ? n : 0;
    g_hold.words[0] = uint16_t(n >= 1 ? a : 0xFFFF);
    g_hold.words[1] = uint16_t(n >= 2 ? b : 0xFFFF);
    if (g_hold.count > 0) printf("kelvane: PSX_HOLD_PADS %d port(s)\n", g_hold.count);
  }
  if (player < 0 || player >= g_hold.count) return 0;
  if (out) *out = g_hold.words[player];
  return 1;
}

// Sets the port's connection and configuration ability again and returns its mode, where 1 is
// analog. A registered policy supplies both mode and ability in place of the player's settings. A
// port outside 0..3 changes nothing and returns 2.
int assert_sio_pad_profile(int port, bool force) {
  if (port < 0 || port > 3) return 2;
  const PlayerInput& p = g_players[port];
  int mode = pad_port_mode(p, port);
  const ModControllerPolicy& pol = g_mod_controller_policy[port];
  int result = pol.callback ? pol.initial_mode : mode;
  sio_set_pad_connected(port, (p.kind != PLAYER_KIND_NONE || force) ? 1 : 0);
  sio_set_pad_config_capable(port, pol.callback ? pol.config_capable : (mode != 2 || p.wheel));
  return result;
}

// A latest deadline of 0 means no guard. Before the earliest deadline the guard holds outright;
// between the two, savestate_input_guard_active decides.
int pad_ext_guard_active(void*) {
  uint32_t max_until = g_savestate_input_guard_max_until;
  if (max_until == 0) return 0;
  uint32_t now = host_input()->ticks_ms();
  if (before(now, max_until)) {
    if (before(now, g_savestate_input_guard_min_until)) return 1;
    return savestate_input_guard_active() ? 1 : 0;
  }
  // Once expired the deadlines are zeroed. Left in place, they would look like the future again
  // after the clock had moved on by 2^31 ms.
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  return 0;
}

int pad_ext_capture_local(void*, int port, PsxNetPad* out, int guard) {
  if (!out) return 0;
  return capture_pad_slot_view(port, out, guard != 0, false);
}

int pad_ext_host_pad(void*, int port, uint16_t* buttons, uint8_t sticks[4]) {
  if (port < 0 || port > 3) return 0;
  PsxNetPad scratch;
  if (!capture_pad_slot_view(port, &scratch, false, true)) return 0;
  *buttons = scratch.buttons;
  sticks[0] = scratch.a0, sticks[1] = scratch.a1, sticks[2] = scratch.a2, sticks[3] = scratch.a3;
  return 1;
}

// A negative port would turn into a huge index in the unsigned cast.
int pad_ext_source_sample(void*, int port, PSXModControllerState* state, int* release) {
  if (port < 0) return 0;
  return mod_controller_source_sample(uint32_t(port), state, release);
}

void pad_ext_source_release(void*, int port, PsxNetPad* out) {
  int profile = assert_sio_pad_profile(port, port == 0 && dev_any_input_enabled());
  neutral_pad(out, profile == 1 ? 1 : 0, 1);
}

void pad_ext_source_resolve(void*, int port, const PSXModControllerState* st, int guard, PsxNetPad* out) {
  if (port < 0 || port > 3 || !st || !out) return;
  // An unplugged source takes the port with it: the source's own buttons replace the merged word,
  // the pad is marked invalid and the serial port disconnects it.
  if (!mod_controller_source_connected(uint32_t(port))) {
    out->buttons = uint16_t(st->buttons);
    out->a0 = uint8_t(st->lx), out->a1 = uint8_t(st->ly), out->a2 = uint8_t(st->rx), out->a3 = uint8_t(st->ry);
    out->valid = 0;
    out->type = st->analog ? 1 : 0;
    sio_set_pad_connected(port, 0);
    return;
  }
  const PlayerInput& p = g_players[port];
  out->a0 = uint8_t(st->lx), out->a1 = uint8_t(st->ly), out->a2 = uint8_t(st->rx), out->a3 = uint8_t(st->ry);
  out->valid = 1;
  bool digital_tap = on_digital_multitap(port);
  int mode = digital_tap ? 2 : p.mode;
  // A non-negative override beats the player's mode except on a digital multitap, and a source
  // without analog input forces mode 2 over both.
  if (!digital_tap && g_mod_controller_mode_override[port] >= 0) mode = g_mod_controller_mode_override[port];
  if (st->analog == 0) mode = 2;
  PadSources sources = {uint8_t(p.kind != PLAYER_KIND_NONE), 1, uint8_t(port == 0 && dev_any_input_enabled())};
  uint8_t sticks[4] = {out->a0, out->a1, out->a2, out->a3};
  int decision = controller_policy_resolve_mode(port, port + 1, mode, sources, p, out->buttons, sticks);
  if (st->analog && !digital_tap && decision == 1) {
    out->type = 1;
  } else {
    out->type = 0;
    out->a0 = out->a1 = out->a2 = out->a3 = 0x80;
  }
  // Applied after the type was decided, so the guard silences the input without making the pad
  // change its type.
  if (guard) {
    out->a0 = out->a1 = out->a2 = out->a3 = 0x80;
    out->buttons = 0xFFFF;
  }
  sio_set_pad_connected(port, 1);
  const ModControllerPolicy& pol = g_mod_controller_policy[port];
  sio_set_pad_config_capable(port, pol.callback ? pol.config_capable : (mode != 2));
}

void pad_ext_mouse_reset(void*) { psx_local_mouse_reset(); }

void pad_ext_mouse_fold(void*, int valid, int type, uint16_t buttons, uint8_t* right_x, uint8_t* right_y) {
  psx_local_mouse_pad(valid != 0, type != 0, buttons, *right_x, *right_y);
}

// Scales with rounding to nearest: 64 gives 0, 65 gives 1 and 16384 gives 128. The limits are
// handled first, so the product stays far below the int range.
uint32_t pad_ext_trigger_scale(int v) {
  if (v <= 0) return 0;
  if (v >= 32767) return 255;
  return uint32_t((v * 255 + 16383) / 32767);
}

// Bit 0 of the flags reports a gamepad, bits 1 and 2 that it has a left or right trigger axis. A
// value of 0 with its bit clear thus means no trigger, not a released one.
void pad_ext_host_extras(void*, int port, uint32_t* flags, uint32_t* left, uint32_t* right) {
  *flags = *left = *right = 0;
  if (port < 0 || port > 3) return;
  const PlayerInput& p = g_players[port];
  if (p.kind != PLAYER_KIND_GAMEPAD || !p.gamepad) return;
  const HostInputBackend* in = host_input();
  *flags = 1;
  if (in->gamepad_has_axis(p.gamepad, HOST_AXIS_LTRIGGER)) {
    *flags |= 2;
    *left = pad_ext_trigger_scale(in->gamepad_axis(p.gamepad, HOST_AXIS_LTRIGGER));
  }
  if (in->gamepad_has_axis(p.gamepad, HOST_AXIS_RTRIGGER)) {
    *flags |= 4;
    *right = pad_ext_trigger_scale(in->gamepad_axis(p.gamepad, HOST_AXIS_RTRIGGER));
  }
}

int pad_ext_pad_transform(void*, int port, const PSXModPadFrame* frame, const PSXModPadOutput* current,
                          PSXModPadOutput* result) {
  if (port < 0) return 0;
  return mod_pad_transform_run(uint32_t(port), frame, current, result);
}
