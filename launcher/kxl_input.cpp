// The launcher's SDL input layer (see kxl_input.h).
#include "launcher/kxl_input.h"

#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "platform/plat_time.h"

namespace kxl {
namespace {

// Stick travel below this is noise; the full range above it maps onto 0..1.
constexpr int kStickDeadZone = 8000;

// SDL numbers the middle button before the right one and the UI library does the opposite, so the
// mapping is spelled out. The result indexes the five-element mouse arrays; -1 tells
// ui_input_event() to drop the button.
int mouse_index(uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
  }
}

// ui_input_current() compares the address of this array, not its text, so attach and that check
// must both use this one object.
const char kBackendName[] = "kelvane_sdl2_events";

// A window id of 0 means the event names no window, and such an event is accepted.
bool ours(const UiInput& in, uint32_t window_id) { return window_id == 0 || window_id == in.window_id; }
// Under a script only the script's pointer events count (see UiInput).
bool scripted_or_free(const UiInput& in, uint32_t mouse) { return !in.script_pointer || mouse == kScriptMouseId; }

// Looks for the id before taking a free slot, so one pad never holds two. Returns -1 when all
// slots are taken, or when the id is unknown and `make` is false.
int pad_slot(UiInput* in, SDL_JoystickID id, bool make) {
  for (int i = 0; i < UiInput::kPads; ++i)
    if (in->pads[i].id == id) return i;
  if (!make) return -1;
  for (int i = 0; i < UiInput::kPads; ++i)
    if (in->pads[i].id == -1) {
      in->pads[i] = UiInput::Pad{};
      in->pads[i].id = id;
      return i;
    }
  return -1;
}

void open_pad(UiInput* in, int device_index) {
  if (!SDL_IsGameController(device_index)) return;
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
  const int slot = pad_slot(in, id, true);
  // A pad found at attach may be announced again by an added event; the handle check keeps it from
  // being opened twice. A slot first made by button or axis events has no handle yet and gets one
  // here.
  if (slot < 0 || in->pads[slot].handle) return;
  in->pads[slot].handle = SDL_GameControllerOpen(device_index);
}

void close_pad(UiInput* in, int slot) {
  if (in->pads[slot].handle) SDL_GameControllerClose(in->pads[slot].handle);
  // Resetting the slot also clears held buttons and stick positions, so a pad pulled out in
  // mid-press does not keep steering the UI.
  in->pads[slot] = UiInput::Pad{};
}

// Appends to the ring and returns the new entry for the caller to fill, or null when the ring is
// full, so callers must check. With head 250 and count 10 the entry lands at 260 % 256 = 4. A full
// ring keeps the older changes and loses the new one; only the first loss is logged.
UiInputChange* push(UiInput* in, UiInputChange::Kind kind) {
  if (in->count == UiInput::kQueue) {
    if (in->dropped++ == 0) std::fprintf(stderr, "kxl: launcher input queue full; events dropped\n");
    return nullptr;
  }
  UiInputChange* c = &in->queue[(in->head + in->count++) % UiInput::kQueue];
  // Ring slots are reused and callers fill just the fields their kind needs, so leftovers from an
  // earlier change must go.
  std::memset(c, 0, sizeof *c);
  c->kind = kind;
  return c;
}

UiInputChange* last(UiInput* in) {
  return in->count ? &in->queue[(in->head + in->count - 1) % UiInput::kQueue] : nullptr;
}

void queue_move(UiInput* in, float x, float y) {
  UiInputChange* c = last(in);
  // Only a move at the very end of the queue is overwritten. Moves to 10 and 20, a press, then a
  // move to 30 leave three entries: move 20, press, move 30. Merging across the press would shift
  // where it lands.
  if (!c || c->kind != UiInputChange::Move) c = push(in, UiInputChange::Move);
  if (c) c->x = x, c->y = y;
}

void queue_button(UiInput* in, UiInputChange::Kind kind, int pad, int code, bool down, float x = 0, float y = 0,
                  uint16_t mods = 0) {
  if (UiInputChange* c = push(in, kind)) {
    c->pad = uint8_t(pad);
    c->code = uint16_t(code);
    c->value = down ? 1 : 0;
    c->x = x;
    c->y = y;
    c->mods = mods;
  }
}

void queue_axis(UiInput* in, int pad, int axis, int16_t value) {
  UiInputChange* c = last(in);
  // A run of reports for one axis collapses into its latest value. Any other change in between
  // starts a new entry, which keeps the arrival order.
  if (!c || c->kind != UiInputChange::PadAxis || c->pad != pad || c->code != axis) {
    c = push(in, UiInputChange::PadAxis);
    if (!c) return;
    c->pad = uint8_t(pad);
    c->code = uint16_t(axis);
  }
  c->value = value;
}

const char* get_clipboard(void* user) {
  UiInput* in = static_cast<UiInput*>(user);
  // SDL allocates the text, and the UI library gets only a pointer to it. It is therefore held
  // until the next read or the detach, and freed with SDL_free.
  if (in->clipboard) SDL_free(in->clipboard);
  in->clipboard = SDL_GetClipboardText();
  return in->clipboard;
}

void set_clipboard(void*, const char* text) { SDL_SetClipboardText(text); }

// Which pad buttons drive which navigation inputs.
struct NavButton {
  int button;
  ImGuiNavInput nav;
};
// The shoulders are listed twice because one press feeds two inputs: changing focus and setting
// the tweak speed.
constexpr NavButton kNavButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, ImGuiNavInput_Activate},
    {SDL_CONTROLLER_BUTTON_B, ImGuiNavInput_Cancel},
    {SDL_CONTROLLER_BUTTON_X, ImGuiNavInput_Menu},
    {SDL_CONTROLLER_BUTTON_Y, ImGuiNavInput_Input},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, ImGuiNavInput_DpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, ImGuiNavInput_DpadRight},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, ImGuiNavInput_DpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, ImGuiNavInput_DpadDown},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, ImGuiNavInput_FocusPrev},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, ImGuiNavInput_FocusNext},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, ImGuiNavInput_TweakSlow},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, ImGuiNavInput_TweakFast},
};

