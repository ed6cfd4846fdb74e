// The derived disc (mod_disc_digest.h): the package's VCDIFF delta applied
// to the stock image by the external xdelta3 decoder, verified by size and
// SHA-256 and published as <mods root>/cache/<plan fingerprint>.bin. A stamp
// beside it ("<fingerprint>.bin.stamp": size, mtime_ns, inode, SHA-256)
// records what was verified at publication, so a later run reuses the image
// without hashing it only while the file is still the one verified; any
// difference means hashing it again, and a damaged image is rebuilt.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "mods/mod_disc_digest.h"
#include "mods/mod_rules.h"
#include "mods/mod_runtime.h"
#include "platform/plat_file.h"
#include "platform/plat_process.h"
#include "platform/plat_signal.h"
#include "runtime/devices/iso_reader.h"
#include "runtime/devices/psx_hash.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

struct CacheStamp {
  uint64_t size = 0, mtime_ns = 0, inode = 0;
  std::string sha256;
  bool operator==(const CacheStamp&) const = default;
};

bool stat_stamp(const fs::path& file, CacheStamp& out) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out.size = uint64_t(st.st_size);
  out.mtime_ns = uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec);
  out.inode = uint64_t(st.st_ino);
  return true;
}

bool read_stamp(const fs::path& file, CacheStamp& out) {
  std::ifstream in(file);
  return bool(in >> out.size >> out.mtime_ns >> out.inode >> out.sha256);
}

// Written after the rename, by a temporary file and a rename of its own; a
// stamp that cannot be written only costs a hash next time.
void write_stamp(const fs::path& file, const CacheStamp& s) {
  const fs::path tmp = file.string() + ".tmp." + std::to_string(plat_process_self_id());
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << s.size << ' ' << s.mtime_ns << ' ' << s.inode << ' ' << s.sha256 << '\n';
    if (!out.flush()) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return;
    }
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) fs::remove(tmp, ec);
}

// A plain file's digest, never through disc-path resolution (a patch that
// happens to be named .cue or .chd is still just bytes).
bool plain_sha256(const fs::path& file, std::string& digest) {
  uint8_t d[32];
  if (psx_sha256_file(file.string().c_str(), d) != PSX_FILE_HASH_OK) return false;
  digest = digest_hex(d);
  return true;
}

fs::path choose_decoder(const fs::path& mods_root) {
  const char* env = std::getenv("KELVANE_XDELTA3");
  if (env && *env) return env;
  const fs::path beside = mods_root.parent_path() / "xdelta3";
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) return beside;
  return "/usr/bin/xdelta3";
}

// "no space left on device: <folder> has N bytes free, M are needed" when
// the folder's file system cannot take `needed` more bytes; empty when it
// can, or when that cannot be told.
std::string no_space(const fs::path& folder, uint64_t needed) {
  uint64_t free = 0;
  if (plat_fs_free_bytes(folder.c_str(), &free) != 0 || free >= needed) return {};
  return "no space left on device: " + folder.string() + " has " + std::to_string(free) + " bytes free, " +
         std::to_string(needed) + " are needed";
}

// The decoder's last line of output, for a failure it explains itself.
std::string last_line(std::string output) {
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  const size_t start = output.find_last_of('\n');
  return start == std::string::npos ? output : output.substr(start + 1);
}

// The 2,352-byte sector stream of a CHD (what its digest covers), written
// where the decoder can read it as its source.
bool decode_chd(const fs::path& chd, const fs::path& out, std::string* error) {
  PS1::ISOReader reader;
  if (!reader.Open(chd.string())) {
    *error = "cannot decode image fingerprint: " + chd.string();
    return false;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  uint8_t sector[2352];
  for (uint32_t lba = 0, n = reader.GetSectorCount(); lba < n; ++lba) {
    if (!reader.ReadRawSector(lba, sector)) {
      *error = "cannot finish decoding image fingerprint: " + chd.string();
      return false;
    }
    file.write(reinterpret_cast<const char*>(sector), sizeof sector);
  }
  if (!file.flush()) {
    const std::string why = no_space(out.parent_path(), sizeof sector);
    *error = "cannot write decoded source image: " + out.string() + (why.empty() ? "" : ": " + why);
    return false;
  }
  return true;
}

// Whether the published image is the one verified: by its stamp, or else
// by hashing it (and stamping it when it proves right).
bool cache_verified(const fs::path& cache, const fs::path& stamp_file, const ModResolution::DerivedDisc& d) {
  CacheStamp now, kept;
  if (!stat_stamp(cache, now) || now.size != uint64_t(d.output_size)) return false;
  now.sha256 = d.output_sha256;
  if (read_stamp(stamp_file, kept) && kept == now) return true;
  std::string digest;
  if (!plain_sha256(cache, digest) || digest != d.output_sha256) return false;
  write_stamp(stamp_file, now);
  return true;
}

}  // namespace

