// Cue sheets: the text file that names the binary files of a disc image and
// where each track begins in them. The parser is lenient (unknown or malformed
// lines add nothing); its only hard failure is a file that cannot be read
// (missing, not a regular file, larger than any cue sheet).
// Positions are in 2,352-byte CD sectors from the start of the owning file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KelvaneV4 {

struct CueFileRef {
  std::string name;           // as written in the sheet, without quotes
  std::filesystem::path path; // resolved against the sheet's folder
  bool binary = false;        // type word is BINARY (any case)
  bool exists = false;        // resolved path exists and is not a directory
};

struct CueTrack {
  int32_t number = 0;
  bool audio = false;
  size_t file_index = 0;  // FILE preceding the INDEX 01 line
  int32_t index01 = 0;    // sectors from the start of the file
  int32_t index00 = 0;    // 0 when there is none
  bool has_index00 = false;
  int32_t pregap = 0;     // silence not stored in the file, before the track
  int32_t postgap = 0;    // silence not stored in the file, after the track
  int32_t sector_size = 0; // 2352, 2336, 2048, or 0 when the mode does not tell
};

// A CD holds at most 99 tracks, so a sheet naming more files than that is
// no CD layout; FILE lines past the 99th are not resolved.
constexpr size_t kCueMaxFiles = 99;

struct CueSheet {
  bool ok = false;  // the cue file could be opened
  bool too_many_files = false;  // more than kCueMaxFiles FILE lines (only the first ones kept)
  std::vector<CueFileRef> files;
  std::vector<CueTrack> tracks;

  // ok, at least one FILE and at most kCueMaxFiles, and every FILE binary
  // and present.
  bool usable() const;
  bool has_non_binary_file() const;
  // File index of the first non-audio track (0 when there is none).
  size_t data_file_index() const;
};

CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);
// FILE name (UTF-8) resolved against the sheet's folder; falls back to a
// case-insensitive match in that folder, else the plain candidate.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& folder, const std::string& name);
// The path's extension equals `ext` (dot included) ignoring ASCII case.
bool path_has_extension_ci(const std::filesystem::path& path, const char* ext);

}  // namespace KelvaneV4