// Turns one direction of an axis into 0..1; `sign` picks the direction, so of a left/right pair at
// least one is 0. A value of 20384 gives 12384 / 24767, about 0.5. At -32768 with sign -1 the
// quotient is just above 1, hence the clamp.
float stick(int16_t value, int sign) {
  const float v = float(value) * float(sign);
  if (v <= kStickDeadZone) return 0;
  const float t = (v - kStickDeadZone) / float(32767 - kStickDeadZone);
  return t > 1 ? 1 : t;
}

// The UI's navigation inputs from every pad's held state.
void fill_nav(const UiInput& in, ImGuiIO& io) {
  bool any = false;
  for (const UiInput::Pad& p : in.pads) {
    if (p.id == -1) continue;
    any = true;
    for (const NavButton& m : kNavButtons)
      if (p.buttons[m.button]) io.NavInputs[m.nav] = 1.0f;
    // With several pads the strongest push wins, so an idle pad cannot cancel another one's stick.
    auto more = [&](ImGuiNavInput n, float v) {
      if (v > io.NavInputs[n]) io.NavInputs[n] = v;
    };
    more(ImGuiNavInput_LStickLeft, stick(p.axes[SDL_CONTROLLER_AXIS_LEFTX], -1));
    more(ImGuiNavInput_LStickRight, stick(p.axes[SDL_CONTROLLER_AXIS_LEFTX], +1));
    more(ImGuiNavInput_LStickUp, stick(p.axes[SDL_CONTROLLER_AXIS_LEFTY], -1));
    more(ImGuiNavInput_LStickDown, stick(p.axes[SDL_CONTROLLER_AXIS_LEFTY], +1));
  }
  if (any)
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  else
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
}

