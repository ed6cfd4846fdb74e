// The input guard that follows a closing menu or pause loop and a state
// load: for a moment the console pads read neutral, so the key or button
// that closed the menu (Return, cross, ...) does not reach the game. The
// guard holds for at least 90 ms and until nothing that could have closed
// it is held any more, at most 700 ms. Deadlines are 32-bit host
// milliseconds (compared by the sign of the difference), 0 meaning none;
// the pad resolver reads and clears them. Main thread.
#pragma once
#include <cstdint>

extern uint32_t g_savestate_input_guard_min_until;
extern uint32_t g_savestate_input_guard_max_until;

// Arms the guard from now (min = now + 90, max = now + 700).
void psx_input_guard_arm();
// True while Return, keypad Enter, Space or L, a key bound to player 1, or
// any button of a connected gamepad is held; when nothing is, both
// deadlines go back to 0 and the answer is false.
bool savestate_input_guard_active();
