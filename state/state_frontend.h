// What save states and rewind ask of the program's front end above them:
// the follow-up after a load, the toasts for a finished or refused save or
// load, other toasts, and the label of the key bound to an action. The state
// layer owns the table; the host fills it once at start-up. Until then (and
// in a program without a front end) nothing is shown and no key is bound.
#pragma once
#include <cstddef>

// Host actions whose keys the state screens name: rewind, the save-state
// menu, back to the launcher (no key unless the player binds one).
enum : int { HOST_ACTION_REWIND = 5, HOST_ACTION_SAVE_STATE_MENU = 6, HOST_ACTION_OPEN_LAUNCHER = 7 };

struct StateFrontend {
  // After any state load, before the guest resumes: presentation and pacing
  // start over from the restored machine.
  void (*loaded)();
  // A finished save or load ("Saved slot 3", "Load failed slot 3: ..."); a
  // successful save also marks the save-state menu's slots as changed.
  // Slots as the state module numbers them (0..11).
  void (*notify)(int is_load, int slot, int ok);
  // A refused request: the message as a toast (slot -1: a blob).
  void (*refused)(int is_load, int slot, const char* message);
  // A toast for ms milliseconds.
  void (*toast)(const char* text, int ms);
  // The key bound to an action ("Ctrl+", "Alt+", "Shift+" prefixes) written
  // to buffer, or "" when it has none.
  const char* (*key_label)(int action, char* buffer, size_t size);
};

extern StateFrontend g_state_frontend;
// Copies *f (null entries do nothing; null clears the table).
void state_set_frontend(const StateFrontend* f);

inline void state_front_loaded() {
  if (g_state_frontend.loaded) g_state_frontend.loaded();
}
inline void state_front_notify(int is_load, int slot, int ok) {
  if (g_state_frontend.notify) g_state_frontend.notify(is_load, slot, ok);
}
inline void state_front_refused(int is_load, int slot, const char* message) {
  if (g_state_frontend.refused) g_state_frontend.refused(is_load, slot, message);
}
inline void state_front_toast(const char* text, int ms) {
  if (g_state_frontend.toast) g_state_frontend.toast(text, ms);
}
inline const char* state_front_key_label(int action, char* buffer, size_t size) {
  if (g_state_frontend.key_label) return g_state_frontend.key_label(action, buffer, size);
  if (buffer && size) buffer[0] = '\0';
  return buffer ? buffer : "";
}
