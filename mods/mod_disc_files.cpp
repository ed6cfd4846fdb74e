// Files of the mounted disc as the game reads them: an ISO 9660 path lookup
// over sectors patched by the committed plan, whole-file reads for plugins
// and for the runtime's own services. Each call opens its own reader on the
// mounted image and closes it before it returns; nothing is cached.
//
// The lookup matches names without case (ASCII) and without the disc's
// ";1" version suffix; a suffix in the request stays part of its name. A
// failed disc guard makes every later sector read here fail. Main thread.
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/devices/iso_reader.h"

namespace fs = std::filesystem;

namespace {

// Sizes in bytes of a sector's user data and of a whole raw sector.
constexpr uint32_t kUser = 2048, kRaw = 2352;
constexpr uint32_t kMaxFileBytes = 737280000;  // 360,000 sectors
// 2 MiB, a whole number of 2,048-byte sectors (1,024), so a sector-stepped offset lands on it
// exactly.
constexpr uint32_t kProgressStep = 2u << 20;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Works on ASCII letters alone and ignores the locale, so names match alike on every host.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

}  // namespace

namespace KelvaneV4 {

// Fills dst with 2,048 patched bytes. It prefers the raw sector, so that raw patches can apply,
// and falls back to the plain user read when no raw one is available.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* dst) {
  uint8_t raw[kRaw];
  if (reader.ReadRawSector(lba, raw)) {
    // The mode is taken before patching, so a patch cannot change which branch runs. Form 2
    // sectors and unknown modes are refused.
    const bool mode1 = raw[15] == 1, form1 = raw[15] == 2 && (raw[18] & 0x20) == 0;
    if (!mode1 && !form1) return false;
    patch_committed_disc_sector(lba, true, raw, int(kRaw));
    if (form1) {
      std::memcpy(dst, raw + 24, kUser);
    } else {
      std::memcpy(dst, raw + 16, kUser);
      patch_committed_disc_sector(lba, false, dst, int(kUser));
    }
  } else {
    if (!reader.ReadSector(lba, dst)) return false;
    patch_committed_disc_sector(lba, false, dst, int(kUser));
  }
  // Tested after the patch calls, so a rejection present by then fails this sector too. dst is
  // already filled at that point and must not be used on false.
  return !mod_runtime_state().disc_plan_rejected;
}

