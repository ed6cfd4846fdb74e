// The host input table over SDL2. SDL2 addresses joysticks by enumeration
// index; everything here takes instance ids and looks the index up, so a
// device keeps its id across hot-plugs of others. Return codes are turned
// into booleans (SDL2: 0 = success for most calls, 1 for SDL_PushEvent).
// Buttons above SDL2's last one (touchpad, 20) read released. Main thread.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "platform/plat_time.h"
#include "runtime/input/host_input.h"

namespace {

// Implements the host input table with thin functions that check their arguments, turn opaque
// handles and ids into SDL2's, and report failure as null, false, 0, -1 or empty text. Where SDL2
// wants an enumeration index for an instance id, index_of searches for it on the spot. Synthetic
// events are built here and pushed onto SDL's queue; keys also leave a mark that
// sdl_keyboard_state merges into the state it returns. host_input_sdl_init has to succeed before
// devices are listed or opened, and device changes reach the players table through
// host_input_sdl_handle_event.
uint32_t g_window_id = 0;

// Returns -1 when the device has gone, and also when SDL reports an error, since a negative count
// skips the loop. An index holds only until the device list changes, so callers use it at once and
// must not store it.
int index_of(int32_t instance) {
  int n = SDL_NumJoysticks();
  for (int i = 0; i < n; i++)
    if (SDL_JoystickGetDeviceInstanceID(i) == instance) return i;
  return -1;
}

// A HostGamepad pointer is the SDL pointer under another type; this undoes the cast made in
// sdl_open_gamepad.
SDL_GameController* gc(HostGamepad* gp) { return reinterpret_cast<SDL_GameController*>(gp); }

int sdl_get_joysticks(int32_t* ids, int max) {
  int n = SDL_NumJoysticks();
  if (n < 0) return 0;
  for (int i = 0; i < n && i < max; i++) ids[i] = SDL_JoystickGetDeviceInstanceID(i);
  // This is the full count, not the number written: with 20 devices and max 16, 16 ids are filled
  // and 20 is returned. Callers must bound their loop by both, as bind_gamepad does.
  return n;
}

bool sdl_is_gamepad(int32_t instance) {
  int i = index_of(instance);
  return i >= 0 && SDL_IsGameController(i) == SDL_TRUE;
}

// Forces lower case because the players table compares GUIDs with strcmp against text that has
// been through input_lower.
void guid_text(SDL_JoystickGUID g, char out[HOST_GUID_TEXT]) {
  SDL_JoystickGetGUIDString(g, out, HOST_GUID_TEXT);
  for (char* p = out; *p; p++)
    if (*p >= 'A' && *p <= 'F') *p = char(*p - 'A' + 'a');
}

void sdl_joystick_guid_text(int32_t instance, char out[HOST_GUID_TEXT]) {
  // There is no return code, so empty text is the sign that the instance has gone.
  out[0] = 0;
  int i = index_of(instance);
  if (i >= 0) guid_text(SDL_JoystickGetDeviceGUID(i), out);
}

HostGamepad* sdl_open_gamepad(int32_t instance) {
  int i = index_of(instance);
  if (i < 0 || !SDL_IsGameController(i)) return nullptr;
  // SDL2 counts opens of the same controller, so each successful open needs its own
  // sdl_close_gamepad.
  return reinterpret_cast<HostGamepad*>(SDL_GameControllerOpen(i));
}

// Finds only a controller that is already open. It adds no reference, so the result is borrowed
// and must not be closed in its own right.
HostGamepad* sdl_gamepad_from_id(int32_t instance) {
  return reinterpret_cast<HostGamepad*>(SDL_GameControllerFromInstanceID(instance));
}

void sdl_close_gamepad(HostGamepad* gp) {
  if (gp) SDL_GameControllerClose(gc(gp));
}

bool sdl_gamepad_connected(HostGamepad* gp) { return gp && SDL_GameControllerGetAttached(gc(gp)) == SDL_TRUE; }

int32_t sdl_gamepad_instance(HostGamepad* gp) {
  SDL_Joystick* js = gp ? SDL_GameControllerGetJoystick(gc(gp)) : nullptr;
  return js ? SDL_JoystickInstanceID(js) : -1;
}

const char* sdl_gamepad_name(HostGamepad* gp) { return gp ? SDL_GameControllerName(gc(gp)) : nullptr; }

void sdl_gamepad_guid_text(HostGamepad* gp, char out[HOST_GUID_TEXT]) {
  out[0] = 0;
  SDL_Joystick* js = gp ? SDL_GameControllerGetJoystick(gc(gp)) : nullptr;
  if (js) guid_text(SDL_JoystickGetGUID(js), out);
}

bool sdl_gamepad_button(HostGamepad* gp, int button) {
  if (!gp || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
  return SDL_GameControllerGetButton(gc(gp), SDL_GameControllerButton(button)) != 0;
}

int16_t sdl_gamepad_axis(HostGamepad* gp, int axis) {
  if (!gp || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
  return SDL_GameControllerGetAxis(gc(gp), SDL_GameControllerAxis(axis));
}

bool sdl_gamepad_has_axis(HostGamepad* gp, int axis) {
  if (!gp || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return false;
  return SDL_GameControllerHasAxis(gc(gp), SDL_GameControllerAxis(axis)) == SDL_TRUE;
}

// low is the large motor and high the small one, as host_input_rumble_player passes them. err is
// written only on failure and may be null with length 0, as in close_player.
bool sdl_rumble(HostGamepad* gp, uint16_t low, uint16_t high, uint32_t ms, char* err, size_t err_len) {
  if (gp && SDL_GameControllerRumble(gc(gp), low, high, ms) == 0) return true;
  if (err && err_len) snprintf(err, err_len, "%s", gp ? SDL_GetError() : "no gamepad");
  return false;
}

// The joystick belongs to the controller and ends with it, so a haptic device opened from it has
// to be closed first.
HostJoystick* sdl_gamepad_joystick(HostGamepad* gp) {
  return gp ? reinterpret_cast<HostJoystick*>(SDL_GameControllerGetJoystick(gc(gp))) : nullptr;
}

bool sdl_haptic_ready() {
  // SDL counts subsystem starts, and an extra one would need an extra quit; checking first keeps
  // repeated calls from adding to the count.
  if (SDL_WasInit(SDL_INIT_HAPTIC)) return true;
  return SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
}

SDL_Haptic* hp(HostHaptic* h) { return reinterpret_cast<SDL_Haptic*>(h); }

HostHaptic* sdl_haptic_open(HostJoystick* js) {
  return js ? reinterpret_cast<HostHaptic*>(SDL_HapticOpenFromJoystick(reinterpret_cast<SDL_Joystick*>(js)))
            : nullptr;
}

uint32_t sdl_haptic_features(HostHaptic* h) { return h ? SDL_HapticQuery(hp(h)) : 0; }

// Any kind other than constant is built as a spring.
SDL_HapticEffect to_sdl(const HostHapticEffect* e) {
  SDL_HapticEffect s;
  // SDL_HapticEffect is a union, so it is zeroed as a whole; fields not set below, such as the
  // delay, then read 0.
  memset(&s, 0, sizeof s);
  if (e->kind == HOST_HAPTIC_CONSTANT) {
    s.constant.type = SDL_HAPTIC_CONSTANT;
    s.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    for (int i = 0; i < 3; i++) s.constant.direction.dir[i] = e->dir[i];
    s.constant.length = e->length_ms;
    s.constant.level = e->level;
  } else {
    s.condition.type = SDL_HAPTIC_SPRING;
    s.condition.direction.type = SDL_HAPTIC_CARTESIAN;
    for (int i = 0; i < 3; i++) s.condition.direction.dir[i] = e->dir[i];
    s.condition.length = e->length_ms;
    // SDL holds these values for three axes; only entry 0 is filled, so the spring acts on the
    // first axis alone.
    s.condition.right_sat[0] = e->right_sat;
    s.condition.left_sat[0] = e->left_sat;
    s.condition.right_coeff[0] = e->right_coeff;
    s.condition.left_coeff[0] = e->left_coeff;
  }
  return s;
}

int sdl_haptic_create(HostHaptic* h, const HostHapticEffect* e) {
  if (!h || !e) return -1;
  SDL_HapticEffect s = to_sdl(e);
  int id = SDL_HapticNewEffect(hp(h), &s);
  return id < 0 ? -1 : id;
}

bool sdl_haptic_update(HostHaptic* h, int id, const HostHapticEffect* e) {
  if (!h || !e) return false;
  SDL_HapticEffect s = to_sdl(e);
  return SDL_HapticUpdateEffect(hp(h), id, &s) == 0;
}

bool sdl_haptic_run(HostHaptic* h, int id, uint32_t it) { return h && SDL_HapticRunEffect(hp(h), id, it) == 0; }
bool sdl_haptic_stop(HostHaptic* h, int id) { return h && SDL_HapticStopEffect(hp(h), id) == 0; }
bool sdl_haptic_stop_all(HostHaptic* h) { return h && SDL_HapticStopAll(hp(h)) == 0; }
void sdl_haptic_close(HostHaptic* h) {
  if (h) SDL_HapticClose(hp(h));
}

// Keys a client holds through the event queue (the debug server's
// host_key): SDL's keyboard state, which the pads sample, follows the
// keyboard only, not pushed events, so held keys are merged into a copy of
// it. Main thread (the pushes run at safe points).
uint8_t s_pushed_keys[SDL_NUM_SCANCODES];
// Number of entries in s_pushed_keys that are 1. At zero sdl_keyboard_state hands out SDL's own
// array without copying.
int s_pushed_down = 0;
uint8_t s_merged_keys[SDL_NUM_SCANCODES];

const uint8_t* sdl_keyboard_state() {
  int n = 0;
  const uint8_t* k = SDL_GetKeyboardState(&n);
  // The caller gets no length, so an array of fewer than 512 entries is refused as a whole.
  if (n < 512) return nullptr;
  if (!s_pushed_down) return k;
  const int m = n < SDL_NUM_SCANCODES ? n : SDL_NUM_SCANCODES;
  // OR keeps a key down while either source holds it, so a pushed release cannot lift a key that
  // is physically down. The merged array is static: it remains valid after the return, but the
  // next merge overwrites it.
  for (int i = 0; i < m; ++i) s_merged_keys[i] = uint8_t(k[i] | s_pushed_keys[i]);
  return s_merged_keys;
}

uint32_t sdl_mouse_buttons() { return SDL_GetMouseState(nullptr, nullptr); }

int sdl_scancode_from_name(const char* name) { return name ? int(SDL_GetScancodeFromName(name)) : 0; }

const char* sdl_scancode_name(int sc) {
  if (sc <= 0 || sc >= SDL_NUM_SCANCODES) return "";
  const char* n = SDL_GetScancodeName(SDL_Scancode(sc));
  return n ? n : "";
}

int32_t sdl_key_from_scancode(int sc) {
  if (sc <= 0 || sc >= SDL_NUM_SCANCODES) return 0;
  return int32_t(SDL_GetKeyFromScancode(SDL_Scancode(sc)));
}

bool push(SDL_Event& e) {
  e.common.timestamp = SDL_GetTicks();
  // SDL_PushEvent copies the event, so a local one will do. It returns 0 when an event filter
  // drops the event and a negative value on error, so only 1 counts as queued.
  return SDL_PushEvent(&e) == 1;
}

bool sdl_push_key(uint32_t window, int sc, int32_t key, bool down) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = SDL_Scancode(sc);
  e.key.keysym.sym = key;
  // The held state changes only after the event is queued, so a refused push leaves no key marked
  // down without its event.
  if (!push(e)) return false;
  // Only a real change moves the counter: down, down, up on one key takes it through 1, 1, 0.
  // Counting the repeated down would leave it at 1 and keep the merge running with no key held.
  if (sc > 0 && sc < SDL_NUM_SCANCODES && s_pushed_keys[sc] != (down ? 1 : 0)) {
    s_pushed_keys[sc] = down ? 1 : 0;
    s_pushed_down += down ? 1 : -1;
  }
  return true;
}

// Unlike a pushed key, a pushed button leaves no held state: sdl_gamepad_button goes on reading
// the device itself.
bool sdl_push_gamepad_button(int32_t instance, int button, bool down) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.which = instance;
  e.cbutton.button = uint8_t(button);
  e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
  return push(e);
}

bool sdl_push_mouse_motion(uint32_t window, float x, float y) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window;
  // SDL2 takes whole positions here, so the fraction is cut towards zero: 10.9 becomes 10.
  e.motion.x = int32_t(x);
  e.motion.y = int32_t(y);
  return push(e);
}

bool sdl_push_mouse_wheel(uint32_t window, float x, float y, float amount) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = window;
  // The whole steps lose the fraction that preciseY keeps: an amount of 0.5 gives y 0 and preciseY
  // 0.5.
  e.wheel.y = int32_t(amount);
  e.wheel.preciseY = amount;
  e.wheel.mouseX = int32_t(x);
  e.wheel.mouseY = int32_t(y);
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  return push(e);
}

