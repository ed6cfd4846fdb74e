// Codegen host, jobs half (see codegen_host_jobs.h). Generate runs the
// project tool on the player's disc and reads its "--json-progress" lines;
// rebuild and optimise cannot build the running program under itself, so
// they write a POSIX sh helper into the build folder that waits for this
// process to end, builds through the tool and starts the new program. The
// helper's values are single-quoted sh words, so no character of a path
// means anything to the shell. Log lines carry "kelvane-codegen: ".
#include "codegen/codegen_host_jobs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/codegen_host_install.h"
#include "codegen/codegen_host_setup.h"
#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "platform/plat_process.h"
#include "platform/plat_time.h"
#include "platform/plat_tree.h"

// Drives generate and rebuild over file-wide variables that hold the build paths, the discs, the
// set-up choices and the ready flag; no lock guards them. host_prepare_generate finds Python,
// picks the BIOS and hands its command to run_tool, where each output line feeds both the progress
// callback and the note behind the final message. Rebuild and PGO share schedule_helper, which
// writes the script first and sets the relaunch flag last. Both paths refuse while g_ready is 0,
// and a rebuild also needs resolve_build_paths to have found a build folder. A successful generate
// leaves a stamp that host_loop_breaker_note later holds against the files on disk.
static int g_ready = 0, g_relaunch_is_helper = 0;
// The first three are filled by resolve_build_paths, g_helper_path by
// write_deferred_rebuild_helper once the script is on disk.
static std::string g_build_dir, g_exe_path, g_exe_basename, g_helper_path;
static std::vector<std::string> g_disc_paths;
// Each entry points at the characters of a string in g_disc_paths, so the two lists must be
// cleared and refilled together.
static std::vector<VantroCDisc> g_disc_roster;
// Keeps the text alive behind the pointer that host_loop_breaker_note returns; the next call
// overwrites it.
static std::string g_loop_breaker_note;
static HostWizardChoice g_wizard;

static const char kHelperName[] = "recomp_deferred_rebuild.sh";
static const char kHelperLog[] = "recomp_deferred_rebuild.log";
static const char kStampName[] = ".kelvane_last_generate";
static const char kGenerateTool[] = "kelvane generate";
static const char kNoPython[] =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set VORTASK_PYTHON.";
static const long long kLoopBreakerSeconds = 21600;  // 6 hours

static bool is_file(const std::string& p) { return plat_path_is_file(p.c_str()); }
static bool is_folder(const std::string& p) { return plat_path_is_folder(p.c_str()); }

// Lets callers pass a null callback without a test at each step.
static void report(KelvaneCodegenProgressFn progress, void* ctx, float f, const char* text) {
  if (progress) progress(ctx, f, text);
}

// Messages are one line: a control byte from a path or a tool's output
// becomes a space.
static void set_msg(char* msg, size_t size, const std::string& text) {
  // Text longer than the buffer is cut to size - 1 bytes so that the closing zero fits. Bytes from
  // 0x80 up pass unchanged, so UTF-8 text survives unless the cut falls inside a character.
  if (!msg || !size) return;
  size_t n = std::min(text.size(), size - 1);
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)text[i];
    msg[i] = c < 0x20 || c == 0x7f ? ' ' : char(c);
  }
  msg[n] = 0;
}

