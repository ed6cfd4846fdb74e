// Files of mod packages: the rule for names inside a package or an archive
// (a relative path that, joined to the package folder, never leaves it), and
// the one whole-file reader with its size limit, in two forms: the bytes in
// memory, or only their SHA-256 and length, streamed so that a large payload
// is never held whole.
//
// Both readers take only regular files (a FIFO or a device would block or
// never end) and refuse anything above k_mod_file_limit before reading it.
// Messages: "cannot open <path>", "archive is too large: <path> is <n> bytes,
// the limit is ...", "cannot read <path>".
// No state; any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KelvaneV4 {

// 256 MiB: archives, manifests' payloads and patch files are bounded by it.
constexpr uint64_t k_mod_file_limit = 268435456;

// 1 to 512 bytes, no control byte (0x00-0x1F: a NUL would cut the name the
// file system sees), not starting with '/' or '\' or a drive ("C:"), and,
// with '\' read as a separator like '/', no component of the lexically
// normalised path empty, "." or ".." (so "a/" and "a/.." are refused and
// "a/../b.bin" is b.bin).
bool safe_archive_name(const std::string& name);

// The whole file in `out` (resized to its length; an empty file is no
// error). False with the message in *error (when not null).
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);

// The same file rules and messages, but the bytes only pass through SHA-256:
// `sha256` gets the 64 lower-case hex digits and `size` the length.
bool hash_file(const std::filesystem::path& path, std::string& sha256, uint64_t& size, std::string* error);

// What identifies a file's content without reading it: canonical path,
// size, modification time in nanoseconds, inode and device. Caches of what
// was read from a file trust it only while all of them stay the same.
struct ModFileStamp {
  std::string canonical;
  uint64_t size = 0;
  uint64_t mtime_ns = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  bool operator==(const ModFileStamp&) const = default;
};

// The identity of the file `path` leads to (links followed); false when it
// cannot be taken.
bool mod_file_stamp(const std::filesystem::path& path, ModFileStamp& out);

// Whether the file was last modified long enough ago (two seconds) that a
// rewrite of the same size could not still share its modification time.
bool mod_file_stamp_settled(const ModFileStamp& stamp);

}  // namespace KelvaneV4
