// Path helpers of the launcher. join_path and dir_of are pure text; the
// other two ask the platform layer and the file system.
#include "launcher/kxl_paths.h"

#include <filesystem>
#include <system_error>

#include "platform/plat_paths.h"

namespace kxl {

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/' || dir.back() == '\\') return dir + name;
  return dir + "/" + name;
}

std::string dir_of(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

std::string current_exe_dir() {
  std::string dir = plat_exe_dir();
  return dir.empty() ? std::string(".") : dir;
}

std::string resolve_assets_dir(const char* dir) {
  const std::string base = dir && *dir ? std::string(dir) : std::string("assets");
  const std::string candidates[] = {base, join_path(base, "assets"), join_path(current_exe_dir(), "assets")};
  auto has = [](const std::string& folder, const char* name) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(join_path(folder, name), ec));
  };
  for (const std::string& c : candidates)
    if (has(c, "fonts") || has(c, "skins")) return c;
  return base;
}

}  // namespace kxl
