// Shared test discs: a data track with a small ISO9660 file system (boot file
// SYSTEM.CNF, an executable, a sub-folder) and audio tracks of patterned
// samples, so sector contents identify where they came from.
#pragma once
#include "tests/disc/disc_fixture.h"

#include <string>

namespace fixture {

inline const char* kSystemCnf = "BOOT = cdrom:\\SLUS_099.99;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FFFF0\r\n";

inline IsoLayout standard_iso(uint32_t min_sectors = 300) {
  IsoLayout s;
  std::string cnf = kSystemCnf;
  s.root.push_back({"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())});
  s.root.push_back({"SLUS_099.99", pattern(5000, 7)});
  s.subdir = "DATA";
  s.subdir_files.push_back({"LEVEL.DAT", pattern(3000, 9)});
  s.min_sectors = min_sectors;
  return s;
}

inline Track data_track(uint32_t min_sectors = 300) {
  Track t;
  t.sectors = to_raw_mode2(build_iso(standard_iso(min_sectors)), 0);
  return t;
}

inline Track audio_track(uint32_t frames, uint32_t seed, uint32_t index00 = 0, uint32_t pregap = 0) {
  Track t;
  t.audio = true;
  t.sectors = pattern((size_t)frames * 2352, seed);
  t.index00 = index00;
  t.pregap = pregap;
  return t;
}

}  // namespace fixture
