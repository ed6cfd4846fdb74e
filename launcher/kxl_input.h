// SDL input as the launcher's UI sees it, in place of the UI library's own
// SDL backend. Everything comes from events, never from SDL's global
// state: the pointer from motion and button events, keys and modifiers
// from key events, gamepads from controller events. So events pushed with
// SDL_PushEvent (scripts, tests) act exactly as a player's do, also on a
// hidden window.
//
// Events queue in arrival order and reach the UI at the next frame start.
// Each key, mouse button and pad button changes at most once per frame: a
// change to one that already changed this frame waits, with everything
// after it, for the next frame. So a press and a release polled together
// span two frames and the UI never misses a click. Pointer moves, wheel,
// text and stick motion ride along in order.
//
// Keyboard: io.KeysDown by scancode with io.KeyMap, plus modifiers, text
// and the wheel; the system's key repeats are dropped (the UI repeats held
// keys itself, and a repeat of a key whose press went elsewhere must not
// look like a new press). Gamepads: io.NavInputs (South activates, East cancels,
// West is Menu, North is Input, the d-pad and left stick move, the
// shoulders change focus). This UI library has no navigation input for
// Start or Back, so the pad edges of each frame are kept for the launcher
// itself (ui_input_pad_pressed). Clipboard and mouse cursors go through
// SDL too.
//
// One UiInput per UI context; no allocation after ui_input_attach. UI
// thread only.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

struct ImGuiIO;

namespace kxl {

struct UiInputChange {
  enum Kind : uint8_t { Key, MouseButton, PadButton, PadAxis, Move, Leave, Wheel, Text };
  Kind kind;
  uint8_t pad;    // pad slot (PadButton, PadAxis)
  uint16_t code;  // scancode, mouse button 0..4, pad button or axis
  int16_t value;  // 1 down, 0 up; an axis position
  uint16_t mods;  // SDL modifier state of a key event
  float x, y;     // pointer position (buttons, moves); wheel amounts
  char text[SDL_TEXTINPUTEVENT_TEXT_SIZE];
};

// The mouse a launcher script's pointer events name (their `which`).
constexpr uint32_t kScriptMouseId = 0x6b786c73;

struct UiInput {
  static constexpr int kQueue = 256;
  static constexpr int kPads = 8;
  static constexpr int kKeys = 512;

  struct Pad {
    SDL_JoystickID id = -1;               // -1: slot free
    SDL_GameController* handle = nullptr;  // null: known from events only
    bool buttons[SDL_CONTROLLER_BUTTON_MAX] = {};
    int16_t axes[SDL_CONTROLLER_AXIS_MAX] = {};
  };

  uint32_t window_id = 0;
  UiInputChange queue[kQueue];
  int head = 0, count = 0;
  uint32_t dropped = 0;  // events lost to a full queue

  bool keys[kKeys] = {};
  uint16_t mods = 0;
  bool mouse[5] = {};
  float mouse_x = 0, mouse_y = 0;
  bool mouse_in = false;
  // A launcher script drives the pointer: only its own pointer events move
  // or press it. The real pointer's crossings (a window opened or closed
  // above this one sends a move to where the real pointer is, and a leave)
  // would otherwise land between a scripted press and its release.
  bool script_pointer = false;
  Pad pads[kPads];
  uint32_t pad_pressed = 0;  // bit b: button b went down on some pad this frame

  bool fixed_clock = false;  // every frame lasts exactly 1/60 s
  uint64_t last_frame_ns = 0;

  SDL_Cursor* cursors[16] = {};
  int shown_cursor = -2;  // none set yet
  char* clipboard = nullptr;
};

// Binds the input to `window` and the current UI context: key map, backend
// flags, clipboard, cursors; opens the gamepads already connected.
void ui_input_attach(UiInput* in, SDL_Window* window);
// Closes what attach and later events opened.
void ui_input_detach(UiInput* in);
// Queues what the UI needs of one event; opens a gamepad on its arrival
// and closes it on its removal. Events of other windows are ignored.
void ui_input_event(UiInput* in, const SDL_Event& e);
// At a frame start, before the UI's new frame: applies the queued changes
// the once-per-frame rule lets through, fills the navigation inputs and the
// frame time, and updates the mouse cursor.
void ui_input_new_frame(UiInput* in, ImGuiIO& io);
// The input layer attached to the current UI context, or null (a context
// fed some other way). The launcher's frame reads the pad edges through it.
const UiInput* ui_input_current();
// Gamepad button `b` (SDL_GameControllerButton) went down in this frame on
// any pad / is held on any pad.
bool ui_input_pad_pressed(const UiInput& in, int b);
bool ui_input_pad_held(const UiInput& in, int b);

}  // namespace kxl
