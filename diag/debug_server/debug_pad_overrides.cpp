// The debug server's pad overrides applied to the serial port, after the
// frame's sampling: the connection and pad-type overrides, the host-pad
// layer, the port-1 word (the scripted route or the override) and port 2's,
// and the analog-axis hold. Each getter is asked once per poll and port, as
// the counting overrides expect. Main thread; nothing set costs a few tests.
#include "diag/debug_server/debug_server_state.h"
#include "runtime/input/pad_sampling.h"
#include "runtime/input/sio.h"

namespace {

void sticks_from(int port, uint32_t axes) {
  sio_set_pad_sticks(port, uint8_t(axes), uint8_t(axes >> 8), uint8_t(axes >> 16), uint8_t(axes >> 24));
}

// The analog triggers exist only on the pad type that reports them; the
// dial pad's twist byte stands in for its analog throttle (I) and brake
// (II), so the trigger override lands there and on no other type.
void apply_trigger_override() {
  int lt = 0, rt = 0;
  if (!debug_server_get_trigger_override(&lt, &rt)) return;
  if (sio_get_pad_analog(0) != SIO_PAD_TWISTAR) return;
  uint8_t twist[3] = {};
  sio_get_pad_twistar(0, twist);
  sio_set_pad_twistar(0, uint8_t(rt), uint8_t(lt), twist[2]);
}

}  // namespace

void debug_pad_overrides_apply() {
  for (unsigned port = 0; port < 2; ++port) {
    const int c = debug_server_get_pad_connected_override(port);
    if (c >= 0) sio_set_pad_connected(int(port), c);
  }
  const int type = debug_server_get_pad_type_override();
  if (type >= 0) sio_request_pad_type(0, type);
  uint16_t host_buttons = 0xFFFF;
  uint32_t host_axes = 0x80808080u;
  if (debug_server_get_host_pad(&host_buttons, &host_axes, nullptr, nullptr)) {
    sio_set_pad_state_slot(0, host_buttons);
    sticks_from(0, host_axes);
  }
  const int p1 = debug_server_get_input_override();
  if (p1 >= 0) apply_input_override_to_sio(uint16_t(p1));
  const int p2 = debug_server_get_input_override_port2();
  if (p2 >= 0) sio_set_pad_state_slot(1, uint16_t(p2));
  uint32_t axes = 0;
  if (debug_server_get_axis_override(&axes)) sticks_from(0, axes);
  apply_trigger_override();
}
