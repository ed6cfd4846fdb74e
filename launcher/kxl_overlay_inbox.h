// The in-game menu's doorway for events, which the host may call on a
// thread other than the one that draws the menu: the decision whether an
// event opens or closes the menu or belongs to it, the queue of events
// waiting for the next drawn frame, and the open flags.
//
// While the menu is closed, only its openers are taken: Escape (not a key
// repeat), the Guide button, and every button of the open combination held
// at once (Back and Start by default; an empty combination is complete at
// every press). While it is open, an opener closes it and every key, text,
// mouse and gamepad event is queued for the menu (mouse positions scaled
// from window units to pixels); anything else stays with the host.
//
// `open`, `just_opened` and `close_requested` change only by atomic
// exchange, and the drawing thread completes a request at its next
// transition step exactly once; the queue is taken under `lock`.
// `pad_held` belongs to the event thread.
#pragma once
#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kxl {

struct OverlayHost;

struct OverlayInbox {
  SDL_Window* window = nullptr;       // the host's window, for the mouse scale; may be null
  const OverlayHost* host = nullptr;  // pauses the game when the menu opens; may be null
  std::atomic<uint8_t> open{0};
  std::atomic<uint8_t> just_opened{0};      // the drawing thread still has to complete an opening
  std::atomic<uint8_t> close_requested{0};  // ... a closing
  uint32_t pad_held = 0;                    // bit b: gamepad button b is down
  uint32_t open_combo = 0x50;               // Back and Start
  std::mutex lock;
  std::vector<SDL_Event> pending;  // under `lock`
};

// Routes one event; 1 when the menu took it (opened, closed or queued).
int overlay_inbox_event(OverlayInbox* in, const SDL_Event& e);
// Requests the state: opening pauses the game unless netplay runs, then
// marks the opening; closing only marks the request. Nothing when the menu
// is already in that state.
void overlay_inbox_set_open(OverlayInbox* in, bool open);
// Moves the queued events into *out (emptied first), oldest first.
void overlay_inbox_take(OverlayInbox* in, std::vector<SDL_Event>* out);

}  // namespace kxl
