/*
 * Turns a path inside an ISO9660 image into bytes. open() settles which file holds the sectors and
 * where the 2048 data bytes lie in each, and has to succeed before the other calls mean anything.
 * sector() does all sector reads from those three fields. find() starts at the volume descriptor
 * in sector 16 and follows directory records to an extent, which read_file() and read_range() copy
 * out sector by sector.
 */
#include "launcher/kxl_disc_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "launcher/kxl_paths.h"

namespace kxl {
namespace {

constexpr uint32_t kSector = 2048;
constexpr int kRecordMin = 34;  // the fixed part of a directory record and one identifier byte

// Builds the number byte by byte, so the host's byte order does not matter. The top byte is
// widened to unsigned first, because shifting a value of 128 or more by 24 would overflow a signed
// int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::string lower(std::string s) {
  // Through unsigned char, since tolower is undefined for the negative values a plain char can
  // hold.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
bool ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  // The length test comes first; without it the subtraction would wrap for a name shorter than the
  // tail.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void set_err(std::string* err, const std::string& text) {
  if (err) *err = text;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// The data file a cue sheet names: its first FILE line with a quoted name.
std::string cue_data_file(const std::string& cue) {
  std::FILE* f = std::fopen(cue.c_str(), "rb");
  if (!f) return {};
  std::string found;
  char line[4096];
  while (found.empty() && std::fgets(line, sizeof line, f)) {
    const std::string t = trim(line);
    if (upper(t).rfind("FILE", 0) != 0) continue;
    const size_t q0 = t.find('"'), q1 = t.rfind('"');
    // Skips a line with no quote or only one. For FILE "game.bin" BINARY the quotes are at 5 and
    // 14, so 8 characters from 6 are taken: game.bin.
    if (q0 == std::string::npos || q1 == q0) continue;
    found = join_path(dir_of(cue), t.substr(q0 + 1, q1 - q0 - 1));
  }
  std::fclose(f);
  return found;
}

// Byte 0 of a volume descriptor is its type, so the identifier starts at byte 1.
bool is_cd001(const uint8_t* s) { return std::memcmp(s + 1, "CD001", 5) == 0; }

// Gives 0 for a file that cannot be opened or measured, which makes find() refuse any extent that
// is not empty.
uint64_t file_size(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  uint64_t size = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    if (end > 0) size = uint64_t(end);
  }
  std::fclose(f);
  return size;
}

}  // namespace

bool DiscImage::open(const std::string& image, std::string* err) {
  const std::string low = lower(image);
  if (ends_with(low, ".chd")) {
    set_err(err, "CHD images are not read for skin assets");
    return false;
  }
  path = image;
  // Raw sectors are first taken as Mode 2 Form 1: 12 sync, 4 header and 8 subheader bytes before
  // the data.
  sector_size = 2352;
  data_offset = 24;
  if (ends_with(low, ".cue")) {
    path = cue_data_file(image);
    if (path.empty()) {
      set_err(err, "No FILE line in the cue sheet");
      return false;
    }
  } else if (ends_with(low, ".iso")) {
    sector_size = 2048;
    data_offset = 0;
  }
  uint8_t s[kSector];
  if (sector(16, s) && is_cd001(s)) return true;
  // Second try for raw images: Mode 1 has no subheader, so its data starts at 16. When this fails
  // too, the fields keep the last layout tried.
  data_offset = 16;
  if (sector_size == 2352 && sector(16, s) && is_cd001(s)) return true;
  set_err(err, "Not an ISO9660 console disc");
  return false;
}

bool DiscImage::sector(uint32_t n, uint8_t* out) const {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // Computed in 64 bits so that large images do not wrap. Sector 16 of a raw image at offset 24
  // starts at byte 16 * 2352 + 24 = 37656.
  const uint64_t at = uint64_t(n) * uint64_t(sector_size) + uint64_t(data_offset);
  const bool ok = fseeko(f, off_t(at), SEEK_SET) == 0 && std::fread(out, 1, kSector, f) == kSector;
  std::fclose(f);
  return ok;
}

