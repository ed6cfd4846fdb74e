// The manifest's [[overlay]], [[plugin]] and [[derived_disc]] tables.
// An overlay lays a payload over a run of disc bytes: a file of the package
// (read and checked against its digest here, several files at once, each
// streamed so it is never held whole; resolution reads it again) or a slice
// of a verified resource the player supplies. A plugin entry switches on one
// of the program's registered plugins for a feature; whether that id is
// registered is the start-up audit's and resolution's question, not the
// reader's. A derived disc (packages without features only) builds a new
// image from the player's disc with a delta file of the package, which must
// exist.
#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "mods/mod_files.h"
#include "mods/mod_manifest_reader.h"
#include "mods/mod_rules.h"
#include "platform/plat_thread.h"

namespace fs = std::filesystem;

namespace KelvaneV4::manifest {

namespace {

// A resource whose bytes the player supplied but the package fixed: a
// single file of known size and digest that the plan may use directly.
bool verified_file(const ModResource* res) {
  return res && !res->input_only && res->format == "file" && res->size != 0 && valid_sha256_hex(res->sha256);
}

void read_resource_slice(Reader& r, const toml::value& entry, ModOverlay& o) {
  const ModPackage& p = r.package;
  require_gate(p.format_version, Gate::resource_overlays);
  o.resource = required<std::string>(entry, "resource");
  const ModResource* res = find_resource(p, o.feature, o.resource);
  if (!verified_file(res)) fail("overlay requires a verified same-feature file resource");
  o.resource_offset = lenient<int64_t>(entry, "resource_offset", 0);
  o.size = required<int64_t>(entry, "size");
  // Both are at most 2^63 - 1, so their sum fits 64 unsigned bits.
  if (o.resource_offset < 0 || o.size <= 0 || uint64_t(o.resource_offset) + uint64_t(o.size) > uint64_t(res->size))
    fail("overlay resource slice is out of bounds");
}

// A payload file's digest, taken ahead of the entries' reading.
struct PayloadDigest {
  fs::path file;  // empty: the entry names no file a read could take
  std::string sha256, error;
  uint64_t length = 0;
  bool ok = false;
};

void digest_one(void* arg, size_t i) {
  PayloadDigest& d = (*static_cast<std::vector<PayloadDigest>*>(arg))[i];
  if (!d.file.empty()) d.ok = hash_file(d.file, d.sha256, d.length, &d.error);
}

// The digests of the files the overlay entries name, several files at once
// when there are several: each file is read and hashed whole on one thread
// (its copy out of the file cache is still in that core's cache when it is
// hashed). The entries are then read in order as before, so a package with
// several faults reports the same first one. Empty for fewer than two files:
// those are hashed as their entry is read.
std::vector<PayloadDigest> digest_payloads(const ModPackage& p, const toml::array& overlays) {
  constexpr int k_max_threads = 4;
  std::vector<PayloadDigest> digests(overlays.size());
  size_t files = 0;
  for (size_t i = 0; i < overlays.size(); i++) {
    if (!overlays[i].is_table()) continue;
    const std::string file = lenient<std::string>(overlays[i], "file", {});
    if (file.empty() || !safe_archive_name(file)) continue;
    digests[i].file = p.directory / file;
    files++;
  }
  if (files < 2) return {};
  plat_thread_run_each("mod-digest", digests.size(), std::min<int>(k_max_threads, int(files)), digest_one, &digests);
  return digests;
}

// The payload file against its declared digest; `size` becomes its length.
// `ahead` is its digest when taken already.
void check_payload(ModOverlay& o, const PayloadDigest* ahead) {
  PayloadDigest d;
  if (!ahead || ahead->file != o.file) {
    d.ok = hash_file(o.file, d.sha256, d.length, &d.error);
    ahead = &d;
  }
  if (!ahead->ok) fail(ahead->error);
  if (ahead->length == 0) fail("overlay payload is empty");
  if (ahead->sha256 != o.sha256) fail("overlay payload checksum failed");
  o.size = int64_t(ahead->length);
}

void read_when_feature(Reader& r, const toml::value& entry, ModOverlay& o) {
  require_gate(r.package.format_version, Gate::overlay_when_feature);
  const toml::value& when = toml::find(entry, "when_feature");
  refuse_unknown_keys(when, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
  o.has_when_feature = true;
  o.when_feature_package = required<std::string>(when, "package");
  o.when_feature_feature = required<std::string>(when, "feature");
  o.when_feature_enabled = required<bool>(when, "enabled");
  // The package need not be installed; its feature's state decides later.
  if (!valid_id(o.when_feature_package) || !valid_id(o.when_feature_feature))
    fail("overlay when_feature references an invalid id");
}

void read_overlay(Reader& r, const toml::value& entry, size_t position, const PayloadDigest* ahead) {
  ModPackage& p = r.package;
  ModOverlay o;
  o.feature = required<std::string>(entry, "feature");
  if (!find_feature(p, o.feature)) fail("overlay references unknown feature");
  const std::string target = required<std::string>(entry, "target");
  if (target == "disc_raw") o.target = ModPatchTarget::disc_raw;
  else if (target == "disc_user") o.target = ModPatchTarget::disc_user;
  else fail("overlay target must be disc_raw or disc_user");
  o.offset = required<int64_t>(entry, "offset");
  if (o.offset < 0) fail("overlay offset is negative");

  const bool from_file = find_key(entry, "file"), from_resource = find_key(entry, "resource");
  if (from_file == from_resource) fail("overlay requires exactly one file or resource");
  if (from_resource) {
    read_resource_slice(r, entry, o);
  } else {
    const std::string file = required<std::string>(entry, "file");
    if (!safe_archive_name(file)) fail("overlay file path is unsafe");
    o.file = p.directory / file;
  }

  // The hashes are checked before the payload is read.
  o.sha256 = required<std::string>(entry, "sha256");
  o.expected_sha256 = optional<std::string>(entry, "expected_sha256", {});
  if (!valid_sha256_hex(o.sha256) || (!o.expected_sha256.empty() && !valid_sha256_hex(o.expected_sha256)))
    fail("overlay hashes must be lowercase SHA-256");
  if (from_resource && o.expected_sha256.empty()) fail("resource overlay requires expected_sha256");
  if (from_file) check_payload(o, ahead);
  uint64_t end = 0;
  if (__builtin_add_overflow(uint64_t(o.offset), uint64_t(o.size), &end)) fail("overlay range overflows");

  o.order = entry_order(entry, position);
  read_conditions(entry, p.options, o.feature, o.when, "overlay");
  if (find_key(entry, "when_feature")) read_when_feature(r, entry, o);
  p.overlays.push_back(std::move(o));
}

void read_plugin(Reader& r, const toml::value& entry, size_t position) {
  ModPackage& p = r.package;
  ModPlugin plugin;
  plugin.feature = required<std::string>(entry, "feature");
  if (!find_feature(p, plugin.feature)) fail("plugin references unknown feature");
  plugin.id = required<std::string>(entry, "id");
  if (!valid_id(plugin.id)) fail("invalid plugin id");
  plugin.order = entry_order(entry, position);
  const std::string role = lenient<std::string>(entry, "netplay", {});
  plugin.netplay_local_view = role == "local_view";
  plugin.netplay_input = role == "input";
  plugin.netplay_host_output = role == "host_output";
  if (!role.empty() && !plugin.netplay_local_view && !plugin.netplay_input && !plugin.netplay_host_output)
    fail("plugin netplay must be \"local_view\", \"input\" or \"host_output\"");
  read_conditions(entry, p.options, plugin.feature, plugin.when, "plugin");
  p.plugins.push_back(std::move(plugin));
}

void read_derived_disc(Reader& r, const toml::value& entry) {
  ModPackage& p = r.package;
  ModDerivedDisc d;
  d.kind = lenient<std::string>(entry, "kind", "vcdiff");
  const std::string patch = required<std::string>(entry, "patch");
  d.patch_sha256 = required<std::string>(entry, "patch_sha256");
  d.output_size = required<int64_t>(entry, "output_size");
  d.output_sha256 = required<std::string>(entry, "output_sha256");
  if (d.kind != "vcdiff") fail("derived_disc kind must be vcdiff");
  if (!safe_archive_name(patch)) fail("derived_disc patch path is unsafe");
  if (!valid_sha256_hex(d.patch_sha256) || !valid_sha256_hex(d.output_sha256))
    fail("derived_disc hashes must be lowercase SHA-256");
  if (d.output_size <= 0) fail("derived_disc output_size must be positive");
  read_conditions(entry, p.options, "legacy", d.when, "derived_disc");
  first_condition(d.when, d.when_option, d.when_value);
  // Only its presence is asked here; the image is built from it later.
  d.patch = p.directory / patch;
  std::error_code ec;
  if (!fs::is_regular_file(d.patch, ec)) fail("derived_disc patch asset is missing: " + patch);
  p.derived_discs.push_back(std::move(d));
}

}  // namespace

void read_overlays(Reader& r) {
  if (!find_key(r.root, "overlay")) return;
  if (!r.feature_style) fail("disc overlays require explicit [[feature]] ownership");
  const toml::array& overlays = *table_array(r.root, "overlay");
  const std::vector<PayloadDigest> digests = digest_payloads(r.package, overlays);
  for (size_t i = 0; i < overlays.size(); i++) read_overlay(r, overlays[i], i, digests.empty() ? nullptr : &digests[i]);
  // An overlay replaces bytes of one exact image; on another the offsets
  // would land on other data.
  if (r.package.overlays.empty()) return;
  for (const ModTarget& t : r.package.targets)
    if (!valid_sha256_hex(t.disc_sha256)) fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

void read_plugins(Reader& r) {
  if (!find_key(r.root, "plugin")) return;
  if (!r.feature_style) fail("plugins require explicit [[feature]] ownership");
  require_gate(r.package.format_version, Gate::plugins);
  const toml::array& plugins = *table_array(r.root, "plugin");
  for (size_t i = 0; i < plugins.size(); i++) read_plugin(r, plugins[i], i);
}

void read_derived_discs(Reader& r) {
  if (!find_key(r.root, "derived_disc")) return;
  if (r.feature_style)
    fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
  for (const toml::value& entry : *table_array(r.root, "derived_disc")) read_derived_disc(r, entry);
}

}  // namespace KelvaneV4::manifest
