// Disc fixtures made at test time: raw and cooked sectors, a small ISO9660
// writer, multi-track discs written as BIN/CUE, and a CHD v5 writer of our
// own (tools/chd_write.h: every codec the reader knows, self references,
// RLE-coded maps) so the CHD reader is tested without outside tools.
#pragma once
#include "tools/chd_write.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fixture {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A fresh folder under the system temp folder, removed on destruction.
struct TempDir {
  fs::path path;
  TempDir();
  ~TempDir();
  fs::path operator/(const std::string& name) const { return path / name; }
};

void write_file(const fs::path& p, const Bytes& data);
void write_text(const fs::path& p, const std::string& text);
Bytes read_file(const fs::path& p);

// Deterministic filler.
Bytes pattern(size_t n, uint32_t seed);

// ISO9660 image of 2,048-byte sectors: root files, one sub-folder with files.
struct IsoFile {
  std::string name;  // "SYSTEM.CNF" (";1" is added)
  Bytes data;
};
struct IsoLayout {
  std::string volume_id = "ZEPHRUN TEST";
  std::vector<IsoFile> root;
  std::string subdir;  // empty: none
  std::vector<IsoFile> subdir_files;
  uint32_t min_sectors = 0;  // pad the image to at least this many sectors
  int root_dir_sectors = 1;  // root directory extent; >1 spreads entries over sectors
};
Bytes build_iso(const IsoLayout& layout);

// 2,352-byte sectors from 2,048-byte user data, at LBA `first_lba` onward.
// Mode 2 Form 1 (user data at +24) or Mode 1 (at +16, with valid P/Q parity).
Bytes to_raw_mode2(const Bytes& cooked, uint32_t first_lba);
Bytes to_raw_mode1(const Bytes& cooked, uint32_t first_lba);

// One track of a test disc, as the CHD writer takes it.
using Track = ChdWriteTrack;

// Writes one BIN per track (name_NN.bin) and name.cue; returns the cue path.
fs::path write_bin_cue(const TempDir& dir, const std::string& name, const std::vector<Track>& tracks);

// The disc our guest program acc2_cdread reads: a data sector at LBA 0
// (00:02:00) whose words are 0x5EED0000 + i * 0x01000193, then sectors of an
// unrelated pattern. Returns the CUE's path.
fs::path write_cdread_disc(const TempDir& dir);
// The disc as the reader should see it, LBA by LBA (gaps as zeros).
std::vector<Bytes> expected_sectors(const std::vector<Track>& tracks);

// Our CHD writer; throws with the writer's reason when it fails.
using ChdOptions = ChdWriteOptions;
void write_chd(const fs::path& out, const std::vector<Track>& tracks, const ChdOptions& opt);

// Path of genisoimage when installed, else empty.
std::string genisoimage_path();
int run_tool(const std::string& command_line);

}  // namespace fixture
