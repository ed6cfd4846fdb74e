// Whole folders: removing, copying and renaming them, symbolic links in
// place of folders, and what a tool locator asks (is this an executable).
// Nothing here follows a link when it removes or copies: a link is removed
// or copied as a link.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Whether the path (links followed) is a folder, a regular file, or a
// regular file we may execute.
bool plat_path_is_folder(const char* path);
bool plat_path_is_file(const char* path);
bool plat_path_is_executable(const char* path);

// Removes `path` whatever it is: a file or a link is unlinked (a link's
// target stays), a folder is emptied depth first without following links
// inside it and then removed. A missing path is no error. 0, or negative
// with "cannot remove <path>: <reason>" in err.
int plat_tree_remove(const char* path, char* err, size_t err_len);

// Copies the folder `from` into `to` (created with its missing parents):
// files with their permission bits, folders, and links as links with the
// same target text. 0, or negative with the message in err.
int plat_tree_copy(const char* from, const char* to, char* err, size_t err_len);

// Renames `from` to `to`, replacing an empty folder or a file at `to`.
// 0, or negative with "cannot rename <from> to <to>: <reason>" in err.
int plat_path_rename(const char* from, const char* to, char* err, size_t err_len);

// Makes `link` a symbolic link whose text is `target`. 0, or negative with
// the message in err (also when `link` exists).
int plat_symlink_make(const char* link, const char* target, char* err, size_t err_len);

// A copy of this process's environment as "NAME=value" texts.
std::vector<std::string> plat_environment_copy();
