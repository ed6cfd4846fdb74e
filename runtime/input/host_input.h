// Host input device layer: the one table of operations through which every
// input routine above it (players, button maps, key bindings, captures, force
// feedback, debug injection) reaches gamepads, joysticks, haptics, keyboard
// and mouse. The conventions are the ones the pad code is written against:
// gamepads are found and kept by joystick instance id (never by enumeration
// index), booleans mean success, button numbers 0..25 (south, east, west,
// north, back, guide, start, left/right stick, shoulders, d-pad, misc and
// paddles), axes 0..5 with triggers reading 0..32767. host_input_sdl.cpp
// implements it over SDL2; tests install a fake table.
// Main thread only. Times: host milliseconds (32-bit, wrapping) and ns.
#pragma once
#include <cstddef>
#include <cstdint>

struct HostGamepad;   // an open gamepad (opaque)
struct HostJoystick;  // the joystick under a gamepad (opaque)
struct HostHaptic;    // an open haptic device (opaque)

enum : int { HOST_PAD_BUTTON_COUNT = 26, HOST_PAD_AXIS_COUNT = 6, HOST_GUID_TEXT = 40 };
enum : int {
  HOST_PAD_SOUTH = 0, HOST_PAD_EAST, HOST_PAD_WEST, HOST_PAD_NORTH, HOST_PAD_BACK, HOST_PAD_GUIDE,
  HOST_PAD_START, HOST_PAD_LEFT_STICK, HOST_PAD_RIGHT_STICK, HOST_PAD_LEFT_SHOULDER,
  HOST_PAD_RIGHT_SHOULDER, HOST_PAD_DPAD_UP, HOST_PAD_DPAD_DOWN, HOST_PAD_DPAD_LEFT, HOST_PAD_DPAD_RIGHT,
};
enum : int { HOST_AXIS_LEFTX = 0, HOST_AXIS_LEFTY, HOST_AXIS_RIGHTX, HOST_AXIS_RIGHTY, HOST_AXIS_LTRIGGER, HOST_AXIS_RTRIGGER };

// Haptic feature bits and effect kinds.
enum : uint32_t { HOST_HAPTIC_CONSTANT = 0x0001, HOST_HAPTIC_SPRING = 0x0080 };

struct HostHapticEffect {
  uint32_t kind;      // HOST_HAPTIC_CONSTANT or HOST_HAPTIC_SPRING
  int32_t dir[3];     // cartesian direction
  uint32_t length_ms;
  int16_t level;      // constant force
  uint16_t right_sat, left_sat;     // spring, first axis
  int16_t right_coeff, left_coeff;  // spring, first axis
};

struct HostInputBackend {
  const char* name;
  // Joysticks: fills up to `max` instance ids in enumeration order and
  // returns how many are connected (may exceed max). No allocation.
  int (*get_joysticks)(int32_t* ids, int max);
  bool (*is_gamepad)(int32_t instance);
  // GUID text of a listed joystick: 32 lower-case hex digits, NUL-terminated.
  void (*joystick_guid_text)(int32_t instance, char out[HOST_GUID_TEXT]);

  // Gamepads.
  HostGamepad* (*open_gamepad)(int32_t instance);
  HostGamepad* (*gamepad_from_id)(int32_t instance);  // already open, else null
  void (*close_gamepad)(HostGamepad* gp);
  bool (*gamepad_connected)(HostGamepad* gp);
  int32_t (*gamepad_instance)(HostGamepad* gp);  // -1 without a joystick
  const char* (*gamepad_name)(HostGamepad* gp);  // null when unnamed
  void (*gamepad_guid_text)(HostGamepad* gp, char out[HOST_GUID_TEXT]);
  bool (*gamepad_button)(HostGamepad* gp, int button);
  int16_t (*gamepad_axis)(HostGamepad* gp, int axis);
  bool (*gamepad_has_axis)(HostGamepad* gp, int axis);
  // Low/high frequency 0..65535 for `ms`; false with a reason in err.
  bool (*rumble_gamepad)(HostGamepad* gp, uint16_t low, uint16_t high, uint32_t ms, char* err, size_t err_len);
  HostJoystick* (*gamepad_joystick)(HostGamepad* gp);

  // Haptics.
  bool (*haptic_ready)();  // subsystem initialised, initialising it when needed
  HostHaptic* (*haptic_open)(HostJoystick* js);
  uint32_t (*haptic_features)(HostHaptic* h);
  int (*haptic_create)(HostHaptic* h, const HostHapticEffect* e);  // id, or -1
  bool (*haptic_update)(HostHaptic* h, int id, const HostHapticEffect* e);
  bool (*haptic_run)(HostHaptic* h, int id, uint32_t iterations);
  bool (*haptic_stop)(HostHaptic* h, int id);
  bool (*haptic_stop_all)(HostHaptic* h);
  void (*haptic_close)(HostHaptic* h);

  // Keyboard (one byte per scancode, 512 entries) and mouse buttons (bit 0 = left).
  const uint8_t* (*keyboard_state)();
  uint32_t (*mouse_buttons)();
  int (*scancode_from_name)(const char* name);  // 0 when unknown
  const char* (*scancode_name)(int scancode);   // "" when unnamed
  int32_t (*key_from_scancode)(int scancode);

  // Name tables; -1 when unknown.
  int (*button_from_string)(const char* name);
  int (*axis_from_string)(const char* name);

  // Event injection into the host's queue; true when queued.
  bool (*push_key)(uint32_t window, int scancode, int32_t key, bool down);
  bool (*push_gamepad_button)(int32_t instance, int button, bool down);
  bool (*push_mouse_motion)(uint32_t window, float x, float y);
  bool (*push_mouse_wheel)(uint32_t window, float x, float y, float amount);
  bool (*push_mouse_button)(uint32_t window, float x, float y, int button, bool down);
  uint32_t (*main_window_id)();  // 0 without a window

  uint32_t (*ticks_ms)();  // 32-bit host milliseconds, wraps after 49 days
};

// The current table (the SDL2 one unless a test installed another).
const HostInputBackend* host_input();
// Installs `b` (null restores the SDL2 table); returns the previous table.
const HostInputBackend* host_input_set_backend(const HostInputBackend* b);
const HostInputBackend* host_input_sdl_backend();

// Button and axis name tables: SDL3 spellings ("south", "east", "west",
// "north", "right_paddle1"…) and the older ones ("a", "b", "paddle1"…),
// compared without regard to case. -1 when unknown.
int host_input_button_from_name(const char* name);
int host_input_axis_from_name(const char* name);

// Extends a 32-bit millisecond event stamp to the 64-bit ns clock of
// plat_mono_ns, given the 32-bit tick of the same clock now: stamps up to
// 49 days old survive the wrap.
uint64_t host_input_stamp_to_ns(uint32_t stamp_ms, uint32_t now_ms, uint64_t now_ns);

// Opens the SDL game-controller, joystick and haptic subsystems (video is
// the host's). Returns false with a message when SDL refuses.
bool host_input_sdl_init(char* err, size_t err_len);
void host_input_sdl_set_window(uint32_t window_id);

// Hot-plug policy for the host frame's event loop: a gamepad was added, or
// the joystick `instance` was removed.
void host_input_on_gamepad_added();
void host_input_on_gamepad_removed(int32_t instance);
// Routes one SDL event (an SDL_Event*): device added/removed events go to the
// two routines above. Returns true for a device event.
bool host_input_sdl_handle_event(const void* sdl_event);
