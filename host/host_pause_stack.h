// Host pauses pushed by tools, at most 8 deep; while any is pushed the host
// frame holds the guest in its pause loop (which keeps serving the debug
// server). Main thread.
#pragma once
#include <cstddef>

extern "C" {
// 0 when refused: 8 already pushed, or a netplay match runs.
int psx_host_pause_push(const char* reason);
void psx_host_pause_pop(void);
int psx_host_pause_depth(void);
// A diagnostic key of a build with debug tools: reports into text, 0 when
// it could not toggle (this build has none).
int psx_debug_toggle_key(char key, char* text, size_t size);
// The in-game menu host's state as JSON object fields (host_frame.cpp):
// their length, 0 when they do not fit.
int psx_debug_menu_host_json(char* out, size_t size);
}
