// Path helpers of the launcher. join_path, dir_of and sibling_path are pure
// text; the others ask the platform layer and the file system.
#include "launcher/kxl_paths.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/config_loader.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "runtime/core/psx_env.h"

namespace kxl {

std::string join_path(const std::string& dir, const std::string& name) {
  // Adding the separator to an empty folder would turn a relative name into one at the root.
  if (dir.empty()) return name;
  if (dir.back() == '/' || dir.back() == '\\') return dir + name;
  return dir + "/" + name;
}

std::string dir_of(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

std::string sibling_path(const std::string& path, const std::string& name) {
  size_t cut = path.find_last_of("/\\");
  // Keeping the character at `cut` preserves the path's own separator and also works at the root:
  // "/a.ini" gives "/" + name.
  return cut == std::string::npos ? name : path.substr(0, cut + 1) + name;
}

namespace {
std::string g_files_dir;  // set by the host before a launcher window, else empty
}  // namespace

std::string launcher_files_dir() { return g_files_dir.empty() ? current_exe_dir() : g_files_dir; }

void set_launcher_files_dir(const std::string& dir) { g_files_dir = dir; }

std::string current_exe_dir() {
  std::string dir = plat_exe_dir();
  return dir.empty() ? std::string(".") : dir;
}

std::string resolve_assets_dir(const char* dir) {
  const std::string base = dir && *dir ? std::string(dir) : std::string("assets");
  // For "data" this tries "data", then "data/assets", then the program's own "assets"; the order
  // decides when several would do.
  const std::string candidates[] = {base, join_path(base, "assets"), join_path(current_exe_dir(), "assets")};
  auto has = [](const std::string& folder, const char* name) {
    // With `ec` a failed lookup does not throw. The entry itself is examined, not what it links
    // to, so a link with a missing target still counts.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(join_path(folder, name), ec));
  };
  for (const std::string& c : candidates)
    if (has(c, "fonts") || has(c, "skins")) return c;
  // No candidate matched, so callers still get a path, though it may not exist.
  return base;
}

bool write_text_file(const std::string& path, const std::string& text, std::string* error) {
  char err[600];
  if (plat_file_replace_atomic(path.c_str(), text.data(), text.size(), err, sizeof err) == 0) return true;
  // `error` is written only on failure; after a success it keeps its earlier text.
  if (error) *error = err;
  // The folder check stands first so that it runs in verbose mode too; with the operands swapped,
  // its single notice for the folder would be skipped there.
  if (!KelvaneV4::config_folder_unwritable(dir_of(path)) || psx_env_verbose()) std::fprintf(stderr, "kxl: %s\n", err);
  return false;
}

}  // namespace kxl
