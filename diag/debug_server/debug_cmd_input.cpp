// Pad input, input routes and host input: the commands that drive the
// game's controls from a client. They set the pad overrides the pad path
// reads after the frame's sampling (runtime/input/pad_debug.cpp), script a
// sequence of port-1 button words, report what the serial port presents,
// and post host key, gamepad-button and mouse events. Every command that
// changes a pad or the host waits for a safe point, so a poll inside a
// serial access never changes a pad in the middle of a transfer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "runtime/input/host_input_debug.h"
#include "runtime/input/sio.h"

namespace {

// An axis byte from the request: absent or negative is centred, above 255 full.
uint8_t axis_byte(const char* request, const char* key) {
  const int v = json_get_int(request, key, -1);
  return v < 0 ? 0x80 : v > 255 ? 0xFF : uint8_t(v);
}
// A trigger rests at 0, unlike an axis, so an absent value means released and not half pressed.
uint8_t trigger_byte(int v) { return v < 0 ? 0 : v > 255 ? 0xFF : uint8_t(v); }

uint32_t axes_word(const char* request) {
  // The first axis occupies the lowest byte. With lx 0, ly 255 and the right stick absent, the
  // word is 0x8080FF00.
  return uint32_t(axis_byte(request, "lx")) | uint32_t(axis_byte(request, "ly")) << 8 |
         uint32_t(axis_byte(request, "rx")) << 16 | uint32_t(axis_byte(request, "ry")) << 24;
}

// The axis hold is on when the request names at least one axis.
void set_axes_from(const char* request) {
  // A request without axes leaves an earlier hold as it was instead of ending it. Naming one axis
  // replaces the whole word, so the other three go to centre. A negative value counts as not
  // named.
  bool any = false;
  for (const char* k : {"lx", "ly", "rx", "ry"}) any |= json_get_int(request, k, -1) >= 0;
  if (!any) return;
  s_pad.axis_override = 1;
  s_pad.axis_st = axes_word(request);
}

// On failure this has already sent the error reply, so the caller must return without sending
// another. Callers check before writing to s_pad, which leaves the pad unchanged by a rejected
// request.
bool connected_ok(int id, int connected) {
  if (connected >= -1 && connected <= 1) return true;
  debug_reply_error(id, "connected must be -1 (automatic), 0, or 1");
  return false;
}
// This follows the same contract as connected_ok: false means the client has been answered.
bool pad_type_ok(int id, int type) {
  if (type >= -1 && type <= 2) return true;
  debug_reply_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
  return false;
}

// Hexadecimal button text (an optional 0x); json_get_str already turned a
// bare number into hexadecimal.
bool buttons_text(const char* request, uint16_t* out) {
  char text[24];
  // The output is left untouched when the field is absent, and the host layer relies on that to
  // keep its default of 0xFFFF. A bare 65279 arrives as the text for 0xFEFF and parses back to the
  // same value; text that is not hexadecimal gives 0.
  if (!json_get_str(request, "buttons", text, sizeof text)) return false;
  *out = uint16_t(std::strtoul(text, nullptr, 16));
  return true;
}

void end_port1_overrides() {
  // The "none" value is -1, because 0 is a valid button word. Only the axis flag is dropped here;
  // the stored axis word remains but no longer counts as held.
  s_pad.input_override = -1;
  s_pad.input_frames = 0;
  s_pad.axis_override = 0;
  s_pad.pad_type_override = -1;
  s_pad.pad_connected_override[0] = -1;
}

void reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void put_bytes(char* out, size_t size, const uint8_t* b, int n) {
  size_t at = 0;
  out[at++] = '[';
  // snprintf returns the length it wanted, so after a truncation the position can pass the end of
  // the buffer. The loop condition and the test before the closing bracket both guard against
  // writing there.
  for (int i = 0; i < n && at < size; ++i) at += size_t(std::snprintf(out + at, size - at, i ? ",%u" : "%u", b[i]));
  if (at + 2 <= size) std::strcpy(out + at, "]");
}
void put_axes(char* out, size_t size, uint32_t axes) {
  // This undoes the packing of axes_word: 0x8080FF00 prints as [0,255,128,128], in the order lx,
  // ly, rx, ry.
  const uint8_t b[4] = {uint8_t(axes), uint8_t(axes >> 8), uint8_t(axes >> 16), uint8_t(axes >> 24)};
  put_bytes(out, size, b, 4);
}

}  // namespace

