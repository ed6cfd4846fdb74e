// Build tool: turns a 2,048-byte-sector ISO9660 image into the raw
// 2,352-byte MODE2/2352 track file that a CUE sheet names, the form a
// pressed disc is read in (sync, BCD header, form-1 subheader, user data;
// EDC and ECC left zero, which no reader of ours checks), and writes the
// CUE sheet beside it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static unsigned char bcd(unsigned v) { return (unsigned char)((v / 10) << 4 | (v % 10)); }

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: iso_to_bin IN.iso OUT.bin OUT.cue\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "iso_to_bin: cannot open %s\n", argv[1]);
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::fprintf(stderr, "iso_to_bin: cannot create %s\n", argv[2]);
    std::fclose(in);
    return 1;
  }
  unsigned char user[2048], raw[2352];
  unsigned lba = 0;
  int rc = 0;
  while (std::fread(user, 1, sizeof user, in) == sizeof user) {
    std::memset(raw, 0, sizeof raw);
    std::memset(raw + 1, 0xFF, 10);
    unsigned a = lba + 150;
    raw[12] = bcd(a / 4500);
    raw[13] = bcd(a / 75 % 60);
    raw[14] = bcd(a % 75);
    raw[15] = 2;
    raw[18] = raw[22] = 0x08;  // data sub-mode
    std::memcpy(raw + 24, user, sizeof user);
    if (std::fwrite(raw, 1, sizeof raw, out) != sizeof raw) rc = 1;
    ++lba;
  }
  std::fclose(in);
  if (std::fclose(out) != 0) rc = 1;
  std::string bin = argv[2];
  size_t slash = bin.find_last_of('/');
  if (slash != std::string::npos) bin = bin.substr(slash + 1);
  FILE* cue = std::fopen(argv[3], "w");
  if (!cue || std::fprintf(cue, "FILE \"%s\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", bin.c_str()) < 0)
    rc = 1;
  if (cue && std::fclose(cue) != 0) rc = 1;
  if (rc) std::fprintf(stderr, "iso_to_bin: writing %s failed\n", argv[2]);
  return rc;
}
