// The derived disc (mod_disc_digest.h): the package's VCDIFF delta applied
// to the stock image by the external xdelta3 decoder, verified by size and
// SHA-256 and published as <disc cache>/<plan fingerprint>.bin. A stamp
// beside it ("<fingerprint>.bin.stamp": size, mtime_ns, inode, SHA-256)
// records what was verified at publication, so a later run reuses the image
// without hashing it only while the file is still the one verified; any
// difference means hashing it again, and a damaged image is rebuilt.
//
// Each long step (hashing an image, decoding a CHD, the decoder's run)
// reports how far it is through preparation_continues (mod_runtime.h), and
// a cancel there ends the build at once: the decoder is killed and nothing
// it wrote is kept.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <atomic>
#include <chrono>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "mods/mod_disc_digest.h"
#include "mods/mod_rules.h"
#include "mods/mod_runtime.h"
#include "platform/plat_dir.h"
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
  const PlatFileInfo st = plat_file_info_followed(file.c_str());
  if (!st.regular) return false;
  out.size = st.size;
  out.mtime_ns = st.mtime_ns;
  out.inode = st.inode;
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

constexpr uint64_t kHashChunk = 8u << 20;

// Why a step stopped: the file could not be read, or the player canceled.
enum class Step { done, failed, canceled };

// A plain file's digest, never through disc-path resolution (a patch that
// happens to be named .cue or .chd is still just bytes), read in chunks
// with `text` and the share read as the progress.
Step plain_sha256(const fs::path& file, std::string& digest, const char* text, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Step::failed;
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  if (ec) return Step::failed;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  std::vector<char> buf(size_t(std::min<uint64_t>(kHashChunk, std::max<uint64_t>(size, 1))));
  uint64_t done = 0;
  while (true) {
    if (!preparation_continues(size ? float(double(done) / double(size)) : 0.0f, text, error)) return Step::canceled;
    in.read(buf.data(), std::streamsize(buf.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    psx_sha256_update(&ctx, buf.data(), size_t(got));
    done += uint64_t(got);
  }
  if (in.bad() || done != size) return Step::failed;
  uint8_t d[32];
  psx_sha256_final(&ctx, d);
  digest = digest_hex(d);
  return Step::done;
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
    if (lba % 2048 == 0 && !preparation_continues(float(lba) / float(n), "Reading the disc image", error))
      return false;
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
Step cache_verified(const fs::path& cache, const fs::path& stamp_file, const ModResolution::DerivedDisc& d,
                    std::string* error) {
  CacheStamp now, kept;
  if (!stat_stamp(cache, now) || now.size != uint64_t(d.output_size)) return Step::failed;
  now.sha256 = d.output_sha256;
  if (read_stamp(stamp_file, kept) && kept == now) return Step::done;
  std::string digest;
  const Step hashed = plain_sha256(cache, digest, "Checking the modded disc", error);
  if (hashed != Step::done) return hashed;
  if (digest != d.output_sha256) return Step::failed;
  write_stamp(stamp_file, now);
  return Step::done;
}

// The decoder's run, watched: while it writes, the share of the image
// written so far is its progress, and a cancel kills it. False with the
// cancel's text in `error` when canceled; `res` is the decoder's result
// otherwise.
bool run_decoder(const char* const* argv, const fs::path& tmp, uint64_t output_size, PlatProcessResult& res,
                 int& started, char* err, size_t err_len, std::string* error) {
  PlatProcessOptions opt;
  opt.capture_output = true;
  opt.output_limit = 64 * 1024;
  std::atomic<int> pid{0};
  opt.on_started = [](int child, void* ctx) { static_cast<std::atomic<int>*>(ctx)->store(child); };
  opt.on_started_ctx = &pid;
  std::atomic<bool> finished{false};
  std::thread runner([&] {
    started = plat_process_run(argv, opt, res, err, err_len);
    finished.store(true);
  });
  bool canceled = false, killed = false;
  void (*beat)(void) = mod_runtime_progress_hook();
  while (!finished.load()) {
    std::error_code ec;
    const uint64_t written = fs::exists(tmp, ec) ? fs::file_size(tmp, ec) : 0;
    const float share = output_size ? float(std::min(1.0, double(ec ? 0 : written) / double(output_size))) : 0.0f;
    if (!canceled && !preparation_continues(share, "Building the modded disc", error)) canceled = true;
    // A cancel that came before the decoder was started kills it once it is.
    if (canceled && !killed)
      if (const int child = pid.load(); child > 0 && !finished.load()) {
        plat_child_signal_group(child, 1);
        killed = true;
      }
    if (beat) beat();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  runner.join();
  return !canceled;
}

}  // namespace

bool materialize_derived_disc(RuntimeMods& mods, const ModResolution& plan, fs::path& out, std::string* error) {
  out.clear();
  if (plan.derived_discs.empty()) return true;
  const ModResolution::DerivedDisc& d = plan.derived_discs.front();
  std::string patch_digest;
  const Step patch = plain_sha256(d.patch, patch_digest, "Checking the mod's disc patch", error);
  if (patch == Step::canceled) return false;
  if (patch == Step::failed || patch_digest != d.patch_sha256) {
    *error = d.package + ": derived-disc patch checksum failed";
    return false;
  }
  const fs::path folder = mods.manager.disc_cache.empty() ? mods.manager.root / "cache" : mods.manager.disc_cache;
  const fs::path cache = folder / (plan.fingerprint + ".bin");
  const fs::path stamp_file = cache.string() + ".stamp";
  switch (cache_verified(cache, stamp_file, d, error)) {
    case Step::done: out = cache; return true;
    case Step::canceled: return false;
    case Step::failed: break;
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
  PlatProcessResult res;
  char err[512] = "";
  int started = -1;
  if (!run_decoder(argv, tmp, uint64_t(d.output_size), res, started, err, sizeof err, error)) {
    cleanup();
    return false;
  }
  if (started != 0) {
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
  const Step checked = plain_sha256(tmp, digest, "Checking the modded disc", error);
  if (checked != Step::done || digest != d.output_sha256) {
    if (checked != Step::canceled) *error = d.package + ": derived disc checksum failed";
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
