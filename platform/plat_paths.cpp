// Where the program lives (/proc/self/exe) and where it may write: the XDG
// data and cache folders, and the temporary folder. Folders this module
// creates are private to the user (0700), as the XDG rules ask.
#include "platform/plat_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

std::string plat_exe_dir() {
  std::vector<char> buf(512);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (size_t(n) < buf.size()) {
      std::string p(buf.data(), size_t(n));
      size_t slash = p.find_last_of('/');
      if (slash == std::string::npos) return {};
      return slash == 0 ? "/" : p.substr(0, slash);
    }
    buf.resize(buf.size() * 2);
  }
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

// $var when it is an absolute path (relative values are to be ignored),
// else ~/fallback.
static std::string xdg_dir(const char* var, const char* fallback, const char* app) {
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
  return make_dirs(dir) ? dir : std::string();
}

std::string plat_data_dir(const char* app) { return xdg_dir("XDG_DATA_HOME", ".local/share", app); }
std::string plat_cache_dir(const char* app) { return xdg_dir("XDG_CACHE_HOME", ".cache", app); }

std::string plat_temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t && t[0] == '/') {
    struct stat st;
    if (stat(t, &st) == 0 && S_ISDIR(st.st_mode)) return strip_trailing_slashes(t);
  }
  return "/tmp";
}
