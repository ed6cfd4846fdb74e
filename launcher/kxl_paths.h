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

// `name` in the folder of `path`, the separator kept ("a\b.ini" gives
// "a\name"); `name` alone when the path has no "/" or "\".
std::string sibling_path(const std::string& path, const std::string& name);

// The running program's folder; "." when it cannot be found.
std::string current_exe_dir();

// The folder the launcher keeps its own files in (disc.cfg, rom.cfg,
// bios.cfg, and launcher-window.ini, launcher-skin.txt and the binding files
// when the host names no config file): the program's folder, unless a host
// or test named another with set_launcher_files_dir. Every launcher file
// location derives from this one function.
std::string launcher_files_dir();
// An empty folder goes back to the program's folder.
void set_launcher_files_dir(const std::string& dir);

// Replaces the file with `text` atomically (a temporary file beside it,
// flushed, renamed over it): a failed write leaves the old file and no
// temporary file. On failure *error (when given) names the file and the
// step, and so does a "kxl: " line on stderr, unless the file's folder
// cannot be written at all: that is said once for the folder
// (config_folder_unwritable) and the file's line is a verbose one.
bool write_text_file(const std::string& path, const std::string& text, std::string* error = nullptr);

// The assets folder: among `dir` (or "assets" when null or empty), that
// folder's "assets" and the "assets" folder beside the program, the first
// that holds a "fonts" or a "skins" entry; the first candidate when none does.
std::string resolve_assets_dir(const char* dir);

}  // namespace kxl
