// Package-relative names and the size-limited file readers (mod_files.h).
#include "mods/mod_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include "mods/mod_rules.h"
#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "runtime/devices/psx_hash.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

constexpr size_t k_max_name_bytes = 512;
// Small enough that a chunk is still in the cache when it is digested
// after its copy out of the file cache.
constexpr size_t k_chunk = 256u << 10;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void set_error(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file and measures it against the limit; null with the
// message set otherwise.
File open_within_limit(const fs::path& path, uint64_t& size, std::string* error) {
  File f(plat_file_open_regular(path.c_str(), nullptr, 0));
  if (!f) {
    set_error(error, "cannot open " + path.string());
    return nullptr;
  }
  // The reads go straight from the file into the caller's buffers.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  long end = -1;
  if (std::fseek(f.get(), 0, SEEK_END) == 0) end = std::ftell(f.get());
  if (end < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) {
    set_error(error, "cannot read " + path.string());
    return nullptr;
  }
  size = uint64_t(end);
  if (size > k_mod_file_limit) {
    set_error(error, "archive is too large: " + path.string() + " is " + std::to_string(size) +
                         " bytes, the limit is " + std::to_string(k_mod_file_limit) + " bytes (256 MiB)");
    return nullptr;
  }
  return f;
}

// Hands the first `length` bytes of `f` to `sink` in chunks, in order; false
// when the file ends early or cannot be read.
template <typename Sink>
bool read_chunks(std::FILE* f, uint64_t length, Sink&& sink) {
  std::vector<uint8_t> chunk(size_t(std::min<uint64_t>(length, k_chunk)));
  for (uint64_t left = length; left;) {
    const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
    if (std::fread(chunk.data(), 1, n, f) != n) return false;
    sink(chunk.data(), n);
    left -= n;
  }
  return true;
}

}  // namespace

bool safe_archive_name(const std::string& name) {
  if (name.empty() || name.size() > k_max_name_bytes) return false;
  if (std::any_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x20; })) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && ascii_letter(name[0]) && name[1] == ':') return false;
  // A name written on another system uses '\' between folders; read as a
  // plain character here, "..\..\x" would pass as one harmless component.
  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  for (const fs::path& part : fs::path(slashed).lexically_normal()) {
    const std::string& s = part.native();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

bool read_file(const fs::path& path, std::vector<uint8_t>& out, std::string* error) {
  uint64_t size = 0;
  File f = open_within_limit(path, size, error);
  if (!f) return false;
  out.resize(size_t(size));
  if (size && std::fread(out.data(), 1, out.size(), f.get()) != out.size()) {
    set_error(error, "cannot read " + path.string());
    return false;
  }
  return true;
}

bool hash_file(const fs::path& path, std::string& sha256, uint64_t& size, std::string* error) {
  uint64_t length = 0;
  File f = open_within_limit(path, length, error);
  if (!f) return false;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  if (!read_chunks(f.get(), length, [&](const uint8_t* bytes, size_t n) { psx_sha256_update(&ctx, bytes, n); })) {
    set_error(error, "cannot read " + path.string());
    return false;
  }
  std::vector<uint8_t> digest(32);
  psx_sha256_final(&ctx, digest.data());
  sha256 = hex_bytes(digest);
  size = length;
  return true;
}

bool mod_file_stamp(const fs::path& path, ModFileStamp& out) {
  const PlatFileInfo st = plat_file_info_followed(path.c_str());
  if (!st.exists) return false;
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return false;
  out.canonical = canonical.native();
  out.size = st.size;
  out.mtime_ns = st.mtime_ns;
  out.inode = st.inode;
  out.device = st.device;
  return true;
}

bool mod_file_stamp_settled(const ModFileStamp& stamp) {
  using namespace std::chrono;
  constexpr uint64_t k_settle_ns = 2'000'000'000ull;
  const uint64_t now = uint64_t(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
  return stamp.mtime_ns + k_settle_ns <= now;
}

}  // namespace KelvaneV4
