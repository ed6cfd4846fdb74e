// Build tool: writes the CHD form of a guest disc from its CUE sheet and BIN
// files with our own writer (tools/chd_write.h), so the build needs no
// outside disc tool. Usage: kelvane_cue_to_chd IN.cue OUT.chd
#include "tools/chd_write.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelvane_cue_to_chd IN.cue OUT.chd\n");
    return 2;
  }
  std::vector<ChdWriteTrack> tracks;
  std::string why;
  if (!chdw_tracks_from_cue(argv[1], &tracks, &why) || !chdw_write(argv[2], tracks, ChdWriteOptions{}, &why)) {
    std::fprintf(stderr, "kelvane_cue_to_chd: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