// There are two targets. With layer "host" the request replaces the complete host-layer state;
// otherwise it sets a pad override on port 1 or 2 that lasts without a frame limit. The values are
// checked before the override is written, so an error never leaves it half changed.
void handle_set_input(int id, const char* request) {
  const int connected = json_get_int(request, "connected", -1);
  if (!connected_ok(id, connected)) return;
  char layer[16];
  if (json_get_str(request, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
    // The idle word stands in when no buttons are given, since a clear bit means pressed. The axes
    // and triggers also fall back to rest, so nothing carries over from an earlier host-layer
    // request.
    uint16_t buttons = 0xFFFF;
    buttons_text(request, &buttons);
    s_pad.host_buttons = buttons;
    s_pad.host_axes = axes_word(request);
    s_pad.host_lt = trigger_byte(json_get_int(request, "lt", -1));
    s_pad.host_rt = trigger_byte(json_get_int(request, "rt", -1));
    s_pad.host_layer = 1;
    return reply_ok(id);
  }
  uint16_t buttons = 0;
  if (!buttons_text(request, &buttons)) return debug_reply_error(id, "missing buttons");
  const int type = json_get_int(request, "pad_type", -1);
  if (!pad_type_ok(id, type)) return;
  // Port 2 takes only the buttons and the connection state; axes and triggers in the request are
  // ignored. Any port number other than 2 means port 1.
  if (json_get_int(request, "port", 1) == 2) {
    s_pad.pad_connected_override[1] = connected;
    s_pad.input_override_p2 = buttons;
    s_pad.input_frames_p2 = 0;
    return reply_ok(id);
  }
  s_pad.pad_type_override = type;
  s_pad.pad_connected_override[0] = connected;
  s_pad.input_override = buttons;
  // Zero frames means no limit, so this hold also cancels a countdown left by an earlier press.
  s_pad.input_frames = 0;
  set_axes_from(request);
  const int lt = json_get_int(request, "lt", -1), rt = json_get_int(request, "rt", -1);
  // One named trigger takes over both: lt 200 alone sets the left to 200 and the right to 0. With
  // neither named, the trigger state stays as it was.
  if (lt >= 0 || rt >= 0) {
    s_pad.trigger_override = 1;
    s_pad.trigger_lt = trigger_byte(lt);
    s_pad.trigger_rt = trigger_byte(rt);
  }
  reply_ok(id);
}

void handle_press(int id, const char* request) {
  const int connected = json_get_int(request, "connected", -1);
  if (!connected_ok(id, connected)) return;
  // The buttons are read as an integer here, where set_input parses hexadecimal text. Negative
  // means absent; larger values are cut to their low 16 bits below.
  const int buttons = json_get_int(request, "buttons", -1);
  if (buttons < 0) return debug_reply_error(id, "missing buttons");
  const int type = json_get_int(request, "pad_type", -1);
  if (!pad_type_ok(id, type)) return;
  // A negative count would never run out: it means no limit, as 0 does.
  int frames = json_get_int(request, "frames", 2);
  if (frames < 0) frames = 0;
  if (json_get_int(request, "port", 1) == 2) {
    s_pad.pad_connected_override[1] = connected;
    s_pad.input_override_p2 = buttons & 0xFFFF;
    s_pad.input_frames_p2 = frames;
    return reply_ok(id);
  }
  s_pad.pad_connected_override[0] = connected;
  s_pad.pad_type_override = type;
  s_pad.input_override = buttons & 0xFFFF;
  s_pad.input_frames = frames;
  set_axes_from(request);
  reply_ok(id);
}

void handle_clear_input(int id, const char* request) {
  const int port = json_get_int(request, "port", 0);
  // Port 0, the default, clears both sides, and 2 clears only the second port. Any other number
  // takes the port 1 branch, which also covers the route and the host layer.
  if (port == 2 || port == 0) {
    s_pad.input_override_p2 = -1;
    s_pad.input_frames_p2 = 0;
    s_pad.pad_connected_override[1] = -1;
  }
  if (port != 2) {
    // The route stops and rewinds but its steps are kept, so it can be started again without
    // appending them anew.
    s_pad.route_active = 0;
    s_pad.route_index = 0;
    s_pad.route_remaining = 0;
    end_port1_overrides();
    s_pad.axis_st = 0x80808080u;
    s_pad.host_layer = 0;
    s_pad.host_buttons = 0xFFFF;
    s_pad.host_axes = 0x80808080u;
    s_pad.host_lt = s_pad.host_rt = 0;
  }
  reply_ok(id);
}

void handle_pad_status(int id, const char*) {
  char slots[2][384];
  for (int port = 0; port < 2; ++port) {
    // The arrays start zeroed, so the reply never prints indeterminate bytes if a getter leaves
    // some of them unwritten.
    uint8_t sticks[4] = {}, twist[3] = {};
    sio_get_pad_sticks(port, sticks);
    sio_get_pad_twistar(port, twist);
    char s[32], t[24];
    put_bytes(s, sizeof s, sticks, 4);
    put_bytes(t, sizeof t, twist, 3);
    const int analog = sio_get_pad_analog(port);
    std::snprintf(slots[port], sizeof slots[port],
                  "{\"buttons\":\"0x%04X\",\"connected\":%d,\"analog\":%s,\"type\":%d,\"sticks\":%s,"
                  "\"twistar\":%s,\"mode_locked\":%d}",
                  unsigned(sio_get_pad_buttons_slot(port)) & 0xFFFFu, sio_get_pad_connected(port),
                  analog ? "true" : "false", analog, s, t, sio_get_pad_mode_locked(port));
  }
  char axes[32], host_axes[32];
  put_axes(axes, sizeof axes, s_pad.axis_st);
  put_axes(host_axes, sizeof host_axes, s_pad.host_axes);
  // The slot objects show what the serial port presents, while the override fields show what
  // clients have requested, so the two can be compared. Overrides are printed as signed decimals
  // because -1 means none.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
      "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":%s,"
      "\"override_axes_valid\":%d,\"host_layer\":%d,\"host_buttons\":\"0x%04X\",\"host_axes\":%s,\"host_lt\":%u,"
      "\"host_rt\":%u}\n",
      id, unsigned(sio_get_pad_buttons()) & 0xFFFFu, slots[0], slots[1], s_pad.input_override, s_pad.input_frames,
      s_pad.pad_type_override, s_pad.input_override_p2, s_pad.input_frames_p2, axes, s_pad.axis_override,
      s_pad.host_layer, unsigned(s_pad.host_buttons), host_axes, unsigned(s_pad.host_lt), unsigned(s_pad.host_rt));
}

