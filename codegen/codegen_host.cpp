// Codegen host, discovery half: the project root, the toolchain cache
// bases, the active toolchain's bin folder and its health, the Python and
// CMake programs, and the environment table every child gets. State is
// file-level and used by one thread at a time (see codegen_host.h). Log
// lines carry "kelvane-codegen: ".
#include "codegen/codegen_host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "platform/plat_process.h"
#include "platform/plat_tree.h"

// The marker file that host_write_install_marker puts in a pack's root. host_folder_is_ours looks
// for it before a real folder may be deleted or moved aside, so a pack without it is left in place
// even when it is broken.
const char* const kHostInstallMarker = ".kelvane-host-install";

static const KelvaneCodegenGameConfig* g_cfg = nullptr;
static std::string g_project_root, g_cli_path, g_game_toml, g_python, g_cmake;
static std::string g_toolchain_bin, g_cli_toolchain_bin, g_tc_repair_note;
// A layer over the process environment: host_env_get looks here first and host_child_environment
// merges it into what children get. The process's own environment is not changed, so a direct
// std::getenv does not see these values.
static std::map<std::string, std::string> g_env;  // exported by the host

// The order must match the fourteen pointers of KelvaneCodegenGameConfig, because host_config_text
// uses one index for both. For example, index 1 is the variable naming the project root, 4 the CLI
// path, 5 the file that identifies a root and 6 the recorded game file.
static const char* const kConfigDefaults[14] = {
    "Game", "KELVANE_PROJECT_ROOT", "KELVANE_BUILD_DIR", "KELVANE_FORCE_SETUP",
    "kelvane/kelvane_cli.py", "game.toml", "game.toml", "generated/SLUS_098.88_dispatch.c",
    "build", "", "", "", "", ""};

// Probes that hang (a broken wrapper) must not hold the job thread for ever.
static const unsigned kProbeTimeoutMs = 120000;

// Gives an empty string for an overlong value instead of cutting it, since a shortened path would
// name a different file. Callers then see the value as unset.
static std::string clip(const std::string& s, size_t max) { return s.size() > max ? std::string() : s; }

void host_set_config(const KelvaneCodegenGameConfig* cfg) { g_cfg = cfg; }

// Reads the config as an array starting at display_name, so the struct must stay fourteen
// consecutive char pointers. A null or empty entry falls back to the default of the same index,
// and an index outside 0 to 13 gives "".
const char* host_config_text(int index) {
  if (index < 0 || index >= 14) return "";
  if (g_cfg) {
    const char* const* t = &g_cfg->display_name;
    if (t[index] && *t[index]) return t[index];
  }
  return kConfigDefaults[index];
}

// Tells whether the game supplied the entry itself, which host_config_text cannot show because it
// fills gaps with defaults.
bool host_config_has(int index) {
  if (!g_cfg || index < 0 || index >= 14) return false;
  const char* t = (&g_cfg->display_name)[index];
  return t && *t;
}

const KelvaneCodegenGameConfig* host_config() { return g_cfg; }

// Forgets what discovery found, but keeps the toolchain bin set through
// host_set_cli_toolchain_bin, the repair note and the environment table, so a new discovery still
// honours them.
void host_clear_paths() {
  g_project_root.clear();
  g_cli_path.clear();
  g_game_toml.clear();
  g_python.clear();
  g_cmake.clear();
  g_toolchain_bin.clear();
}

// These accessors return pointers into the file-level strings. A pointer is valid until its string
// next changes, so copy the text before calling anything that resolves or clears paths again.
const char* host_project_root() { return g_project_root.c_str(); }
const char* host_cli_path() { return g_cli_path.c_str(); }
const char* host_game_toml() { return g_game_toml.c_str(); }
const char* host_python() { return g_python.c_str(); }
const char* host_cmake() { return g_cmake.c_str(); }
const char* host_toolchain_bin() { return g_toolchain_bin.c_str(); }
const char* host_cli_toolchain_bin() { return g_cli_toolchain_bin.c_str(); }
// Null or a path longer than HOST_BIN_MAX clears the override, and resolve_toolchain_bin then goes
// on to its other sources.
void host_set_cli_toolchain_bin(const char* bin) { g_cli_toolchain_bin = clip(bin ? bin : "", HOST_BIN_MAX); }
void host_set_project_root_for_tests(const char* root) { g_project_root = root ? root : ""; }

void host_reset_for_tests() {
  g_cfg = nullptr;
  host_clear_paths();
  g_cli_toolchain_bin.clear();
  g_tc_repair_note.clear();
  g_env.clear();
}

// ---- environment table -------------------------------------------------------

const char* host_env_get(const char* name) {
  // An entry with an empty value still counts as found and hides the inherited variable, which is
  // why callers test both the pointer and its first character. A pointer from the table goes stale
  // once that entry is set again or erased.
  auto it = g_env.find(name);
  if (it != g_env.end()) return it->second.c_str();
  return std::getenv(name);
}

void host_env_set(const char* name, const char* value) { g_env[name] = value ? value : ""; }

// Drops each inherited variable that the table overrides, then appends the table, so a child does
// not get two values for one name. With PATH=/usr/bin inherited and /tc/bin:/usr/bin in the table,
// only the second is passed on.
std::vector<std::string> host_child_environment() {
  std::vector<std::string> env;
  for (std::string& kv : plat_environment_copy()) {
    size_t eq = kv.find('=');
    if (eq != std::string::npos && g_env.count(kv.substr(0, eq))) continue;
    env.push_back(std::move(kv));
  }
  for (auto& [k, v] : g_env) env.push_back(k + "=" + v);
  return env;
}

// The pointer arrays borrow their text: envp from out->env, argv from the caller's argv and
// program. All three must stay alive and unchanged until the child has been started. A non-empty
// program takes the place of argv[0], and both arrays end with a null pointer.
void host_child_args(const std::vector<std::string>& argv, const std::string& program, HostChildArgs* out) {
  out->env = host_child_environment();
  out->argv.clear();
  out->envp.clear();
  for (size_t i = 0; i < argv.size(); i++)
    out->argv.push_back(i == 0 && !program.empty() ? program.c_str() : argv[i].c_str());
  out->argv.push_back(nullptr);
  for (const std::string& e : out->env) out->envp.push_back(e.c_str());
  out->envp.push_back(nullptr);
}

