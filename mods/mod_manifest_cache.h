// Parsed manifests (and the parsed state.toml) kept between runs, so that
// start-up over many packages does not parse every TOML file again. An entry stands for one
// successful read of one manifest path and is used only while that file and
// every file the reader looked at (overlay payloads it hashed, derived-disc
// patches it found) keep their identity: canonical path, size, modification
// time in nanoseconds, inode and device. Any change, a missing file, or a
// file modified so recently that a same-size rewrite within the clock's
// granularity could hide, and the manifest is read again.
//
// On disk the cache is one binary file: a magic, a format version, a probe
// of the record layout, the payload's length and its SHA-256, then the
// entries. A file that fails any of those checks, or whose payload does not
// decode completely and in range, is ignored (and rebuilt by the next scan
// that has something to store); it is never partly trusted. Writes go
// through plat_file_replace_atomic.
//
// No state of its own; any thread for the pure functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_files.h"
#include "mods/mod_types.h"

namespace KelvaneV4 {

struct ModManifestCacheEntry {
  ModFileStamp manifest;
  // The other files the reader's result depends on, by the path it used.
  std::vector<std::pair<std::string, ModFileStamp>> inputs;
  ModPackage package;  // as read_manifest gave it, before any stripping
  bool operator==(const ModManifestCacheEntry&) const = default;
};

// Keyed by the manifest path exactly as the scan passed it to the reader
// (the package's folders are made from that text).
using ModManifestCache = std::map<std::string, ModManifestCacheEntry>;

std::string mod_manifest_cache_encode(const ModManifestCache& cache);
// The whole buffer as a cache: false (and `out` empty) for anything that is
// not one this build wrote, damaged or foreign.
bool mod_manifest_cache_decode(const uint8_t* data, size_t size, ModManifestCache& out);

// Reads the cache file; a missing, damaged or foreign file gives an empty
// cache and false.
bool mod_manifest_cache_load(const std::filesystem::path& file, ModManifestCache& out);
// Publishes the cache (its folder made when missing); false on failure,
// which leaves the previous file as it was.
bool mod_manifest_cache_save(const std::filesystem::path& file, const ModManifestCache& cache);

// The selections and sources a state.toml held, for as long as the file
// keeps its stamp.
struct ModStateCacheEntry {
  ModFileStamp state;
  std::map<std::string, ModSelection> selections;
  std::map<std::string, std::filesystem::path> sources;
  bool operator==(const ModStateCacheEntry&) const = default;
};
std::string mod_state_cache_encode(const ModStateCacheEntry& entry);
bool mod_state_cache_decode(const uint8_t* data, size_t size, ModStateCacheEntry& out);
bool mod_state_cache_load(const std::filesystem::path& file, ModStateCacheEntry& out);
bool mod_state_cache_save(const std::filesystem::path& file, const ModStateCacheEntry& entry);

// The cached package for `manifest` when its entry still matches the files
// on disk.
const ModPackage* mod_manifest_cache_find(const ModManifestCache& cache, const std::string& manifest);
// An entry for a package just read from `manifest`; false when a file it
// depends on cannot be identified or was modified too recently to be
// trusted later (the read itself stands; it is just not kept).
bool mod_manifest_cache_entry(const std::string& manifest, const ModPackage& package, ModManifestCacheEntry& out);

}  // namespace KelvaneV4
