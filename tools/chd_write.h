// CD images in the CHD v5 form, written by us: the build turns every guest
// disc's CUE/BIN into its .chd with it (kelvane_cue_to_chd), and the disc
// tests make their CHD fixtures with it. Frames are 2,448 bytes (the sector,
// audio samples big-endian, then 96 zero subcode bytes), each track padded
// to a multiple of 4 frames; each hunk takes the smallest result among the
// codecs asked for, or is stored when none is smaller.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One track as its BIN holds it: `sectors` are the stored sectors (for
// audio: little-endian samples), the stored INDEX 00 area (`index00`
// sectors) at their start.
struct ChdWriteTrack {
  bool audio = false;
  std::string mode = "MODE2/2352";  // cue mode word; MODE1/2048 and MODE2/2336 hold cooked sectors
  std::vector<uint8_t> sectors;
  uint32_t index00 = 0;  // stored pregap sectors (INDEX 00 .. INDEX 01)
  uint32_t pregap = 0;   // PREGAP command: silence not stored
};

// Codecs are FourCC texts: cdlz, cdzl, cdfl, cdzs (CD codecs), zlib, lzma,
// zstd (whole-hunk codecs).
struct ChdWriteOptions {
  std::vector<std::string> codecs = {"cdlz", "cdzl", "cdfl"};
  uint32_t hunk_frames = 8;
  bool dedupe = true;              // identical hunks become self references
  bool stored_map = false;         // uncompressed v5 map (no codecs)
  bool ecc_bitmap = true;          // drop and flag regenerable Mode 1 parity
  bool force_first_codec = false;  // every hunk uses codecs[0]
};

// Bytes of one stored sector of the track (2048, 2336 or 2352).
uint32_t chdw_sector_bytes(const ChdWriteTrack& t);

// Writes the image to `out` through a temporary file renamed into place.
// False with the reason (naming the file) in *why.
bool chdw_write(const std::filesystem::path& out, const std::vector<ChdWriteTrack>& tracks,
                const ChdWriteOptions& opt, std::string* why);

// The tracks a CUE sheet describes, read from its BIN files. False with the
// reason (naming the sheet or the BIN) in *why.
bool chdw_tracks_from_cue(const std::filesystem::path& cue, std::vector<ChdWriteTrack>* tracks, std::string* why);