// Unlike set_msg this keeps control bytes, because the callers pass paths here and a changed byte
// would name another file. A path that does not fit is cut to size - 1 bytes.
static void copy_out(char* out, size_t size, const std::string& s) {
  if (!out || !size) return;
  size_t n = std::min(s.size(), size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

static std::string one_line(const std::string& s) {
  std::string o = s;
  for (char& c : o)
    if ((unsigned char)c < 0x20 || c == 0x7f) c = ' ';
  return o;
}

// ---- state -----------------------------------------------------------------------------

void host_jobs_clear() {
  // The ready flag, the relaunch flag and the wizard's choices are not touched here; only the
  // paths, the disc lists and the note go.
  g_build_dir.clear();
  g_exe_path.clear();
  g_exe_basename.clear();
  g_helper_path.clear();
  g_disc_paths.clear();
  g_disc_roster.clear();
  g_loop_breaker_note.clear();
}

// Losing readiness also withdraws a scheduled helper, so the relaunch flag cannot stay set while
// the tools are unavailable. Becoming ready does not set it; schedule_helper alone does.
void host_set_ready(int ready) {
  g_ready = ready;
  if (!ready) g_relaunch_is_helper = 0;
}
int host_ready() { return g_ready; }
int host_relaunch_is_helper() { return g_relaunch_is_helper; }
HostWizardChoice& host_wizard() { return g_wizard; }
// The pointer belongs to g_build_dir and goes stale when resolve_build_paths or host_jobs_clear
// changes that string. The same holds for the two getters below with their own strings.
const char* host_build_dir() { return g_build_dir.c_str(); }
const char* host_exe_path() { return g_exe_path.c_str(); }
const char* host_helper_path() { return g_helper_path.c_str(); }
std::string host_helper_log_path() { return g_build_dir.empty() ? std::string() : host_join(g_build_dir, kHelperLog); }

// ---- small files ---------------------------------------------------------------------------

std::string host_first_line(const std::string& path) {
  // An unreadable file gives the same empty string as a file whose first line is blank, so callers
  // cannot tell the two apart. Without a newline the whole text is the line, since substr up to
  // npos takes the rest.
  void* data = nullptr;
  size_t len = 0;
  if (plat_file_read_all(path.c_str(), &data, &len, 64 * 1024, nullptr, 0) != 0) return {};
  std::string text(static_cast<const char*>(data), len);
  plat_file_free(data);
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// An empty value means "no choice" and removes the file; another value replaces it atomically, so
// a reader sees the old line or the new one and not half of it. An empty path counts as success
// with nothing done, which lets callers pass a path they could not form.
bool write_line_file(const std::string& path, const std::string& value) {
  if (path.empty()) return true;
  char err[512];
  if (value.empty()) {
    // Only a file (or a link) of that name goes; a folder is the player's.
    PlatFileInfo fi = plat_file_info(path.c_str());
    if (!fi.exists) return true;
    // The removal below works on trees, so a real folder has to be turned away first or its
    // contents would go with it. A link to a folder passes, as the link is the thing to remove.
    if (fi.folder && !fi.link) {
      std::fprintf(stderr, "kelvane-codegen: %s is a folder, not a choice file; left as it is\n", path.c_str());
      return false;
    }
    if (plat_tree_remove(path.c_str(), err, sizeof err) == 0) return true;
  } else {
    std::string line = value + "\n";
    if (plat_file_replace_atomic(path.c_str(), line.data(), line.size(), err, sizeof err) == 0) return true;
  }
  std::fprintf(stderr, "kelvane-codegen: %s\n", err);
  return false;
}

// When host_parent yields nothing for the program's path, the bare name is used and the file lands
// in the current folder. A missing program path or file name is success without a write.
bool write_sidecar_near_exe(const std::string& exe, const char* name, const std::string& value) {
  if (exe.empty() || !name || !*name) return true;
  std::string dir = host_parent(exe);
  return write_line_file(dir.empty() ? std::string(name) : host_join(dir, name), value);
}

// Tries the name as given, then under the project root, then beside the program, and returns the
// resolved path of the first that is a file. An absolute name gets only the first try, because
// joining it to another folder would make no sense. Empty means not found anywhere.
std::string absolutize_existing_file(const std::string& name) {
  if (name.empty()) return {};
  char full[4096];
  // The lambda leaves its answer in `full`, which is meaningful only right after it returned true.
  auto take = [&](const std::string& p) { return is_file(p) && plat_path_final(p.c_str(), full, sizeof full); };
  if (take(name)) return full;
  if (name[0] == '/') return {};
  if (*host_project_root() && take(host_join(host_project_root(), name))) return full;
  if (!g_exe_path.empty() && take(host_join(host_parent(g_exe_path), name))) return full;
  return {};
}

// ---- progress lines ------------------------------------------------------------------------

bool host_progress_member(const std::string& line, const char* name, size_t max, std::string* out) {
  // The key must appear exactly as "name":" with no space around the colon, and the first match on
  // the line wins. This is a search, not a JSON parser.
  std::string key = std::string("\"") + name + "\":\"";
  size_t at = line.find(key);
  if (at == std::string::npos) return false;
  std::string v;
  for (size_t i = at + key.size(); i < line.size(); i++) {
    char c = line[i];
    if (c == '"') {
      *out = v.size() > max ? v.substr(0, max) : v;
      return true;
    }
    // The backslash is dropped and the next character taken as it is: \" gives a quote that does
    // not end the value, while \n gives the letter n and no line break.
    if (c == '\\') {
      if (++i >= line.size()) break;
      c = line[i];
    }
    // Collects up to max + 1 characters, enough for the closing test to see that the value is too
    // long and cut it, while the scan goes on to the real end quote.
    if (v.size() <= max) v.push_back(c);
  }
  return false;  // not closed on its line
}

float host_progress_pct(const std::string& line) {
  size_t at = line.find("\"pct\":");
  if (at == std::string::npos) return -1.0f;
  size_t i = at + 6;
  while (i < line.size() && line[i] == ' ') i++;
  if (i >= line.size() || !(std::isdigit((unsigned char)line[i]) || line[i] == '.' || line[i] == '-')) return -1.0f;
  // A short copy bounds what strtod looks at; a number followed by a comma or brace stops there by
  // itself.
  std::string num = line.substr(i, 32);
  char* end = nullptr;
  double v = std::strtod(num.c_str(), &end);
  if (end == num.c_str() || !std::isfinite(v) || v < 0) return -1.0f;
  return float(std::min(v, 1.0));
}

void handle_progress_line(const char* text, KelvaneCodegenProgressFn progress, void* ctx) {
  if (!text || text[0] != '{') return;
  std::string line = text, event, message, phase;
  if (!host_progress_member(line, "event", 63, &event)) return;
  // Handled ahead of the test for a null callback, so a silent run still picks up the toolchain
  // the tool reports.
  if (event == "result") {
    std::string bin;
    if (host_progress_member(line, "toolchain_bin", HOST_BIN_MAX, &bin) && !bin.empty()) {
      // The reported folder may not be visible under that name, so the mirror lookup gets a try
      // when it is not a folder here. If that gives nothing, or the path would not pass as a
      // program argument, the current toolchain setting stays.
      std::string folder = is_folder(bin) ? bin : store_python_localcache_mirror(bin, true);
      if (!folder.empty() && host_arg_is_safe(folder)) {
        host_set_cli_toolchain_bin(folder.c_str());
        // The variable takes the parent because it names the toolchain's top folder, while the
        // tool reports the bin folder inside it.
        host_env_set("KELVANE_TOOLCHAIN_DIR", host_parent(folder).c_str());
      }
    }
    return;
  }
  if (!progress) return;
  host_progress_member(line, "message", 239, &message);
  message = one_line(message);
  if (event == "phase") {
    host_progress_member(line, "phase", 63, &phase);
    // A phase without a message shows its phase name instead; with neither, the callback gets a
    // null text and just the share.
    const std::string& shown = message.empty() ? phase : message;
    progress(ctx, host_progress_pct(line), shown.empty() ? nullptr : one_line(shown).c_str());
  } else if ((event == "log" || event == "error") && !message.empty()) {
    // Log and error lines carry no share of the work, so -1 goes out in its place.
    progress(ctx, -1.0f, message.c_str());
  }
}

static bool is_error_line(const std::string& l) {
  // Leaving off the first letter lets "rror" match both "Error" and "error", and "ailed" both
  // "Failed" and "failed"; the all-capitals form needs its own entry.
  for (const char* k : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
    if (l.find(k) != std::string::npos) return true;
  return false;
}

// Keeps two lines: the latest one, and the latest that looked like an error. The second survives
// later chatter, so a closing "cleaning up" line does not hide the cause when
// host_prepare_generate words its message.
void cli_tail_note(HostTailNote* note, const std::string& line) {
  if (line.empty()) return;
  auto clip = [](const std::string& s) { return one_line(s.substr(0, HOST_TAIL_MAX)); };
  if (line[0] == '{') {
    std::string message;
    // A JSON line without a message leaves the note as it was, so bare progress events do not push
    // out useful text.
    if (!host_progress_member(line, "message", HOST_LINE_MAX, &message) || message.empty()) return;
    note->last = clip(message);
    // JSON lines are judged by their event alone; a log message that merely contains "failed" is
    // not taken as an error.
    if (line.find("\"event\":\"error\"") != std::string::npos) note->error = clip(message);
    return;
  }
  note->last = clip(line);
  if (is_error_line(line)) note->error = clip(line);
}

// ---- the disc roster -------------------------------------------------------------------------

std::vector<std::string> host_parse_disc_roster(const std::string& text) {
  // Reads just the "discs" array of the [game] table, line by line, and may find it spread over
  // several lines. For [game] followed by discs = ["a.cue", and then "b.cue"] on the next line,
  // the result is a.cue and b.cue. Entries past HOST_DISC_MAX are not read.
  std::vector<std::string> out;
  bool in_game = false, in_array = false;
  size_t pos = 0;
  while (pos < text.size() && out.size() < HOST_DISC_MAX) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t i = line.find_first_not_of(" \t");
    // A blank line inside the array then runs the scan below zero times and the array stays open.
    if (i == std::string::npos) i = line.size();
    // Table and key tests apply only outside the array, so a continuation line goes straight to
    // the string scan.
    if (!in_array) {
      if (i >= line.size() || line[i] == '#') continue;
      if (line[i] == '[') {
        in_game = line.compare(i, 6, "[game]") == 0;
        continue;
      }
      if (!in_game || line.compare(i, 5, "discs") != 0) continue;
      size_t j = line.find_first_not_of(" \t", i + 5);
      // The "discs" test above matches a prefix; requiring "=" as the next non-blank character
      // rejects longer keys such as discs_extra.
      if (j == std::string::npos || line[j] != '=') continue;
      in_array = true;
      i = j + 1;
    }
    // Quoted strings up to the first ']'; '#' ends the rest of the line.
    for (; i < line.size() && out.size() < HOST_DISC_MAX; i++) {
      char c = line[i];
      if (c == '#') break;
      if (c == ']') {
        in_array = false;
        break;
      }
      if (c != '"') continue;
      size_t close = line.find('"', i + 1);
      if (close == std::string::npos) break;  // does not close on its line: dropped
      std::string s = line.substr(i + 1, close - i - 1);
      // An overlong path is dropped whole, since a cut path would name a different file; the discs
      // after it move up one place.
      if (s.size() <= HOST_DISC_PATH_MAX) out.push_back(s);
      // Jumps to the closing quote, so a "#" or "]" inside a path is not read as a comment or the
      // end of the array.
      i = close;
    }
    if (!in_array && in_game) {
      // The array ended; later "discs" lines of the table start no new one.
      in_game = false;
    }
  }
  return out;
}

// Drive-letter and backslash forms count as absolute too, so a path like D:\game.cue is kept as
// written and not joined to the project root.
static bool is_absolute(const std::string& p) {
  return !p.empty() && (p[0] == '/' || p[0] == '\\' || (p.size() > 1 && std::isalpha((unsigned char)p[0]) && p[1] == ':'));
}

int load_game_toml_disc_roster() {
  // Both lists are emptied before anything can fail, so a missing or unreadable game.toml leaves
  // no discs from an earlier load.
  g_disc_paths.clear();
  g_disc_roster.clear();
  if (!*host_game_toml()) return 0;
  void* data = nullptr;
  size_t len = 0;
  if (plat_file_read_all(host_game_toml(), &data, &len, 4u << 20, nullptr, 0) != 0) return 0;
  std::string text(static_cast<const char*>(data), len);
  plat_file_free(data);
  for (const std::string& p : host_parse_disc_roster(text)) {
    std::string full = is_absolute(p) || !*host_project_root() ? p : host_join(host_project_root(), p);
    if (full.size() <= HOST_DISC_PATH_MAX) g_disc_paths.push_back(full);
  }
  // Runs after the last push_back on purpose: a growing vector moves its strings, and the roster's
  // pointers would then dangle. Discs are numbered from 1. A single disc gets no roster, yet the
  // return value is still 1.
  if (g_disc_paths.size() >= 2)
    for (size_t i = 0; i < g_disc_paths.size(); i++)
      g_disc_roster.push_back(VantroCDisc{int32_t(i + 1), nullptr, g_disc_paths[i].c_str()});
  return int(g_disc_paths.size());
}

const std::vector<std::string>& host_disc_paths() { return g_disc_paths; }

// Gives null and a count of 0 unless two or more discs were loaded. The array and its paths last
// until the next load or host_jobs_clear.
const VantroCDisc* host_disc_roster(int* count) {
  *count = int(g_disc_roster.size());
  return g_disc_roster.empty() ? nullptr : g_disc_roster.data();
}

// ---- build paths -------------------------------------------------------------------------------

// A file name the project's build wrote: a name in the build folder, never
// a path elsewhere.
static bool plain_name(const std::string& n) {
  // The helper script applies the same slash and dot rule to this name in its "case" test; keep
  // the two in step.
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && host_arg_is_safe(n);
}

// Picks the build folder, then the program inside it. The variable named by config entry 2 wins
// outright; otherwise the first existing folder among the configured name, build-release, build
// and build-ci is taken. If entry 8 is "out" and only build-ci exists, the answer is build-ci.
// Returns 0 with both paths empty when no folder can be formed or its path is too long.
int resolve_build_paths() {
  g_build_dir.clear();
  g_exe_path.clear();
  g_exe_basename = host_config_text(10);
  const char* var = host_env_get(host_config_text(2));
  std::string root = host_project_root();
  if (var && *var) {
    g_build_dir = var;
  } else {
    if (root.empty()) return 0;
    std::string named = host_config_has(8) ? host_config_text(8) : "build";
    for (const std::string& leaf : {named, std::string("build-release"), std::string("build"), std::string("build-ci")})
      if (is_folder(host_join(root, leaf))) {
        g_build_dir = host_join(root, leaf);
        break;
      }
    // None of the candidates exists yet, so a name is still settled on;
    // write_deferred_rebuild_helper creates the folder later.
    if (g_build_dir.empty()) g_build_dir = host_join(root, host_config_has(8) ? host_config_text(8) : "build-release");
  }
  if (g_build_dir.size() > HOST_BIN_MAX) {
    g_build_dir.clear();
    return 0;
  }
  // A name left by an earlier build replaces the configured one, provided it is a plain file name.
  // The helper reads the same file again after its own build.
  if (host_config_has(9)) {
    std::string named =
        host_first_line(host_join(g_build_dir, std::string("kelvane_exe_name-") + host_config_text(9) + ".txt"));
    if (plain_name(named)) g_exe_basename = named;
  }
  g_exe_path = host_join(g_build_dir, g_exe_basename);
  return 1;
}

// ---- sources and the loop breaker -----------------------------------------------------------

static bool dispatch_missing() {
  return !is_file(host_join(host_project_root(), host_config_text(7)));
}

// Returns 1 unless both files are there and the dispatch file mentions the backend symbol. Its
// mere presence is not enough, because it can exist without that entry.
int bios_backends_missing() {
  std::string gen = host_join(host_project_root(), "kelvane/generated");
  if (!is_file(host_join(gen, "OpenBIOS_full.c"))) return 1;
  std::FILE* f = std::fopen(host_join(gen, "OpenBIOS_dispatch.c").c_str(), "rb");
  if (!f) return 1;
  char buf[4096];
  bool found = false;
  while (!found && std::fgets(buf, sizeof buf, f)) found = std::strstr(buf, "OpenBIOS_psx_bios_backend") != nullptr;
  std::fclose(f);
  return found ? 0 : 1;
}

int kelvane_codegen_host_sources_missing(const KelvaneCodegenGameConfig* cfg) {
  // Without a build target or program name, or with no project root to look in, the answer is 0:
  // nothing is reported missing where it cannot be checked.
  if (!cfg || !cfg->build_target || !*cfg->build_target || !cfg->exe_base_name || !*cfg->exe_base_name) return 0;
  if (!*host_project_root() && !discover_project_root()) return 0;
  return dispatch_missing() || bios_backends_missing();
}

std::string host_generate_stamp_path() {
  return *host_project_root() ? host_join(host_project_root(), kStampName) : std::string();
}

void host_write_generate_stamp() {
  std::string path = host_generate_stamp_path();
  if (path.empty()) return;
  // Stored as whole seconds of wall-clock time, the unit host_loop_breaker_note reads back.
  write_line_file(path, std::to_string((long long)(plat_wall_ms() / 1000)));
}

// With no project root the path is empty, which write_line_file accepts as nothing to do.
void host_clear_generate_stamp() { write_line_file(host_generate_stamp_path(), ""); }

// Returns a warning when a generate succeeded lately but its files are still not found, since
// offering another run would lead back to the same place. Null means no warning: no stamp, an
// unreadable one, or all files present.
const char* host_loop_breaker_note() {
  g_loop_breaker_note.clear();
  std::string stamp = host_generate_stamp_path();
  if (stamp.empty()) return nullptr;
  std::string text = host_first_line(stamp);
  if (text.empty()) return nullptr;
  char* end = nullptr;
  long long then = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) return nullptr;
  long long now = (long long)(plat_wall_ms() / 1000);
  // A stamp from the future, as after the clock was set back, is ignored. The limit itself still
  // counts: an age of 21600 seconds warns, 21601 does not.
  if (then > now || now - then > kLoopBreakerSeconds) return nullptr;
  bool no_dispatch = dispatch_missing(), no_backend = bios_backends_missing() != 0;
  if (!no_dispatch && !no_backend) return nullptr;
  std::vector<std::string> names;
  plat_dir_list(host_join(host_project_root(), "generated").c_str(), &names);
  // Folder listings come in no fixed order; sorting keeps the note the same from run to run.
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const std::string& n : names) {
    // 11 is the length of "_dispatch.c". The size test must come first, as the subtraction would
    // wrap round for a shorter name.
    if (n.size() < 11 || n.compare(n.size() - 11, 11, "_dispatch.c") != 0) continue;
    std::string next = listed.empty() ? n : listed + ", " + n;
    // Stops before a name that would pass 511 characters, so the list ends with a whole name and
    // leaves room in the note.
    if (next.size() > 511) break;
    listed = next;
  }
  if (listed.empty()) listed = "no *_dispatch.c at all";
  char note[1024];
  std::snprintf(note, sizeof note,
                "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ contains: "
                "%s. Running Generate again will very likely loop \xE2\x80\x94 %s.",
                no_dispatch ? host_config_text(7) : "", no_dispatch && no_backend ? " and " : "",
                no_backend ? "the BIOS backends under kelvane/generated/" : "", listed.c_str(),
                no_dispatch ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                            : "Generate produced the game code but no BIOS backend, which normally means it had no "
                              "retail BIOS to work from. Select the console BIOS dump this port requires (named "
                              "in the README; it must be exactly 512 KB) on the Disc setup page, then run Generate again");
  g_loop_breaker_note = one_line(note);
  std::fprintf(stderr, "kelvane-codegen: %s\n", g_loop_breaker_note.c_str());
  return g_loop_breaker_note.c_str();
}

// ---- running the tool ---------------------------------------------------------------------------

// The program's full path: a bare name is looked up on the children's PATH.
static std::string program_path(const std::string& prog) {
  if (prog.empty()) return {};
  if (prog.find('/') == std::string::npos) {
    const char* path = host_env_get("PATH");
    return plat_find_program(prog.c_str(), path ? path : "");
  }
  if (prog[0] == '/') return prog;
  // The tool runs in the project root, so a path relative to this process's folder has to be made
  // full before the start.
  char full[4096];
  return plat_path_final(prog.c_str(), full, sizeof full) ? std::string(full) : std::string();
}

// The exit code starts as a failure, so a run that was never completed does not read as success.
struct ToolRun {
  HostTailNote tail;
  int exit_code = 1;
};

// Progress first, then the note, then the buffer is emptied so that the caller can go on filling
// the same string.
static void take_line(std::string& line, ToolRun* run, KelvaneCodegenProgressFn progress, void* ctx) {
  handle_progress_line(line.c_str(), progress, ctx);
  cli_tail_note(&run->tail, line);
  line.clear();
}

// Runs argv in the project root with the children's environment, stdout and
// stderr on one pipe read line by line. 0 when it could not start (`why`
// then says so), else 1 with the exit code.
static int run_tool(const std::vector<std::string>& argv, ToolRun* run, KelvaneCodegenProgressFn progress, void* ctx,
                    std::string* why) {
  // All arguments are checked before anything starts, so a refused path has no side effects.
  for (const std::string& a : argv)
    if (!host_arg_is_safe(a)) {
      *why = "a path holds a double quote or a control character";
      return 0;
    }
  std::string exe = program_path(argv[0]);
  if (exe.empty()) {
    *why = argv[0] + " was not found";
    return 0;
  }
  HostChildArgs child;
  host_child_args(argv, "", &child);
  int pid = 0, fd = -1;
  char err[512];
  if (plat_child_spawn(exe.c_str(), child.argv.data(), child.envp.data(), host_project_root(), 0, &pid, &fd, err,
                       sizeof err) != 0) {
    *why = err;
    return 0;
  }
  std::string line;
  char buf[512];
  for (;;) {
    long n = plat_child_read(fd, buf, sizeof buf, -1);
    // End of output and a read error both end the loop; the exit code then decides how the run
    // went.
    if (n <= 0) break;
    for (long i = 0; i < n; i++) {
      char c = buf[i];
      // Dropping it makes CRLF lines equal to LF lines; text redrawn with bare carriage returns
      // joins into one line.
      if (c == '\r') continue;
      if (c == '\n') {
        take_line(line, run, progress, ctx);
      } else if (line.size() < HOST_LINE_MAX) {
        line.push_back(c);  // the rest of an overlong line is dropped
      }
    }
  }
  // The last line may come without a newline, and it is often the one that tells why the tool
  // stopped.
  if (!line.empty()) take_line(line, run, progress, ctx);
  plat_child_close_output(fd);
  // Waiting comes after the pipe was read to its end. The other way round, a child with much
  // output would block on a full pipe while this process waited for it.
  int code = plat_child_wait(pid);
  // A negative result becomes 1, an ordinary failure, so it cannot pass for 0 or for the disc code
  // 3.
  run->exit_code = code < 0 ? 1 : code;
  return 1;
}

// ---- generate ----------------------------------------------------------------------------------

static bool find_python_with_toolchain(char* msg, size_t msg_size, bool* failed_ensure) {
  *failed_ensure = false;
  // Two tries: with the toolchain as it stands, then after making one ready. The costly step is
  // skipped when Python is already found.
  host_resolve_active_toolchain();
  if (find_python()) return true;
  if (!*host_project_root()) {
    set_msg(msg, msg_size, "Project root is not available.");
    return false;
  }
  char why[512] = "";
  if (!host_ensure_toolchain_with_progress(1, nullptr, why, sizeof why, nullptr, nullptr)) {
    set_msg(msg, msg_size, why[0] ? why : kNoPython);
    *failed_ensure = true;
    return false;
  }
  // The active toolchain was worked out before the step above and may have changed, so it is
  // worked out again before the second search.
  host_resolve_active_toolchain();
  if (find_python()) return true;
  set_msg(msg, msg_size, kNoPython);
  return false;
}

// The chosen discs, when more than one, go into the project's disc set.
static void record_disc_set(KelvaneCodegenProgressFn progress, void* ctx) {
  // A best effort: fewer than two discs, a missing script or a failed run does not stop the
  // generate, which goes on with the boot disc.
  const std::vector<std::string>& discs = g_wizard.discs;
  if (discs.size() < 2 || !*host_python() || !*host_cli_path() || !*host_game_toml()) return;
  std::string script = host_join(host_parent(host_cli_path()), "tools/new_project_layout/update_disc_set.py");
  if (script.size() > 1199 || !is_file(script)) return;
  std::vector<std::string> argv = {host_python(), script, "--game-toml", host_game_toml()};
  size_t total = 0;
  for (const std::string& a : argv) total += a.size() + 3;
  for (const std::string& d : discs) {
    // One empty entry gives up the whole step, so a set with a gap is not recorded.
    if (d.empty()) return;
    argv.push_back(d);
    total += d.size() + 3;
  }
  // Same for a command that grows too long: it is skipped entirely and not sent with fewer discs.
  if (total > 4095) return;
  report(progress, ctx, 0.03f, "Recording the disc set\xE2\x80\xA6");
  ToolRun run;
  std::string why;
  if (!run_tool(argv, &run, nullptr, nullptr, &why) || run.exit_code != 0)
    report(progress, ctx, 0.03f, "Could not record every disc \xE2\x80\x94 continuing with the boot disc.");
}

// The BIOS for a generate: the set-up's, none when it chose none, else
// the first bios.cfg naming an existing file. False when the set-up's is gone.
static bool generate_bios(std::string* bios, char* msg, size_t msg_size) {
  bios->clear();
  // A BIOS that was chosen but is gone is an error. Falling back to a bios.cfg here would quietly
  // use another one than the player picked.
  if (!g_wizard.bios.empty()) {
    *bios = absolutize_existing_file(g_wizard.bios);
    if (bios->empty()) {
      set_msg(msg, msg_size, "Staged BIOS not found: " + g_wizard.bios);
      return false;
    }
    return true;
  }
  // An empty choice made on purpose ends the search, so no bios.cfg can override it.
  if (g_wizard.bios_explicit) return true;
  std::vector<std::string> cfgs;
  if (*host_project_root()) cfgs.push_back(host_join(host_project_root(), "bios.cfg"));
  if (!g_exe_path.empty()) cfgs.push_back(host_join(host_parent(g_exe_path), "bios.cfg"));
  cfgs.push_back("bios.cfg");
  // Project root first, then the program's folder, then the current folder. A bios.cfg that names
  // a missing file is passed over for the next one.
  for (const std::string& c : cfgs) {
    std::string named = host_first_line(c);
    if (named.empty()) continue;
    std::string full = absolutize_existing_file(named);
    if (!full.empty()) {
      *bios = full;
      return true;
    }
  }
  // True with *bios empty is a normal result; the generate then runs without a --bios argument.
  return true;
}

// Runs the tool on the disc and returns 1 only for exit code 0, with the disc's path in `out`. On
// failure `msg` holds the reason and no stamp is written.
int host_prepare_generate(const char* disc, char* out, size_t out_size, char* msg, size_t msg_size,
                          KelvaneCodegenProgressFn progress, void* ctx) {
  set_msg(msg, msg_size, "");
  if (!g_ready) {
    set_msg(msg, msg_size, "Local codegen tools are not available.");
    return 0;
  }
  if (!disc || !*disc) {
    set_msg(msg, msg_size, "No disc selected.");
    return 0;
  }
  if (!host_preflight_project_root(msg, msg_size)) {
    // one_line returns a separate string, so the buffer can be read and rewritten in one call.
    set_msg(msg, msg_size, one_line(msg));
    return 0;
  }
  bool failed_ensure = false;
  if (!find_python_with_toolchain(msg, msg_size, &failed_ensure)) return 0;
  report(progress, ctx, 0.02f, "Starting kelvane generate\xE2\x80\xA6");
  // Must come before the generate command, which is given the same game.toml that this step
  // updates.
  record_disc_set(progress, ctx);
  std::string bios;
  if (!generate_bios(&bios, msg, msg_size)) return 0;
  // Saved before the run, so the choice is kept even when the tool fails and the player has to try
  // again.
  host_persist_setup(nullptr, disc, bios.c_str());
  std::fprintf(stderr, "kelvane-codegen: generate disc=%s bios=%s\n", one_line(disc).c_str(),
               bios.empty() ? "(OpenBIOS)" : one_line(bios).c_str());
  std::string marker = host_leaf(host_config_text(7));
  std::vector<std::string> argv = {host_python(), host_cli_path(), "generate", "--project-root", host_project_root(),
                                   "--config", host_game_toml(), "--disc", disc};
  if (!bios.empty()) argv.insert(argv.end(), {"--bios", bios});
  argv.insert(argv.end(), {"--gen-marker", marker, "--json-progress"});
  ToolRun run;
  std::string why;
  if (!run_tool(argv, &run, progress, ctx, &why)) {
    set_msg(msg, msg_size, std::string("Failed to spawn ") + kGenerateTool + ": " + why + ".");
    return 0;
  }
  const HostTailNote& t = run.tail;
  // The last error line explains more than the last line, which may be mere clean-up output.
  const std::string& said = !t.error.empty() ? t.error : t.last;
  // Code 3 is the tool's sign for a disc that failed verification, so it gets its own wording
  // apart from other failures.
  if (run.exit_code == 3) {
    set_msg(msg, msg_size, said.empty() ? "Disc verification failed (wrong dump)." : "Disc verification failed: " + said);
    return 0;
  }
  if (run.exit_code != 0) {
    char head[128];
    std::snprintf(head, sizeof head, "%s failed (exit %d)", kGenerateTool, run.exit_code);
    set_msg(msg, msg_size, said.empty() ? std::string(head) + "." : std::string(head) + ": " + said);
    return 0;
  }
  // Written after success alone. A stamp after a failed run would make the loop breaker claim a
  // generate that did not complete.
  host_write_generate_stamp();
  copy_out(out, out_size, disc);
  report(progress, ctx, 1.0f, "Generate complete");
  return 1;
}

// ---- the deferred helper -----------------------------------------------------------------------

std::string host_sh_quote(const std::string& s) {
  // Inside single quotes sh takes all characters literally except the quote itself. Each quote
  // therefore closes the word, adds an escaped one and opens it again: it's becomes 'it'\''s'.
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q.push_back(c);
  }
  return q + "'";
}

