// Donor media: content a mod feature needs from an image the player owns
// (a disc or a cartridge ROM) or from a plain file, loaded in its declared
// format, normalised and accepted only when its size and SHA-256 are the
// declared ones.
//
// Formats: "psx-disc" (the 2,048 user-data bytes of every sector of the
// first, data track of a .cue, .chd or single-file image, from LBA 0),
// "n64-rom" (the whole ROM in big-endian byte order, whatever order it is
// stored in) and "file" (the bytes as they are).
//
// Messages (in *error): "invalid donor size or SHA-256", "cannot open donor
// disc", "donor disc is not a 2048-byte ISO9660 volume", "donor data-track
// size does not match", "donor volume contains a non-data sector", "cannot
// read donor volume sector", "donor file size does not match", "invalid N64
// ROM size", "cannot read complete donor file", "unrecognized N64 ROM byte
// order", "unsupported donor media format", "donor SHA-256 does not match".
// Sizes are checked before anything is allocated for the bytes.
//
// The kept forms remember verified bytes across calls, by the identity of
// every file they came from (mod_files.h) and what was declared, so that
// resolving a plan again does not read and hash a large donor again; any
// change of a file reads it again. Their results equal the plain forms'.
// Those two take a lock; everything here may run on any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace KelvaneV4 {

using ModBytes = std::shared_ptr<const std::vector<uint8_t>>;

// 512 MiB: the most a donor may declare.
constexpr uint64_t k_mod_media_limit = 536870912;

// `out` is released on entry and set only once the digest matched.
bool load_mod_media(const std::filesystem::path& file, const std::string& format, uint64_t size,
                    const std::string& sha256, ModBytes& out, std::string* error);

// load_mod_media through the kept media.
bool load_mod_media_kept(const std::filesystem::path& file, const std::string& format, uint64_t size,
                         const std::string& sha256, ModBytes& out, std::string* error);

// An overlay payload file through the kept payloads: the whole file as
// read_file reads it (its messages); `matches` tells whether its SHA-256 is
// `sha256` (only such payloads are kept, so a reuse is never hashed again).
bool read_overlay_payload_kept(const std::filesystem::path& file, const std::string& sha256, ModBytes& out,
                               bool& matches, std::string* error);

// What the kept forms did since the last clear: files read and verified,
// and answers given from memory.
struct ModMediaKeptCounts {
  uint64_t loads = 0;
  uint64_t reuses = 0;
};
ModMediaKeptCounts mod_media_kept_counts();
void mod_media_kept_clear();

}  // namespace KelvaneV4
