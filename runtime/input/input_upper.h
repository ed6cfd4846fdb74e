// What the input code asks of the layers above it: the self-check's mash
// word, the pads it records and its input lock; the Start diagnostics and
// the rollback tip they print; rewind's menu and the title's block of its
// shortcut; the save-state menu and the host's one-line notices. The host
// hands its functions over once at start-up (host_wire_layers); until then,
// and in a link without those layers, nothing records or replaces a pad,
// nothing is locked or open, and a notice goes to standard error. Whether a
// match runs (or re-runs its frames) is asked through runtime/core's
// psx_match.h.
#pragma once
#include <cstdint>

struct InputUpper {
  int (*selfcheck_mash_override)(uint16_t* word);
  void (*selfcheck_note_pad)(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3,
                             uint8_t type);
  int (*selfcheck_input_locked)();
  int (*start_consumer_offline_frame)();
  void (*start_consumer_note)(int port, int frame, uint16_t buttons);
  void (*start_bisect_log)(const char* path, int frame, int sdl, int cap, int deb, int sio, int latch,
                           int tip_hold, int resim);
  int (*rollback_tip_holding)();
  int (*rewind_open)();
  // Rewind is on and the title does not block its shortcut.
  int (*rewind_shortcut_open)();
  int (*savestate_menu_open)();
  void (*notice)(const char* text, int ms);  // 2000 ms when ms is not positive
};

extern InputUpper g_input_upper;

// Copies the table; a null entry keeps its "nothing there" answer, null
// puts every entry back.
void input_set_upper(const InputUpper* upper);

// The pad sampler runs every frame, so it asks the self-check and the Start
// diagnostics only while their bit is set here; each owner sets and clears
// its bit as it switches on and off.
enum : uint32_t {
  PAD_WATCH_SELFCHECK = 1u,
  PAD_WATCH_START_CONSUMER = 2u,
  PAD_WATCH_START_BISECT = 4u,
};
extern uint32_t g_pad_watchers;

inline void pad_watch_set(uint32_t bit, bool on) {
  g_pad_watchers = on ? (g_pad_watchers | bit) : (g_pad_watchers & ~bit);
}

// Host-written flags the input code reads as they stand.
struct InputHostFlags {
  bool headless;  // no window and no audio device
};
extern InputHostFlags g_input_host;
