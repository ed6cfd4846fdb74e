// Donor media and the kept copies of verified bytes (mod_media.h).
#include "mods/mod_media.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "mods/mod_files.h"
#include "mods/mod_rules.h"
#include "mods/mod_runtime.h"
#include "runtime/devices/disc_path.h"
#include "runtime/devices/iso_reader.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

constexpr uint32_t k_user = 2048, k_raw = 2352;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// A donor image can be as large as a disc: reading it reports its share
// done to a preparation that watches (and stops when it is canceled).
constexpr uint64_t k_report_bytes = uint64_t(16) << 20;

// Turns a stop from preparation_continues into an exception, so a canceled load unwinds to
// load_mod_media and ends there as false with the reason in *error. A caller holding an open FILE
// must close it before letting this pass.
void report(float fraction, const std::string& text) {
  std::string why;
  if (!preparation_continues(fraction, text.c_str(), &why)) fail(why.c_str());
}

std::string reading(const fs::path& file) { return "Reading " + file.filename().string(); }

// Copies the 2,048 user bytes of one sector to dst. In a raw sector, 12 sync and 3 address bytes
// precede the mode at byte 15; mode 1 data starts at 16, mode 2 data at 24, after an 8-byte
// subheader. The cooked read serves only when no raw sector is available; a raw sector of another
// mode fails at once.
void read_disc_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* dst) {
  uint8_t raw[k_raw];
  if (reader.ReadRawSector(lba, raw)) {
    if (raw[15] == 1) std::memcpy(dst, raw + 16, k_user);
    else if (raw[15] == 2) std::memcpy(dst, raw + 24, k_user);
    else fail("donor volume contains a non-data sector");
    return;
  }
  if (!reader.ReadSector(lba, dst)) fail("cannot read donor volume sector");
}

std::vector<uint8_t> load_disc(const fs::path& file, uint64_t size) {
  PS1::ISOReader reader;
  if (!reader.Open(file.string())) fail("cannot open donor disc");
  uint8_t pvd[k_user];
  read_disc_sector(reader, 16, pvd);
  // Sector 16 must hold a primary volume descriptor: type 1, "CD001", version 1. Offset 128 stores
  // the block size in both byte orders, so 2048 appears as 00 08 followed by 08 00.
  if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1 ||
      std::memcmp(pvd + 128, "\x00\x08\x08\x00", 4) != 0)
    fail("donor disc is not a 2048-byte ISO9660 volume");
  // The volume's sector count is stored twice, little-endian at 80 and big-endian at 84; the two
  // copies must agree below.
  const uint32_t volume = uint32_t(pvd[80]) | uint32_t(pvd[81]) << 8 | uint32_t(pvd[82]) << 16 | uint32_t(pvd[83]) << 24;
  const uint32_t volume_be = uint32_t(pvd[87]) | uint32_t(pvd[86]) << 8 | uint32_t(pvd[85]) << 16 | uint32_t(pvd[84]) << 24;
  // With a second track, the data track ends where that track's pregap begins; otherwise it is the
  // whole image.
  const uint64_t length = reader.TrackCount() < 2 ? reader.GetSectorCount() : reader.TrackPregapLBA(2);
  if (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0 || volume != volume_be || volume < length ||
      length < 17 || size != length * k_user)
    fail("donor data-track size does not match");
  std::vector<uint8_t> bytes(size);
  const std::string step = reading(file);
  for (uint32_t lba = 0; lba < length; lba++) {
    // 16 MiB is 8,192 sectors, so progress goes out at LBA 0, 8192, 16384 and so on, and a cancel
    // takes effect only at those points.
    if (lba % (k_report_bytes / k_user) == 0) report(float(lba) / float(length), step);
    read_disc_sector(reader, lba, bytes.data() + uint64_t(lba) * k_user);
  }
  return bytes;
}

