// Disc path resolution: turns the file the player chose (cue sheet, track
// file, ISO, CHD) into what the disc image reader must open and which file
// holds the data track, with a sentence for the player when the choice was
// changed or nothing usable was found. Inspects the file system and parses
// cue sheets only; keeps no state.
#pragma once
#include <filesystem>
#include <string>

namespace KelvaneV4 {

struct DiscPathResolution {
  std::filesystem::path requested_path;  // chosen path, absolute
  std::filesystem::path mount_path;      // what the reader opens
  std::filesystem::path data_path;       // file holding the data track
  bool uses_cue = false;                 // a usable cue sheet is mounted
  bool cue_substituted = false;          // chosen image replaced by its owning cue
  bool cue_fallback = false;             // chosen cue unusable, an image mounted instead
  std::string notice;                    // UTF-8 text for the player; empty when nothing to say
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& chosen);

}  // namespace KelvaneV4
