// The command line, read once at start-up into one record. Options that
// belong to parts of the program this build does not have yet are still
// recognised, so a player who passes one hears why it does nothing instead of
// "unknown option". No state; main thread.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

struct HostOptions {
  std::string bios;          // --bios FILE
  std::string game;          // --game FILE (game.toml)
  std::string disc;          // --disc FILE (cue, bin, iso, chd)
  std::string exe;           // --exe FILE: a PS-X EXE run straight from RAM
  std::string memcard_dir;   // --memcard-dir DIR
  std::string diag_dir;      // --diag-dir DIR: reports, crash notes, traces
  std::string renderer;      // --renderer NAME; empty: the settings choose
  std::string window_title = "Kelvane";
  bool window_title_given = false;
  std::string netplay_query;  // --netplay-query FILE: answer the query in FILE, then end
  int debug_port = 0;        // --debug-port PORT: start the debug server (0: not asked)
  bool demo = false;         // --demo: the bundled demo disc
  bool no_launcher = false;
  bool launcher = false;      // --launcher: the launcher even when settings.toml skips it
  int game_mode = -1;         // --game-mode 1, --no-game-mode 0; -1 the launcher detects
  bool headless = false;
  bool hidden_window = false;
  bool headless_opengl = false;  // OpenGL without a visible window (SDL's offscreen driver without a display)
  bool help = false;
  // The netplay options in order: name, value, whether a value was given.
  struct NetplayOption {
    std::string name, value;
    bool given;
  };
  std::vector<NetplayOption> netplay_options;
  bool version = false;
  bool verbose = false;  // --verbose: the developer's lines too (see host_cmdline_take_verbose)
};

// 0 on success; 2 with a sentence in err (usage problem or an option this
// build refuses). argv[0] is skipped.
int host_cmdline_parse(int argc, const char* const* argv, HostOptions* out, char* err, size_t err_len);
// "kelvane <version> (build <date> <time>)" (--version).
void host_cmdline_version(std::FILE* out);
// The usage text, to `out` (stdout for --help, stderr after a usage error).
void host_cmdline_usage(std::FILE* out);
// Whether the options ask for a window by name (--hidden-window or
// --window-title): without a display such a run fails instead of going
// headless.
bool host_cmdline_window_requested(const HostOptions& options);

// --verbose anywhere on the line sets PSX_VERBOSE=1 before the first line
// is written: the developer's lines (build identity, translated code,
// scheduler, exit counters, the program's console text) are printed for
// this run and any program it starts again. A player's run without it
// prints what a player needs.
void host_cmdline_take_verbose(int argc, const char* const* argv);

// The plugin audit mode, looked for before anything else of start-up: true
// when some argument is exactly "--audit-mod-plugins"; `folders` gets the
// arguments after the first such one, up to (not including) the first that
// begins with "--" (one that begins with a single '-' is a folder).
bool host_cmdline_audit_folders(int argc, const char* const* argv, std::vector<std::string>* folders);