bool DiscImage::find(const std::string& file, Extent* out, std::string* err) const {
  uint8_t s[kSector];
  if (!sector(16, s)) {
    set_err(err, "Cannot read the disc");
    return false;
  }
  // The root directory's record sits at byte 156 of the descriptor. Its start sector is 2 bytes in
  // and its length 10 bytes in, the same places read from each matching record below.
  Extent cur{le32(s + 158), le32(s + 166)};

  std::vector<std::string> parts;
  const std::string up = upper(file);
  for (size_t i = 0; i <= up.size();) {
    const size_t slash = std::min(up.find('/', i), up.size());
    // Empty parts are dropped, so leading, trailing and doubled slashes do no harm.
    if (slash > i) parts.push_back(up.substr(i, slash - i));
    i = slash + 1;
  }
  const std::string missing = "No " + file + " on this disc";
  for (size_t k = 0; k < parts.size(); ++k) {
    const bool last = k + 1 == parts.size();
    // Rounds up: a directory of 2049 bytes takes 2 sectors.
    const uint32_t count = uint32_t((uint64_t(cur.length) + kSector - 1) / kSector);
    bool matched = false;
    for (uint32_t i = 0; i < count && !matched; ++i) {
      if (!sector(cur.sector + i, s)) break;
      for (uint32_t o = 0; o < kSector && !matched;) {
        const uint32_t len = s[o];
        // A record must hold its fixed part and end inside its sector;
        // anything else ends this sector's records.
        if (len < kRecordMin || o + len > kSector) break;
        const uint32_t id_len = s[o + 32];
        if (33 + id_len <= len) {
          std::string id(reinterpret_cast<const char*>(s + o + 33), id_len);
          id = upper(id.substr(0, id.find(';')));
          const bool dir = (s[o + 25] & 2) != 0;
          // Every part but the last must be a directory and the last must be a file, so a path
          // that ends on a folder is not found.
          if (id == parts[k] && dir == !last) {
            cur = {le32(s + o + 2), le32(s + o + 10)};
            matched = true;
          }
        }
        o += len;
      }
    }
    if (!matched) {
      set_err(err, missing);
      return false;
    }
  }
  // The extent must lie inside the image: a damaged or hostile record must
  // not size a buffer beyond what the image could hold.
  const uint64_t sectors = (uint64_t(cur.length) + kSector - 1) / kSector;
  // An empty file skips the test, as "sectors - 1" would wrap. Otherwise the data of the last
  // sector must end inside the image file.
  if (sectors &&
      (uint64_t(cur.sector) + sectors - 1) * uint64_t(sector_size) + uint64_t(data_offset) + kSector > file_size(path)) {
    set_err(err, file + " runs past the end of the disc image");
    return false;
  }
  *out = cur;
  return true;
}

bool DiscImage::read_range(const Extent& extent, uint64_t offset, uint32_t length, std::vector<uint8_t>* out) const {
  if (offset + length > extent.length) return false;
  out->assign(length, 0);
  uint8_t s[kSector];
  uint64_t pos = offset;
  size_t done = 0;
  while (done < length) {
    const uint64_t n = pos / kSector;
    const uint32_t in = uint32_t(pos % kSector);
    if (!sector(uint32_t(extent.sector + n), s)) return false;
    // Only the first sector can start part-way. Offset 3000 with length 2000 takes 1096 bytes from
    // byte 952 of the extent's sector 1, then 904 from sector 2.
    const size_t take = std::min<size_t>(kSector - in, length - done);
    std::memcpy(out->data() + done, s + in, take);
    done += take;
    pos += take;
  }
  return true;
}

bool DiscImage::read_file(const std::string& file, std::vector<uint8_t>* out, std::string* err) const {
  Extent e;
  if (!find(file, &e, err)) return false;
  // find() has already checked this length against the image size, which bounds the allocation.
  out->assign(e.length, 0);
  uint8_t s[kSector];
  for (uint32_t i = 0; uint64_t(i) * kSector < e.length; ++i) {
    if (!sector(e.sector + i, s)) {
      set_err(err, "Short read");
      return false;
    }
    const size_t at = size_t(i) * kSector;
    std::memcpy(out->data() + at, s, std::min<size_t>(kSector, e.length - at));
  }
  return true;
}

}  // namespace kxl
