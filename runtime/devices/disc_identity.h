// Disc identity: what a chosen image really is (opens, ISO9660, boot serial,
// region, expected serial, whole-image CRC-32) and its TOC fingerprint, a
// SHA-256 over a canonical text of the track layout as the disc image reader
// sees it, so a cue sheet with its track files and a CHD of the same disc
// agree. Opens its own readers; never touches the mounted disc.
#pragma once
#include <cstdint>
#include <string>

namespace KelvaneV4 {

struct DiscIdentity {
  bool opened = false;
  bool iso9660 = false;
  std::string volume_id;
  std::string serial;  // "SLUS-09999" form, or empty
  std::string region;  // "NTSC-U", "PAL", "NTSC-J" or empty
  bool has_expected_serial = false;
  bool expected_serial_found = false;
  bool crc32_computed = false;
  uint32_t crc32 = 0;
  bool crc32_checked = false;
  bool crc32_matches = false;
  bool toc_uses_cue = false;
  bool toc_cue_fallback = false;
  bool toc_cue_substituted = false;
  bool toc_opened = false;
  int32_t track_count = 0;
  uint32_t leadout_lba = 0;
  std::string toc_fingerprint;  // 64 lower-case hex digits
  bool netplay_ok = true;
  std::string netplay_message;
  std::string error;
  bool toc_chd = false;  // the TOC came from a CHD: a complete image like a full cue
};

struct NetplayDiscExpect {
  bool require_full_cue = false;
  int32_t tracks = 0;  // below 1: any count
  bool check_leadout = false;
  uint32_t leadout_lba = 0;
  std::string toc_fingerprint;  // empty: not checked
};

DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, uint32_t expected_crc32,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect);
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect);

// Exposed for tests: the boot serial named by a "cdrom:" line, and the region
// of a serial prefix.
std::string disc_scan_boot_serial(const uint8_t* bytes, size_t len);
std::string disc_region_from_serial(const std::string& serial);

}  // namespace KelvaneV4