// Walks the path one part at a time, with lba, size and directory describing the entry reached so
// far. They are overwritten along the way, so they mean nothing after false. An empty path gives
// the root directory.
bool find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t& lba, uint32_t& size,
                         bool& directory) {
  uint8_t sector[kUser];
  if (!read_effective_user_sector(reader, 16, sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0)
    return false;
  // Starts from the root directory's record, embedded in the volume descriptor; its extent and
  // length sit at the same offsets, 2 and 10, as in the records read below.
  lba = le32(sector + 156 + 2);
  size = le32(sector + 156 + 10);
  directory = true;
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find_first_of("/\\", at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    at = end + 1;
    // Leading, doubled and trailing separators give empty parts and are skipped, so "/DATA//A.BIN"
    // finds the same file as "DATA/A.BIN".
    if (part.empty()) continue;
    // More path is left but the last match was a plain file, whose data must not be parsed as
    // directory records.
    if (!directory) return false;
    for (char& c : part) c = upper(c);
    const uint32_t sectors = uint32_t(size + (kUser - 1)) / kUser;
    if (sectors == 0) return false;
    bool found = false;
    for (uint32_t s = 0; s < sectors && !found; ++s) {
      if (!read_effective_user_sector(reader, lba + s, sector)) return false;
      for (uint32_t pos = 0; pos < kUser && !found;) {
        const uint32_t len = sector[pos];
        // Records do not cross sectors; a zero length marks padding, so the scan goes on with the
        // next sector of the directory.
        if (len == 0) break;
        // These checks keep the fixed fields and the name inside the buffer, and the minimum
        // length makes pos advance.
        if (len < 34 || pos + len > kUser) return false;
        const uint32_t name_len = sector[pos + 32];
        if (len < 33 + name_len) return false;
        const char* name = reinterpret_cast<const char*>(sector + pos + 33);
        // One-byte names 0 and 1 are the directory itself and its parent; they are never matched.
        const bool dot = name_len == 1 && (name[0] == 0 || name[0] == 1);
        uint32_t n = 0;
        while (n < name_len && name[n] != ';') ++n;
        // Only the name before ';' counts: a request for A.BIN matches "A.BIN;1" with 5
        // characters, while a request for "A.BIN;1" has 7 and does not.
        bool match = !dot && n == part.size();
        for (uint32_t i = 0; match && i < n; ++i) match = upper(name[i]) == part[i];
        if (match) {
          lba = le32(sector + pos + 2);
          size = le32(sector + pos + 10);
          directory = (sector[pos + 25] & 2) != 0;
          // Ends both loops, so the new lba is not combined with the old sector index s.
          found = true;
        }
        pos += len;
      }
    }
    if (!found) return false;
  }
  return true;
}

namespace {

// Opens the mounted image and finds a plain file of a supported size;
// otherwise the reason.
const char* open_file(PS1::ISOReader& reader, const std::string& path, uint32_t& lba, uint32_t& size) {
  // Returns null on success, so callers treat a non-null result as failure.
  const fs::path disc = mounted_disc_path();
  if (disc.empty()) return "no disc mounted";
  if (!reader.Open(disc.string())) return "cannot open disc";
  bool directory = false;
  if (!find_effective_file(reader, path, lba, size, directory) || directory) return "not found on the disc";
  return nullptr;
}

}  // namespace

// Returns whole sectors: a 5,000-byte file gives 3 sectors and 6,144 bytes in out, while size
// stays 5,000. Callers must use size to find the file's end.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_size, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error) {
  out.clear();
  lba = size = 0;
  auto fail = [&](const std::string& reason) {
    out.clear();
    if (error) *error = path + ": " + reason;
    return false;
  };
  try {
    PS1::ISOReader reader;
    if (const char* why = open_file(reader, path, lba, size)) return fail(why);
    // A max_size of 0 sets no limit beyond kMaxFileBytes. The bound also keeps the rounding below
    // from overflowing.
    if (size < 1 || size > kMaxFileBytes || (max_size != 0 && max_size < size))
      return fail("unsupported size " + std::to_string(size));
    const uint32_t sectors = (size + kUser - 1) / kUser;
    out.resize(size_t(sectors) * kUser);
    for (uint32_t s = 0; s < sectors; ++s)
      if (!read_effective_user_sector(reader, lba + s, out.data() + size_t(s) * kUser))
        return fail("unreadable sector " + std::to_string(lba + s));
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace KelvaneV4

extern "C" {

// Both outputs are zeroed before the other checks and set only on success, so a caller never sees
// half a result.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size) {
  if (lba) *lba = 0;
  if (size) *size = 0;
  if (!path || !*path || !lba || !size) return 0;
  try {
    PS1::ISOReader reader;
    uint32_t at = 0, n = 0;
    if (KelvaneV4::open_file(reader, path, at, n) || n == 0 || n > kMaxFileBytes) return 0;
    *lba = at;
    *size = n;
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// Call once with a null dst and capacity 0 to learn the size, then again with a buffer. If a
// sector fails midway, dst may be partly written, but *size stays 0.
int psx_mod_read_disc_file(const char* path, void* dst, uint32_t capacity, uint32_t* size) {
  if (!size) return 0;
  *size = 0;
  if (!path || !*path || (!dst && capacity != 0)) return 0;
  try {
    PS1::ISOReader reader;
    uint32_t lba = 0, n = 0;
    if (KelvaneV4::open_file(reader, path, lba, n) || n == 0 || n > kMaxFileBytes) return 0;
    if (!dst) {
      *size = n;
      return 1;
    }
    // Too small a buffer fails before any file data is copied; there is no partial read.
    if (capacity < n) return 0;
    void (*progress)(void) = mod_runtime_progress_hook();
    uint8_t* out = static_cast<uint8_t*>(dst);
    uint8_t sector[kUser];
    for (uint32_t offset = 0; offset < n; offset += kUser) {
      if (progress && offset % kProgressStep == 0) progress();
      // The last piece may be shorter than a sector. It goes through the local buffer, because a
      // direct read would write 2,048 bytes and run past a dst of exactly n bytes.
      const uint32_t take = n - offset < kUser ? n - offset : kUser;
      if (take == kUser) {
        if (!KelvaneV4::read_effective_user_sector(reader, lba + offset / kUser, out + offset)) return 0;
      } else {
        if (!KelvaneV4::read_effective_user_sector(reader, lba + offset / kUser, sector)) return 0;
        std::memcpy(out + offset, sector, take);
      }
    }
    // One last call after the final piece, whatever the file's size.
    if (progress) progress();
    *size = n;
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // extern "C"