bool sdl_push_mouse_button(uint32_t window, float x, float y, int button, bool down) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window;
  e.button.button = uint8_t(button);
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = int32_t(x);
  e.button.y = int32_t(y);
  return push(e);
}

uint32_t sdl_main_window_id() { return g_window_id; }
// A different clock from the SDL_GetTicks stamp that push puts on events, so the two must not be
// compared. A 32-bit millisecond count wraps after about 49.7 days; take differences in unsigned
// arithmetic.
uint32_t sdl_ticks_ms() { return uint32_t(plat_mono_ms()); }

int sdl_button_from_string(const char* n) { return host_input_button_from_name(n); }
int sdl_axis_from_string(const char* n) { return host_input_axis_from_name(n); }

// The initialiser goes by position, so the order must follow the members of HostInputBackend
// exactly. Swapping two entries of the same signature, such as the button and axis name lookups,
// would still compile.
const HostInputBackend kSdlBackend = {
    "sdl2",
    sdl_get_joysticks, sdl_is_gamepad, sdl_joystick_guid_text,
    sdl_open_gamepad, sdl_gamepad_from_id, sdl_close_gamepad, sdl_gamepad_connected, sdl_gamepad_instance,
    sdl_gamepad_name, sdl_gamepad_guid_text, sdl_gamepad_button, sdl_gamepad_axis, sdl_gamepad_has_axis,
    sdl_rumble, sdl_gamepad_joystick,
    sdl_haptic_ready, sdl_haptic_open, sdl_haptic_features, sdl_haptic_create, sdl_haptic_update,
    sdl_haptic_run, sdl_haptic_stop, sdl_haptic_stop_all, sdl_haptic_close,
    sdl_keyboard_state, sdl_mouse_buttons, sdl_scancode_from_name, sdl_scancode_name, sdl_key_from_scancode,
    sdl_button_from_string, sdl_axis_from_string,
    sdl_push_key, sdl_push_gamepad_button, sdl_push_mouse_motion, sdl_push_mouse_wheel, sdl_push_mouse_button,
    sdl_main_window_id,
    sdl_ticks_ms,
};

}  // namespace

const HostInputBackend* host_input_sdl_backend() { return &kSdlBackend; }

bool host_input_sdl_init(char* err, size_t err_len) {
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
    if (err && err_len) snprintf(err, err_len, "cannot start SDL input: %s", SDL_GetError());
    return false;
  }
  // Haptics are optional (force feedback opens them on demand).
  return true;
}

void host_input_sdl_set_window(uint32_t window_id) { g_window_id = window_id; }

// Returns true only for a device change, which has then been dealt with; any other event, pushed
// ones included, is left to the caller.
bool host_input_sdl_handle_event(const void* ev) {
  const SDL_Event* e = static_cast<const SDL_Event*>(ev);
  if (!e) return false;
  if (e->type == SDL_CONTROLLERDEVICEADDED) {
    host_input_on_gamepad_added();
    return true;
  }
  if (e->type == SDL_CONTROLLERDEVICEREMOVED) {
    // In SDL2, which is an instance id in a removal event but an enumeration index in an added
    // one, so only the removal passes it on; an addition just refreshes all slots.
    host_input_on_gamepad_removed(e->cdevice.which);
    return true;
  }
  return false;
}
