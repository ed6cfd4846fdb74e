// The fake host input table (see fake_host_input.h). Scancode names come
// from SDL's own table so key-binding files read as they do in the program.
#include "tests/input/fake_host_input.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "runtime/input/host_input_players.h"
#include "runtime/input/input_guard.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/mod_pad.h"
#include "runtime/input/pad_capture.h"
#include "runtime/input/pad_sampling.h"
#include "runtime/input/stick.h"
#include "tests/input/neighbour_fakes.h"

// Answers the host input table's calls from one global set of scripted devices, so a test sets
// fields in g_fake and later reads its logs. Gamepad, joystick and haptic handles are all the same
// FakePad pointer under other types, so a change to a pad shows at once through a handle already
// open. SetUp rebuilds g_fake, installs the table and then resets the input modules; TearDown
// resets them first and then gives the former table back. Pushed events and haptic calls are
// logged as text in call order.
FakeInput g_fake;

// Takes the first slot not present and resets it whole, so nothing of a removed pad stays. With
// all eight slots in use it fails the test and returns slot 0 unchanged, because a reference must
// refer to something.
FakePad& FakeInput::add(int32_t id, const char* name, const char* guid) {
  for (FakePad& p : pads)
    if (!p.present) {
      p = FakePad{};
      p.present = true;
      p.id = id;
      p.name = name ? name : "";
      p.guid = guid ? guid : "";
      return p;
    }
  ADD_FAILURE() << "too many fake pads";
  return pads[0];
}

FakePad* FakeInput::by_id(int32_t id) {
  for (FakePad& p : pads)
    if (p.present && p.id == id) return &p;
  return nullptr;
}

// The slot keeps its id, name and open count, so a handle still held can be asked (f_connected
// turns false) and closed, until add() uses the slot again.
void FakeInput::remove(int32_t id) {
  FakePad* p = by_id(id);
  if (p) p->present = false, p->connected = false;
}

