// Installing a mod archive: a ZIP read whole into memory, checked record by
// record, expanded by our own decoder into a staging folder under the mods
// root, its manifest read from there, and the folder published as a new
// installed version by one rename that never replaces anything. Until that
// rename nothing outside root/.staging is written. A staging folder carries
// its process's id: what a killed install left is removed by the next
// install and at start-up, and a failure removes its own.
//
// Only what a mod archive needs of ZIP: stored and deflated entries, sizes
// and checksums from the central directory, no ZIP64, no encryption. Every
// bound is checked in 64 bits, so a record near the end of a 256 MiB file
// cannot wrap an offset.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mods/mod_files.h"
#include "mods/mod_inflate.h"
#include "mods/mod_packages.h"
#include "platform/plat_file.h"
#include "platform/plat_process.h"
#include "runtime/devices/psx_hash.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

constexpr uint32_t k_end_signature = 0x06054B50u;
constexpr uint32_t k_central_signature = 0x02014B50u;
constexpr uint32_t k_local_signature = 0x04034B50u;
constexpr uint64_t k_max_entries = 4096;
constexpr uint64_t k_max_expanded = 0x10000000u;
// DEFLATE cannot expand one byte into more than about 1,032 (a run of
// 258-byte matches two bits each); a declared size beyond that is a lie
// that would make us reserve a huge buffer for a tiny archive.
constexpr uint64_t k_max_ratio = 1032;

uint16_t u16(const std::vector<uint8_t>& b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t u32(const std::vector<uint8_t>& b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct ArchiveEntry {
  std::string name;  // '/'-separated, normalised, without a directory's final '/'
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_offset = 0;
  bool is_directory = false;
};

// An install's own staging folder: install-<pid>-<crc of what it installs>,
// the name the start-up sweep knows.
fs::path install_staging(const fs::path& staging_root, uint32_t crc) {
  return staging_root / ("install-" + std::to_string(plat_process_self_id()) + "-" + std::to_string(crc));
}

// An install given up: its staging folder goes, the reason is told.
bool abandon_staging(const fs::path& staging, std::string* error, const std::string& text) {
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  if (error && !text.empty()) *error = text;
  return false;
}

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The central directory, validated; nothing is written.
bool read_directory(const std::vector<uint8_t>& b, std::vector<ArchiveEntry>& entries, std::string* error) {
  const uint64_t n = b.size();
  if (n < 22) return fail(error, "not a ZIP archive");
  uint64_t end = n - 22;
  if (u32(b, end) != k_end_signature) {
    bool found = false;
    const uint64_t lowest = n > 65557 ? n - 65557 : 0;
    for (uint64_t at = n - 22; at-- > lowest;)
      if (u32(b, at) == k_end_signature) {
        end = at;
        found = true;
        break;
      }
    if (!found) return fail(error, "ZIP end record is missing");
  }
  const uint64_t count = u16(b, end + 10);
  const uint64_t dir_size = u32(b, end + 12);
  uint64_t at = u32(b, end + 16);
  if (count > k_max_entries || at + dir_size > n) return fail(error, "ZIP central directory is invalid");
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > n || u32(b, at) != k_central_signature) return fail(error, "ZIP entry record is invalid");
    if (u16(b, at + 8) & 1u) return fail(error, "encrypted ZIP entries are not supported");
    ArchiveEntry e;
    e.method = u16(b, at + 10);
    if (e.method != 0 && e.method != 8) return fail(error, "ZIP compression method is not supported");
    e.crc32 = u32(b, at + 16);
    e.compressed_size = u32(b, at + 20);
    e.uncompressed_size = u32(b, at + 24);
    e.local_offset = u32(b, at + 42);
    const uint64_t name_len = u16(b, at + 28);
    const uint64_t next = at + 46 + name_len + u16(b, at + 30) + u16(b, at + 32);
    if (next > n) return fail(error, "ZIP entry name is truncated");
    std::string name(reinterpret_cast<const char*>(b.data() + at + 46), size_t(name_len));
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::string shown = name;
    if (!name.empty() && name.back() == '/') {
      e.is_directory = true;
      name.pop_back();
    }
    if (!safe_archive_name(name)) return fail(error, "unsafe ZIP path: " + shown);
    // Written by the normalised name: "a/./b" and "a//b" name the file the
    // safety rule judged, not a spelling the file system reads otherwise.
    e.name = fs::path(name).lexically_normal().generic_string();
    total += e.uncompressed_size;
    if (total > k_max_expanded) return fail(error, "expanded archive exceeds the size limit");
    entries.push_back(std::move(e));
    at = next;
  }
  for (const ArchiveEntry& e : entries)
    if (!e.is_directory && e.name == "manifest.toml") return true;
  return fail(error, "archive root does not contain manifest.toml");
}

