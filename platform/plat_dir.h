// Folder listings and the few facts about files that caches need: a
// folder's entry names, a file's kind and modification time, an empty
// marker file, and a bounded read that never follows a link. Paths are
// bytes as the system takes them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The names in a folder ("." and ".." left out), in no particular order;
// false when it cannot be listed (a missing folder lists nothing).
bool plat_dir_list(const char* dir, std::vector<std::string>* names);

// A folder read one name at a time, in the system's order, "." and ".."
// included, for a walk that must stop part-way through a large folder.
// plat_dir_open gives null when the folder cannot be opened; plat_dir_next
// gives null at the end (the name stays valid until the next call).
struct PlatDirReader;
PlatDirReader* plat_dir_open(const char* dir);
const char* plat_dir_next(PlatDirReader* reader);
void plat_dir_close(PlatDirReader* reader);

struct PlatFileInfo {
  bool exists = false;
  bool regular = false;
  bool folder = false;
  bool link = false;     // the name itself is a symbolic link
  bool own = false;      // owned by the user this process runs as
  bool shared_write = false;  // group or others may write it
  uint64_t mtime_ns = 0;
  uint64_t size = 0;
  uint64_t device = 0, inode = 0;  // which file the name is
};
// The facts about the name itself (a link is not followed).
PlatFileInfo plat_file_info(const char* path);
// The same for the file a link names (link is then always false).
PlatFileInfo plat_file_info_followed(const char* path);
// The same for the file an open stream reads.
PlatFileInfo plat_file_info_of(std::FILE* f);
// Whether this process may write to `path` (a file or a folder).
bool plat_path_writable(const char* path);
// Now, on the clock file times are taken from (nanoseconds).
uint64_t plat_file_clock_ns();

// Creates `path` as an empty file when it does not exist (0600); true when
// it exists afterwards.
bool plat_file_touch(const char* path);
// Sets an existing file's access and modification times to now (a link is
// followed); false when it cannot (a missing file is not created).
bool plat_file_stamp_now(const char* path);

// Reads at most max_len bytes of a regular file that is not a link; 0 with
// the bytes, -1 with the reason in err (also when the file is longer).
int plat_file_read_nofollow(const char* path, size_t max_len, std::string* out, char* err, size_t err_len);