std::vector<uint8_t> load_file(const fs::path& file, uint64_t size, bool rom) {
  if (fs::file_size(file) != size) fail("donor file size does not match");
  // The multiple of 4 keeps the byte-order swaps below inside the buffer, and the minimum
  // guarantees the four bytes of the magic.
  if (rom && (size < 64 || size > 67108864 || size % 4 != 0)) fail("invalid N64 ROM size");
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) fail("cannot read complete donor file");
  std::vector<uint8_t> bytes;
  // The FILE has no owner that closes it, so a failed allocation has to close it here before
  // passing on.
  try {
    bytes.resize(size);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  const std::string step = reading(file);
  bool whole = true;
  // Reads in 16 MiB pieces; 40 MiB takes reads of 16, 16 and 8. A short read clears `whole` and
  // ends the loop.
  for (uint64_t at = 0; whole && at < size; at += k_report_bytes) {
    try {
      report(float(double(at) / double(size)), step);
    } catch (...) {
      std::fclose(f);
      throw;
    }
    const size_t n = size_t(std::min<uint64_t>(k_report_bytes, size - at));
    whole = std::fread(bytes.data() + at, 1, n, f) == n;
  }
  // One more read must hit the end: a file that grew after the size check is refused, and ferror
  // tells a read error from a true end.
  whole = whole && std::fgetc(f) == EOF && !std::ferror(f);
  std::fclose(f);
  if (!whole) fail("cannot read complete donor file");
  if (!rom) return bytes;
  // The first word shows the stored order. Big-endian 80 37 12 40 appears as 37 80 40 12 when byte
  // pairs are swapped and as 40 12 37 80 when each word is reversed. Swapping happens before the
  // digest is taken, so one SHA-256 fits all three.
  const uint32_t magic = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  if (magic == 0x37804012u) {
    for (size_t i = 0; i < size; i += 2) std::swap(bytes[i], bytes[i + 1]);
  } else if (magic == 0x40123780u) {
    for (size_t i = 0; i < size; i += 4) {
      std::swap(bytes[i], bytes[i + 3]);
      std::swap(bytes[i + 1], bytes[i + 2]);
    }
  } else if (magic != 0x80371240u) {
    fail("unrecognized N64 ROM byte order");
  }
  return bytes;
}

// ---------------------------------------------------------------- kept bytes

// What the bytes were asked as, and every file they came from.
struct KeptKey {
  std::string kind;  // the media format, or "overlay"
  std::string file;
  uint64_t size = 0;
  std::string sha256;
  std::vector<ModFileStamp> stamps;
  // Every field takes part, so a changed stamp or another declared size or digest is a miss.
  bool operator==(const KeptKey&) const = default;
};

struct Kept {
  KeptKey key;
  ModBytes bytes;
};

// Newest first; bounded in bytes so a long session of edits holds at most
// a couple of large donors besides what the installed plan holds itself.
constexpr uint64_t k_kept_limit = 1ull << 30;
// Guards s_kept and s_counts. It is not held while files are read or hashed, so two threads may
// load the same file at once; the later keep then replaces the earlier entry.
std::mutex s_lock;
std::list<Kept> s_kept;
ModMediaKeptCounts s_counts;