// ---- paths ---------------------------------------------------------------------

std::string host_join(const std::string& a, const std::string& b) {
  // An empty first part returns the second unchanged, so a relative name stays relative. An
  // absolute second part gets no special treatment: joining "/a" and "/b" gives "/a//b".
  if (a.empty()) return b;
  char last = a.back();
  return (last == '/' || last == '\\') ? a + b : a + "/" + b;
}

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", and a bare name gives an empty
// string. "/" is its own parent, and the upward walks rely on that to stop.
std::string host_parent(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  size_t cut = s.find_last_of("/\\");
  if (cut == std::string::npos) return {};
  return cut == 0 ? "/" : s.substr(0, cut);
}

// Trailing separators are ignored, so "/a/latest/" gives "latest"; "/" gives an empty string.
std::string host_leaf(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  size_t cut = s.find_last_of("/\\");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

bool host_mkdir_p(const std::string& p) {
  if (p.empty() || p.size() > HOST_BIN_MAX) return false;
  char err[256];
  return plat_make_folders(p.c_str(), err, sizeof err) == 0;
}

static std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}

// A key for comparing paths, not for opening them: case and separator style are evened out. It
// keeps the length of its input, so an offset found in a key also fits the original path.
static std::string norm_key(const std::string& s) {
  std::string k = lower(s);
  std::replace(k.begin(), k.end(), '\\', '/');
  return k;
}

static bool is_folder(const std::string& p) { return plat_path_is_folder(p.c_str()); }
static bool is_file(const std::string& p) { return plat_path_is_file(p.c_str()); }

// ---- processes -----------------------------------------------------------------

bool host_arg_is_safe(const std::string& s) {
  // Refuses double quotes, control bytes and DEL. The loop variable must be unsigned: as signed
  // char, the bytes of a UTF-8 path would be negative and fall under the 0x20 test.
  for (unsigned char c : s)
    if (c == '"' || c < 0x20 || c == 0x7f) return false;
  return true;
}

// Returns 1 when the child ran, whatever its exit code, and 0 when an argument was refused, the
// program was not found or the run failed. Success therefore needs the exit code too, as probe_ok
// checks; a negative code is reported as 255.
static int run_argv(const std::vector<std::string>& argv, unsigned long* exit_code, std::string* output) {
  if (argv.empty()) return 0;
  for (const std::string& a : argv)
    if (!host_arg_is_safe(a)) return 0;
  std::string prog = argv[0];
  // A name without a slash is looked up on the table's PATH, so once activate_toolchain_path has
  // run, the pack's programs are found first, here as well as in children.
  if (prog.find('/') == std::string::npos) {
    const char* path = host_env_get("PATH");
    prog = plat_find_program(prog.c_str(), path ? path : "");
    if (prog.empty()) return 0;
  }
  HostChildArgs child;
  host_child_args(argv, prog, &child);
  PlatProcessOptions opt;
  opt.envp = child.envp.data();
  opt.timeout_ms = kProbeTimeoutMs;
  opt.output_limit = output ? 1u << 16 : 1u << 12;
  PlatProcessResult res;
  char err[512];
  if (plat_process_run(child.argv.data(), opt, res, err, sizeof err) != 0) return 0;
  if (exit_code) *exit_code = res.exit_code < 0 ? 255ul : (unsigned long)res.exit_code;
  if (output) *output = res.output;
  return 1;
}

int run_cmdline_wait(const std::vector<std::string>& argv, unsigned long* exit_code) {
  return run_argv(argv, exit_code, nullptr);
}

// The exit code is not looked at: a failing program that printed something still yields 1.
// find_python therefore checks that the line names an existing file before using it. Output
// without a newline counts as one line, and carriage returns are dropped.
int capture_cmd_first_line(const std::vector<std::string>& argv, std::string* out) {
  std::string all;
  unsigned long code = 0;
  out->clear();
  if (!run_argv(argv, &code, &all)) return 0;
  size_t nl = all.find('\n');
  std::string line = all.substr(0, nl);
  line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
  if (line.size() > HOST_CLI_MAX) line.resize(HOST_CLI_MAX);
  *out = line;
  return !line.empty();
}

static bool probe_ok(const std::vector<std::string>& argv) {
  // Starts as a failure so that no path can leave it looking like success.
  unsigned long code = 1;
  return run_cmdline_wait(argv, &code) && code == 0;
}

// ---- project root -----------------------------------------------------------

int resolve_cli_path(const char* root, std::string* out) {
  // The configured CLI location wins; the fixed one is tried when that file is missing. The output
  // is written only on success.
  std::string a = host_join(root, host_config_text(4));
  if (is_file(a)) {
    *out = a;
    return 1;
  }
  std::string b = host_join(root, "kelvane/kelvane_cli.py");
  if (is_file(b)) {
    *out = b;
    return 1;
  }
  return 0;
}

// Both the identifying file (entry 5) and a CLI script must exist, so a folder that merely
// contains a game.toml is not taken for the root.
int looks_like_project_root(const char* dir) {
  if (!dir || !*dir) return 0;
  std::string cli;
  return is_file(host_join(dir, host_config_text(5))) && resolve_cli_path(dir, &cli);
}

// Root, CLI path and game file are set together, and only after the folder passed the test. A
// rejected candidate leaves the earlier values as they were, so the walks can try folder after
// folder.
static bool take_root(const std::string& dir) {
  if (dir.size() > HOST_ROOT_MAX || !looks_like_project_root(dir.c_str())) return false;
  g_project_root = dir;
  resolve_cli_path(dir.c_str(), &g_cli_path);
  g_game_toml = host_join(dir, host_config_text(6));
  return true;
}

static bool walk_up_for_root(std::string dir) {
  // Tries at most ten folders, the starting one included. It ends early at "/", whose parent is
  // itself, or when a relative path runs out of parents.
  for (int i = 0; i < 10 && !dir.empty(); i++) {
    if (take_root(dir)) return true;
    std::string up = host_parent(dir);
    if (up == dir) break;
    dir = up;
  }
  return false;
}