// Builds the script from two parts: assignments with quoted values, then fixed text that uses only
// those variables. New values belong in the first part, so that no path is pasted into the
// commands.
int write_deferred_rebuild_helper(int pgo, const char* disc, char* msg, size_t msg_size) {
  std::string path = host_join(g_build_dir, kHelperName);
  if (g_build_dir.empty() || path.size() > HOST_BIN_MAX) {
    set_msg(msg, msg_size, "Failed to form helper path.");
    return 0;
  }
  if (!host_mkdir_p(g_build_dir)) {
    set_msg(msg, msg_size, "Failed to create build dir: " + g_build_dir);
    return 0;
  }
  std::string s = "#!/bin/sh\n";
  // A line break in the display name would end the sh comment and turn the rest into a command,
  // hence one_line.
  s += std::string("# ") + one_line(host_config_text(0)) + " - " + (pgo ? "PGO optimize" : "rebuilding") + "\n";
  s += "# Written by the launcher; it runs once this program has exited.\n";
  auto var = [&](const char* name, const std::string& value) { s += std::string(name) + "=" + host_sh_quote(value) + "\n"; };
  // The script polls this process id with signal 0, which tests for existence without disturbing
  // the process, and starts work once it is gone.
  var("PARENT_PID", std::to_string(plat_process_self_id()));
  // Resolved to a full path now, because the script changes folder and alters PATH before using
  // it.
  var("PYTHON", program_path(host_python()));
  var("CLI", host_cli_path());
  var("ROOT", host_project_root());
  var("CONFIG", host_game_toml());
  var("BUILD_DIR", g_build_dir);
  var("TARGET", host_config_text(9));
  var("EXE_BASE", g_exe_basename);
  var("EXE", g_exe_path);
  var("DISPLAY_NAME", host_config_text(0));
  std::string marker = host_join(host_project_root(), host_config_text(7));
  if (marker.size() <= HOST_BIN_MAX) var("GEN_MARKER", marker);
  // Set for PGO only, whose command alone uses $DISC; schedule_helper has already checked that the
  // file exists.
  if (pgo && disc && *disc) var("DISC", disc);
  if (*host_toolchain_bin()) var("TC_BIN", host_toolchain_bin());
  s += R"(
echo "Waiting for $DISPLAY_NAME to exit..."
while kill -0 "$PARENT_PID" 2>/dev/null; do sleep 1; done

echo "Ensuring toolchain..."
cd "$ROOT" || exit 1
if [ -n "${TC_BIN:-}" ]; then PATH="$TC_BIN:$PATH"; export PATH; fi
if ! "$PYTHON" "$CLI" ensure-toolchain --project-root "$ROOT"; then
  echo "Toolchain missing. Download cmake-clang-v1 or set"
  echo "VORTASK_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild."
  exit 1
fi
)";
  // The two commands differ in their options: PGO passes the disc and forces training, the plain
  // build turns PGO off and prunes intermediates. Both end in an open "then", which the text after
  // them closes.
  if (pgo)
    s += R"(
