// The local mouse policy: a mod turns the host mouse into player 1's right
// stick. The mod never reads the mouse; it installs a PSXModMousePolicy and
// the runtime decides when the mouse is captured (relative mode on the game
// window), hands it motion and hold-button changes as events, and once per
// pad frame asks it for the two stick bytes. psx::LocalMousePolicy is the
// whole state machine and knows nothing of SDL: the host reaches it through
// three operations (capture, suppress a control, show a notice) and feeds it
// the host conditions and nanosecond times. local_mouse_sdl.cpp is the one
// instance over SDL2 with the C entry points (local_mouse.h).
// Times are host nanoseconds; 250 ms is the longest gap trusted between
// updates and between an event and its handling. Main thread only.
#pragma once
#include <cstdint>

// Records exchanged with mods; each starts with its own size.
struct PSXModMouseEvent {
  uint32_t struct_size;  // 32
  uint32_t kind;         // 0 released or idle, 1 capture began, 2 motion, 3 hold began, 4 hold ended
  uint64_t time_ns;      // the event's stamp (kinds 1..3), else 0
  double dx, dy;         // motion in window units (kind 2), else 0
};
static_assert(sizeof(PSXModMouseEvent) == 32, "record exchanged with mods");

struct PSXModMouseSample {
  uint32_t struct_size;  // 16, and must stay so
  uint32_t active;       // 0 leave the stick, 1 use x and y
  uint32_t x, y;         // 0..255
};
static_assert(sizeof(PSXModMouseSample) == 16, "record exchanged with mods");

struct PSXModMousePolicy {
  uint32_t struct_size;  // 32
  uint32_t hold_mode;    // 0 none, 1 right mouse button, 2 left Alt
  int (*allow)(uint32_t buttons);  // player 1's button word (active low); nonzero: mouse control may act
  void (*on_event)(const PSXModMouseEvent* event);
  void (*sample)(uint64_t now_ns, PSXModMouseSample* out);
};
static_assert(sizeof(PSXModMousePolicy) == 32, "record exchanged with mods");

namespace psx {

enum class MouseControl : uint32_t {
  NoControl = 0, Left = 1, Middle = 2, Right = 3, Side1 = 4, Side2 = 5, Escape = 6, LeftAlt = 7,
};

// The key-binding code of a control: 512 + button for the mouse buttons,
// the scancodes of Escape (41) and left Alt (226); 0 for none.
uint32_t mouse_control_code(MouseControl c);

// Host conditions, copied whole into the policy at every update.
struct LocalMouseHost {
  uint32_t buttons = 0xFFFF;  // player 1's pad word, active low
  bool live = false;          // local input is live (menus and pauses pass false)
  bool focused = false;       // the game window has keyboard focus, shown and not minimised
  bool pad_valid = false;     // player 1's pad is present this frame
  bool pad_analog = false;    // player 1's pad type is not digital
  bool stick_busy = false;    // the right stick was deflected before the mouse was applied
  bool start_held = false;    // START is pressed in `buttons`
  bool hold_bound = false;    // the hold control is bound to one of player 1's inputs
};

struct LocalMouseHostOps {
  void* user;
  bool (*capture)(void* user, bool on);  // relative mode on or off; false when refused
  void (*suppress)(void* user, MouseControl control);
  void (*notice)(void* user, const char* text);
};

enum : uint64_t { LOCAL_MOUSE_WINDOW_NS = 250000000ull };

class LocalMousePolicy {
 public:
  explicit LocalMousePolicy(const LocalMouseHostOps& ops) : ops_(ops) {}

  // False when one is installed already or the record is invalid (null,
  // wrong size, hold mode above 2, a callback missing).
  bool install(const PSXModMousePolicy* policy);
  static bool record_valid(const PSXModMousePolicy* policy);
  // Releases (the kind 0 event goes to the old policy) and forgets everything.
  void clear();
  void reset() { release(); }
  bool persistent_capture(bool on);
  bool capture_across_transitions(bool on);

  void update(uint64_t now, const LocalMouseHost& host);
  // A mouse button or key; true when the policy consumed it.
  bool control(uint64_t event_ns, uint64_t now, MouseControl c, bool down, bool repeat);
  // The left button's physical state: a missed button-up is handled as one.
  void sync_left(uint64_t now, bool left_physically_down);
  void motion(uint64_t event_ns, uint64_t now, double dx, double dy);
  // Once per pad frame: the mod's stick bytes into x and y while captured.
  void sample(uint64_t now, uint8_t& x, uint8_t& y);
  // The window check of an event stamp; a stamp that fails it releases.
  bool valid_time(uint64_t event_ns, uint64_t now);
  MouseControl hold_control() const;

  bool installed() const { return policy_.on_event != nullptr; }
  bool capture_allowed() const;
  bool allowed() const;
  void suspend();

  // State for the host layer and tests.
  bool captured() const { return captured_; }
  bool suspended() const { return suspended_; }
  bool hold_active() const { return hold_active_; }
  bool left_down() const { return left_down_; }
  uint64_t last_event_ns() const { return last_event_ns_; }
  uint64_t accept_after_ns() const { return accept_after_ns_; }

 private:
  void release();
  void dispatch(uint32_t kind, uint64_t time_ns, double dx, double dy);
  bool keep() const { return persistent_ && across_; }
  bool window_ok(uint64_t t, uint64_t now) const;
  bool update_stale(uint64_t now) const;
  bool left_up(uint64_t event_ns, uint64_t now);
  void end_hold(uint64_t raise_to);
  bool gate_allowed();

  LocalMouseHostOps ops_;
  PSXModMousePolicy policy_ = {};
  LocalMouseHost host_ = {};
  uint64_t last_update_ns_ = 0;
  uint64_t last_event_ns_ = 0;
  uint64_t accept_after_ns_ = 0;
  bool have_update_ = false;
  bool have_event_ = false;
  bool captured_ = false;
  bool hold_down_ = false;
  bool hold_latched_ = false;
  bool left_down_ = false;
  bool left_consumed_ = false;
  bool hold_active_ = false;
  bool hold_notice_shown_ = false;
  bool capture_notice_shown_ = false;
  bool persistent_ = false;
  bool across_ = false;
  bool suspended_ = false;
};

}  // namespace psx
