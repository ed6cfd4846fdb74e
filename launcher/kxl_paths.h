// The launcher's path helpers: plain text operations on "/" and "\"
// separated paths (skins written on either system name files both ways),
// the program's own folder, and the launcher's assets folder.
#pragma once
#include <string>

namespace kxl {

// `name` when `dir` is empty; the two run together when `dir` ends in "/" or
// "\"; otherwise `dir` + "/" + `name`. Never normalises, never fails.
std::string join_path(const std::string& dir, const std::string& name);

// The text before the last "/" or "\" (the separator dropped); "." when the
// path has neither.
std::string dir_of(const std::string& path);

// The running program's folder; "." when it cannot be found.
std::string current_exe_dir();

// The assets folder: among `dir` (or "assets" when null or empty), that
// folder's "assets" and the "assets" folder beside the program, the first
// that holds a "fonts" or a "skins" entry; the first candidate when none does.
std::string resolve_assets_dir(const char* dir);

}  // namespace kxl
