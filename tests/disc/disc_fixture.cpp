// Test-time disc fixtures: see disc_fixture.h.
#include "tests/disc/disc_fixture.h"

#include "runtime/devices/chd_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fixture {

TempDir::TempDir() {
  // The random number keeps processes running at the same time apart, and the counter keeps
  // directories within one process apart.
  static int counter = 0;
  std::random_device rd;
  path = fs::temp_directory_path() /
         ("kelvane-disc-" + std::to_string(rd()) + "-" + std::to_string(++counter));
  fs::create_directories(path);
}
TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code does not throw, so a file that cannot be removed does not end
  // the program from a destructor.
  fs::remove_all(path, ec);
}

void write_file(const fs::path& p, const Bytes& data) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write((const char*)data.data(), (std::streamsize)data.size());
  // Catches a failed open as well, because writing to a stream that did not open sets its error
  // state.
  if (!o) throw std::runtime_error("cannot write " + p.string());
}
void write_text(const fs::path& p, const std::string& t) { write_file(p, Bytes(t.begin(), t.end())); }
Bytes read_file(const fs::path& p) {
  // A file that cannot be opened reads as empty; no error is raised.
  std::ifstream i(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(i), {});
}

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  // The xorshift steps below would stay at zero forever from a zero state. The added constant
  // makes seed 0 start at 12345 instead.
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    b[i] = (uint8_t)(x >> 8);
  }
  return b;
}

// ---- ISO9660

static void both16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v; }
static void both32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
  for (int i = 0; i < 4; i++) p[4 + i] = (uint8_t)(v >> (24 - 8 * i));
}

static Bytes dir_record(const std::string& name, uint32_t lba, uint32_t size, bool dir) {
  size_t nl = name.size();
  // 33 fixed bytes, the name, and one pad byte if the sum would be odd: a 1-byte name gives 34,
  // SYSTEM.CNF;1 with 12 gives 33 + 12 + 1 = 46. The length is stored in one byte, so names may
  // have at most 221 characters.
  size_t len = 33 + nl + ((nl % 2) == 0 ? 1 : 0);
  Bytes r(len, 0);
  r[0] = (uint8_t)len;
  both32(&r[2], lba);
  both32(&r[10], size);
  r[25] = dir ? 2 : 0;
  both16(&r[28], 1);
  r[32] = (uint8_t)nl;
  std::memcpy(&r[33], name.data(), nl);
  return r;
}

// Rounds up: 2049 bytes take 2 sectors, and an empty file takes none.
static uint32_t sectors_of(size_t n) { return (uint32_t)((n + 2047) / 2048); }

