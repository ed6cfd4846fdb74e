// Fuzz target: a manifest.toml of any shape is read into a checked package
// or refused with "<path>: <message>", never crashing, leaking or throwing.
// What it accepts must hold the reader's promises. The files the seed
// manifests name (an overlay payload, a delta file) lie beside it, so that
// mutations reach every table of the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mods/mod_files.h"
#include "mods/mod_packages.h"
#include "mods/mod_rules.h"
#include "tests/fuzz/fuzz_util.h"

using namespace KelvaneV4;

namespace {

const char k_payload[] = "overlay payload\n";

bool package_files_written() {
  fuzz::put("payload.bin", reinterpret_cast<const uint8_t*>(k_payload), sizeof k_payload - 1);
  fuzz::put("delta.vcdiff", reinterpret_cast<const uint8_t*>("VCD"), 3);
  return true;
}

bool holds(const ModPackage& p) {
  if (!valid_id(p.id) || !parse_semver(p.version).valid || p.name.empty() || p.format_version < 1 ||
      p.format_version > 10 || p.targets.empty() || p.features.empty())
    return false;
  for (const ModOption& o : p.options)
    if (!find_feature(p, o.feature) || !valid_id(o.id) || !valid_option_value(o, o.default_value)) return false;
  for (const ModResource& r : p.resources)
    if (!find_feature(p, r.feature) || !valid_id(r.id) || (!r.default_path.empty() && !safe_archive_name(r.default_path)))
      return false;
  for (const ModPatch& patch : p.patches)
    if (!find_feature(p, patch.feature) || patch.expected.empty() ||
        (!patch.replace.empty() && patch.replace.size() != patch.expected.size()))
      return false;
  for (const ModOverlay& o : p.overlays)
    if (o.size <= 0 || !valid_sha256_hex(o.sha256)) return false;
  for (const ModPlugin& plugin : p.plugins)
    if (!valid_id(plugin.id) || plugin.netplay_local_view + plugin.netplay_input + plugin.netplay_host_output > 1)
      return false;
  return p.derived_discs.empty() || p.features[0].legacy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool files = package_files_written();
  (void)files;
  const std::string path = fuzz::put("manifest.toml", data, size);
  ModPackage p;
  std::string error;
  if (!ModPackageManager::read_manifest(path, p, &error)) {
    if (error.rfind(path + ": ", 0) != 0) std::abort();
    return 0;
  }
  if (!holds(p)) std::abort();
  return 0;
}
