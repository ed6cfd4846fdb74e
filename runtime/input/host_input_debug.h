// Synthetic host input for the debug server: each returns 1 when queued.
#pragma once

extern "C" {
int psx_debug_push_host_key(const char* key_name, int down);
int psx_debug_push_host_button(const char* button_name, int down);
int psx_debug_push_host_mouse(float x, float y, int wheel);
}