echo "PGO optimize (instrument + train + rebuild)..."
if ! "$PYTHON" "$CLI" rebuild --project-root "$ROOT" --config "$CONFIG" --build-dir "$BUILD_DIR" --target "$TARGET" --exe-basename "$EXE_BASE" --disc "$DISC" --force-pgo --pgo-video; then
)";
  else
    s += R"(
echo "Building..."
if ! "$PYTHON" "$CLI" rebuild --project-root "$ROOT" --config "$CONFIG" --build-dir "$BUILD_DIR" --target "$TARGET" --exe-basename "$EXE_BASE" --no-pgo --prune-after build-intermediates; then
)";
  // Supplies the failure branch for either command, then picks the program to run. The marker test
  // stands before the start, as a launch without the generated code would only reopen setup.
  s += R"(  echo "Build failed. Fix the errors above, then rebuild manually."
  exit 1
fi

# The build may name its executable: a plain name in the build folder.
RUN="$EXE"
NAME_FILE="$BUILD_DIR/kelvane_exe_name-$TARGET.txt"
if [ -f "$NAME_FILE" ]; then
  NAME=$(head -n 1 "$NAME_FILE" | tr -d '\r' | sed 's/[[:space:]]*$//')
  case "$NAME" in
    ""|.|..|*/*) ;;
    *) if [ -f "$BUILD_DIR/$NAME" ]; then RUN="$BUILD_DIR/$NAME"; fi ;;
  esac
fi

if [ -n "${GEN_MARKER:-}" ] && [ ! -f "$GEN_MARKER" ]; then
  echo "Build finished but the generated game code is missing:"
  echo "$GEN_MARKER"
  echo "Launching now would reopen setup in a loop. Please report"
  echo "this to the port maintainer: the boot-EXE name in"
  echo "game.toml disagrees with GEN_MARKER in CMakeLists.txt."
  exit 1
fi
if [ ! -f "$RUN" ]; then
  echo "Build finished but the game executable is missing:"
  echo "$RUN"
  exit 1
fi

echo "Starting $DISPLAY_NAME..."
cd "$ROOT" && "$RUN" --launcher </dev/null &
exit 0
)";
  char err[512];
  // Made executable for its owner alone. If either step fails, g_helper_path keeps its former
  // value.
  if (plat_file_replace_atomic(path.c_str(), s.data(), s.size(), err, sizeof err) != 0 ||
      plat_file_set_mode(path.c_str(), 0700, err, sizeof err) != 0) {
    set_msg(msg, msg_size, "Failed to write rebuild helper: " + path);
    return 0;
  }
  g_helper_path = path;
  return 1;
}

// ---- rebuild and optimise ---------------------------------------------------------------------

static int schedule_helper(int pgo, const char* disc, char* out, size_t out_size, char* msg, size_t msg_size,
                           KelvaneCodegenProgressFn progress, void* ctx) {
  set_msg(msg, msg_size, "");
  // Cleared before the checks, so a refused request does not leave the flag of an earlier one
  // standing.
  g_relaunch_is_helper = 0;
  if (!g_ready || g_build_dir.empty()) {
    set_msg(msg, msg_size, "CMake build environment is not available.");
    return 0;
  }
  if (pgo) {
    // Asked only when a target and a program name are configured, as in
    // kelvane_codegen_host_sources_missing. A plain rebuild skips this test and relies on the
    // marker check in the script.
    if (host_config_has(9) && host_config_has(10) && (dispatch_missing() || bios_backends_missing())) {
      set_msg(msg, msg_size,
              "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
      return 0;
    }
    // The helper runs after the launcher has closed and can no longer ask for a disc, so it has to
    // be settled here.
    if (!disc || !*disc || !is_file(disc)) {
      set_msg(msg, msg_size, "Select a playable disc image before optimizing FMV.");
      return 0;
    }
  }
  if (!*host_project_root()) {
    set_msg(msg, msg_size, "Project root is not available.");
    return 0;
  }
  char why[512] = "";
  // Done while the launcher can still show progress and report a failure. The helper runs its own
  // ensure-toolchain step again after the exit.
  if (!host_ensure_toolchain_with_progress(1, nullptr, why, sizeof why, progress, ctx)) {
    set_msg(msg, msg_size, why[0] ? why : "No portable toolchain could be made ready.");
    return 0;
  }
  host_resolve_active_toolchain();
  if (!find_python()) {
    set_msg(msg, msg_size, kNoPython);
    return 0;
  }
  report(progress, ctx, 0.40f,
         pgo ? "Scheduling the PGO optimize for after exit\xE2\x80\xA6" : "Scheduling the rebuild for after exit\xE2\x80\xA6");
  if (!write_deferred_rebuild_helper(pgo, disc, msg, msg_size)) return 0;
  // Set only once the script is complete on disk, since the flag says that the path in `out` is
  // the helper and not the game.
  g_relaunch_is_helper = 1;
  copy_out(out, out_size, g_helper_path);
  std::string done = std::string(pgo ? "Exiting so PGO train + rebuild can run; its log: "
                                     : "Exiting so the rebuild can run; its log: ") +
                     host_helper_log_path();
  report(progress, ctx, 1.0f, done.c_str());
  return 1;
}

int host_rebuild_game(const char* disc, char* out, size_t out_size, char* msg, size_t msg_size,
                      KelvaneCodegenProgressFn progress, void* ctx) {
  // With pgo 0 the disc is neither checked nor written into the script, so null is fine here.
  return schedule_helper(0, disc, out, out_size, msg, msg_size, progress, ctx);
}

int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* msg, size_t msg_size,
                      KelvaneCodegenProgressFn progress, void* ctx) {
  // Here the disc is required: a null, empty or missing one is refused before anything is written.
  return schedule_helper(1, disc, out, out_size, msg, msg_size, progress, ctx);
}