// The pid in a staging folder's name "install-<pid>-<crc>"; 0 for a folder
// of an older build ("install-<crc>", which no install of ours is using),
// -1 for any other name.
long staging_owner(const std::string& name) {
  if (name.rfind("install-", 0) != 0) return -1;
  const std::string rest = name.substr(8);
  const size_t dash = rest.find('-');
  const std::string pid = rest.substr(0, dash);
  const std::string crc = dash == std::string::npos ? std::string() : rest.substr(dash + 1);
  auto digits = [](const std::string& t) {
    return !t.empty() && t.size() <= 10 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dash == std::string::npos) return digits(pid) ? 0 : -1;
  if (!digits(pid) || !digits(crc)) return -1;
  return std::stol(pid);
}

bool extract(const std::vector<uint8_t>& b, const ArchiveEntry& e, const fs::path& staging, std::string* error) {
  std::error_code ec;
  const fs::path target = staging / fs::path(e.name);
  if (e.is_directory) {
    fs::create_directories(target, ec);
    return ec ? fail(error, "cannot create archive directory: " + ec.message()) : true;
  }
  const uint64_t n = b.size();
  const uint64_t at = e.local_offset;
  if (at + 30 > n || u32(b, at) != k_local_signature) return fail(error, "ZIP local entry is invalid");
  const uint64_t payload = at + 30 + u16(b, at + 26) + u16(b, at + 28);
  if (payload + e.compressed_size > n) return fail(error, "ZIP entry payload is invalid");
  std::vector<uint8_t> inflated;
  const uint8_t* content = b.data() + payload;
  uint64_t size = e.compressed_size;
  if (e.method == 0) {
    if (e.compressed_size != e.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
  } else {
    if (uint64_t(e.uncompressed_size) > uint64_t(e.compressed_size) * k_max_ratio + 1024 ||
        !inflate_deflate(content, e.compressed_size, e.uncompressed_size, inflated))
      return fail(error, "cannot inflate ZIP entry: " + e.name);
    content = inflated.data();
    size = inflated.size();
  }
  if (crc32_compute(content, size_t(size)) != e.crc32) return fail(error, "ZIP entry checksum failed: " + e.name);
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
  // A later entry of the same name replaces an earlier one.
  if (fs::is_regular_file(fs::symlink_status(target, ec))) fs::remove(target, ec);
  char err[768] = "";
  if (plat_file_write_new(target.c_str(), content, size_t(size), err, sizeof err) != 0)
    return fail(error, "cannot extract archive entry " + e.name + ": " + err);
  return true;
}

}  // namespace

int ModPackageManager::sweep_install_staging() const {
  int removed = 0;
  std::error_code ec;
  const fs::path staging_root = root / ".staging";
  for (fs::directory_iterator it(staging_root, ec), end; !ec && it != end; it.increment(ec)) {
    const long pid = staging_owner(it->path().filename().string());
    if (pid < 0 || (pid > 0 && (pid == plat_process_self_id() || plat_process_running(pid)))) continue;
    std::error_code rm;
    if (fs::remove_all(it->path(), rm) > 0 && !rm) ++removed;
  }
  return removed;
}