// A game installed as <x>/releases/<version>/ finds <x>/src/current.
static bool walk_up_for_release(std::string dir) {
  // Starting in /g/releases/1.2, the folder's own name does not match but its parent's does, so
  // /g/src/current is tried in the first round. Starting in a subfolder just takes more rounds, up
  // to eight.
  for (int i = 0; i < 8 && !dir.empty(); i++) {
    std::string up = host_parent(dir);
    for (const std::string& f : {dir, up}) {
      if (f.empty() || lower(host_leaf(f)) != "releases") continue;
      std::string above = host_parent(f);
      if (!above.empty() && take_root(host_join(host_join(above, "src"), "current"))) return true;
    }
    if (up.empty() || up == dir) break;
    dir = up;
  }
  return false;
}

// The order is the configured variable, the current folder, then the executable's folder. The
// variable must name a root itself, as nothing walks up from it, and a value that fails the test
// is passed over without a message. Both folder searches try ordinary parents before the releases
// layout.
int discover_project_root() {
  const char* var = host_env_get(host_config_text(1));
  if (var && *var && take_root(var)) return 1;
  char cwd[4096];
  std::string here;
  if (plat_path_final(".", cwd, sizeof cwd)) here = cwd;
  if (!here.empty() && (walk_up_for_root(here) || walk_up_for_release(here))) return 1;
  std::string exe = plat_exe_dir();
  if (!exe.empty() && (walk_up_for_root(exe) || walk_up_for_release(exe))) return 1;
  return 0;
}

int host_preflight_project_root(char* msg, size_t msg_size) {
  const std::string& root = g_project_root;
  std::string tmp = plat_temp_dir();
  // A match on the leading text is not enough, so the next character must be a separator: with a
  // temporary folder /tmp, /tmp/game is caught but /tmpgame is not. Equal lengths are tested
  // first, before root is indexed at that position.
  if (!tmp.empty() && norm_key(root).rfind(norm_key(tmp), 0) == 0 &&
      (root.size() == tmp.size() || root[tmp.size()] == '/' || tmp.back() == '/')) {
    std::snprintf(msg, msg_size,
                  "This game is running from a temporary folder (%s), usually because the downloaded ZIP was opened "
                  "without extracting it. Extract the whole ZIP to a normal folder, then run the game from there.",
                  root.c_str());
    return 0;
  }
  // Creates a real file instead of reading permission bits, which would not show a read-only
  // mount, for instance. A result of 1 is treated as a probe left over from an earlier run: it is
  // removed and the write is tried once more.
  std::string probe = host_join(root, ".kelvane_write_probe");
  char err[512];
  int r = plat_file_write_new(probe.c_str(), "", 0, err, sizeof err);
  if (r == 1) {
    plat_tree_remove(probe.c_str(), err, sizeof err);
    r = plat_file_write_new(probe.c_str(), "", 0, err, sizeof err);
  }
  if (r != 0) {
    std::snprintf(msg, msg_size,
                  "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
                  "folder) or fix its permissions, then retry.",
                  root.c_str());
    return 0;
  }
  plat_tree_remove(probe.c_str(), err, sizeof err);
  return 1;
}

// ---- versions -----------------------------------------------------------------

int version_cmp(const char* a, const char* b) {
  const char* p = a ? a : "";
  const char* q = b ? b : "";
  // A leading v is skipped only when a digit follows, so v1.2 equals 1.2. Text that does not start
  // with a number has no runs at all and ranks below any version that does.
  if ((*p == 'v' || *p == 'V') && std::isdigit((unsigned char)p[1])) p++;
  if ((*q == 'v' || *q == 'V') && std::isdigit((unsigned char)q[1])) q++;
  bool p_done = false, q_done = false;
  for (;;) {
    // A run exists at this position when a digit follows.
    bool pr = !p_done && std::isdigit((unsigned char)*p);
    bool qr = !q_done && std::isdigit((unsigned char)*q);
    if (!pr && !qr) return 0;
    if (pr && !qr) return 1;
    if (!pr && qr) return -1;
    // Each number is capped at 2^60. Ten times the cap plus 9 still fits in 64 bits, so a very
    // long run of digits cannot wrap round to a small value; two numbers beyond the cap compare
    // equal.
    unsigned long long x = 0, y = 0;
    while (std::isdigit((unsigned char)*p)) x = std::min(x * 10 + unsigned(*p++ - '0'), 1ull << 60);
    while (std::isdigit((unsigned char)*q)) y = std::min(y * 10 + unsigned(*q++ - '0'), 1ull << 60);
    if (x != y) return x > y ? 1 : -1;
    if (*p == '.') p++;
    else p_done = true;
    if (*q == '.') q++;
    else q_done = true;
  }
}

// The first quoted value after "\"version\"" in at most `limit` bytes.
static std::string manifest_version(const std::string& path, size_t limit) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string buf(limit, '\0');
  size_t n = std::fread(&buf[0], 1, limit, f);
  std::fclose(f);
  buf.resize(n);
  // This is a text search, not a JSON parse: the first "version" key counts, at whatever depth it
  // stands. The 9 below is the length of the key with its quotes. A value cut off by the limit has
  // no closing quote and gives an empty result.
  size_t k = buf.find("\"version\"");
  if (k == std::string::npos) return {};
  size_t open = buf.find('"', k + 9);
  if (open == std::string::npos) return {};
  size_t close = buf.find('"', open + 1);
  if (close == std::string::npos) return {};
  std::string v = buf.substr(open + 1, close - open - 1);
  if (v.size() > HOST_VERSION_MAX) v.resize(HOST_VERSION_MAX);
  return v;
}

int read_pack_version(const char* pack_root, std::string* out) {
  *out = manifest_version(host_join(pack_root, "vortask-toolchain.json"), 4095);
  return !out->empty();
}

std::string host_manifest_version_limited(const std::string& pack_root, size_t limit) {
  return manifest_version(host_join(pack_root, "vortask-toolchain.json"), limit);
}

