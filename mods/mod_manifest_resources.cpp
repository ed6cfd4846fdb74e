// The manifest's [[resource]] table: files and folders a feature needs that
// the package cannot ship. A resource is verified media when it gives a
// `size` or a `sha256`, or its format is a donor image ("n64-rom",
// "psx-disc"): then both identify the one acceptable file. Source bindings
// (`input_only`, `shared_source`, `hidden`) tie a resource to the package's
// media preparer. Each entry's checks run in a fixed order, so a verified
// resource with a strange format is refused as media before its id is
// looked at, and an unverified one only after.
#include <string>

#include "mods/mod_files.h"
#include "mods/mod_manifest_reader.h"
#include "mods/mod_rules.h"

namespace KelvaneV4::manifest {

namespace {

// 512 MiB: the largest donor image a resource may name.
constexpr int64_t k_max_media_size = 536870912;

bool donor_format(const std::string& f) { return f == "n64-rom" || f == "psx-disc"; }
bool folder_format(const std::string& f) { return f == "directory" || f == "folder"; }

void read_resource(Reader& r, const toml::value& entry) {
  ModPackage& p = r.package;
  ModResource res;
  res.feature = owning_feature(r, entry);
  res.id = required<std::string>(entry, "id");
  res.label = required<std::string>(entry, "label");
  res.description = lenient<std::string>(entry, "description", {});
  res.file_patterns = lenient<std::string>(entry, "file_patterns", {});
  res.file_description = lenient<std::string>(entry, "file_description", {});
  res.format = lenient<std::string>(entry, "format", "file");
  res.required = lenient<bool>(entry, "required", false);

  if (find_key(entry, "size") || find_key(entry, "sha256") || donor_format(res.format)) {
    require_gate(p.format_version, Gate::verified_media);
    res.size = required<int64_t>(entry, "size");
    res.sha256 = required<std::string>(entry, "sha256");
    if (res.size < 1 || res.size > k_max_media_size || !valid_sha256_hex(res.sha256) ||
        !(res.format == "file" || donor_format(res.format)))
      fail("invalid verified media identity or format");
  }

  res.shared_source = lenient<std::string>(entry, "shared_source", {});
  res.input_only = lenient<bool>(entry, "input_only", false);
  res.hidden = lenient<bool>(entry, "hidden", false);
  res.default_path = lenient<std::string>(entry, "default", {});
  // A default is a file of the package, so it fits only a resource the
  // player could otherwise pick freely.
  if (!res.default_path.empty() &&
      (!safe_archive_name(res.default_path) || res.input_only || !res.sha256.empty() || !res.shared_source.empty() ||
       !(res.format == "file" || folder_format(res.format))))
    fail("resource default must be a safe package-relative file or folder");

  if (res.input_only || res.hidden || !res.shared_source.empty()) {
    require_gate(p.format_version, Gate::source_bindings);
    if (!res.shared_source.empty() && (!res.input_only || !valid_id(res.shared_source)))
      fail("shared_source requires an input resource and valid id");
    if (res.input_only && p.prepare.empty()) fail("source inputs require a trusted preparer");
  }

  if (!find_feature(p, res.feature)) fail("resource references unknown feature");
  if (!valid_id(res.id) || find_resource(p, res.feature, res.id)) fail("invalid or duplicate resource id");
  if (res.label.empty()) fail("resource label is empty");
  if (!(res.format == "file" || folder_format(res.format) || donor_format(res.format)))
    fail("unsupported resource format");
  p.resources.push_back(std::move(res));
}

}  // namespace

void read_resources(Reader& r) {
  if (!find_key(r.root, "resource")) return;
  // Refused before any entry is read, also for an empty array.
  require_gate(r.package.format_version, Gate::resources);
  for (const toml::value& entry : *table_array(r.root, "resource")) read_resource(r, entry);
}

}  // namespace KelvaneV4::manifest
