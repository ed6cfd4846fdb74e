// What one launcher window (or the in-game menu) works on: the host's
// settings and game information (not owned; the settings are edited in
// place), the disc image chosen for each disc of the title and the BIOS,
// with the host's verdicts on them, the player's bindings, the graphics
// preset tracker, the exit state and the one-line status text. It derives
// every launcher file location and writes its state back in two steps:
// commit_files (bindings) and persist_media (disc and BIOS choices, in
// disc.cfg, rom.cfg and bios.cfg beside the program, the host's ROM cache
// file and the host's persist callbacks).
//
// Invariants after begin(): `discs` holds at least one slot (slot 0 is the
// primary disc); a slot's verdict always describes its current path, and
// bios_verify/bios_ok the current BIOS (every change goes through set_disc
// and set_bios, which re-check).
//
// UI thread only. Every file the session writes is replaced atomically.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/kxl_binds.h"
#include "launcher/kxl_quality.h"
#include "launcher/api/vantro_c_api.h"

namespace kxl {

struct DiscSlot {
  std::string path;            // empty: not chosen
  VantroCDiscVerify verify{};  // the host's verdict on `path`; level 3 = unusable
  bool verified = false;       // the host's disc check answered
  bool missing = false;        // `path` named no file when it was chosen
};

// The launcher's exit state.
enum : int32_t { kResultRunning = 0, kResultLaunch = 1, kResultQuit = 2, kResultRelaunch = 3 };

struct Session {
  VantroCSettings* settings = nullptr;
  const VantroCGameInfo* game = nullptr;
  std::string assets_dir;
  std::string exe_dir;  // where the program's remembered-media files live (launcher_files_dir)
  std::vector<DiscSlot> discs;
  std::string bios_path;  // empty: the built-in open BIOS
  VantroCBiosVerify bios_verify{};
  bool bios_ok = false;
  KeyboardBinds keyboard;
  PadBinds pads;
  HotkeyList hotkeys;
  bool binds_dirty = false;  // set by the binding editors
  QualityTracker quality;
  int32_t result = kResultRunning;
  std::string relaunch_exe;  // a newly built program, with result 3
  std::string status;
  // The folder of the settings and bindings cannot be written: every
  // change lasts only until the game ends, and the footer says so.
  bool settings_locked = false;

  // Fills the session: disc slots from the roster, the preselected disc,
  // the ROM cache or disc.cfg (each checked by the host), the BIOS from the
  // settings, the bindings from their files, the preset tracker from the
  // host, and whether their folder can be written. Any pointer may be null.
  void begin(VantroCSettings* settings, const VantroCGameInfo* game, const char* assets, const char* preselected_disc);

  std::string keybinds_path() const;
  std::string input_path() const;
  std::string config_ini_path() const;
  std::string launcher_prefs_path() const;  // launcher-window.ini

  // Sets a slot (ignored outside 0..N-1) or the BIOS and asks the host's
  // check; nothing is written to disk.
  void set_disc(int slot, const std::string& path);
  void set_bios(const std::string& path);
  const std::string& primary_disc() const;
  // A primary disc is chosen and the host did not find it unusable.
  bool media_ready() const;
  // First-run set-up is still needed.
  bool needs_setup() const;

  // Saves the bindings when they changed; false with "Could not save
  // bindings" when a file was not written (they stay marked unsaved).
  bool commit_files(std::string* error);
  // Remembers the disc and BIOS choices in the files beside the program and
  // through the host's persist callback. False with "Could not write
  // disc.cfg" when a file failed and no host callback stored the choice, or
  // when the host's callback refused.
  bool persist_media(std::string* error);
  // Once per frame: the preset tracker watches the settings.
  void tick();
};

// The disc.cfg lines of `folder` (rom.cfg when disc.cfg cannot be opened),
// trimmed, inner empty lines kept as empty slots, trailing ones dropped.
std::vector<std::string> read_disc_cfg(const std::string& folder);
// The file's first line, trimmed; "" when it cannot be read.
std::string read_rom_cache(const std::string& path);
// Writes rom.cfg and disc.cfg (when there are discs) and bios.cfg in every
// folder; an empty BIOS (the built-in one) removes bios.cfg, so a stale
// choice of a retail BIOS does not outlive it. True when every file was
// written; each failure is reported on stderr and the first in *error.
bool write_sidecars(const std::vector<std::string>& folders, const std::vector<std::string>& discs,
                    const std::string& bios, std::string* error = nullptr);
// The launcher window's logical size (points) from launcher-window.ini;
// *width and *height change only when both lie in 200..16384. A file that
// reads but holds no valid size gets a "kxl: " line.
bool load_window_size(const std::string& path, int* width, int* height);
bool save_window_size(const std::string& path, int width, int height);
// The Mods screen's Experimental switch in launcher-mods.ini
// ("experimental=1"); off when the file is missing or says anything else.
bool load_experimental_mods(const std::string& path);
bool save_experimental_mods(const std::string& path, bool on);

}  // namespace kxl