// An unset or empty variable keeps the check on with the built-in minimum. The values 0, off and
// none, in any letter case, turn it off.
bool host_min_version_applies() {
  const char* v = host_env_get("VORTASK_TOOLCHAIN_MIN_VERSION");
  if (!v || !*v) return true;
  std::string l = lower(v);
  return !(l == "0" || l == "off" || l == "none");
}

// Fills in the active toolchain if none is known, but does not export it. An equal version passes:
// against 1.0.14, a pack at v1.0.14 is accepted and one at 1.0.9 is not. A missing pack or an
// unreadable version fails, unless the check is turned off.
int active_toolchain_meets_min() {
  if (g_toolchain_bin.empty()) resolve_toolchain_bin(&g_toolchain_bin);
  if (!host_min_version_applies()) return 1;
  const char* v = host_env_get("VORTASK_TOOLCHAIN_MIN_VERSION");
  std::string min = v && *v ? v : "1.0.14";
  if (g_toolchain_bin.empty()) return 0;
  std::string ver;
  if (!read_pack_version(host_parent(g_toolchain_bin).c_str(), &ver)) return 0;
  return version_cmp(ver.c_str(), min.c_str()) != -1;
}

// ---- cache bases and the Store mirror -----------------------------------------

std::string store_python_localcache_mirror(const std::string& path, bool want_folder) {
  // Store builds of Python have their writes under LOCALAPPDATA redirected into a private package
  // folder. So <base>/vortask/x is looked for as
  // <base>/Packages/<package>/LocalCache/Local/vortask/x. The result is empty when the path is not
  // below LOCALAPPDATA or no package holds it.
  const char* lad = host_env_get("LOCALAPPDATA");
  if (!lad || !*lad) return {};
  std::string base = lad;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  if (path.size() <= base.size() || norm_key(path.substr(0, base.size())) != norm_key(base)) return {};
  size_t i = base.size();
  // The character after the base must be a separator, or a sibling such as Local2 would pass for
  // something inside Local.
  if (path[i] != '/' && path[i] != '\\') return {};
  while (i < path.size() && (path[i] == '/' || path[i] == '\\')) i++;
  std::string rest = path.substr(i);
  if (rest.empty()) return {};
  std::string pkgs = host_join(base, "Packages");
  std::vector<std::string> names;
  plat_dir_list(pkgs.c_str(), &names);
  // Directory listings come in no fixed order; sorting makes the choice the same on each run when
  // several Python packages hold the path.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (lower(n).rfind("pythonsoftwarefoundation.python.", 0) != 0) continue;
    std::string m = host_join(host_join(host_join(host_join(pkgs, n), "LocalCache"), "Local"), rest);
    if (want_folder ? is_folder(m) : (is_folder(m) || is_file(m))) return m;
  }
  return {};
}

// Builds the list in order of priority, which resolve_toolchain_bin and host_shared_cache_base
// follow. Variables that are unset and paths that are too long add nothing, so the list can be
// empty.
int collect_toolchain_cache_bases(std::vector<std::string>* out) {
  std::vector<std::string> bases;
  auto add = [&](const char* var, const char* suffix) {
    const char* v = host_env_get(var);
    if (!v || !*v) return;
    std::string p = suffix ? host_join(v, suffix) : std::string(v);
    if (p.size() <= HOST_BIN_MAX) bases.push_back(p);
  };
  add("VORTASK_TOOLCHAIN_CACHE", nullptr);
  add("VORTASK_DATA_HOME", "toolchains/cmake-clang-v1");
  add("LOCALAPPDATA", "vortask/toolchains/cmake-clang-v1");
  add("LOCALAPPDATA", "kelvane/toolchains/cmake-clang-v1");
  // The count is taken before the loop because the loop appends to the same list and must not go
  // on to mirror its own additions. The mirrors land behind the bases they come from and ahead of
  // the XDG and HOME ones.
  size_t so_far = std::min<size_t>(bases.size(), 4);
  for (size_t i = 0; i < so_far; i++) {
    std::string m = store_python_localcache_mirror(bases[i], true);
    if (!m.empty() && m.size() <= HOST_BIN_MAX) bases.push_back(m);
  }
  add("XDG_DATA_HOME", "vortask/toolchains/cmake-clang-v1");
  add("XDG_DATA_HOME", "kelvane/toolchains/cmake-clang-v1");
  add("HOME", ".local/share/vortask/toolchains/cmake-clang-v1");
  add("HOME", ".local/share/kelvane/toolchains/cmake-clang-v1");
  out->clear();
  // Keeps the first of several equal bases, so removing duplicates does not disturb the priority.
  for (const std::string& b : bases) {
    bool dup = false;
    for (const std::string& o : *out) dup = dup || norm_key(o) == norm_key(b);
    if (!dup) out->push_back(b);
  }
  return int(out->size());
}

// Picks the first base in priority order whose path contains "vortask", else the first one of all.
// The result is empty when no base is known, and callers must check for that.
std::string host_shared_cache_base() {
  std::vector<std::string> bases;
  collect_toolchain_cache_bases(&bases);
  for (const std::string& b : bases)
    if (b.find("vortask") != std::string::npos) return b;
  return bases.empty() ? std::string() : bases[0];
}

// ---- pack roots -------------------------------------------------------------------

static bool bin_has_cmake(const std::string& bin) { return is_file(host_join(bin, "cmake")); }

int pack_root_has_cmake_direct(const char* dir) { return bin_has_cmake(host_join(dir, "bin")); }

static std::vector<std::string> sorted_subfolders(const std::string& dir) {
  std::vector<std::string> names, out;
  plat_dir_list(dir.c_str(), &names);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names)
    if (!n.empty() && n[0] != '.' && is_folder(host_join(dir, n))) out.push_back(host_join(dir, n));
  return out;
}

