// Fuzz target: a manifest.toml of any shape is read into a checked package
// or refused with "<path>: <message>", never crashing, leaking or throwing.
// What it accepts must hold the reader's promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mods/mod_packages.h"
#include "mods/mod_rules.h"
#include "tests/fuzz/fuzz_util.h"

using namespace KelvaneV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::put("manifest.toml", data, size);
  ModPackage p;
  std::string error;
  if (!ModPackageManager::read_manifest(path, p, &error)) {
    if (error.rfind(path + ": ", 0) != 0) std::abort();
    return 0;
  }
  if (!valid_id(p.id) || !parse_semver(p.version).valid || p.name.empty() || p.format_version < 1 ||
      p.format_version > 10 || p.targets.empty() || p.features.empty())
    std::abort();
  for (const ModOption& o : p.options)
    if (!find_feature(p, o.feature) || !valid_id(o.id) || !valid_option_value(o, o.default_value)) std::abort();
  return 0;
}
