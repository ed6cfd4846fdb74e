// Keyboard and mouse-button bindings of five player slots (24 inputs each,
// a primary and an alternate code), the keybinds.ini file, and the pad word,
// stick bytes and d-pad state that held keys give. Binding codes: 0 unbound,
// 1..511 scancodes, 513..517 mouse buttons 1..5. A control consumed by
// another feature can be suppressed per player until it is released.
// Players are numbered 1..5, inputs 0..23. Main thread only.
#pragma once
#include <cstdint>
#include <string>

enum : int { KEYBINDS_PLAYERS = 5, KEYBINDS_INPUTS = 24, KEYBINDS_CODES = 518 };
enum : uint32_t { KEYBIND_MOUSE_BASE = 512 };

extern "C" {
void psx_keybinds_init(const char* path);
int psx_keybinds_save();  // 0 on success, -1 when the file could not be written
const uint32_t* psx_keybinds_get();  // primary table, 5 x 24
int psx_keybinds_button_count();
const char* psx_keybinds_button_name(int index);
const char* psx_keybinds_button_label(int index);
uint32_t psx_keybinds_get_button(int player, int index);
void psx_keybinds_set_button(int player, int index, uint32_t code);
uint32_t psx_keybinds_get_button_alt(int player, int index);
void psx_keybinds_set_button_alt(int player, int index, uint32_t code);
void psx_keybinds_reset_player(int player);
int psx_keybinds_set_session_player(int player, const uint32_t* codes);
void psx_keybinds_clear_session_players();
void psx_keybinds_suppress_control(int player, uint32_t code);
void psx_keybinds_release_control(int player, uint32_t code);
bool psx_keybinds_control_suppressed(int player, uint32_t code);
void psx_keybinds_host_keys(const uint8_t* src, uint8_t* dst);
uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player);
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t sticks[4]);
bool psx_keybinds_dpad_active(const uint8_t* keys, int player);
}

// The file the bindings are read from and written to ("" before the first
// init or save).
const char* psx_keybinds_path();
// The keybinds.ini path psx_keybinds_init derives from a file or folder path.
std::string psx_keybinds_derive_path(const char* path);
// Resolves a binding name as the file reader does (0 when unknown).
uint32_t psx_keybinds_code_from_name(const char* name);
// The name written for a code ("None", "Mouse1".., or the scancode's name).
const char* psx_keybinds_code_name(uint32_t code);
// Back to the state of a fresh start (tests and re-initialisation).
void psx_keybinds_reset_all();