Bytes build_iso(const IsoLayout& layout) {
  const uint32_t root_lba = 18;
  const uint32_t root_size = 2048u * (uint32_t)layout.root_dir_sectors;
  uint32_t next = root_lba + (uint32_t)layout.root_dir_sectors;
  const uint32_t sub_lba = layout.subdir.empty() ? 0 : next;
  if (!layout.subdir.empty()) next++;
  // Places are handed out before anything is written, because the directory records need each
  // file's LBA. The order is root directory, subdirectory (one sector), root files, subdirectory
  // files, all after the descriptors in sectors 16 and 17.
  std::vector<uint32_t> root_lbas, sub_lbas;
  for (const IsoFile& f : layout.root) { root_lbas.push_back(next); next += sectors_of(f.data.size()); }
  for (const IsoFile& f : layout.subdir_files) { sub_lbas.push_back(next); next += sectors_of(f.data.size()); }
  uint32_t total = std::max(next, layout.min_sectors);
  Bytes img((size_t)total * 2048, 0);

  uint8_t* pvd = &img[16 * 2048];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  std::memset(pvd + 8, ' ', 32);
  std::memset(pvd + 40, ' ', 32);
  std::memcpy(pvd + 40, layout.volume_id.data(), std::min<size_t>(32, layout.volume_id.size()));
  both32(pvd + 80, total);
  both16(pvd + 120, 1);
  both16(pvd + 124, 1);
  both16(pvd + 128, 2048);
  Bytes rootrec = dir_record(std::string(1, '\0'), root_lba, root_size, true);
  std::memcpy(pvd + 156, rootrec.data(), 34);
  uint8_t* term = &img[17 * 2048];
  term[0] = 255;
  std::memcpy(term + 1, "CD001", 5);
  term[6] = 1;

  // Writes one directory extent. The records must fit into nsec sectors, as nothing here stops
  // them from running into the extent that follows.
  auto write_dir = [&](uint32_t lba, int nsec, uint32_t self_size, const std::vector<IsoFile>& files,
                       const std::vector<uint32_t>& lbas, bool with_sub) {
    std::vector<Bytes> recs;
    recs.push_back(dir_record(std::string(1, '\0'), lba, self_size, true));
    // The parent entry names the root in both directories, since the subdirectory sits directly
    // below it and the root is its own parent.
    recs.push_back(dir_record(std::string(1, '\1'), root_lba, root_size, true));
    for (size_t i = 0; i < files.size(); i++)
      recs.push_back(dir_record(files[i].name + ";1", lbas[i], (uint32_t)files[i].data.size(), false));
    if (with_sub) recs.push_back(dir_record(layout.subdir, sub_lba, 2048, true));
    size_t off = (size_t)lba * 2048, sector_end = off + 2048;
    for (size_t i = 0; i < recs.size(); i++) {
      // With several sectors, the first holds "." ".." and one entry; the
      // rest start in the next sector (zero padding in between).
      bool jump = nsec > 1 && i == 3;
      // A record may not cross a sector boundary. The rest of the sector stays zero, which tells a
      // reader to go on with the next one.
      if (jump || off + recs[i].size() > sector_end) {
        off = sector_end;
        sector_end += 2048;
      }
      std::memcpy(&img[off], recs[i].data(), recs[i].size());
      off += recs[i].size();
    }
  };
  write_dir(root_lba, layout.root_dir_sectors, root_size, layout.root, root_lbas, !layout.subdir.empty());
  if (!layout.subdir.empty()) write_dir(sub_lba, 1, 2048, layout.subdir_files, sub_lbas, false);
  for (size_t i = 0; i < layout.root.size(); i++)
    std::memcpy(&img[(size_t)root_lbas[i] * 2048], layout.root[i].data.data(), layout.root[i].data.size());
  for (size_t i = 0; i < layout.subdir_files.size(); i++)
    std::memcpy(&img[(size_t)sub_lbas[i] * 2048], layout.subdir_files[i].data.data(), layout.subdir_files[i].data.size());
  return img;
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) * 16 + v % 10); }
static void header(uint8_t* s, uint32_t lba, uint8_t mode) {
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(s, sync, 12);
  // Header times count from 150 frames before LBA 0, so LBA 0 is 00:02:00 and LBA 16 is 00:02:16.
  uint32_t a = lba + 150;
  s[12] = bcd(a / 4500);
  s[13] = bcd((a / 75) % 60);
  s[14] = bcd(a % 75);
  s[15] = mode;
}

static Bytes to_raw(const Bytes& cooked, uint32_t first_lba, uint8_t mode) {
  // Whole sectors only; a shorter rest at the end is dropped.
  size_t n = cooked.size() / 2048;
  Bytes out(n * 2352, 0);
  for (size_t i = 0; i < n; i++) {
    uint8_t* s = &out[i * 2352];
    header(s, first_lba + (uint32_t)i, mode);
    if (mode == 2) {
      // The 4-byte subheader is stored twice, at 16 and at 20, so its third byte is set at 18 and
      // 22. User data then starts at 24, not at 16 as in mode 1.
      s[18] = s[22] = 0x08;  // subheader: data
      std::memcpy(s + 24, &cooked[i * 2048], 2048);
    } else {
      std::memcpy(s + 16, &cooked[i * 2048], 2048);
      // Has to come last, since the parity is computed from the bytes already in the sector.
      chd_cd_ecc_generate(s);
    }
  }
  return out;
}