// Clearing forgets the steps and cancels a start waiting for a load, whereas stop keeps the steps.
void handle_input_route_clear(int id, const char*) {
  s_pad.route_active = 0;
  s_pad.route_count = s_pad.route_index = s_pad.route_remaining = 0;
  s_pad.route_on_load = -1;
  reply_ok(id);
}

void handle_input_route_append(int id, const char* request) {
  // Steps cannot be added while a route is playing; the client must stop or clear it first.
  if (s_pad.route_active) return debug_reply_error(id, "input route is active");
  const int frames = json_get_int(request, "frames", 0);
  // Every stored step lasts at least one frame, so the countdown that start loads from the first
  // step is never zero.
  if (frames <= 0) return debug_reply_error(id, "frames must be positive");
  const int buttons = json_get_int(request, "buttons", -1);
  // An oversized word is refused here, not masked as in handle_press.
  if (buttons < 0 || buttons > 0xFFFF) return debug_reply_error(id, "buttons must be a 16-bit pad word");
  if (s_pad.route_count >= DEBUG_ROUTE_STEPS) return debug_reply_error(id, "input route is full");
  s_pad.route[s_pad.route_count++] = DebugRouteStep{uint32_t(frames), uint16_t(buttons)};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s_pad.route_count);
}

void handle_input_route_start(int id, const char* request) {
  if (!s_pad.route_count) return debug_reply_error(id, "input route is empty");
  const int at_frame = json_get_int(request, "at_frame", 0);
  const int on_load = json_get_int(request, "on_load", -1);
  // Port 1 overrides left by earlier commands are ended first, so they do not mix with the route's
  // own button words.
  end_port1_overrides();
  s_pad.route_index = 0;
  // The countdown is primed from step 0, which is why an empty route has to be refused above.
  s_pad.route_remaining = s_pad.route[0].frames;
  // A start frame already reached starts now.
  s_pad.route_start_frame = at_frame > 0 && uint64_t(at_frame) > s_frame_count ? uint64_t(at_frame) : 0;
  s_pad.route_on_load = on_load < 0 ? -1 : on_load;
  // With on_load given, the route is only armed and stays inactive; otherwise it becomes active
  // now, even if its start frame is still ahead.
  s_pad.route_active = on_load < 0 ? 1 : 0;
  // A stored start frame of 0 means at once, and the reply shows the current frame instead. At
  // frame 800, at_frame 500 reports 800 and at_frame 900 reports 900.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, s_pad.route_count,
                        (unsigned long long)(s_pad.route_start_frame ? s_pad.route_start_frame : s_frame_count));
}