bool ModPackageManager::install_archive(const fs::path& archive, std::string* installed_id,
                                        std::string* installed_version, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!read_file(archive, bytes, error)) return false;
  std::vector<ArchiveEntry> entries;
  if (!read_directory(bytes, entries, error)) return false;

  std::error_code ec;
  const fs::path staging_root = root / ".staging";
  fs::create_directories(staging_root, ec);
  if (ec) return fail(error, "cannot create install staging root: " + ec.message());
  const fs::path staging = install_staging(staging_root, crc32_compute(bytes.data(), bytes.size()));
  // What an install killed earlier left, this run's own leftover included
  // (installs never run side by side): the same archive installs again.
  sweep_install_staging();
  std::error_code gone;
  fs::remove_all(staging, gone);
  if (fs::exists(fs::symlink_status(staging, ec)))
    return fail(error, "install staging path already exists; remove " + staging.string());
  if (!fs::create_directory(staging, ec) || ec)
    return fail(error, "cannot create staging directory: " + (ec ? ec.message() : std::string("already exists")));

  std::string why;
  for (const ArchiveEntry& e : entries)
    if (!extract(bytes, e, staging, &why)) return abandon_staging(staging, error, why);
  return publish_staged(staging, installed_id, installed_version, error);
}

bool ModPackageManager::install_folder(const fs::path& folder, std::string* installed_id,
                                       std::string* installed_version, std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(folder / "manifest.toml", ec))
    return fail(error, folder.string() + " holds no manifest.toml");
  const fs::path staging_root = root / ".staging";
  fs::create_directories(staging_root, ec);
  if (ec) return fail(error, "cannot create install staging root: " + ec.message());
  sweep_install_staging();
  const std::string named = folder.string();
  const fs::path staging =
      install_staging(staging_root, crc32_compute(reinterpret_cast<const uint8_t*>(named.data()), named.size()));
  std::error_code gone;
  fs::remove_all(staging, gone);
  // A copy, links followed: the player's folder stays where it is and as it is.
  fs::copy(folder, staging, fs::copy_options::recursive, ec);
  if (ec) {
    fs::remove_all(staging, gone);
    return fail(error, "cannot copy " + folder.string() + ": " + ec.message());
  }
  return publish_staged(staging, installed_id, installed_version, error);
}

bool ModPackageManager::publish_staged(const fs::path& staging, std::string* installed_id,
                                       std::string* installed_version, std::string* error) {
  std::error_code ec;
  std::string why;
  ModPackage package;
  if (!read_manifest(staging / "manifest.toml", package, &why)) return abandon_staging(staging, error, why);
  if (!developer_features && !strip_developer_features(package))
    return abandon_staging(staging, error, "archive package has no feature outside the developer channel");
  const fs::path destination = installed_root() / package.id / package.version;
  if (fs::exists(fs::symlink_status(destination, ec))) return abandon_staging(staging, error, "package version is already installed");
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return abandon_staging(staging, error, "cannot create package directory: " + ec.message());
  // rename(2) would quietly replace an empty folder of that name.
  char err[256] = {};
  const int moved = plat_file_move_noreplace(staging.c_str(), destination.c_str(), err, sizeof err);
  if (moved == 1) return abandon_staging(staging, error, "package version is already installed");
  if (moved != 0) return abandon_staging(staging, error, std::string("cannot publish installed package: ") + err);

  // Read again where it now lives: the record read in staging points its
  // overlay and derived-disc files into a folder that no longer exists.
  ModPackage published;
  if (!read_manifest(destination / "manifest.toml", published, error)) return false;
  if (!developer_features) strip_developer_features(published);
  published.directory = destination;
  published.origin = ModPackageOrigin::installed;
  catalogue[published.id][published.version] = published;
  if (installed_id) *installed_id = published.id;
  if (installed_version) *installed_version = published.version;
  return true;
}

}  // namespace KelvaneV4