Bytes to_raw_mode2(const Bytes& cooked, uint32_t first_lba) { return to_raw(cooked, first_lba, 2); }
Bytes to_raw_mode1(const Bytes& cooked, uint32_t first_lba) { return to_raw(cooked, first_lba, 1); }

// ---- BIN/CUE

static uint32_t sector_bytes(const Track& t) { return chdw_sector_bytes(t); }
static uint32_t track_frames(const Track& t) { return (uint32_t)(t.sectors.size() / sector_bytes(t)); }

static std::string msf(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", v / 4500, (v / 75) % 60, v % 75);
  return b;
}

fs::path write_bin_cue(const TempDir& dir, const std::string& name, const std::vector<Track>& tracks) {
  std::string cue;
  for (size_t i = 0; i < tracks.size(); i++) {
    const Track& t = tracks[i];
    char fn[128];
    std::snprintf(fn, sizeof fn, "%s_%02zu.bin", name.c_str(), i + 1);
    write_file(dir / fn, t.sectors);
    char line[256];
    std::snprintf(line, sizeof line, "FILE \"%s\" BINARY\n  TRACK %02zu %s\n", fn, i + 1,
                  t.audio ? "AUDIO" : t.mode.c_str());
    cue += line;
    // Each track has a BIN of its own, so its times start at 0: INDEX 00 is the start of the file
    // and INDEX 01 lies index00 frames in. PREGAP goes before INDEX 01, as the parser ignores it
    // afterwards.
    if (t.pregap) cue += "    PREGAP " + msf(t.pregap) + "\n";
    if (t.index00) cue += "    INDEX 00 00:00:00\n";
    cue += "    INDEX 01 " + msf(t.index00) + "\n";
  }
  fs::path p = dir / (name + ".cue");
  write_text(p, cue);
  return p;
}

std::vector<Bytes> expected_sectors(const std::vector<Track>& tracks) {
  std::vector<Bytes> out;
  for (const Track& t : tracks) {
    // PREGAP frames are not in the track's data, so they are added as silence. INDEX 00 frames are
    // already part of it. Sectors shorter than 2352 bytes are filled up with zeros at the end.
    for (uint32_t i = 0; i < t.pregap; i++) out.push_back(Bytes(2352, 0));
    uint32_t sb = sector_bytes(t);
    for (uint32_t i = 0; i < track_frames(t); i++) {
      Bytes s(2352, 0);
      std::memcpy(s.data(), &t.sectors[(size_t)i * sb], sb);
      out.push_back(s);
    }
  }
  return out;
}

// ---- CHD writer

void write_chd(const fs::path& out, const std::vector<Track>& tracks, const ChdOptions& opt) {
  std::string why;
  // Throws instead of returning false, so a test cannot go on with a CHD that was not written.
  if (!chdw_write(out, tracks, opt, &why)) throw std::runtime_error(why);
}


static std::string find_tool(const char* name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/usr/games/"}) {
    std::string p = std::string(dir) + name;
    if (fs::exists(p)) return p;
  }
  return {};
}
std::string genisoimage_path() { return find_tool("genisoimage"); }
// The command goes through the shell, so callers must quote paths themselves. Its output is
// discarded and only the status comes back.
int run_tool(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

fs::path write_cdread_disc(const TempDir& dir) {
  Bytes cooked(size_t(16) * 2048);
  for (size_t s = 1; s < 16; ++s) {
    Bytes p = pattern(2048, uint32_t(77 + s));
    std::memcpy(&cooked[s * 2048], p.data(), 2048);
  }
  // Fills sector 0 with 512 words of 4 bytes that can be worked out from their index, wrapping at
  // 32 bits: word 0 is 0x5EED0000, word 1 is 0x5FED0193. Sectors 1 to 15 hold pattern data with
  // seed 77 + s.
  for (uint32_t i = 0; i < 512; ++i) {
    const uint32_t w = 0x5EED0000u + i * 0x01000193u;
    std::memcpy(&cooked[i * 4], &w, 4);
  }
  Track t;
  t.sectors = to_raw_mode2(cooked, 0);
  return write_bin_cue(dir, "acc2", {t});
}

}  // namespace fixture
