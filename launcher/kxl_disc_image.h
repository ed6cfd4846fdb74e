// A small read-only reader of the player's disc image, for the title art the
// launcher takes from it: a cue sheet, a raw image or an ISO file holding an
// ISO9660 file system, read one file (or one range of a file) by path.
// Audio tracks and compressed images are not read. No file handle is kept:
// every sector read opens the image, so the object copies freely.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kxl {

struct DiscImage {
  std::string path;      // the file holding the sectors (a cue sheet's data file)
  int sector_size = 2352;
  int data_offset = 24;  // of the 2048 user-data bytes inside each sector

  // Where a file's single extent lies.
  struct Extent {
    uint32_t sector = 0;
    uint32_t length = 0;
  };

  // Prepares the reader for the image at `image`: picks the data file and
  // probes the sector layout until sector 16 holds "CD001".
  bool open(const std::string& image, std::string* err);
  // Logical sector `n` into the 2048 bytes at `out`.
  bool sector(uint32_t n, uint8_t* out) const;
  // The extent of the file at the ISO9660 `file` path (case and version
  // suffix ignored; an empty path names the root directory). A length that
  // runs past the end of the image is refused.
  bool find(const std::string& file, Extent* out, std::string* err) const;
  // The whole file.
  bool read_file(const std::string& file, std::vector<uint8_t>* out, std::string* err) const;
  // `length` bytes of an extent from byte `offset`; false (nothing promised
  // in *out) when the range runs past the extent or a sector cannot be read.
  bool read_range(const Extent& extent, uint64_t offset, uint32_t length, std::vector<uint8_t>* out) const;
};

}  // namespace kxl