namespace {

FakePad* pad(HostGamepad* gp) { return reinterpret_cast<FakePad*>(gp); }

int f_get_joysticks(int32_t* ids, int max) {
  int n = 0;
  for (FakePad& p : g_fake.pads)
    if (p.present) {
      // Ids beyond max are counted but not written: three pads with max 2 fill two entries and
      // return 3.
      if (n < max) ids[n] = p.id;
      n++;
    }
  return n;
}
bool f_is_gamepad(int32_t id) {
  FakePad* p = g_fake.by_id(id);
  return p && p->gamepad;
}
void f_guid(int32_t id, char out[HOST_GUID_TEXT]) {
  FakePad* p = g_fake.by_id(id);
  snprintf(out, HOST_GUID_TEXT, "%s", p ? p->guid.c_str() : "");
}
HostGamepad* f_open(int32_t id) {
  FakePad* p = g_fake.by_id(id);
  // A device with gamepad set to false is still listed by f_get_joysticks but cannot be opened.
  if (!p || !p->gamepad) return nullptr;
  p->open_count++;
  return reinterpret_cast<HostGamepad*>(p);
}
HostGamepad* f_from_id(int32_t id) {
  FakePad* p = g_fake.by_id(id);
  // Finds a pad only while its opens outnumber its closes; it does not add to the count itself.
  return p && p->open_count > 0 ? reinterpret_cast<HostGamepad*>(p) : nullptr;
}
void f_close(HostGamepad* gp) {
  if (gp) pad(gp)->open_count--;
}
bool f_connected(HostGamepad* gp) { return gp && pad(gp)->connected && pad(gp)->present; }
int32_t f_instance(HostGamepad* gp) { return gp ? pad(gp)->id : -1; }
const char* f_name(HostGamepad* gp) { return gp && !pad(gp)->name.empty() ? pad(gp)->name.c_str() : nullptr; }
void f_pad_guid(HostGamepad* gp, char out[HOST_GUID_TEXT]) {
  snprintf(out, HOST_GUID_TEXT, "%s", gp ? pad(gp)->guid.c_str() : "");
}
bool f_button(HostGamepad* gp, int b) { return gp && b >= 0 && b < HOST_PAD_BUTTON_COUNT && pad(gp)->buttons[b]; }
int16_t f_axis(HostGamepad* gp, int a) { return gp && a >= 0 && a < HOST_PAD_AXIS_COUNT ? pad(gp)->axes[a] : 0; }
bool f_has_axis(HostGamepad* gp, int a) { return gp && a >= 0 && a < HOST_PAD_AXIS_COUNT && pad(gp)->has_axis[a]; }
bool f_rumble(HostGamepad* gp, uint16_t lo, uint16_t hi, uint32_t ms, char* err, size_t n) {
  if (!gp) return false;
  // Logged before the failure check, so a refused rumble call shows in the list too.
  pad(gp)->rumble.push_back(std::to_string(lo) + " " + std::to_string(hi) + " " + std::to_string(ms));
  if (pad(gp)->rumble_fails) {
    snprintf(err, n, "no motors");
    return false;
  }
  return true;
}
HostJoystick* f_joystick(HostGamepad* gp) { return reinterpret_cast<HostJoystick*>(gp); }

void hlog(const std::string& s) { g_fake.haptic.push_back(s); }
bool f_haptic_ready() { return true; }
HostHaptic* f_haptic_open(HostJoystick* js) {
  FakePad* p = reinterpret_cast<FakePad*>(js);
  // A pad without haptic features gives no handle and leaves no "open" in the log.
  if (!p || !p->haptic_features) return nullptr;
  hlog("open");
  return reinterpret_cast<HostHaptic*>(p);
}
uint32_t f_haptic_features(HostHaptic* h) { return reinterpret_cast<FakePad*>(h)->haptic_features; }
// The direction's three numbers are joined without separators: level 100, 50 ms and direction 1,
// 0, 0 read "constant level=100 len=50 dir=100". Kinds other than constant are written as a
// spring.
std::string describe(const HostHapticEffect* e) {
  if (e->kind == HOST_HAPTIC_CONSTANT)
    return "constant level=" + std::to_string(e->level) + " len=" + std::to_string(e->length_ms) +
           " dir=" + std::to_string(e->dir[0]) + std::to_string(e->dir[1]) + std::to_string(e->dir[2]);
  return "spring coeff=" + std::to_string(e->right_coeff) + "/" + std::to_string(e->left_coeff) +
         " sat=" + std::to_string(e->right_sat) + "/" + std::to_string(e->left_sat) +
         " len=" + std::to_string(e->length_ms);
}
int f_haptic_create(HostHaptic* h, const HostHapticEffect* e) {
  // A failed create logs nothing and uses up no id, so the next effect that succeeds gets the next
  // number.
  if (reinterpret_cast<FakePad*>(h)->haptic_create_fails) return -1;
  int id = g_fake.next_effect++;
  hlog("create " + std::to_string(id) + " " + describe(e));
  return id;
}
bool f_haptic_update(HostHaptic*, int id, const HostHapticEffect* e) {
  hlog("update " + std::to_string(id) + " " + describe(e));
  return true;
}
bool f_haptic_run(HostHaptic*, int id, uint32_t it) {
  hlog("run " + std::to_string(id) + " x" + std::to_string(it));
  return true;
}
bool f_haptic_stop(HostHaptic*, int id) {
  hlog("stop " + std::to_string(id));
  return true;
}
bool f_haptic_stop_all(HostHaptic*) {
  hlog("stop_all");
  return true;
}
void f_haptic_close(HostHaptic*) { hlog("close"); }

const uint8_t* f_keys() { return g_fake.keys; }
uint32_t f_mouse() { return g_fake.mouse; }
int f_sc_from_name(const char* n) { return n ? int(SDL_GetScancodeFromName(n)) : 0; }
// The upper bound is the size of the keys array; outside 1 to 511 the name is empty, not null.
const char* f_sc_name(int sc) { return sc > 0 && sc < 512 ? SDL_GetScancodeName(SDL_Scancode(sc)) : ""; }
int32_t f_key(int sc) { return sc | (1 << 30); }  // keycode of a key without a character
int f_button_from(const char* n) { return host_input_button_from_name(n); }
int f_axis_from(const char* n) { return host_input_axis_from_name(n); }

bool ev(const std::string& s) {
  // With push_ok cleared the event is refused and not logged, so the log holds only the events
  // that were accepted.
  if (!g_fake.push_ok) return false;
  g_fake.events.push_back(s);
  return true;
}
bool f_push_key(uint32_t w, int sc, int32_t key, bool down) {
  return ev("key w=" + std::to_string(w) + " sc=" + std::to_string(sc) + " key=" + std::to_string(key) +
            (down ? " down" : " up"));
}
bool f_push_button(int32_t inst, int b, bool down) {
  return ev("button inst=" + std::to_string(inst) + " b=" + std::to_string(b) + (down ? " down" : " up"));
}
// The fraction is cut off towards zero, so 12.9 is logged as 12.
std::string xy(float x, float y) { return std::to_string(int(x)) + "," + std::to_string(int(y)); }
bool f_push_motion(uint32_t w, float x, float y) { return ev("motion w=" + std::to_string(w) + " " + xy(x, y)); }
bool f_push_wheel(uint32_t w, float x, float y, float a) {
  return ev("wheel w=" + std::to_string(w) + " " + xy(x, y) + " amount=" + std::to_string(int(a)));
}
bool f_push_mouse_button(uint32_t w, float x, float y, int b, bool down) {
  return ev("mouse w=" + std::to_string(w) + " " + xy(x, y) + " b=" + std::to_string(b) + (down ? " down" : " up"));
}
uint32_t f_window() { return g_fake.window; }
uint32_t f_ticks() { return g_fake.now_ms; }

// Entries are matched by position. Several neighbours share a signature, such as f_window and
// f_ticks, so swapping them would still compile and answer wrongly.
const HostInputBackend kFake = {
    "fake", f_get_joysticks, f_is_gamepad, f_guid, f_open, f_from_id, f_close, f_connected, f_instance, f_name,
    f_pad_guid, f_button, f_axis, f_has_axis, f_rumble, f_joystick, f_haptic_ready, f_haptic_open,
    f_haptic_features, f_haptic_create, f_haptic_update, f_haptic_run, f_haptic_stop, f_haptic_stop_all,
    f_haptic_close, f_keys, f_mouse, f_sc_from_name, f_sc_name, f_key, f_button_from, f_axis_from, f_push_key,
    f_push_button, f_push_motion, f_push_wheel, f_push_mouse_button, f_window, f_ticks,
};

void reset_modules() {
  players_reset();
  psx_keybinds_reset_all();
  controller_maps_reset();
  controller_deadzone = 3277;
  controller_anti_deadzone = 0;
  mod_pad_clear_all();
  mod_controller_policies_reset();
  g_offline_pad_count = 2;
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  g_p1_claimed_buttons = 0;
  g_direct_shortcut_allowed = 0;
  g_nb.rewind = 0;
  dev_any_input_reset();
  env_pad_hold_reset();
  for (int port = 0; port < 4; port++) {
    // Pad words are active low, so 0xFFFF means no button is held; 0x80 is the middle of a stick's
    // range.
    sio_set_pad_state_slot(port, 0xFFFF);
    sio_set_pad_sticks(port, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_connected(port, 0);
  }
}

}  // namespace

const HostInputBackend* fake_backend() { return &kFake; }

void InputTest::SetUp() {
  // Destroying and rebuilding in place frees the last test's strings and logs and gives each field
  // its default again (clock 1000, window 7), while the address of g_fake stays the same.
  g_fake.~FakeInput();
  new (&g_fake) FakeInput();
  prev_ = host_input_set_backend(&kFake);
  reset_modules();
}

void InputTest::TearDown() {
  // Must come before the switch: a handle a module still holds is a FakePad pointer, which another
  // table could not make sense of.
  reset_modules();
  // The former table goes back by its pointer, except SDL's own, for which null is passed.
  host_input_set_backend(prev_ == host_input_sdl_backend() ? nullptr : prev_);
}
