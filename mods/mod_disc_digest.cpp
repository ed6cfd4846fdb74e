// Image digests and stock ranges (mod_disc_digest.h).
#include "mods/mod_disc_digest.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "diag/launch_timing.h"
#include "mods/mod_rules.h"
#include "mods/mod_runtime.h"
#include "runtime/devices/disc_path.h"
#include "runtime/devices/iso_reader.h"
#include "runtime/devices/psx_hash.h"

namespace fs = std::filesystem;

#include "mods/psx_mod_plugin.h"

namespace KelvaneV4 {

namespace {

constexpr uint64_t kRaw = 2352, kUser = 2048;

// Lowers the case so that .CUE and .cue compare alike. The cast to unsigned char matters because
// std::tolower is undefined for negative char values.
std::string lower_ext(const fs::path& p) {
  std::string e = p.extension().string();
  for (char& c : e) c = char(std::tolower((unsigned char)c));
  return e;
}

// Stores the message and returns false, so a failing path can report and leave in one statement.
// error is written without a null test.
bool fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

}  // namespace

// Reads the sheet line by line and takes the first FILE entry with a usable name; an entry with no
// name or an unclosed quote is skipped. An empty path means failure. Whether the named file exists
// is left to the caller's own open.
fs::path raw_image_path(const fs::path& image, std::string* error) {
  if (lower_ext(image) != ".cue") return image;
  std::ifstream in(image, std::ios::binary);
  if (!in) {
    *error = "cannot open disc CUE: " + image.string();
    return {};
  }
  std::string line;
  while (std::getline(in, line)) {
    // Binary mode keeps the carriage return of CRLF line ends; left in place, it would become part
    // of a bare name at the end of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.size() - i < 4) continue;
    std::string key = line.substr(i, 4);
    for (char& c : key) c = char(std::toupper((unsigned char)c));
    if (key != "FILE") continue;
    i = line.find_first_not_of(" \t", i + 4);
    if (i == std::string::npos) continue;
    std::string name;
    // A quoted name may hold blanks, a bare one ends at the first blank: FILE "My Disc.bin" BINARY
    // gives My Disc.bin, FILE game.bin BINARY gives game.bin.
    if (line[i] == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) continue;
      name = line.substr(i + 1, end - i - 1);
    } else {
      const size_t end = line.find_first_of(" \t", i);
      name = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    // A relative name is taken from the cue's own folder; an absolute one replaces that folder, as
    // path's operator/ defines.
    return (image.parent_path() / name).lexically_normal();
  }
  *error = "disc CUE has no source file: " + image.string();
  return {};
}

namespace {

// Context for watched_goes_on: step goes in, why comes back with the reason for a stop. It lives
// on the caller's stack and must outlast the hash call.
struct Watched {
  const char* step;
  std::string why;
};

int watched_goes_on(void* ctx, uint64_t done, uint64_t total) {
  Watched& w = *static_cast<Watched*>(ctx);
  // With no total there is nothing to divide by, so -1 is passed in place of a share.
  return preparation_continues(total ? float(double(done) / double(total)) : -1.0f, w.step, &w.why) ? 1 : 0;
}

}  // namespace

bool sha256_file(const fs::path& image, std::string& digest, std::string* error, const char* step) {
  digest.clear();
  if (image.empty()) return true;
  const DiscPathResolution r = resolve_disc_path(image);
  uint8_t d[32];
  if (lower_ext(r.mount_path) == ".chd") {
    PS1::ISOReader reader;
    if (!reader.Open(r.mount_path.string()))
      return fail(error, "cannot decode image fingerprint: " + r.mount_path.string());
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    uint8_t sector[kRaw];
    // Hashing decoded sectors makes the digest independent of how the CHD compresses them.
    for (uint32_t lba = 0, n = reader.GetSectorCount(); lba < n; ++lba) {
      std::string why;
      // Asked at sector 0 and then every 8,192 sectors (about 18 MiB), so a cancel takes effect at
      // the next such sector, not at once.
      if (step && lba % 8192 == 0 && !preparation_continues(float(lba) / float(n), step, &why))
        return fail(error, why);
      if (!reader.ReadRawSector(lba, sector))
        return fail(error, "cannot finish decoding image fingerprint: " + r.mount_path.string());
      psx_sha256_update(&ctx, sector, sizeof sector);
    }
    psx_sha256_final(&ctx, d);
  } else {
    const fs::path data = r.data_path.empty() ? image : r.data_path;
    Watched watched{step, {}};
    const PsxFileHashResult h =
        step ? psx_sha256_file_watched(data.string().c_str(), d, watched_goes_on, &watched)
             : psx_sha256_file(data.string().c_str(), d);
    // Tested apart from the other failures so that the user sees the reason watched_goes_on
    // stored, not a message about a bad file.
    if (h == PSX_FILE_HASH_CANCELED) return fail(error, watched.why);
    if (h == PSX_FILE_HASH_OPEN_FAILED) return fail(error, "cannot fingerprint image: " + data.string());
    if (h != PSX_FILE_HASH_OK) return fail(error, "cannot finish fingerprinting image: " + data.string());
  }
  digest = digest_hex(d);
  return true;
}

bool measured_disc_digest(const fs::path& image, std::string& digest, std::string* error, const char* step) {
  HostLaunchTimingScope timing(HOST_LAUNCH_DISC_HASH);
  // An empty path hashes nothing, so it is not counted, though it still passes through the timing
  // scope.
  if (!image.empty()) psx_mod_counter_add("startup.disc_hash", 1);
  const bool ok = sha256_file(image, digest, error, step);
  timing.set_ok(ok);
  return ok;
}

// Walks the range piece by piece, moving offset up and length down by the same n until length is
// 0. A zero length skips the loop and yields the digest of no bytes.
bool sha256_disc_range(const fs::path& image, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& digest, std::string* error) {
  digest.clear();
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  const bool user = target == ModPatchTarget::disc_user;
  const uint64_t unit = user ? kUser : kRaw;
  if (lower_ext(image) == ".chd") {
    PS1::ISOReader reader;
    if (!reader.Open(image.string())) return fail(error, "cannot open stock CHD range: " + image.string());
    uint8_t sector[kRaw];
    while (length > 0) {
      // A range may start and end inside a sector. With raw addressing, offset 5000 is sector 2,
      // byte 296, so the first piece is at most 2,056 bytes and the next starts at byte 0 of
      // sector 3.
      const uint64_t lba = offset / unit, at = offset % unit;
      // Compared in 64 bits before the casts below, which would otherwise cut a huge sector number
      // down to a valid one.
      if (lba >= reader.GetSectorCount()) return fail(error, "overlay expected range exceeds stock CHD");
      const bool read = user ? reader.ReadSector(uint32_t(lba), sector) : reader.ReadRawSector(uint32_t(lba), sector);
      if (!read) return fail(error, "cannot decode stock CHD overlay range");
      const uint64_t n = std::min(length, unit - at);
      psx_sha256_update(&ctx, sector + at, size_t(n));
      offset += n;
      length -= n;
    }
  } else {
    const fs::path data = raw_image_path(image, error);
    if (data.empty()) return false;
    std::ifstream in(data, std::ios::binary);
    if (!in) return fail(error, "cannot open stock image range: " + data.string());
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (!in || end < 0) return fail(error, "cannot size stock image: " + data.string());
    // Only disc_user needs the sector geometry; disc_raw offsets are used as file positions
    // unchanged.
    bool raw_sectors = false;
    if (user && !PS1::ISOReader::FirstFileIsRaw(image.string(), &raw_sectors))
      return fail(error, "cannot determine stock image sector geometry: " + image.string());
    std::vector<char> buf(kUser);
    while (length > 0) {
      uint64_t pos = offset, n = std::min<uint64_t>(length, kUser);
      if (user && raw_sectors) {
        // User data starts 24 bytes into a raw sector, after sync, header and subheader. Offset
        // 5000 maps to 2 * 2352 + 24 + 904 = 5632, and the piece stops after 1,144 bytes, where
        // that sector's user data ends.
        pos = (offset / kUser) * kRaw + 24 + offset % kUser;
        n = std::min(n, kUser - offset % kUser);
      }
      // Testing pos first keeps end - pos from wrapping below zero.
      if (pos > uint64_t(end) || n > uint64_t(end) - pos)
        return fail(error, "overlay expected range exceeds stock image");
      in.seekg(std::streamoff(pos));
      if (!in.read(buf.data(), std::streamsize(n))) return fail(error, "cannot read stock image overlay range");
      psx_sha256_update(&ctx, buf.data(), size_t(n));
      offset += n;
      length -= n;
    }
  }
  uint8_t d[32];
  psx_sha256_final(&ctx, d);
  digest = digest_hex(d);
  return true;
}

}  // namespace KelvaneV4
