// Codegen host, jobs half: the generate, rebuild and optimise jobs the
// launcher's set-up runs on its job thread, the project tool's progress
// lines, the build folder and executable, the deferred rebuild helper, and
// the set-up choice (BIOS and discs) they share with the launcher wiring
// (codegen_host_setup.h). Same thread rule as codegen_host.h; every failure
// leaves one line in `msg`.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "codegen/codegen_host.h"
#include "launcher/api/vantro_c_api.h"

enum {
  HOST_DISC_MAX = 8,          // discs of a roster or a set-up choice
  HOST_DISC_PATH_MAX = 1023,  // characters of one disc path
  HOST_BIOS_PATH_MAX = 1099,
  HOST_LINE_MAX = 16383,      // characters of a tool line kept
  HOST_TAIL_MAX = 479,
};

// ---- jobs (the launcher's first job form) ------------------------------------
int host_prepare_generate(const char* disc, char* out, size_t out_size, char* msg, size_t msg_size,
                          KelvaneCodegenProgressFn progress, void* ctx);
int host_rebuild_game(const char* disc, char* out, size_t out_size, char* msg, size_t msg_size,
                      KelvaneCodegenProgressFn progress, void* ctx);
int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* msg, size_t msg_size,
                      KelvaneCodegenProgressFn progress, void* ctx);

// ---- the tool's output -----------------------------------------------------------
// One "--json-progress" line: a "result" line may announce the toolchain the
// tool used; "phase", "log" and "error" lines are reported through
// `progress` (fraction 0..1, or -1 to keep the last one).
void handle_progress_line(const char* line, KelvaneCodegenProgressFn progress, void* ctx);
// A string member of a progress line ("\"name\":\"" written compactly),
// at most `max` characters; false when absent or not closed on the line.
bool host_progress_member(const std::string& line, const char* name, size_t max, std::string* out);
// "pct" as a fraction 0..1; -1 when absent or unreadable.
float host_progress_pct(const std::string& line);

// The last line and the last error line a tool printed.
struct HostTailNote {
  std::string last, error;
};
void cli_tail_note(HostTailNote* note, const std::string& line);

// ---- the project -------------------------------------------------------------------
// The configuration file's "[game]" discs (up to 8, relative ones joined to
// the project root); the count.
int load_game_toml_disc_roster();
const std::vector<std::string>& host_disc_paths();
// The launcher's records of the roster; null when it has fewer than two.
const VantroCDisc* host_disc_roster(int* count);
// The roster read from a configuration text (for the reader and its fuzz
// target); paths as written, at most 8.
std::vector<std::string> host_parse_disc_roster(const std::string& text);

// The build folder and the game executable (no extension on this system).
int resolve_build_paths();
const char* host_build_dir();
const char* host_exe_path();
const char* host_helper_path();
std::string host_helper_log_path();

int write_deferred_rebuild_helper(int pgo, const char* disc, char* msg, size_t msg_size);
// One sh word holding `s` exactly: single quotes, a quote as '\''.
std::string host_sh_quote(const std::string& s);

// ---- what the set-up insists on ------------------------------------------------------
int bios_backends_missing();
int kelvane_codegen_host_sources_missing(const KelvaneCodegenGameConfig* cfg);
const char* host_loop_breaker_note();  // null when none
void host_write_generate_stamp();
void host_clear_generate_stamp();
std::string host_generate_stamp_path();

// ---- state shared with the launcher wiring ----------------------------------------
// Forgets the build paths, the roster and the helper (each pass finds them
// again); the set-up choice stays for the process.
void host_jobs_clear();
void host_set_ready(int ready);
int host_ready();
int host_relaunch_is_helper();

// The set-up choice: the chosen BIOS (a full path, empty for none or not
// chosen), whether a choice was recorded, and the chosen discs.
struct HostWizardChoice {
  std::string bios;
  bool bios_explicit = false;
  std::vector<std::string> discs;
};
HostWizardChoice& host_wizard();
// The full path of an existing file: as given, then (relative names) under
// the project root, then beside the game executable; empty when none.
std::string absolutize_existing_file(const std::string& name);

// Writes `value` and a newline to `path` through a temporary file, or
// removes the file when the value is empty. true when that held.
bool write_line_file(const std::string& path, const std::string& value);
bool write_sidecar_near_exe(const std::string& exe, const char* name, const std::string& value);
// The first line of a small file, trailing white space removed.
std::string host_first_line(const std::string& path);