// The stamps of the files a load of `file` reads: the file, and for a disc
// the data file its cue sheet names. False when one cannot be taken or was
// modified too recently to be told apart from a later rewrite.
bool stamps_of(const fs::path& file, bool disc, std::vector<ModFileStamp>& out) {
  out.clear();
  std::vector<fs::path> files{file};
  if (disc) {
    try {
      const DiscPathResolution r = resolve_disc_path(file);
      for (const fs::path& p : {r.mount_path, r.data_path})
        if (!p.empty()) files.push_back(p);
    } catch (...) {
      // An unresolvable disc only means nothing is kept; the load itself still runs and reports
      // its own error.
      return false;
    }
  }
  for (const fs::path& p : files) {
    ModFileStamp s;
    if (!mod_file_stamp(p, s) || !mod_file_stamp_settled(s)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

ModBytes find_kept(const KeptKey& key) {
  std::lock_guard<std::mutex> g(s_lock);
  for (auto it = s_kept.begin(); it != s_kept.end(); ++it)
    if (it->key == key) {
      // splice relinks the node without copying, so `it` stays valid for the return below.
      s_kept.splice(s_kept.begin(), s_kept, it);
      s_counts.reuses++;
      return it->bytes;
    }
  return nullptr;
}

void keep(KeptKey key, const ModBytes& bytes) {
  std::lock_guard<std::mutex> g(s_lock);
  s_counts.loads++;
  // Matches on kind and file alone, so an entry with older stamps or another digest goes when its
  // file is loaded again.
  for (auto it = s_kept.begin(); it != s_kept.end();)
    it = it->key.kind == key.kind && it->key.file == key.file ? s_kept.erase(it) : std::next(it);
  s_kept.push_front({std::move(key), bytes});
  uint64_t total = 0;
  // Adds up sizes from the newest on. With 512, 400 and 300 MiB the total reaches 1,212 and the
  // third is dropped; its size stays in the total, so everything older goes too. The front entry
  // stays even when it alone exceeds the limit.
  for (auto it = s_kept.begin(); it != s_kept.end();) {
    total += it->bytes->size();
    it = total > k_kept_limit && it != s_kept.begin() ? s_kept.erase(it) : std::next(it);
  }
}

// Counts a successful read whose bytes were not kept; keep counts its own.
void note_load() {
  std::lock_guard<std::mutex> g(s_lock);
  s_counts.loads++;
}

}  // namespace

bool load_mod_media(const fs::path& file, const std::string& format, uint64_t size, const std::string& sha256,
                    ModBytes& out, std::string* error) {
  out.reset();
  if (error) error->clear();
  try {
    if (size < 1 || size > k_mod_media_limit || !valid_sha256_hex(sha256)) fail("invalid donor size or SHA-256");
    std::vector<uint8_t> bytes;
    if (format == "psx-disc") bytes = load_disc(file, size);
    else if (format == "file" || format == "n64-rom") bytes = load_file(file, size, format == "n64-rom");
    else fail("unsupported donor media format");
    report(-1.0f, "Checking " + file.filename().string());
    if (fingerprint_text(bytes) != sha256) fail("donor SHA-256 does not match");
    out = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  return false;
}

bool load_mod_media_kept(const fs::path& file, const std::string& format, uint64_t size, const std::string& sha256,
                         ModBytes& out, std::string* error) {
  // The path counts as spelled: two spellings of one file make two entries.
  KeptKey key{format, file.native(), size, sha256, {}};
  // Refusals that need no file are not worth a stamp.
  const bool stamped = valid_sha256_hex(sha256) && stamps_of(file, format == "psx-disc", key.stamps);
  if (stamped)
    if (ModBytes kept = find_kept(key)) {
      out = std::move(kept);
      if (error) error->clear();
      return true;
    }
  if (!load_mod_media(file, format, size, sha256, out, error)) return false;
  // A file that changed while it was read gets other stamps: not kept.
  std::vector<ModFileStamp> after;
  // Stamps taken before and after the read must be equal, otherwise the bytes might belong to
  // neither state of the file.
  if (stamped && stamps_of(file, format == "psx-disc", after) && after == key.stamps) keep(std::move(key), out);
  else note_load();
  return true;
}

bool read_overlay_payload_kept(const fs::path& file, const std::string& sha256, ModBytes& out, bool& matches,
                               std::string* error) {
  out.reset();
  matches = false;
  // No size is declared for a payload, so 0 stands in the key; the kind "overlay" keeps it apart
  // from media entries.
  KeptKey key{"overlay", file.native(), 0, sha256, {}};
  const bool stamped = stamps_of(file, false, key.stamps);
  if (stamped)
    if (ModBytes kept = find_kept(key)) {
      out = std::move(kept);
      matches = true;
      return true;
    }
  std::vector<uint8_t> bytes;
  if (!read_file(file, bytes, error)) return false;
  // A wrong digest is not a failure here: the bytes are still handed out and the call returns
  // true, so the caller must look at `matches`.
  const bool verified = matches = fingerprint_text(bytes) == sha256;
  out = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  std::vector<ModFileStamp> after;
  if (verified && stamped && stamps_of(file, false, after) && after == key.stamps) keep(std::move(key), out);
  else note_load();
  return true;
}

ModMediaKeptCounts mod_media_kept_counts() {
  std::lock_guard<std::mutex> g(s_lock);
  return s_counts;
}

// Drops only the references held here; bytes a caller still holds stay valid.
void mod_media_kept_clear() {
  std::lock_guard<std::mutex> g(s_lock);
  s_kept.clear();
  s_counts = {};
}

}  // namespace KelvaneV4