// Accepts either a pack itself or a folder that holds packs one level down, in which case the
// first in name order wins. A folder that does not exist is looked up in the Store mirror. The
// test is just that bin/cmake exists; whether the tools work is left to toolchain_bin_is_healthy.
int resolve_toolchain_bin_under(const char* dir_in, std::string* out) {
  std::string dir = dir_in ? dir_in : "";
  if (dir.empty()) return 0;
  if (!is_folder(dir)) {
    dir = store_python_localcache_mirror(dir, true);
    if (dir.empty()) return 0;
  }
  std::string bin = host_join(dir, "bin");
  if (bin_has_cmake(bin)) {
    if (bin.size() > HOST_BIN_MAX) return 0;
    *out = bin;
    return 1;
  }
  for (const std::string& sub : sorted_subfolders(dir)) {
    // A pack set aside as broken is never picked up again.
    if (sub.size() > 7 && sub.compare(sub.size() - 7, 7, ".broken") == 0) continue;
    std::string b = host_join(sub, "bin");
    if (bin_has_cmake(b) && b.size() <= HOST_BIN_MAX) {
      *out = b;
      return 1;
    }
  }
  return 0;
}

// Goes from the bin folder back to its parent, so the answer is the pack's own root whether dir
// was that root or a folder around it.
int unwrap_toolchain_pack_root(const char* dir, std::string* out) {
  std::string bin;
  if (!resolve_toolchain_bin_under(dir, &bin)) return 0;
  std::string root = host_parent(bin);
  if (!pack_root_has_cmake_direct(root.c_str())) return 0;
  *out = root;
  return 1;
}

