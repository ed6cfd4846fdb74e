// Disc checks before mounting (see host_disc_check.h). Opens its own reader;
// the mounted disc is never touched.
#include "host/host_disc_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "runtime/core/psx_kernel_boot.h"
#include "runtime/devices/disc_identity.h"
#include "runtime/devices/disc_path.h"
#include "runtime/devices/psx_hash.h"
#include "runtime/devices/iso_reader.h"

namespace fs = std::filesystem;

// Both mount and why are written without a null check, so the caller must pass real strings. The
// two path checks return before mount is set; later failures leave the path that was tried in it.
// The caller owns the returned reader, which is already open.
std::unique_ptr<PS1::ISOReader> host_disc_open_checked(const std::string& chosen, std::string* mount,
                                                       std::string* why, bool quiet) {
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be queried counts as missing.
  if (!fs::exists(chosen, ec)) {
    *why = chosen + " does not exist.";
    return nullptr;
  }
  if (fs::is_directory(chosen, ec)) {
    *why = chosen + " is a folder, not a disc image (choose its .cue, .iso or .chd file).";
    return nullptr;
  }
  KelvaneV4::DiscPathResolution r = KelvaneV4::resolve_disc_path(chosen);
  if (!r.notice.empty() && !quiet) std::fprintf(stderr, "kelvane: %s\n", r.notice.c_str());
  auto disc = std::make_unique<PS1::ISOReader>();
  *mount = r.mount_path.empty() ? chosen : r.mount_path.string();
  if (!disc->Open(*mount)) {
    *why = disc->LastError().empty() ? *mount + ": not a CUE, ISO or CHD file" : disc->LastError();
    return nullptr;
  }
  // The CD-ROM reads what the image cannot supply as zeros, so a cut-off
  // image is refused here, where its size is known.
  uint8_t pvd[2048];
  // Sector 16 holds the ISO 9660 primary volume descriptor, with "CD001" at byte 1 and the
  // volume's size in sectors at byte 80. An image whose sector 16 cannot be read, or lacks that
  // mark, passes without the size check.
  if (disc->ReadSector(16, pvd)) {
    uint32_t volume = 0;
    std::memcpy(&volume, pvd + 80, 4);
    // Only a volume larger than the image is refused: 300000 sectors claimed over 250000 held
    // fails, while equal sizes or extra sectors at the end pass.
    if (std::memcmp(pvd + 1, "CD001", 5) == 0 && volume > disc->GetSectorCount()) {
      *why = *mount + ": the disc image is truncated: its file system spans " + std::to_string(volume) +
             " sectors, the image holds " + std::to_string(disc->GetSectorCount());
      return nullptr;
    }
  }
  return disc;
}

std::string host_disc_identity(const std::string& mounted) {
  PS1::ISOReader disc;
  if (!disc.Open(mounted)) return {};
  std::vector<uint8_t> cnf(4096, 0);
  // Clamped to the buffer, so the ranges built from cnf_len below cannot run past cnf.
  const uint64_t cnf_len = std::min<uint64_t>(disc.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size()), cnf.size());
  const std::string serial = KelvaneV4::disc_scan_boot_serial(cnf.data(), size_t(cnf_len));
  if (!serial.empty()) return serial;
  // The hash input is the 2048-byte descriptor, then the bytes read from SYSTEM.CNF without the
  // zero padding, then the program. Changing the order or the lengths would give these discs a
  // different identity.
  std::vector<uint8_t> bytes(2048);
  if (!disc.ReadSector(16, bytes.data())) return {};
  bytes.insert(bytes.end(), cnf.begin(), cnf.begin() + long(cnf_len));
  std::string why;
  const std::string boot = psx_system_cnf_boot_path(std::string(cnf.begin(), cnf.begin() + long(cnf_len)), &why);
  // Without a boot path the hash covers the descriptor and SYSTEM.CNF alone.
  if (!boot.empty()) {
    constexpr uint64_t kProgramMax = 2u << 20;
    std::vector<uint8_t> exe(kProgramMax);
    // Drops the ISO version suffix: "DEMO.EXE;1" is read as "DEMO.EXE". A name without ';' stays
    // whole, as find then returns npos.
    const uint64_t n = std::min<uint64_t>(disc.ReadFile(boot.substr(0, boot.find(';')), exe.data(), exe.size()), kProgramMax);
    bytes.insert(bytes.end(), exe.begin(), exe.begin() + long(n));
  }
  uint8_t digest[32];
  psx_sha256_compute(bytes.data(), bytes.size(), digest);
  // Room for "h", 16 digits and the terminator. Each snprintf writes two digits and a terminator
  // that the next round overwrites; the last one lands in hex[17].
  char hex[18] = "h";
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 1 + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

std::string host_disc_boot_file(const std::string& chosen) {
  // Quietly: the mount that follows says what it has to say about the path.
  std::error_code ec;
  if (!fs::is_regular_file(chosen, ec)) return {};
  const KelvaneV4::DiscPathResolution r = KelvaneV4::resolve_disc_path(chosen);
  PS1::ISOReader disc;
  if (!disc.Open(r.mount_path.empty() ? chosen : r.mount_path.string())) return {};
  std::vector<uint8_t> cnf(4096, 0);
  std::string why;
  const uint64_t n = std::min<uint64_t>(disc.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size()), cnf.size());
  std::string boot = psx_system_cnf_boot_path(std::string(cnf.begin(), cnf.begin() + long(n)), &why);
  boot = boot.substr(0, boot.find(';'));
  // The colon counts as a separator too, so a device prefix goes even when no slash follows it.
  // "DIR\demo.exe;1" has lost its ";1" above and ends as "DEMO.EXE".
  const size_t slash = boot.find_last_of("\\/:");
  if (slash != std::string::npos) boot.erase(0, slash + 1);
  // toupper is undefined for negative values, which a plain char above 127 can be, hence the cast.
  for (char& c : boot) c = char(std::toupper(static_cast<unsigned char>(c)));
  return boot;
}
