// The player's disc image as a file: its data file, its digest (what a plan
// targets), the digest of one stock byte range (what an overlay may require
// before it replaces it), and the derived disc a package ships as a VCDIFF
// delta against the stock image, built by the external xdelta3 decoder and
// cached under the mods root.
//
// Digests are 64 lower-case hex digits. Every failure is false with one
// message in *error (required). Main thread (the derived-disc build blocks
// it while the decoder runs); the rest keeps no state.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_types.h"

namespace KelvaneV4 {

struct RuntimeMods;

// The file behind an image: a cue sheet's first FILE, else the image itself.
std::filesystem::path raw_image_path(const std::filesystem::path& image, std::string* error);

// A CHD by its decoded 2,352-byte sectors, anything else by the bytes of
// its data file. An empty path gives an empty digest.
// With `step`, a watching preparation sees it with the share done, and a
// cancel ends it with the preparation's words.
bool sha256_file(const std::filesystem::path& image, std::string& digest, std::string* error,
                 const char* step = nullptr);
// The same, timed as the launch stage disc_hash.
bool measured_disc_digest(const std::filesystem::path& image, std::string& digest, std::string* error,
                          const char* step = nullptr);

// The stock bytes [offset, offset + length) in the target's addressing:
// disc_raw over 2,352-byte sectors, disc_user over 2,048-byte user data.
bool sha256_disc_range(const std::filesystem::path& image, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& digest, std::string* error);

// The plan's derived disc image, built from mods.source_disc when the cache
// has no verified copy; `out` empty when the plan has none.
bool materialize_derived_disc(RuntimeMods& mods, const ModResolution& plan, std::filesystem::path& out,
                              std::string* error);

}  // namespace KelvaneV4