static std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The first hit wins: the bin set by the host, the variables, the project's stamp file, the
// project's toolchain folder, then the caches. A source that no longer leads to a cmake is
// skipped, not reported. Neither health nor version is checked here.
int resolve_toolchain_bin(std::string* out) {
  out->clear();
  if (!g_cli_toolchain_bin.empty()) {
    std::string b = g_cli_toolchain_bin;
    if (!is_folder(b)) b = store_python_localcache_mirror(b, true);
    if (!b.empty() && bin_has_cmake(b)) {
      *out = b;
      return 1;
    }
  }
  for (const char* var : {"VORTASK_TOOLCHAIN_DIR", "KELVANE_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "QLR_TOOLCHAIN_DIR"}) {
    const char* v = host_env_get(var);
    if (v && *v && resolve_toolchain_bin_under(v, out)) return 1;
  }
  if (!g_project_root.empty()) {
    std::string stamp = host_join(host_join(g_project_root, "toolchain"), ".kelvane-bin");
    // The stamp is a single line that write_project_toolchain_stamp left. It is only a hint: a
    // path that is gone or has no cmake is ignored and the search continues.
    if (!is_file(stamp)) stamp = store_python_localcache_mirror(stamp, false);
    std::string text;
    char err[256];
    if (!stamp.empty() && plat_file_read_nofollow(stamp.c_str(), 4096, &text, err, sizeof err) == 0) {
      std::string line = trim_right(text.substr(0, text.find('\n')));
      std::string b = line;
      if (!b.empty() && !is_folder(b)) b = store_python_localcache_mirror(b, true);
      if (!b.empty() && b.size() <= HOST_BIN_MAX && bin_has_cmake(b)) {
        *out = b;
        return 1;
      }
    }
    if (resolve_toolchain_bin_under(host_join(g_project_root, "toolchain").c_str(), out)) return 1;
  }
  std::vector<std::string> bases;
  collect_toolchain_cache_bases(&bases);
  // Within a base, latest and offline are tried by name before the base itself, because scanning
  // the base would take whichever subfolder sorts first.
  for (const std::string& base : bases)
    for (const std::string& d : {host_join(base, "latest"), host_join(base, "offline"), base})
      if (resolve_toolchain_bin_under(d.c_str(), out)) return 1;
  return 0;
}

// ---- health ------------------------------------------------------------------------

int toolchain_bin_is_healthy(const char* bin_in) {
  std::string bin = bin_in ? bin_in : "";
  if (bin.empty()) return 0;
  // The checks run from cheap to costly: files first, then the version probes, then a real compile
  // and link. The last one catches packs whose programs start but whose libraries or linker do not
  // work.
  std::string cmake = host_join(bin, "cmake"), clang = host_join(bin, "clang");
  if (!is_file(cmake) || !probe_ok({cmake, "--version"})) return 0;
  if (!is_file(clang)) return 0;
  if (!is_file(host_join(bin, "ld.lld")) && !is_file(host_join(bin, "lld"))) return 0;
  if (!probe_ok({clang, "--version"})) return 0;
  // Smoke test: a compile and a link with the pack's bin first on PATH.
  std::string stem = host_join(plat_temp_dir(), "kelvane-tc-probe-" + std::to_string(plat_process_self_id()));
  // The process id in the name keeps two running copies of the program from overwriting each
  // other's probe files.
  std::string src = stem + ".c", exe = stem + ".out";
  static const char kProbe[] = "int main(void){return 0;}\n";
  char err[512];
  if (plat_file_replace_atomic(src.c_str(), kProbe, sizeof kProbe - 1, err, sizeof err) != 0) return 0;
  const char* old = host_env_get("PATH");
  // Copied because old may point into the table entry that the next host_env_set replaces.
  std::string saved = old ? old : "";
  bool had = g_env.count("PATH") != 0;
  host_env_set("PATH", (bin + (saved.empty() ? "" : ":" + saved)).c_str());
  bool ok = probe_ok({clang, src, "-o", exe});
  // If the table had no PATH before, the entry is erased instead of set to the saved text, so that
  // lookups reach the inherited variable again.
  if (had) host_env_set("PATH", saved.c_str());
  else g_env.erase("PATH");
  plat_tree_remove(src.c_str(), err, sizeof err);
  plat_tree_remove(exe.c_str(), err, sizeof err);
  return ok ? 1 : 0;
}

// Prefers the CMAKE variable, then the active pack, then PATH. A hit on PATH is stored as the bare
// name "cmake", which run_argv looks up again at each run; callers must not assume that g_cmake is
// a full path.
int find_cmake() {
  g_cmake.clear();
  const char* c = host_env_get("CMAKE");
  if (c && *c && is_file(c)) {
    g_cmake = clip(c, HOST_PYTHON_MAX);
    return !g_cmake.empty();
  }
  if (!g_toolchain_bin.empty() && is_file(host_join(g_toolchain_bin, "cmake"))) {
    g_cmake = clip(host_join(g_toolchain_bin, "cmake"), HOST_PYTHON_MAX);
    return !g_cmake.empty();
  }
  const char* path = host_env_get("PATH");
  if (!plat_find_program("cmake", path ? path : "").empty()) g_cmake = "cmake";
  return !g_cmake.empty();
}

// A working cmake alone is not enough: the active pack must also meet the minimum version and
// build the test program. With the version check off and no pack present, the health test still
// gives 0, as it rejects an empty bin. That test comes last because it is the slowest.
int host_portable_cmake_ready() {
  if (g_toolchain_bin.empty()) resolve_toolchain_bin(&g_toolchain_bin);
  if (!find_cmake()) return 0;
  // A bare name cannot be checked as a file here, so it goes straight to the probe.
  if (g_cmake.find('/') != std::string::npos && !is_file(g_cmake)) return 0;
  if (!probe_ok({g_cmake, "--version"})) return 0;
  if (!active_toolchain_meets_min()) return 0;
  return toolchain_bin_is_healthy(g_toolchain_bin.c_str());
}

const char* host_toolchain_repair_note() { return g_tc_repair_note.empty() ? nullptr : g_tc_repair_note.c_str(); }
// A note is cut at its limit instead of dropped, unlike the paths, since shortened text is still
// of use to a reader.
void host_set_repair_note(const char* note) { g_tc_repair_note = note ? std::string(note).substr(0, HOST_NOTE_MAX) : ""; }

// Leaves the environment table alone, so variables exported for the pack can still lead back to
// it; discard_unhealthy_active_toolchain erases those first.
void host_clear_active_toolchain() {
  g_toolchain_bin.clear();
  g_cli_toolchain_bin.clear();
  g_cmake.clear();
}

int host_resolve_active_toolchain() {
  g_toolchain_bin.clear();
  if (!resolve_toolchain_bin(&g_toolchain_bin)) return 0;
  activate_toolchain_path();
  return 1;
}

// ---- ownership: what this host may remove ---------------------------------------

int host_write_install_marker(const char* pack_root) {
  char err[512];
  // The text is for people; the ownership check looks only at whether the file exists.
  static const char kText[] = "installed by kelvane-codegen\n";
  return plat_file_replace_atomic(host_join(pack_root, kHostInstallMarker).c_str(), kText, sizeof kText - 1, err,
                                  sizeof err) == 0;
}

static bool path_inside(const std::string& path, const std::string& base) {
  if (base.empty()) return false;
  // The path must be longer than the base and have a separator right after it, so /c/toolchains2
  // is not inside /c/toolchains, and a folder is not inside itself.
  std::string p = norm_key(path), b = norm_key(base);
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  return p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/';
}

// Inside a cache base or the project's "toolchain" (the name itself, not
// where a link leads).
static bool in_host_area(const std::string& path) {
  std::vector<std::string> bases;
  collect_toolchain_cache_bases(&bases);
  for (const std::string& b : bases)
    if (path_inside(path, b)) return true;
  if (!g_project_root.empty()) {
    std::string tc = host_join(g_project_root, "toolchain");
    // The project's toolchain folder counts as well as its contents, since the host may replace
    // that name with a link. For a cache base, only what lies inside it counts.
    if (norm_key(path) == norm_key(tc) || path_inside(path, tc)) return true;
  }
  return false;
}

// Guards every removal made through host_remove_owned. A path must first lie in the host's area;
// then it must be one of the host's links, carry the marker, or hold a pack that does. A marker
// outside that area gives no right to delete.
bool host_folder_is_ours(const std::string& path) {
  if (!in_host_area(path)) return false;
  PlatFileInfo fi = plat_file_info(path.c_str());
  // The only links this host makes are "latest" and the project's
  // "toolchain"; removing one never touches what it names. Other links in a
  // cache base (one may be a folder of the player's) are left alone.
  if (fi.link) {
    bool project_link = !g_project_root.empty() && norm_key(path) == norm_key(host_join(g_project_root, "toolchain"));
    return host_leaf(path) == "latest" || project_link;
  }
  if (is_file(host_join(path, kHostInstallMarker))) return true;
  std::string root;  // a folder holding one pack of ours
  return unwrap_toolchain_pack_root(path.c_str(), &root) && is_file(host_join(root, kHostInstallMarker));
}

// A 0 means refused, absent or failed alike. A caller that needs the name to be free must also
// check whether something is still there, as harvest_store_python_toolchain does.
int host_remove_owned(const std::string& path) {
  if (!host_folder_is_ours(path)) return 0;
  char err[512];
  if (plat_tree_remove(path.c_str(), err, sizeof err) != 0) {
    std::fprintf(stderr, "kelvane-codegen: %s\n", err);
    return 0;
  }
  return 1;
}

static bool is_latest_leaf(const std::string& pack_root, const std::string& bin) {
  return host_leaf(pack_root) == "latest" || (host_leaf(bin) == "bin" && host_leaf(host_parent(bin)) == "latest");
}

void clear_project_toolchain_stamp() {
  if (g_project_root.empty()) return;
  char err[512];
  plat_tree_remove(host_join(host_join(g_project_root, "toolchain"), ".kelvane-bin").c_str(), err, sizeof err);
}

void write_project_toolchain_stamp(const char* bin) {
  if (g_project_root.empty() || !bin) return;
  std::string tc = host_join(g_project_root, "toolchain");
  if (!host_mkdir_p(tc)) return;
  std::string text = std::string(bin) + "\n";
  char err[512];
  if (plat_file_replace_atomic(host_join(tc, ".kelvane-bin").c_str(), text.data(), text.size(), err, sizeof err) != 0)
    std::fprintf(stderr, "kelvane-codegen: %s\n", err);
}

// Makes a pack that fails the health test disappear from later lookups: it is removed or renamed
// if it is the host's own, then the variables, the stamp and the stored paths that lead to it are
// cleared. A healthy or absent pack changes nothing.
void discard_unhealthy_active_toolchain() {
  if (g_toolchain_bin.empty() || toolchain_bin_is_healthy(g_toolchain_bin.c_str())) return;
  std::string bin = g_toolchain_bin, root = host_parent(bin);
  char err[512];
  if (is_latest_leaf(root, bin)) {
    std::string latest = host_leaf(root) == "latest" ? root : host_parent(bin);
    // When latest is a link, this takes away the link and leaves the pack it names; a real folder
    // goes only if it carries the marker.
    host_remove_owned(latest);
  } else if (host_folder_is_ours(root) && !plat_file_info(root.c_str()).link) {
    // Renaming keeps the files, while the .broken ending makes resolve_toolchain_bin_under pass
    // over the folder. An older .broken folder is cleared first to free the name, and the pack is
    // deleted if the rename fails.
    std::string broken = root + ".broken";
    host_remove_owned(broken);
    if (plat_path_rename(root.c_str(), broken.c_str(), err, sizeof err) != 0) host_remove_owned(root);
  }
  // Packs that are not ours stay where they are: forgotten, with a note.
  // What the export said about this pack goes too, or the next lookup
  // would find it again through our own variables.
  for (const char* var : {"VORTASK_TOOLCHAIN_DIR", "KELVANE_TOOLCHAIN_DIR"}) {
    // Looks in the table directly, not through host_env_get: only values the host set itself, and
    // only those naming this pack, are dropped. A variable the player set stays.
    auto it = g_env.find(var);
    if (it != g_env.end() && (it->second == root || it->second == bin)) g_env.erase(it);
  }
  clear_project_toolchain_stamp();
  host_clear_active_toolchain();
  // An earlier note is kept, as it may tell more than this general one.
  if (g_tc_repair_note.empty())
    host_set_repair_note(
        "Portable toolchain is installed but cannot compile/link (path or library error). Redownload the latest pack.");
}

// ---- export ---------------------------------------------------------------------------

// The interpreter of a pack's python/ folder, or empty.
static std::string python_exe_under_py_root(const std::string& py_root) {
  for (const char* n : {"bin/python3", "python3"}) {
    std::string p = host_join(py_root, n);
    if (is_file(p)) return p;
  }
  return {};
}

static std::string g_base_path;  // PATH as it was before the first export
static bool g_base_path_taken = false;

void activate_toolchain_path() {
  if (g_toolchain_bin.empty()) return;
  // A separate flag is needed because an empty PATH is a valid starting value and must not be read
  // as "not taken yet".
  if (!g_base_path_taken) {
    const char* p = host_env_get("PATH");
    g_base_path = p ? p : "";
    g_base_path_taken = true;
  }
  std::string root = host_parent(g_toolchain_bin);
  std::string py_root = host_join(root, "python");
  std::string py = is_folder(py_root) ? python_exe_under_py_root(py_root) : std::string();
  // Built from the PATH before any export, so repeated exports never grow it.
  std::string front = py.empty() ? g_toolchain_bin : host_parent(py) + ":" + g_toolchain_bin;
  host_env_set("PATH", (front + (g_base_path.empty() ? "" : ":" + g_base_path)).c_str());
  // find_python tries this variable first, so the pack's interpreter is preferred from now on.
  if (!py.empty()) host_env_set("VORTASK_PYTHON", py.c_str());
  if (!root.empty()) {
    host_env_set("VORTASK_TOOLCHAIN_DIR", root.c_str());
    host_env_set("ZLIB_ROOT", root.c_str());
    const char* cpp = host_env_get("CMAKE_PREFIX_PATH");
    std::string old = cpp ? cpp : "";
    // Adds the root only when the list does not mention it yet, since this value, unlike PATH, is
    // built on its current content.
    if (old.find(root) == std::string::npos)
      host_env_set("CMAKE_PREFIX_PATH", (root + (old.empty() ? "" : ":" + old)).c_str());
  }
}

// Makes one given pack the active one, for this run through the override and variables and for
// later runs through the stamp. It returns 1 only when the pack's tools also work. After a failed
// test the settings stay in place, so the caller has to discard the pack or choose another.
int activate_installed_pack_root(const char* dir) {
  std::string root;
  if (pack_root_has_cmake_direct(dir)) root = dir;
  else if (!unwrap_toolchain_pack_root(dir, &root)) return 0;
  std::string bin = host_join(root, "bin");
  // Must come before the lookup below: the override is the first source resolve_toolchain_bin
  // tries, so this pack wins over anything else that is installed.
  host_set_cli_toolchain_bin(bin.c_str());
  host_env_set("VORTASK_TOOLCHAIN_DIR", root.c_str());
  host_env_set("KELVANE_TOOLCHAIN_DIR", root.c_str());
  if (!g_project_root.empty()) write_project_toolchain_stamp(bin.c_str());
  g_toolchain_bin.clear();
  resolve_toolchain_bin(&g_toolchain_bin);
  activate_toolchain_path();
  if (!find_cmake() || !probe_ok({g_cmake, "--version"})) return 0;
  return toolchain_bin_is_healthy(bin.c_str());
}

// Makes link lead to target and returns 1 when the name is usable. If a pack can already be found
// there, it is kept as it is, without comparing it with target. The target must exist before
// anything at the link's name is removed.
int junction_dir(const char* link, const char* target) {
  if (!is_folder(target)) return 0;
  std::string l = link;
  std::string root;
  if (pack_root_has_cmake_direct(link) || unwrap_toolchain_pack_root(link, &root)) return 1;
  PlatFileInfo fi = plat_file_info(link);
  char err[512];
  if (fi.exists) {
    // A link, an empty folder or a folder of ours is replaced; anything
    // else at that name is the player's and stays.
    std::vector<std::string> names;
    // A folder holding nothing but our pointer file counts as empty.
    bool empty_folder = fi.folder && !fi.link && plat_dir_list(link, &names) &&
                        (names.empty() || (names.size() == 1 && names[0] == ".kelvane-bin"));
    if (!fi.link && !empty_folder && !host_folder_is_ours(l)) return 0;
    if (plat_tree_remove(link, err, sizeof err) != 0) return 0;
  }
  if (!host_mkdir_p(host_parent(l))) return 0;
  if (plat_symlink_make(link, target, err, sizeof err) != 0) return 0;
  // Tests through the new link, so a link that was made but cannot be followed, such as one with a
  // wrong relative target, counts as a failure.
  return is_folder(l);
}

// ---- programs ---------------------------------------------------------------------------

static bool is_store_interpreter(const std::string& p) {
  std::string l = lower(p);
  return l.find("windowsapps") != std::string::npos || l.find("pythonsoftwarefoundation") != std::string::npos;
}

static bool take_python(const std::string& p) {
  // Refusing an overlong path, instead of storing an empty one, lets find_python go on to the next
  // candidate.
  if (p.empty() || p.size() > HOST_PYTHON_MAX) return false;
  g_python = p;
  return true;
}

// Tries the variables, the active pack, what the launchers report, then names on PATH. Up to the
// last step the result is an existing file; the last stores a bare name that is looked up when it
// is run.
int find_python() {
  g_python.clear();
  for (const char* var : {"VORTASK_PYTHON", "PYTHON"}) {
    const char* v = host_env_get(var);
    if (v && *v && is_file(v) && !is_store_interpreter(v) && take_python(v)) return 1;
  }
  if (g_toolchain_bin.empty()) resolve_toolchain_bin(&g_toolchain_bin);
  if (!g_toolchain_bin.empty()) {
    std::string py_root = host_join(host_parent(g_toolchain_bin), "python");
    for (const char* n : {"python", "python3"}) {
      std::string p = host_join(py_root, n);
      if (is_file(p) && !is_store_interpreter(p) && take_python(p)) return 1;
    }
    // These names skip the Store test. A pack found through the Store mirror has the package
    // folder in its path, so the test would reject the pack's own interpreter.
    for (const char* n : {"bin/python3", "bin/python"}) {
      std::string p = host_join(py_root, n);
      if (is_file(p) && take_python(p)) return 1;
    }
  }
  // Asks the interpreter for its real path, so that a launcher such as py is not what gets stored.
  // The text must stay free of double quotes, or host_arg_is_safe refuses the whole command.
  static const char kAsk[] = "import sys; print(sys.executable)";
  std::string line;
  if (capture_cmd_first_line({"py", "-3", "-c", kAsk}, &line) && is_file(line) && !is_store_interpreter(line) &&
      take_python(line))
    return 1;
  if (capture_cmd_first_line({"python", "-c", kAsk}, &line) && is_file(line) && !is_store_interpreter(line) &&
      take_python(line))
    return 1;
  const char* path = host_env_get("PATH");
  for (const char* n : {"python", "python3", "py"})
    if (!plat_find_program(n, path ? path : "").empty() && take_python(n)) return 1;
  return 0;
}

// ---- Store harvest -----------------------------------------------------------------------

static std::string harvest_source() {
  const char* lad = host_env_get("LOCALAPPDATA");
  if (!lad || !*lad) return {};
  std::string pkgs = host_join(lad, "Packages");
  std::vector<std::string> names;
  plat_dir_list(pkgs.c_str(), &names);
  std::sort(names.begin(), names.end());
  static const char* const kRel[] = {
      "LocalCache/Local/vortask/toolchains/cmake-clang-v1/latest",
      "LocalCache/Local/vortask/toolchains/cmake-clang-v1/offline",
      "LocalCache/Local/kelvane/toolchains/cmake-clang-v1/latest",
      "LocalCache/Local/kelvane/toolchains/cmake-clang-v1/offline",
  };
  // Goes through one package fully before the next, so an offline pack in the first package is
  // taken before a latest one in the second.
  for (const std::string& n : names) {
    if (lower(n).rfind("pythonsoftwarefoundation.python.", 0) != 0) continue;
    for (const char* rel : kRel) {
      std::string d = host_join(host_join(pkgs, n), rel);
      if (!is_folder(d)) continue;
      std::string root;
      if (pack_root_has_cmake_direct(d.c_str()) || unwrap_toolchain_pack_root(d.c_str(), &root)) return d;
      for (const std::string& sub : sorted_subfolders(d))
        if (pack_root_has_cmake_direct(sub.c_str()) || unwrap_toolchain_pack_root(sub.c_str(), &root)) return d;
    }
  }
  return {};
}

// Brings a pack out of a Store Python's private folder into use. With relink_flag 0 it is
// activated where it lies. Otherwise the shared cache's latest is linked to it, or gets a copy
// when linking fails, and the project's toolchain name is linked to the result. Finding no such
// pack gives 0.
int harvest_store_python_toolchain(int relink_flag) {
  std::string src = harvest_source();
  if (src.empty()) return 0;
  if (!relink_flag) return activate_installed_pack_root(src.c_str());
  std::string shared = host_shared_cache_base();
  std::string active = src;
  if (!shared.empty()) {
    std::string latest = host_join(shared, "latest");
    if (junction_dir(latest.c_str(), src.c_str())) {
      active = latest;
    } else {
      char err[512];
      // Copies only when the name is free: either the host's own latest was just removed or
      // nothing was there. A folder of the player's stays, and active then remains the source
      // itself.
      if (host_remove_owned(latest) || !plat_file_info(latest.c_str()).exists) {
        if (plat_tree_copy(src.c_str(), latest.c_str(), err, sizeof err) == 0) {
          std::string root;
          // The copy needs the marker, or host_folder_is_ours would later refuse to replace it. It
          // goes into the pack's real root, which can be one level below latest.
          if (unwrap_toolchain_pack_root(latest.c_str(), &root)) host_write_install_marker(root.c_str());
          else host_write_install_marker(latest.c_str());
          active = latest;
        }
      }
    }
  }
  // The result is not checked, because the activation below works from the active path and does
  // not need this link.
  if (!g_project_root.empty()) junction_dir(host_join(g_project_root, "toolchain").c_str(), active.c_str());
  return activate_installed_pack_root(active.c_str());
}
