// The host's save-state stage: start-up configures the save slots for the
// booted game; the host frame opens the save-state menu (the keymap's
// "SaveStateMenu" key, F7 by default, or the save_state_menu_pad chord),
// holds the guest while it is open, turns the player's choice into a save
// or load request carried out at the next safe point, and shows every
// outcome as a toast.
//
// In the menu: Up/Down (d-pad) choose a slot, Enter or L (cross) load,
// Shift+Enter or S (square) save, Esc (circle) or the menu key close it.
// Closing arms the input guard, so the closing key does not reach the game.
//
// Test switches (the environment, read at start-up; the program has no
// other use for them): KELVANE_SAVE_SLOT_AT and KELVANE_LOAD_SLOT_AT, lists
// of "slot@frame" (slots 1..12 as the menu shows them, frames counted as
// KELVANE_EXIT_AFTER_FRAMES counts them), make the menu's request at that
// frame; KELVANE_EXIT_STATE=PATH writes the raw state of the whole machine
// to PATH when the run ends. Main thread.
#pragma once
#include <cstdint>
#include <string>

struct CPUState;

struct HostSavestateSetup {
  CPUState* cpu = nullptr;
  uint32_t entry_pc = 0;      // the game's entry (every slot name carries it)
  std::string folder;         // the writable-state folder (--memcard-dir, else the data folder)
  int menu_pad_code = 2040;   // save_state_menu_pad: 0 unbound, 1000 + buttons a chord
  std::string disc_identity;  // the disc's serial or content hash (host_disc_identity)
  bool unscoped_are_this_discs = false;  // states named before the identity are this disc's
};

// After the boot stage: slots, keymap and test switches for this run.
void host_savestate_configure(const HostSavestateSetup& setup);
// The save-state folder for a writable-state folder.
std::string host_savestate_root(const std::string& folder);

// A key event of the window; true when the save-state stage took it.
bool host_savestate_key(int32_t keycode, uint16_t modifiers, bool down, bool repeat);
// Once per host frame (frame = frames presented so far): the pad chord and
// the test switches.
void host_savestate_frame(uint64_t frame);
bool host_savestate_menu_is_open();
// One step of the open menu that is not a key: the pad.
void host_savestate_menu_pad();
void host_savestate_menu_close();
// The run ends here: the raw state KELVANE_EXIT_STATE asked for.
void host_savestate_run_ends();
// How many saves this run was asked to make (KELVANE_SAVE_SLOT_AT, the
// exit state) failed; the run's exit status is not 0 when any did.
int host_savestate_asked_failures();
// The save states' toasts: a finished save or load (a successful save also
// marks the menu's slots as changed; slots 0..11, shown 1..12), and a
// refused request's message for 3 s.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_refused(int is_load, int slot, const char* message);
