// Where the program lives and where it may write.
#pragma once
#include <cstddef>
#include <string>

// The running executable's path; empty on failure.
std::string plat_exe_path();
// Folder of the running executable (no trailing slash); empty on failure.
std::string plat_exe_dir();
// Writable per-user data folder for `app` ($XDG_DATA_HOME/app or
// ~/.local/share/app; a relative $XDG_DATA_HOME is ignored), created (0700)
// when missing. `app` may hold several relative parts ("kelvane/shaders") but
// no "." or ".."; empty on failure.
std::string plat_data_dir(const char* app);
// Same for caches ($XDG_CACHE_HOME/app or ~/.cache/app) and for state that
// outlives a run but is no configuration ($XDG_STATE_HOME/app or
// ~/.local/state/app).
std::string plat_cache_dir(const char* app);
std::string plat_state_dir(const char* app);
// Folder for temporary files ($TMPDIR when it is an absolute folder, else
// /tmp), no trailing slash.
std::string plat_temp_dir();

// ---- the program's own two folders ------------------------------------------
// Everything the program writes for itself goes into one of these; no other
// code decides such a folder.
//
// Configuration (settings.toml, input.ini, keybinds.ini and the other files
// the program keeps beside its executable), the first that applies:
//  1. $KELVANE_CONFIG_DIR when it is an absolute path (created when missing;
//     a folder there is used even when it cannot be written);
//  2. the executable's folder when it already holds one of those files (a
//     portable install) or is a build tree (a CMakeCache.txt in it or up to
//     three folders above it);
//  3. $XDG_CONFIG_HOME/kelvane, else ~/.config/kelvane (created, 0700; one
//     that is there is used even when it cannot be written);
//  4. the executable's folder when 3 cannot be made.
//
// Diagnostics (crash reports and notes, traces, debug-server files, freeze
// dumps, captures), the first that applies:
//  1. the folder given with --diag-dir (plat_diag_dir_set);
//  2. $XDG_STATE_HOME/kelvane, else ~/.local/state/kelvane (created, 0700);
//  3. <temporary folder>/kelvane-<uid> (created, 0700) when 2 cannot be made.
//
// Each is settled at its first use and kept for the process. The returned
// text stays valid until a later plat_diag_dir_set; once settled it may be
// read from a signal handler.
const char* plat_config_dir();
const char* plat_diag_dir();
// Makes `dir` the diagnostics folder, creating it when missing: 0, or -1 with
// the reason in err (the folder stays as it was).
int plat_diag_dir_set(const char* dir, char* err, size_t err_len);
// Folder for files that live only as long as the run (a session token):
// $XDG_RUNTIME_DIR/kelvane (created, 0700) when $XDG_RUNTIME_DIR is an
// absolute folder, else the diagnostics folder. Not settled: each call looks.
std::string plat_runtime_dir();
// Where the program's caches go: "kelvane" under $XDG_CACHE_HOME or
// ~/.cache (created, 0700) when the configuration folder is the XDG one;
// the configuration folder's "cache" (not created) when that folder was given
// ($KELVANE_CONFIG_DIR) or is the program's own (a portable install, a build
// tree), so such a run keeps everything in one place. Empty on failure.
std::string plat_program_cache_dir();
// `name` inside the configuration or the diagnostics folder.
std::string plat_config_path(const char* name);
std::string plat_diag_path(const char* name);
// Test seam: forget both folders so the next use settles them again.
void plat_paths_reset_for_tests();
