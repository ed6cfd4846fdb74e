// Disc identity and TOC fingerprint. The fingerprint text is one line per
// row, each ended by a line feed:
//   kelvane-toc-v1 / tracks=N / leadout=L / t=i,a=0|1,start=S,pregap=P ...
// and the fingerprint is its SHA-256 in lower-case hex. The serial search
// reads at most 16 MiB of a file image or 8,192 sectors of a CHD.
#include "runtime/devices/disc_identity.h"

#include "runtime/devices/cue_sheet.h"
#include "runtime/devices/disc_path.h"
#include "runtime/devices/iso_reader.h"
#include "runtime/devices/psx_hash.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/plat_file.h"

namespace KelvaneV4 {

namespace {

constexpr uint32_t kCooked = 2048, kRaw = 2352;
constexpr size_t kScanBytes = 16u << 20;
// 8,192 cooked sectors of 2,048 bytes come to the same 16 MiB as kScanBytes.
constexpr uint32_t kScanSectors = 8192;
const char kTocTag[] = "kelvane-toc-v1";

// Matches an ISO 9660 primary volume descriptor: type 1, the "CD001" mark, version 1. Reads seven
// bytes, so b must hold at least that many.
bool is_descriptor(const uint8_t* b) { return b[0] == 1 && std::memcmp(b + 1, "CD001", 5) == 0 && b[6] == 1; }

std::string volume_of(const uint8_t* b) {
  // The volume identifier is a fixed field of 32 padded bytes at offset 40, with no terminator to
  // rely on; only trailing padding is removed.
  std::string v((const char*)b + 40, 32);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\0')) v.pop_back();
  return v;
}

std::string upper(std::string s) {
  for (char& c : s) c = (char)std::toupper((unsigned char)c);
  return s;
}

bool contains(const std::vector<uint8_t>& hay, const std::string& needle) {
  // std::search reports an empty needle as found at the start, so that case is refused first.
  if (needle.empty() || hay.size() < needle.size()) return false;
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

void expected_serial_search(DiscIdentity& id, const std::vector<uint8_t>& bytes, const std::string& expected) {
  const std::string want = upper(expected);
  if (!bytes.empty()) {
    if (contains(bytes, want)) { id.expected_serial_found = true; return; }
    if (want.size() == 10 && want[4] == '-') {
      // Discs name their boot file in another form than the printed serial: "SLUS-01234" becomes
      // "SLUS_012.34", from characters 0-3, 5-7 and 8-9.
      std::string boot = want.substr(0, 4) + "_" + want.substr(5, 3) + "." + want.substr(8, 2);
      if (contains(bytes, boot)) { id.expected_serial_found = true; return; }
    }
  }
  // The serial may come from SYSTEM.CNF, which can lie beyond the scanned bytes, so an equal
  // serial also counts as found.
  if (!id.serial.empty() && id.serial == want) id.expected_serial_found = true;
}

// Serial and expected-serial search over the early disc bytes, then the
// region (from the expected serial when none was found).
void apply_scan(DiscIdentity& id, bool scanned, const std::vector<uint8_t>& bytes, const std::string& expected,
                const char* failure) {
  if (!scanned) {
    id.error = failure;
  } else {
    // A serial already read from SYSTEM.CNF is kept, as it comes from the boot file itself and not
    // from the first match in raw bytes.
    if (id.serial.empty()) id.serial = disc_scan_boot_serial(bytes.data(), bytes.size());
    if (id.has_expected_serial) expected_serial_search(id, bytes, expected);
  }
  id.region = disc_region_from_serial(id.serial.empty() ? expected : id.serial);
}

void fill_toc_from_mount(DiscIdentity& id, const DiscPathResolution& r) {
  // Copied before the mount is tried, so these flags are valid even when it fails.
  id.toc_uses_cue = r.uses_cue;
  id.toc_cue_fallback = r.cue_fallback;
  id.toc_cue_substituted = r.cue_substituted;
  PS1::ISOReader reader;
  if (!reader.Open(r.mount_path.string())) {
    id.toc_opened = false;
    if (id.error.empty())
      id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
    return;
  }
  id.toc_opened = true;
  id.toc_chd = path_has_extension_ci(r.mount_path, ".chd");
  uint8_t s16[kCooked];
  // Sector 16 is where ISO 9660 volume descriptors begin. The file lookup is tried only once one
  // is seen there; otherwise the serial is left to the later byte scan.
  if (reader.ReadSector(16, s16) && is_descriptor(s16)) {
    std::vector<uint8_t> cnf(4096, 0);
    uint64_t n = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    id.serial = disc_scan_boot_serial(cnf.data(), (size_t)std::min<uint64_t>(n, cnf.size()));
  }
  // At least one track is assumed, so the fingerprint text has a track row even if the reader
  // reports none.
  id.track_count = std::max(reader.TrackCount(), 1);
  id.leadout_lba = reader.GetSectorCount();
  // Every byte of this text feeds the hash. Changing a field, its order or a line feed changes all
  // fingerprints, and those stored in a NetplayDiscExpect stop matching.
  std::string text = std::string(kTocTag) + "\n";
  text += "tracks=" + std::to_string(id.track_count) + "\n";
  text += "leadout=" + std::to_string(id.leadout_lba) + "\n";
  for (int i = 1; i <= id.track_count; i++)
    text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(i) ? "1" : "0") +
            ",start=" + std::to_string(reader.TrackStartLBA(i)) + ",pregap=" + std::to_string(reader.TrackPregapLBA(i)) +
            "\n";
  uint8_t digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  char hex[65];
  // Each call writes two digits and a terminator that the next call overwrites. The last
  // terminator lands at hex[64], hence 65 bytes.
  for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  id.toc_fingerprint.assign(hex, 64);
}

void identify_chd(DiscIdentity& id, const DiscPathResolution& r, const std::string& expected, uint32_t want_crc,
                  bool check_crc, bool compute_crc) {
  PS1::ISOReader reader;
  if (!reader.Open(r.mount_path.string())) {
    id.error = "Could not open or decode the CHD disc image.";
    return;
  }
  id.opened = true;
  uint8_t s16[kCooked];
  if (!reader.ReadSector(16, s16) || !is_descriptor(s16)) {
    id.error = "No ISO9660 CD001 header was found in the CHD data track.";
    id.region = disc_region_from_serial(expected);
    return;
  }
  id.iso9660 = true;
  id.volume_id = volume_of(s16);
  const uint32_t count = std::min(reader.GetSectorCount(), kScanSectors);
  std::vector<uint8_t> buf((size_t)count * kCooked);
  bool scanned = true;
  // Stops at the first sector that fails; apply_scan then sets the error and leaves the partly
  // filled buffer alone.
  for (uint32_t i = 0; i < count && scanned; i++) scanned = reader.ReadSector(i, buf.data() + (size_t)i * kCooked);
  apply_scan(id, scanned, buf, expected, "The CHD header is present, but its data track could not be scanned.");
  if (compute_crc) {
    // The CRC covers the decoded 2,352-byte sectors of the whole disc, not the bytes of the CHD
    // file. It starts at all ones and is inverted at the end.
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t raw[kRaw];
    const uint32_t total = reader.GetSectorCount();
    for (uint32_t i = 0; i < total; i++) {
      if (!reader.ReadRawSector(i, raw)) {
        id.crc32_computed = false;
        id.error = "The CHD opened, but a raw sector could not be decoded.";
        return;
      }
      crc = crc32_update(crc, raw, kRaw);
    }
    id.crc32 = total ? ~crc : 0;
    id.crc32_computed = true;
    if (check_crc) id.crc32_matches = id.crc32 == want_crc;
  }
}

void identify_file(DiscIdentity& id, const DiscPathResolution& r, const std::string& expected, uint32_t want_crc,
                   bool check_crc, bool compute_crc) {
  // Only a regular file: a FIFO in place of the image must not block.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      plat_file_open_regular(r.data_path.string().c_str(), nullptr, 0), std::fclose);
  std::FILE* in = file.get();
  if (!in) {
    id.error = !r.notice.empty() ? r.notice : "Could not open the disc image or its CUE-referenced BIN file.";
    return;
  }
  id.opened = true;
  // A failed seek or ftell ends up as size 0, which skips both header reads and leaves through the
  // missing-header error.
  int64_t size = std::fseek(in, 0, SEEK_END) == 0 ? (int64_t)std::ftell(in) : 0;
  if (size < 0) size = 0;
  auto read_at = [&](int64_t off, uint8_t* buf, size_t n) {
    // A short read counts as failure, so callers must ask only for ranges inside the file.
    // Clearing the stream state lets the next read start afresh.
    bool ok = std::fseek(in, (long)off, SEEK_SET) == 0 && std::fread(buf, 1, n, in) == n;
    std::clearerr(in);
    return ok;
  };
  uint8_t pvd[kCooked];
  bool found = false;
  // In a raw image sector 16 starts at 16*2352 = 37632, and 24 bytes of sync, header and subheader
  // precede Mode 2 user data, giving 37656. Adding 2048 gives the minimum size of 39704.
  if (size >= 39704) found = read_at(37656, pvd, kCooked) && is_descriptor(pvd);
  // A cooked image has user data only: 16*2048 = 32768, and 32768+2048 = 34816 bytes are needed.
  if (!found && size >= 34816) found = read_at(32768, pvd, kCooked) && is_descriptor(pvd);
  if (!found) {
    id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
    id.region = disc_region_from_serial(expected);
    return;
  }
  id.iso9660 = true;
  id.volume_id = volume_of(pvd);
  // Sized to the smaller of file and limit, because read_at fails unless it gets every byte asked
  // for.
  std::vector<uint8_t> head((size_t)std::min<int64_t>(size, (int64_t)kScanBytes));
  bool scanned = read_at(0, head.data(), head.size());
  apply_scan(id, scanned, head, expected, "The ISO header is present, but the image could not be scanned.");
  if (compute_crc) {
    uint32_t crc = 0xFFFFFFFFu;
    std::vector<uint8_t> block(1u << 20);
    std::clearerr(in);
    if (std::fseek(in, 0, SEEK_SET) == 0) {
      for (;;) {
        size_t got = std::fread(block.data(), 1, block.size(), in);
        if (got == 0) break;
        crc = crc32_update(crc, block.data(), got);
        // A block shorter than 1 MiB means the end of the file or a read error; its bytes are
        // already in the CRC.
        if (got < block.size()) break;
      }
    }
    id.crc32 = ~crc;
    id.crc32_computed = true;
    if (check_crc) id.crc32_matches = id.crc32 == want_crc;
  }
}

}  // namespace

// Looks for "cdrom:" in any case and turns the boot path after it into a serial.
// "cdrom:\SLUS_012.34;1" gives the token "SLUS_012.34", then "SLUS01234", then "SLUS-01234".
// Returns an empty string when no match yields one.
std::string disc_scan_boot_serial(const uint8_t* b, size_t n) {
  if (!b || n < 6) return {};
  static const char kKey[] = "cdrom:";
  for (size_t i = 0; i + 6 <= n; i++) {
    size_t k = 0;
    while (k < 6 && std::tolower(b[i + k]) == kKey[k]) k++;
    if (k < 6) continue;
    size_t j = i + 6;
    while (j < n && (b[j] == '\\' || b[j] == '/')) j++;
    std::string token;
    // The length cap keeps a match in binary data, with no terminator nearby, from collecting a
    // long run of bytes.
    while (j < n && token.size() < 33) {
      uint8_t c = b[j];
      if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
      token.push_back((char)c);
      j++;
    }
    // Keeps only the file name when the boot path goes through folders.
    size_t cut = token.find_last_of("\\/");
    if (cut != std::string::npos) token = token.substr(cut + 1);
    std::string an;
    for (char c : token)
      if (std::isalnum((unsigned char)c)) an.push_back((char)std::toupper((unsigned char)c));
    // The first nine characters must be four letters and five digits; anything after them is
    // ignored.
    bool good = an.size() >= 9;
    for (size_t q = 0; good && q < 9; q++)
      good = q < 4 ? std::isalpha((unsigned char)an[q]) != 0 : std::isdigit((unsigned char)an[q]) != 0;
    if (good) return an.substr(0, 4) + "-" + an.substr(4, 5);
    // With the loop's own increment this advances six bytes. A "cdrom:" without a valid serial
    // therefore does not end the search.
    i += 5;  // continue after the matched "cdrom:"
  }
  return {};
}

// Only the first four characters count, in any case. An unknown prefix or a shorter string gives
// an empty region.
std::string disc_region_from_serial(const std::string& serial) {
  if (serial.size() < 4) return {};
  const std::string p = upper(serial.substr(0, 4));
  if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
  if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
  if (p == "SCPS" || p == "SLPS" || p == "SCPM" || p == "SLPM" || p == "ESPM") return "NTSC-J";
  return {};
}

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& e) {
  id.netplay_ok = true;
  id.netplay_message.clear();
  char msg[160];
  msg[0] = 0;
  // The first failed check supplies the message. The mount check comes first because the track
  // count, lead-out and fingerprint compared below are filled only after a successful mount.
  if (!id.toc_opened) {
    std::snprintf(msg, sizeof msg, "Disc TOC could not be opened for netplay.");
  } else if (e.require_full_cue && !id.toc_chd && (id.toc_cue_fallback || !id.toc_uses_cue)) {
    // A CHD is exempt because it carries its track layout itself. Any other image must have been
    // mounted through its own cue and not through a fallback.
    std::snprintf(msg, sizeof msg,
                  "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
  } else if (e.tracks >= 1 && e.tracks != id.track_count) {
    // A required track count below 1 switches this check off, as an empty fingerprint does for the
    // last one.
    std::snprintf(msg, sizeof msg, "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                  id.track_count, e.tracks);
  } else if (e.check_leadout && id.leadout_lba != e.leadout_lba) {
    std::snprintf(msg, sizeof msg, "Disc lead-out LBA %u != required %u.", id.leadout_lba, e.leadout_lba);
  } else if (!e.toc_fingerprint.empty() && e.toc_fingerprint != id.toc_fingerprint) {
    std::snprintf(msg, sizeof msg, "Disc TOC fingerprint does not match this build's required dump.");
  }
  if (msg[0]) {
    id.netplay_ok = false;
    id.netplay_message = msg;
  }
}

DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, uint32_t expected_crc32,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
  DiscIdentity id;
  id.has_expected_serial = !expected_serial.empty();
  id.crc32_checked = check_crc;
  const DiscPathResolution r = resolve_disc_path(path);
  // Must run before the identify step, which keeps a serial found here and may replace the error
  // set here.
  fill_toc_from_mount(id, r);
  std::string ext = r.mount_path.extension().string();
  for (char& c : ext) c = (char)std::tolower((unsigned char)c);
  // A CHD is read through the reader at mount_path. Everything else, cue sheets included, is read
  // as plain bytes from data_path.
  if (ext == ".chd") identify_chd(id, r, expected_serial, expected_crc32, check_crc, compute_crc);
  else identify_file(id, r, expected_serial, expected_crc32, check_crc, compute_crc);
  // With an expectation the netplay result is set either way. Without one, only a failed mount
  // clears netplay_ok, and the message is left alone.
  if (expect) apply_netplay_disc_expect(id, *expect);
  else if (!id.toc_opened) id.netplay_ok = false;
  return id;
}

}  // namespace KelvaneV4