void update_cursor(UiInput* in, const ImGuiIO& io) {
  if (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) return;
  const int want = (io.MouseDrawCursor) ? ImGuiMouseCursor_None : ImGui::GetMouseCursor();
  // SDL is called only when the shape changes. The initial -2 matches no shape of the UI library,
  // whose "none" is -1, so the first frame always sets one.
  if (want == in->shown_cursor) return;
  in->shown_cursor = want;
  if (want == ImGuiMouseCursor_None) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  SDL_Cursor* c = (want >= 0 && want < ImGuiMouseCursor_COUNT) ? in->cursors[want] : nullptr;
  // Creating a system cursor can fail and leave a null entry; the arrow stands in for it.
  if (!c) c = in->cursors[ImGuiMouseCursor_Arrow];
  if (c) SDL_SetCursor(c);
  SDL_ShowCursor(SDL_ENABLE);
}

}  // namespace

void ui_input_attach(UiInput* in, SDL_Window* window) {
  in->window_id = window ? SDL_GetWindowID(window) : 0;
  // Works on the current UI context, so that context must exist and be current before the attach.
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformName = kBackendName;
  io.BackendPlatformUserData = in;
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  const struct {
    ImGuiKey key;
    SDL_Scancode code;
  } keys[] = {
      {ImGuiKey_Tab, SDL_SCANCODE_TAB},          {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
      {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT}, {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
      {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},   {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
      {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN}, {ImGuiKey_Home, SDL_SCANCODE_HOME},
      {ImGuiKey_End, SDL_SCANCODE_END},          {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
      {ImGuiKey_Delete, SDL_SCANCODE_DELETE},    {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
      {ImGuiKey_Space, SDL_SCANCODE_SPACE},      {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
      {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},    {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
      {ImGuiKey_A, SDL_SCANCODE_A},              {ImGuiKey_C, SDL_SCANCODE_C},
      {ImGuiKey_V, SDL_SCANCODE_V},              {ImGuiKey_X, SDL_SCANCODE_X},
      {ImGuiKey_Y, SDL_SCANCODE_Y},              {ImGuiKey_Z, SDL_SCANCODE_Z},
  };
  // The UI library looks its keys up in KeysDown through this map. Mapping to scancodes lets
  // ui_input_new_frame() copy `keys` over without translation.
  for (const auto& k : keys) io.KeyMap[k.key] = k.code;
  io.SetClipboardTextFn = set_clipboard;
  io.GetClipboardTextFn = get_clipboard;
  io.ClipboardUserData = in;
  // The order must follow the ImGuiMouseCursor values, because update_cursor() indexes the cursors
  // by them.
  const SDL_SystemCursor shapes[ImGuiMouseCursor_COUNT] = {
      SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_SIZEALL,
      SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENESW,
      SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_NO,
  };
  for (int i = 0; i < ImGuiMouseCursor_COUNT; ++i) in->cursors[i] = SDL_CreateSystemCursor(shapes[i]);
  in->last_frame_ns = plat_mono_ns();
  // Pads connected before this window announced themselves to whoever
  // polled then; later ones arrive as events.
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) open_pad(in, i);
}

void ui_input_detach(UiInput* in) {
  for (int i = 0; i < UiInput::kPads; ++i) close_pad(in, i);
  for (SDL_Cursor*& c : in->cursors) {
    if (c) SDL_FreeCursor(c);
    c = nullptr;
  }
  if (in->clipboard) SDL_free(in->clipboard);
  in->clipboard = nullptr;
  // The UI context may already be gone at this point. The fields are cleared only where they still
  // point at this input, so another one attached since keeps its own.
  if (ImGui::GetCurrentContext()) {
    ImGuiIO& io = ImGui::GetIO();
    if (io.ClipboardUserData == in) io.ClipboardUserData = nullptr;
    if (io.BackendPlatformUserData == in) io.BackendPlatformUserData = nullptr, io.BackendPlatformName = nullptr;
  }
  in->count = 0;
  in->shown_cursor = -2;
}

void ui_input_event(UiInput* in, const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEMOTION:
      if (ours(*in, e.motion.windowID) && scripted_or_free(*in, e.motion.which))
        queue_move(in, float(e.motion.x), float(e.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int b = mouse_index(e.button.button);
      if (b >= 0 && ours(*in, e.button.windowID) && scripted_or_free(*in, e.button.which))
        queue_button(in, UiInputChange::MouseButton, 0, b, e.type == SDL_MOUSEBUTTONDOWN, float(e.button.x),
                     float(e.button.y));
      break;
    }
    case SDL_MOUSEWHEEL:
      if (ours(*in, e.wheel.windowID) && scripted_or_free(*in, e.wheel.which)) {
        float x = e.wheel.preciseX, y = e.wheel.preciseY;
        // An event may carry whole steps only, with the precise amounts left at zero. Flipped
        // means the system reports the opposite direction, which is undone below.
        if (x == 0 && y == 0) x = float(e.wheel.x), y = float(e.wheel.y);
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) x = -x, y = -y;
        if (UiInputChange* c = push(in, UiInputChange::Wheel)) c->x = x, c->y = y;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (e.key.repeat) break;
      // The range check matters because the scancode later indexes `keys` and the per-frame table
      // directly.
      if (ours(*in, e.key.windowID) && e.key.keysym.scancode >= 0 && e.key.keysym.scancode < UiInput::kKeys)
        queue_button(in, UiInputChange::Key, 0, e.key.keysym.scancode, e.type == SDL_KEYDOWN, 0, 0, e.key.keysym.mod);
      break;
    case SDL_TEXTINPUT:
      if (ours(*in, e.text.windowID))
        if (UiInputChange* c = push(in, UiInputChange::Text)) {
          std::memcpy(c->text, e.text.text, sizeof c->text);
          c->text[sizeof c->text - 1] = 0;
        }
      break;
    case SDL_WINDOWEVENT:
      if (ours(*in, e.window.windowID) && e.window.event == SDL_WINDOWEVENT_LEAVE && !in->script_pointer)
        push(in, UiInputChange::Leave);
      break;
    case SDL_CONTROLLERDEVICEADDED:
      // SDL puts a device index in `which` for an added event, but an instance id in the removed,
      // button and axis events. That is why this goes through open_pad() and the others through
      // pad_slot().
      open_pad(in, e.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED: {
      const int slot = pad_slot(in, e.cdevice.which, false);
      if (slot >= 0) close_pad(in, slot);
      break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      // An event from an unknown pad claims a slot without a handle, which lets pushed events act
      // as a pad that was never opened.
      const int slot = pad_slot(in, e.cbutton.which, true);
      if (slot >= 0 && e.cbutton.button < SDL_CONTROLLER_BUTTON_MAX)
        queue_button(in, UiInputChange::PadButton, slot, e.cbutton.button, e.type == SDL_CONTROLLERBUTTONDOWN);
      break;
    }
    case SDL_CONTROLLERAXISMOTION: {
      const int slot = pad_slot(in, e.caxis.which, true);
      if (slot >= 0 && e.caxis.axis < SDL_CONTROLLER_AXIS_MAX) queue_axis(in, slot, e.caxis.axis, e.caxis.value);
      break;
    }
    default:
      break;
  }
}

void ui_input_new_frame(UiInput* in, ImGuiIO& io) {
  bool key_touched[UiInput::kKeys] = {};
  bool mouse_touched[5] = {};
  bool pad_touched[UiInput::kPads][SDL_CONTROLLER_BUTTON_MAX] = {};
  in->pad_pressed = 0;
  while (in->count) {
    UiInputChange& c = in->queue[in->head];
    const bool down = c.value != 0;
    if (c.kind == UiInputChange::Key) {
      // This break leaves the whole loop with the change still at the head of the queue. If a
      // press and release of one key are queued, this frame applies the press, stops at the
      // release and applies it next frame.
      if (key_touched[c.code]) break;
      key_touched[c.code] = true;
      in->keys[c.code] = down;
      in->mods = c.mods;
    } else if (c.kind == UiInputChange::MouseButton) {
      if (mouse_touched[c.code]) break;
      mouse_touched[c.code] = true;
      in->mouse[c.code] = down;
      in->mouse_x = c.x, in->mouse_y = c.y, in->mouse_in = true;
    } else if (c.kind == UiInputChange::PadButton) {
      if (pad_touched[c.pad][c.code]) break;
      pad_touched[c.pad][c.code] = true;
      // The edge is taken against the old state, so this must come before the line that stores the
      // new one. A second "down" for a held button sets no bit.
      if (down && !in->pads[c.pad].buttons[c.code]) in->pad_pressed |= 1u << c.code;
      in->pads[c.pad].buttons[c.code] = down;
    } else if (c.kind == UiInputChange::PadAxis) {
      in->pads[c.pad].axes[c.code] = c.value;
    } else if (c.kind == UiInputChange::Move) {
      in->mouse_x = c.x, in->mouse_y = c.y, in->mouse_in = true;
    } else if (c.kind == UiInputChange::Leave) {
      in->mouse_in = false;
    } else if (c.kind == UiInputChange::Wheel) {
      // Added rather than assigned, as several wheel changes may be applied in one frame.
      io.MouseWheelH += c.x;
      io.MouseWheel += c.y;
    } else if (c.kind == UiInputChange::Text) {
      io.AddInputCharactersUTF8(c.text);
    }
    in->head = (in->head + 1) % UiInput::kQueue;
    --in->count;
  }

  static_assert(UiInput::kKeys <= int(sizeof io.KeysDown / sizeof io.KeysDown[0]));
  std::memcpy(io.KeysDown, in->keys, sizeof in->keys);
  // The modifier bits of the last applied key event count too, so Ctrl works even when its own
  // press never reached this window.
  auto held = [&](SDL_Scancode a, SDL_Scancode b, int mod) { return in->keys[a] || in->keys[b] || (in->mods & mod); };
  io.KeyCtrl = held(SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL, KMOD_CTRL);
  io.KeyShift = held(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT, KMOD_SHIFT);
  io.KeyAlt = held(SDL_SCANCODE_LALT, SDL_SCANCODE_RALT, KMOD_ALT);
  io.KeySuper = held(SDL_SCANCODE_LGUI, SDL_SCANCODE_RGUI, KMOD_GUI);
  for (int b = 0; b < 5; ++b) io.MouseDown[b] = in->mouse[b];
  // The UI library reads -FLT_MAX as "no mouse", which drops the hover once the pointer has left
  // the window.
  io.MousePos = in->mouse_in ? ImVec2(in->mouse_x, in->mouse_y) : ImVec2(-FLT_MAX, -FLT_MAX);
  fill_nav(*in, io);
  // This UI library activates the focused item with Space only; Return is
  // what a player presses (a text field still takes it as its own).
  if (!io.WantTextInput && (in->keys[SDL_SCANCODE_RETURN] || in->keys[SDL_SCANCODE_KP_ENTER]))
    io.NavInputs[ImGuiNavInput_Activate] = 1.0f;

  const uint64_t now = plat_mono_ns();
  float dt = float(double(now - in->last_frame_ns) / 1e9);
  in->last_frame_ns = now;
  // The UI library needs a positive frame time, and two frames within one clock tick would give 0.
  if (in->fixed_clock || !(dt > 0)) dt = 1.0f / 60.0f;
  io.DeltaTime = dt;
  // The shape was chosen while the previous frame was built and the UI library resets it in its
  // new frame, so it has to be read before that.
  update_cursor(in, io);
}

const UiInput* ui_input_current() {
  if (!ImGui::GetCurrentContext()) return nullptr;
  const ImGuiIO& io = ImGui::GetIO();
  // The name check comes first because another backend could have stored a different type in the
  // user data, and the cast would then be wrong.
  return io.BackendPlatformName == kBackendName ? static_cast<const UiInput*>(io.BackendPlatformUserData) : nullptr;
}

bool ui_input_pad_pressed(const UiInput& in, int b) {
  // The range is tested before the shift, since shifting by a negative or too large count is
  // undefined.
  return b >= 0 && b < SDL_CONTROLLER_BUTTON_MAX && (in.pad_pressed >> b) & 1u;
}

bool ui_input_pad_held(const UiInput& in, int b) {
  if (b < 0 || b >= SDL_CONTROLLER_BUTTON_MAX) return false;
  for (const UiInput::Pad& p : in.pads)
    if (p.id != -1 && p.buttons[b]) return true;
  return false;
}

}  // namespace kxl
