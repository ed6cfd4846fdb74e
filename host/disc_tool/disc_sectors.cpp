// Raw sector writer (see disc_sectors.h).
#include "host/disc_tool/disc_sectors.h"

#include <cstdio>
#include <cstring>

// Packs two decimal digits into nibbles, so 59 becomes 0x59; v must stay below 100.
static uint8_t bcd(unsigned v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// The sector EDC: CRC-32 with the reflected polynomial 0xD8018001, zero start.
static uint32_t edc(const uint8_t* p, size_t n) {
  static uint32_t table[256];
  static bool ready;
  // The first call fills the table, one entry per byte value, and later calls reuse it.
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xD8018001u : 0);
      table[i] = c;
    }
    ready = true;
  }
  uint32_t c = 0;
  for (size_t i = 0; i < n; ++i) c = (c >> 8) ^ table[(c ^ p[i]) & 0xFF];
  return c;
}

void disc_sector_mode2(uint8_t* raw, uint32_t lba, const DiscSubheader& sub, const uint8_t* data, size_t n) {
  std::memset(raw, 0, DISC_RAW);
  std::memset(raw + 1, 0xFF, 10);
  // Header addresses count from two seconds (150 sectors) before LBA 0, so lba 0 is stamped
  // 00:02:00.
  const unsigned a = lba + 150;
  raw[12] = bcd(a / 4500);
  raw[13] = bcd(a / 75 % 60);
  raw[14] = bcd(a % 75);
  raw[15] = 2;
  const uint8_t s[4] = {sub.file, sub.channel, sub.submode, sub.coding};
  std::memcpy(raw + 16, s, 4);
  std::memcpy(raw + 20, s, 4);
  const bool form2 = sub.submode & DISC_SUB_FORM2;
  const size_t room = form2 ? DISC_FORM2_DATA : DISC_FORM1_DATA;
  // Input longer than the form's data area is cut; shorter input leaves the zeros from the memset
  // as padding.
  std::memcpy(raw + 24, data, n < room ? n : room);
  // Covers both subheader copies and the whole padded data area, so it must follow those copies;
  // sync and header stay outside the sum.
  const uint32_t e = edc(raw + 16, 8 + room);
  uint8_t* at = raw + 24 + room;
  at[0] = uint8_t(e);
  at[1] = uint8_t(e >> 8);
  at[2] = uint8_t(e >> 16);
  at[3] = uint8_t(e >> 24);
}

std::string disc_cue_text(const std::vector<DiscCueTrack>& tracks) {
  std::string cue;
  char line[160];
  for (size_t i = 0; i < tracks.size(); ++i) {
    const DiscCueTrack& t = tracks[i];
    std::snprintf(line, sizeof line, "FILE \"%s\" BINARY\n  TRACK %02zu %s\n", t.bin.c_str(), i + 1,
                  t.audio ? "AUDIO" : "MODE2/2352");
    cue += line;
    if (t.index00_sectors) cue += "    INDEX 00 00:00:00\n";
    // Times are relative to the track's own file: 150 pregap sectors give 00:02:00, none gives
    // 00:00:00.
    const uint32_t s = t.index00_sectors;
    std::snprintf(line, sizeof line, "    INDEX 01 %02u:%02u:%02u\n", s / 4500, s / 75 % 60, s % 75);
    cue += line;
  }
  return cue;
}
