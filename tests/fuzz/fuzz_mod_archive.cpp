// Fuzz target: a mod archive of any shape is installed or refused with a
// message, never crashing, leaking or writing outside the mods root; and
// raw DEFLATE of any shape inflates to exactly its declared size or fails.
// The first byte picks: even, the rest is an archive; odd, four bytes of
// declared size and then a DEFLATE stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_inflate.h"
#include "mods/mod_packages.h"
#include "tests/fuzz/fuzz_util.h"

using namespace KelvaneV4;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1u) {
    if (size < 5) return 0;
    const uint32_t declared = (uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16) & 0xFFFFFu;
    std::vector<uint8_t> out;
    const bool ok = inflate_deflate(data + 5, size - 5, declared, out);
    if (ok ? out.size() != declared : !out.empty()) std::abort();
    return 0;
  }
  const fs::path root = fuzz::scratch() / "mods";
  std::error_code ec;
  fs::remove_all(root, ec);
  const std::string archive = fuzz::put("archive.zip", data + 1, size - 1);
  ModPackageManager mgr(root);
  std::string id, version, error;
  if (mgr.install_archive(archive, &id, &version, &error)) {
    if (!mgr.catalogue.count(id) || !fs::is_regular_file(root / "installed" / id / version / "manifest.toml"))
      std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  // Whatever happened, only installed/ and .staging/ may exist, and the
  // staging root is empty.
  for (const auto& e : fs::directory_iterator(root, ec))
    if (e.path().filename() != "installed" && e.path().filename() != ".staging") std::abort();
  if (fs::exists(root / ".staging") && !fs::is_empty(root / ".staging")) std::abort();
  return 0;
}
