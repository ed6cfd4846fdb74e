// Path rules of the configuration files: what counts as absolute, how a
// relative path in a file is anchored at the project root, where that root is,
// how output stems and BIOS model tokens are derived, and how a path is written
// back relative to a folder. None of these fail: a status query that errors is
// treated as absence.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "config/config_loader.h"
#include "platform/plat_dir.h"
#include "platform/plat_paths.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

static bool is_sep(char c) { return c == '/' || c == '\\'; }

bool config_path_is_absolute(const fs::path& p) {
  const std::string& s = p.native();
  if (s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2])) return true;
  return p.is_absolute();
}

fs::path config_make_absolute(const fs::path& p) {
  if (config_path_is_absolute(p)) return p;
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs;
}

fs::path host_resolve(const fs::path& base, const fs::path& path) {
  if (config_path_is_absolute(path)) return path;
  return config_make_absolute(base / path);
}

// An entry of any type, links not followed; an error reads as absence.
static bool entry_exists(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

fs::path find_project_root(const fs::path& file) {
  fs::path dir = config_make_absolute(file).parent_path();
  const fs::path fallback = dir;
  if (entry_exists(dir / "licenses" / "kelvane-LICENSE")) return dir;
  static const char* const markers[] = {".gitignore", ".git", "CMakeLists.txt"};
  for (int level = 0; level < 8; level++) {
    for (const char* m : markers)
      if (entry_exists(dir / m)) return dir;
    fs::path up = dir.parent_path();
    if (up == dir) break;
    dir = up;
  }
  return fallback;
}

static bool ends_with_ci(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); i++) {
    char c = s[s.size() - tail.size() + i];
    if (std::tolower(static_cast<unsigned char>(c)) != tail[i]) return false;
  }
  return true;
}

std::string derive_out_stem(std::string_view name) {
  if (name.size() >= 4 && (ends_with_ci(name, ".bin") || ends_with_ci(name, ".exe")))
    return std::string(name.substr(0, name.size() - 4));
  return std::string(name);
}

fs::path relative_to_folder(const fs::path& path, const fs::path& folder) {
  if (path.empty() || folder.empty()) return path;
  if (!path.is_absolute()) return path;
  std::error_code ec;
  fs::path f = fs::weakly_canonical(folder, ec);
  if (ec) return path;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return path;
  fs::path rel = p.lexically_relative(f);
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return path;
  return rel;
}

std::string bios_model_token(const fs::path& path) {
  std::string stem = path.filename().empty() ? std::string() : path.stem().string();
  size_t dash = stem.rfind('-');
  if (dash != std::string::npos) stem = stem.substr(dash + 1);
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return stem;
}

fs::path bios_search_folder(const std::string& token, const fs::path& folder) {
  if (token.empty()) return {};
  std::error_code ec;
  if (!fs::is_directory(folder, ec) || ec) return {};
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec) || fec) continue;
    std::string ext = it->path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".bin" && ext != ".rom") continue;
    if (bios_model_token(it->path()) == token) return it->path();
  }
  return {};
}

fs::path resolve_bios_rom(const fs::path& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (!ec && fs::exists(st) && !fs::is_directory(st)) return path;
  const std::string token = bios_model_token(path);
  const fs::path dir = path.parent_path();
  fs::path found = bios_search_folder(token, dir);
  if (found.empty()) found = bios_search_folder(token, dir / "bios");
  return found.empty() ? path : found;
}

bool config_folder_unwritable(const fs::path& folder) {
  // A folder not made yet stands for the nearest one there is, which the
  // writer would have to create it in.
  fs::path at = folder.empty() ? fs::path(".") : folder;
  while (!plat_file_info_followed(at.c_str()).exists && at.has_relative_path() && at != at.parent_path())
    at = at.parent_path();
  std::string name = at.string();
  if (!plat_file_info_followed(name.c_str()).folder || plat_path_writable(name.c_str())) return false;
  // A folder inside a configuration folder that cannot be written (the mods,
  // the texture packs) is that folder's trouble: the player hears of it once.
  const fs::path root = fs::path(plat_config_dir()).lexically_normal();
  const fs::path inside = at.lexically_normal().lexically_relative(root);
  if (!inside.empty() && *inside.begin() != ".." && !plat_path_writable(root.c_str())) name = root.string();
  // Every writer of the folder (settings, bindings, the launcher's choices)
  // meets it; the player hears it once.
  static std::mutex mutex;
  static std::vector<std::string> said;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (std::find(said.begin(), said.end(), name) != said.end()) return true;
    said.push_back(name);
  }
  std::fprintf(stderr,
               "kelvane: the folder %s cannot be written: settings and choices you change will not be kept after "
               "you quit; the game runs on\n",
               name.c_str());
  return true;
}

}  // namespace KelvaneV4
