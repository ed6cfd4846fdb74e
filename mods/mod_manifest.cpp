// ModPackageManager::read_manifest: one parse of the whole manifest.toml,
// then the tables in a fixed order, so that a manifest with several problems
// always reports the same one: the package keys (this file), the features
// and options (mod_manifest_features.cpp), the resources
// (mod_manifest_resources.cpp), constraints and requirements
// (mod_manifest_constraints.cpp), patches (mod_manifest_patches.cpp), and
// overlays, plugins and derived discs (mod_manifest_overlays.cpp). Each
// table may refer only to tables read before it. The first failure decides
// the message; nothing after it is looked at.
//
// Each key is read in one of three ways (mod_manifest_reader.h): required,
// optional or lenient. The TOML library's own errors keep its wording, which
// already points at the line; our checks use their fixed texts. Everything
// becomes "<manifest path>: <message>" here, and no exception leaves.
#include <algorithm>
#include <new>
#include <string>

#include "mods/mod_manifest_reader.h"
#include "mods/mod_packages.h"
#include "mods/mod_rules.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace manifest {

namespace {

// A manifest is a hand-written description; anything larger is not one and
// is refused before parsing.
constexpr size_t k_max_manifest_bytes = 16u << 20;

toml::value parse_file(const fs::path& path) {
  toml::value root;
  std::string why;
  const TomlRead result = toml_read_file(path, k_max_manifest_bytes, root, why);
  if (result != TomlRead::ok) fail(toml_read_message(result, why));
  return root;
}

bool web_address(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

void read_author_links(Reader& r) {
  const toml::array* links = table_array(r.root, "author_link");
  if (!links) return;
  for (const toml::value& entry : *links) {
    ModAuthorLink link{required<std::string>(entry, "name"), required<std::string>(entry, "url")};
    const auto& known = r.package.author_links;
    bool repeated = std::any_of(known.begin(), known.end(), [&](const ModAuthorLink& l) { return l.name == link.name; });
    if (link.name.empty() || repeated) fail("empty or duplicate author link name");
    if (!web_address(link.url)) fail("author link URL must use http or https");
    r.package.author_links.push_back(std::move(link));
  }
}

void read_targets(Reader& r) {
  if (const toml::array* targets = table_array(r.root, "target")) {
    for (const toml::value& entry : *targets) {
      ModTarget t;
      t.game_id = required<std::string>(entry, "game_id");
      t.exe_sha256 = optional<std::string>(entry, "exe_sha256", {});
      t.disc_sha256 = optional<std::string>(entry, "disc_sha256", {});
      if (t.game_id.empty()) fail("target game_id is empty");
      r.package.targets.push_back(std::move(t));
    }
  }
  if (r.package.targets.empty()) fail("package has no [[target]] entries");
}

void read_dependencies(Reader& r) {
  const toml::array* deps = table_array(r.root, "dependency");
  if (!deps) return;
  for (const toml::value& entry : *deps) {
    ModRequirement d;
    d.id = required<std::string>(entry, "id");
    d.version = optional<std::string>(entry, "version", "*");
    if (!valid_id(d.id)) fail("invalid dependency id");
    r.package.dependencies.push_back(std::move(d));
  }
}

void read_conflicts(Reader& r) {
  const toml::value* conflicts = find_key(r.root, "conflicts");
  if (!conflicts) return;
  r.package.conflicts = toml::get<std::vector<std::string>>(*conflicts);
  for (const std::string& id : r.package.conflicts)
    if (!valid_id(id)) fail("invalid conflict id");
}

}  // namespace

void read_package_keys(Reader& r, const fs::path& manifest_path) {
  const toml::value& root = r.root;
  ModPackage& p = r.package;

  // The version is range-checked in 64 bits below, before it is narrowed.
  const int64_t format_version = required<int64_t>(root, "format_version");
  p.id = required<std::string>(root, "id");
  p.version = required<std::string>(root, "version");
  p.name = required<std::string>(root, "name");
  p.author = optional<std::string>(root, "author", {});
  read_author_links(r);

  p.description = optional<std::string>(root, "description", {});
  p.license = optional<std::string>(root, "license", {});
  p.source_name = optional<std::string>(root, "source_name", {});
  p.source_url = optional<std::string>(root, "source_url", {});
  if (!p.source_url.empty()) {
    if (!web_address(p.source_url)) fail("source URL must use http or https");
    if (p.source_name.empty()) p.source_name = "Project page";
  }

  p.resolver = optional<std::string>(root, "resolver", "declarative");
  p.save_compatibility = optional<std::string>(root, "save_compatibility", "shared");
  // The channel is converted as it is read, so a bad channel is reported
  // before an unsupported format_version.
  if (const toml::value* channel = find_key(root, "channel"))
    if (!mod_channel_from_name(toml::get<std::string>(*channel), p.channel))
      fail("channel must be stable, experimental or developer");
  p.directory = manifest_path.parent_path();

  if (format_version < k_lowest_format_version || format_version > k_highest_format_version)
    fail("unsupported format_version");
  p.format_version = static_cast<int32_t>(format_version);
  if (!valid_id(p.id)) fail("invalid package id");
  if (!parse_semver(p.version).valid) fail("invalid semantic version");
  if (p.name.empty()) fail("package name is empty");
  // A built-in resolver's id is looked up when the plan is resolved.
  if (p.resolver != "declarative" && p.resolver.rfind("builtin:", 0) != 0)
    fail("resolver must be declarative or builtin:<id>");
  if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
    fail("save_compatibility must be shared or isolated");

  p.prepare = lenient<std::string>(root, "prepare", {});
  if (!p.prepare.empty() && (!gate_open(p.format_version, Gate::prepare) || !valid_id(p.prepare)))
    fail(gate_row(Gate::prepare).message);

  read_targets(r);
  read_dependencies(r);
  read_conflicts(r);
}

}  // namespace manifest

namespace {

// Writes "<path>: <message>" when asked; an allocation failure while doing
// so leaves the message empty rather than throwing out of the reader.
void report(std::string* error, const fs::path& path, const char* message) {
  if (!error) return;
  try {
    *error = path.string() + ": " + message;
  } catch (...) {
    error->clear();
  }
}

}  // namespace

bool ModPackageManager::read_manifest(const fs::path& manifest_path, ModPackage& package, std::string* error) {
  try {
    const toml::value root = manifest::parse_file(manifest_path);
    package = ModPackage{};
    manifest::Reader r{root, package};
    manifest::read_package_keys(r, manifest_path);
    manifest::read_features(r);
    manifest::read_options(r);
    manifest::read_resources(r);
    manifest::read_constraints(r);
    manifest::read_requirements(r);
    manifest::read_patches(r);
    manifest::read_overlays(r);
    manifest::read_plugins(r);
    manifest::read_derived_discs(r);
    return true;
  } catch (const std::bad_alloc&) {
    report(error, manifest_path, "out of memory while reading the manifest");
  } catch (const std::exception& e) {
    report(error, manifest_path, e.what());
  } catch (...) {
    report(error, manifest_path, "unexpected error while reading the manifest");
  }
  return false;
}

}  // namespace KelvaneV4