bool materialize_derived_disc(RuntimeMods& mods, const ModResolution& plan, fs::path& out, std::string* error) {
  out.clear();
  if (plan.derived_discs.empty()) return true;
  const ModResolution::DerivedDisc& d = plan.derived_discs.front();
  std::string patch_digest;
  if (!plain_sha256(d.patch, patch_digest) || patch_digest != d.patch_sha256) {
    *error = d.package + ": derived-disc patch checksum failed";
    return false;
  }
  const fs::path folder = mods.manager.root / "cache";
  const fs::path cache = folder / (plan.fingerprint + ".bin");
  const fs::path stamp_file = cache.string() + ".stamp";
  if (cache_verified(cache, stamp_file, d)) {
    out = cache;
    return true;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create derived-disc cache: " + ec.message();
    return false;
  }
  const fs::path decoder = choose_decoder(mods.manager.root);
  if (!fs::is_regular_file(decoder, ec)) {
    *error = "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string();
    return false;
  }
  // Said before the decoder runs: a full disk otherwise shows only as its
  // exit code.
  if (const std::string why = no_space(folder, uint64_t(d.output_size)); !why.empty()) {
    *error = "cannot build the derived disc for " + d.package + ": " + why;
    return false;
  }
  const std::string pid = std::to_string(plat_process_self_id());
  const fs::path tmp = folder / (plan.fingerprint + ".tmp." + pid);
  const fs::path decoded = folder / (plan.fingerprint + ".src." + pid);
  auto cleanup = [&] {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    fs::remove(decoded, ignored);
  };
  cleanup();
  fs::path source;
  std::string ext = mods.source_disc.extension().string();
  for (char& c : ext) c = char(std::tolower((unsigned char)c));
  if (ext == ".chd") {
    if (!decode_chd(mods.source_disc, decoded, error)) {
      cleanup();
      return false;
    }
    source = decoded;
  } else if (mods.source_disc.empty()) {
    *error = d.package + ": a derived disc needs the stock disc image";
    return false;
  } else {
    source = raw_image_path(mods.source_disc, error);
    if (source.empty()) return false;
  }
  std::fprintf(stdout, "kelvane: building derived disc for %s...\n", d.package.c_str());
  std::fflush(stdout);

  const std::string decoder_s = decoder.string(), source_s = source.string(), patch_s = d.patch.string(),
                    tmp_s = tmp.string();
  const char* argv[] = {decoder_s.c_str(), "-f", "-n", "-d", "-s", source_s.c_str(), patch_s.c_str(), tmp_s.c_str(),
                        nullptr};
  PlatProcessOptions opt;
  opt.capture_output = true;
  opt.output_limit = 64 * 1024;
  PlatProcessResult res;
  char err[512] = "";
  if (plat_process_run(argv, opt, res, err, sizeof err) != 0) {
    *error = "cannot start trusted xdelta3 decoder (" + std::string(err) + ")";
    cleanup();
    return false;
  }
  if (res.term_signal != 0) {
    *error = std::string("trusted xdelta3 decoder was ended by ") + plat_signal_name(res.term_signal) + " (signal " +
             std::to_string(res.term_signal) + ")";
    cleanup();
    return false;
  }
  if (res.exit_code != 0) {
    *error = "trusted xdelta3 decoder failed with exit code " + std::to_string(res.exit_code);
    // Measured with what it wrote still there: the disk it filled.
    std::string why = no_space(folder, 1u << 20);
    if (why.empty()) why = last_line(res.output);
    if (!why.empty()) *error += ": " + why;
    cleanup();
    return false;
  }
  fs::remove(decoded, ec);
  CacheStamp built;
  if (!stat_stamp(tmp, built) || built.size != uint64_t(d.output_size)) {
    *error = d.package + ": derived disc has the wrong output size";
    cleanup();
    return false;
  }
  std::string digest;
  if (!plain_sha256(tmp, digest) || digest != d.output_sha256) {
    *error = d.package + ": derived disc checksum failed";
    cleanup();
    return false;
  }
  // rename replaces the old image atomically: there is never a moment
  // without one.
  fs::rename(tmp, cache, ec);
  if (ec) {
    *error = "cannot publish derived-disc cache: " + ec.message();
    cleanup();
    return false;
  }
  if (stat_stamp(cache, built)) {
    built.sha256 = digest;
    write_stamp(stamp_file, built);
  }
  std::fprintf(stdout, "kelvane: cached derived disc %s\n", cache.string().c_str());
  std::fflush(stdout);
  out = cache;
  return true;
}

}  // namespace KelvaneV4