void handle_input_route_stop(int id, const char*) {
  // The pending load start is cancelled too, or a stopped route could still begin later. The index
  // is kept, so a status request shows which step was reached.
  s_pad.route_on_load = -1;
  s_pad.route_active = 0;
  s_pad.route_remaining = 0;
  reply_ok(id);
}

void handle_input_route_status(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%d,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                        s_pad.route_active, s_pad.route_count, s_pad.route_index, s_pad.route_remaining);
}

// ---- host input -------------------------------------------------------------------------
// Events go onto the host's event queue and take the path of real input; a
// run without a window has no queue to post to and answers ok false.

namespace {

using PushFn = int (*)(const char*, int);

void push_named(int id, const char* request, PushFn push) {
  char name[64];
  size_t len = 0;
  // A name that did not fit the buffer is refused, since its shortened form could match a
  // different key or button.
  if (!json_get_str_n(request, "name", name, sizeof name, &len) || len >= sizeof name) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false}", id);
    return;
  }
  const int down = json_get_int(request, "down", -1);
  int ok = 0;
  // An explicit down of 0 or 1 posts that single event. Any other value, or none, makes a tap: a
  // press followed by a release, and the release is posted only if the press was accepted.
  if (down == 0 || down == 1)
    ok = push(name, down);
  else
    ok = push(name, 1) && push(name, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}

}  // namespace

void handle_host_key(int id, const char* request) { push_named(id, request, psx_debug_push_host_key); }
void handle_host_button(int id, const char* request) { push_named(id, request, psx_debug_push_host_button); }

void handle_host_mouse(int id, const char* request) {
  // Absent coordinates are sent as 0, so a request with only a wheel value also carries the
  // position 0,0.
  const int x = json_get_int(request, "x", 0), y = json_get_int(request, "y", 0);
  const int wheel = json_get_int(request, "wheel", 0);
  const int ok = psx_debug_push_host_mouse(float(x), float(y), wheel);
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}

// ---- host controls ----------------------------------------------------------------------

