// Raw 2,352-byte CD sectors as a disc of ours stores them: sync, BCD
// header at LBA + 150, and for Mode 2 the doubled subheader (file,
// channel, submode, coding) with Form 1 (2,048 bytes) or Form 2 (2,324
// bytes) user data and its EDC. ECC is left zero, as no reader of ours
// checks it. Build-time tools and tests only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint8_t {
  DISC_SUB_EOR = 0x01,
  DISC_SUB_VIDEO = 0x02,
  DISC_SUB_AUDIO = 0x04,
  DISC_SUB_DATA = 0x08,
  DISC_SUB_FORM2 = 0x20,
  DISC_SUB_REALTIME = 0x40,
  DISC_SUB_EOF = 0x80,
};
enum : size_t { DISC_RAW = 2352, DISC_FORM1_DATA = 2048, DISC_FORM2_DATA = 2324 };

struct DiscSubheader {
  uint8_t file, channel, submode, coding;
};

// Writes a Mode 2 sector; the form follows DISC_SUB_FORM2 in the submode.
// `n` bytes of data (at most the form's size) are copied, the rest is zero.
void disc_sector_mode2(uint8_t* raw, uint32_t lba, const DiscSubheader& sub, const uint8_t* data, size_t n);

// One track of a multi-track CUE sheet: its BIN (file name only, beside
// the sheet), mode word and the sectors of stored pregap (INDEX 00).
struct DiscCueTrack {
  std::string bin;
  bool audio = false;
  uint32_t index00_sectors = 0;
};
std::string disc_cue_text(const std::vector<DiscCueTrack>& tracks);
