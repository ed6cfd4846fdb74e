// Where the program lives (/proc/self/exe) and where it may write: the XDG
// data, cache and state folders, the temporary folder, and the program's own
// configuration and diagnostics folders (rules in plat_paths.h). Folders this
// module creates are private to the user (0700), as the XDG rules ask.
#include "platform/plat_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

std::string plat_exe_path() {
  std::vector<char> buf(512);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
    buf.resize(buf.size() * 2);
  }
}

std::string plat_exe_dir() {
  const std::string p = plat_exe_path();
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : p.substr(0, slash);
}

static std::string home_dir() {
  const char* h = std::getenv("HOME");
  if (h && h[0] == '/') return h;
  std::vector<char> buf(16384);
  passwd pw;
  passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && out->pw_dir[0] == '/')
    return out->pw_dir;
  return {};
}

static std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// `app` names a folder below the base: relative, no "." or ".." parts.
static bool app_name_ok(const char* app) {
  if (!app || !*app || app[0] == '/') return false;
  std::string a(app);
  size_t start = 0;
  while (start <= a.size()) {
    size_t end = a.find('/', start);
    if (end == std::string::npos) end = a.size();
    std::string part = a.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// mkdir -p; true when `path` ends up a folder we can write.
static bool make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
}

// A folder that is there, whether or not it can be written: a configuration
// folder the player made read-only is still theirs to read (its writers
// warn), never to be swapped for another folder without a word.
static bool existing_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), R_OK | X_OK) == 0;
}

// $var when it is an absolute path (relative values are to be ignored),
// else ~/fallback; with `readable`, a folder there that cannot be written
// is taken as it is.
static std::string xdg_dir(const char* var, const char* fallback, const char* app, bool readable = false) {
  if (!app_name_ok(app)) return {};
  std::string base;
  const char* v = std::getenv(var);
  if (v && v[0] == '/') {
    base = strip_trailing_slashes(v);
  } else {
    std::string home = home_dir();
    if (home.empty()) return {};
    base = strip_trailing_slashes(home) + "/" + fallback;
  }
  std::string dir = (base == "/" ? "" : base) + "/" + app;
  if (readable && existing_dir(dir)) return dir;
  return make_dirs(dir) ? dir : std::string();
}

std::string plat_data_dir(const char* app) { return xdg_dir("XDG_DATA_HOME", ".local/share", app); }
std::string plat_cache_dir(const char* app) { return xdg_dir("XDG_CACHE_HOME", ".cache", app); }
std::string plat_state_dir(const char* app) { return xdg_dir("XDG_STATE_HOME", ".local/state", app); }

std::string plat_temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t && t[0] == '/') {
    struct stat st;
    if (stat(t, &st) == 0 && S_ISDIR(st.st_mode)) return strip_trailing_slashes(t);
  }
  return "/tmp";
}

// ---- the program's own folders ----------------------------------------------

namespace {

const char kApp[] = "kelvane";
// Files whose presence beside the executable marks a portable install.
const char* const kPortableMarkers[] = {"settings.toml", "input.ini", "keybinds.ini", "config.ini", "bios.cfg",
                                        "disc.cfg"};

// A settled folder: fixed storage so that a signal handler can read it.
struct SettledDir {
  std::atomic<bool> ready{false};
  char path[4096] = "";
};
SettledDir s_config, s_diag;
std::mutex s_settle;
bool s_config_is_xdg = false;  // set where the configuration folder is settled

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

bool store(SettledDir& d, const std::string& path) {
  if (path.empty() || path.size() >= sizeof d.path) return false;
  std::memcpy(d.path, path.c_str(), path.size() + 1);
  d.ready.store(true, std::memory_order_release);
  return true;
}

bool is_build_tree(const std::string& exe_dir) {
  std::string d = exe_dir;
  for (int up = 0; up <= 3 && !d.empty(); ++up) {
    if (exists((d == "/" ? "" : d) + "/CMakeCache.txt")) return true;
    size_t slash = d.find_last_of('/');
    if (slash == std::string::npos || d == "/") break;
    d = slash == 0 ? "/" : d.substr(0, slash);
  }
  return false;
}

std::string settle_config() {
  s_config_is_xdg = false;
  const char* over = std::getenv("KELVANE_CONFIG_DIR");
  if (over && over[0] == '/') {
    std::string d = strip_trailing_slashes(over);
    if (existing_dir(d) || make_dirs(d)) return d;
  }
  std::string exe = plat_exe_dir();
  if (!exe.empty()) {
    for (const char* m : kPortableMarkers)
      if (exists((exe == "/" ? "" : exe) + "/" + m)) return exe;
    if (is_build_tree(exe)) return exe;
  }
  std::string xdg = xdg_dir("XDG_CONFIG_HOME", ".config", kApp, true);
  s_config_is_xdg = !xdg.empty();
  if (!xdg.empty()) return xdg;
  return exe.empty() ? std::string(".") : exe;
}

std::string settle_diag() {
  std::string d = plat_state_dir(kApp);
  if (!d.empty()) return d;
  d = plat_temp_dir() + "/" + kApp + "-" + std::to_string(unsigned(getuid()));
  return make_dirs(d) ? d : std::string(".");
}

const char* settled(SettledDir& d, std::string (*settle)()) {
  if (d.ready.load(std::memory_order_acquire)) return d.path;
  std::lock_guard<std::mutex> lk(s_settle);
  if (!d.ready.load(std::memory_order_relaxed) && !store(d, settle())) store(d, ".");
  return d.path;
}

std::string join(const char* dir, const char* name) {
  std::string d = dir;
  if (!name || !*name) return d;
  return (d == "/" ? "" : d) + "/" + name;
}

}  // namespace

const char* plat_config_dir() { return settled(s_config, settle_config); }

std::string plat_program_cache_dir() {
  const std::string config = plat_config_dir();
  bool xdg;
  {
    std::lock_guard<std::mutex> lk(s_settle);
    xdg = s_config_is_xdg;
  }
  return xdg ? plat_cache_dir(kApp) : join(config.c_str(), "cache");
}
const char* plat_diag_dir() { return settled(s_diag, settle_diag); }

int plat_diag_dir_set(const char* dir, char* err, size_t err_len) {
  auto fail = [&](const char* why) {
    if (err && err_len) std::snprintf(err, err_len, "%s: %s", dir && *dir ? dir : "(empty)", why);
    return -1;
  };
  if (!dir || !*dir) return fail("no folder given");
  std::string d = dir;
  if (d[0] != '/') {
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size())) return fail("the current folder is unknown");
    d = std::string(cwd.data()) + "/" + d;
  }
  d = strip_trailing_slashes(d);
  if (d.size() >= sizeof s_diag.path) return fail("path too long");
  if (!make_dirs(d)) return fail("cannot be created, or is not a folder we may write");
  std::lock_guard<std::mutex> lk(s_settle);
  store(s_diag, d);
  return 0;
}

std::string plat_runtime_dir() {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (v && v[0] == '/') {
    std::string base = strip_trailing_slashes(v);
    std::string d = (base == "/" ? "" : base) + "/" + kApp;
    if (make_dirs(d)) return d;
  }
  return plat_diag_dir();
}

std::string plat_config_path(const char* name) { return join(plat_config_dir(), name); }
std::string plat_diag_path(const char* name) { return join(plat_diag_dir(), name); }

void plat_paths_reset_for_tests() {
  std::lock_guard<std::mutex> lk(s_settle);
  s_config.ready.store(false);
  s_diag.ready.store(false);
}
