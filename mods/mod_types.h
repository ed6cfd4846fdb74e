// The mod data model: one ModPackage per installed package version (read from
// its manifest.toml), the player's choices per package and feature, the
// context a media preparer or a built-in resolver receives, and the resolved
// plan that the mod runtime applies.
//
// Every record is a plain value with member-wise copy, move, assignment and
// comparison (the preparer context, which holds a callback, is not
// comparable), and nothing else; the members keep the order in which the
// manifest reader, the state reader and the resolver fill them. Text is UTF-8,
// byte strings are vectors of uint8_t, digests are 64 lower-case hex digits of
// SHA-256, offsets and addresses are signed 64-bit and never negative once
// read. Maps are ordered by byte-wise key comparison, and that order is
// observable: the catalogue's id order drives resolution, and a condition map
// gives its first entry by key order.
//
// The enumerations are stored as 32-bit integers; each has a text table with
// exactly the manifest's names (mod_rules.h turns texts into values).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace KelvaneV4 {

enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };
// Which tree of the mods root a version was found in (set by the scan).
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };
// main_exe: the main program's guest address space; disc_raw: raw 2352-byte
// sectors; disc_user: the 2048-byte user data of sectors.
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
// mips_lui_ori_u32 is a linked LUI/ORI register pair in the main program.
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModConstraintDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

struct ModAuthorLink {
  std::string name;
  std::string url;  // http:// or https://
  bool operator==(const ModAuthorLink&) const = default;
};

// A package another one needs, with a version requirement ("*": any).
struct ModRequirement {
  std::string id;
  std::string version = "*";
  bool operator==(const ModRequirement&) const = default;
};

struct ModTarget {
  std::string game_id;      // never empty once read; "*" matches every game
  std::string exe_sha256;   // empty: any main program
  std::string disc_sha256;  // empty: any disc image
  bool operator==(const ModTarget&) const = default;
};

struct ModChoice {
  std::string value;
  std::string label;
  bool operator==(const ModChoice&) const = default;
};

struct ModFeature {
  std::string id;  // unique in the package
  std::string name;  // never empty once read
  std::string author;
  std::string description;
  std::string group = "General";
  ModChannel channel = ModChannel::stable;  // the package's unless the feature says otherwise
  bool default_enabled = false;             // state while the player made no choice
  bool hidden = false;
  // Only on the implicit feature "legacy" of a package without [[feature]]
  // tables; that feature is enabled exactly when the package is.
  bool legacy = false;
  bool operator==(const ModFeature&) const = default;
};

struct ModOption {
  std::string feature;  // owning feature ("legacy" in packages without features)
  std::string id;       // unique per feature
  std::string label;
  std::string description;
  std::string group = "General";
  ModOptionType type = ModOptionType::boolean;
  // "true"/"false", a declared choice value, or the canonical decimal integer.
  std::string default_value = "false";
  int64_t min = 0;  // integer bounds, inclusive
  int64_t max = 0;
  int64_t step = 1;  // selectable values are min + k * step
  std::vector<ModChoice> choices;
  std::string disabled_by;  // a boolean option of the same feature
  bool operator==(const ModOption&) const = default;
};

// A file or folder a feature needs.
struct ModResource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string file_patterns;
  std::string file_description;
  std::string format = "file";  // "file", "directory", "folder", "n64-rom", "psx-disc"
  bool required = false;
  int64_t size = 0;  // exact size of verified media
  std::string sha256;
  std::string shared_source;  // id in the selection state's [sources] table
  bool input_only = false;    // an input of the package's media preparer
  bool hidden = false;
  std::string default_path;  // package-relative
  bool operator==(const ModResource&) const = default;
};

struct ModConstraint {
  std::string feature;
  ModConstraintKind kind = ModConstraintKind::ordered_integer;
  ModConstraintDirection direction = ModConstraintDirection::nondecreasing;
  std::vector<std::string> options;  // ordered_integer: two or more integer options
  std::string requires_feature;      // requires_feature: a feature of the same package
  std::string requires_option;       // both or neither
  std::string requires_value;
  bool operator==(const ModConstraint&) const = default;
};

// A feature's requirement on a feature of another package.
struct ModFeatureRequirement {
  std::string feature;
  std::string package;
  std::string version = "*";
  std::string requires_feature;
  std::map<std::string, std::string> when;  // option id of the owning feature -> value
  bool operator==(const ModFeatureRequirement&) const = default;
};

// One sparse field of a patch: literal bytes, or an option's value encoded.
struct ModPatchField {
  int64_t offset = 0;  // inside the patch's guard
  std::vector<uint8_t> replace;
  std::string option;
  ModValueEncoding encoding = ModValueEncoding::u8;
  int64_t addend = 0;
  bool operator==(const ModPatchField&) const = default;
};

// A guarded byte patch; exactly one of `replace`, the replace_from members
// or `fields` is in use.
struct ModPatch {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::main_exe;
  int64_t offset = 0;  // guest address for main_exe, else a byte offset in that view
  std::vector<uint8_t> expected;  // the guard
  std::vector<uint8_t> replace;
  std::string replace_from_option;
  ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
  int64_t replace_from_offset = 0;
  int64_t replace_from_addend = 0;
  bool omit_when_default = false;
  std::string when_option;  // the first entry of `when` by key, or empty
  std::string when_value;
  std::map<std::string, std::string> when;
  bool has_when_integer = false;
  std::string when_integer_option;
  ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
  int64_t when_integer_value = 0;
  std::vector<ModPatchField> fields;
  int64_t order = 0;  // position in the manifest's patch array unless given
  bool operator==(const ModPatch&) const = default;
};

// Bytes laid over a range of the disc. Never holds the payload: resolution
// reads it again and checks it against sha256 and size.
struct ModOverlay {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::disc_raw;  // disc_raw or disc_user
  int64_t offset = 0;
  std::filesystem::path file;  // in the package directory
  std::string resource;        // or a verified file resource of the feature
  int64_t resource_offset = 0;
  std::string sha256;
  std::string expected_sha256;  // digest of the disc bytes replaced
  int64_t size = 0;
  std::map<std::string, std::string> when;
  bool has_when_feature = false;
  std::string when_feature_package;
  std::string when_feature_feature;
  bool when_feature_enabled = true;
  int64_t order = 0;
  bool operator==(const ModOverlay&) const = default;
};

// A trusted plugin that a feature activates; at most one netplay role is set.
struct ModPlugin {
  std::string feature;
  std::string id;
  std::map<std::string, std::string> when;
  int64_t order = 0;
  bool netplay_local_view = false;
  bool netplay_input = false;
  bool netplay_host_output = false;
  bool operator==(const ModPlugin&) const = default;
};

// A whole-disc conversion of a package without features.
struct ModDerivedDisc {
  std::string kind = "vcdiff";
  std::filesystem::path patch;  // in the package directory
  std::string patch_sha256;
  int64_t output_size = 0;
  std::string output_sha256;
  std::string when_option;  // the first entry of `when` by key, or empty
  std::string when_value;
  std::map<std::string, std::string> when;  // on options of the feature "legacy"
  bool operator==(const ModDerivedDisc&) const = default;
};

// One version of one package. The manifest reader starts from a default
// record; a package whose manifest failed to read is never kept.
struct ModPackage {
  int32_t format_version = 0;  // 1 to 10 once read
  std::string id;
  std::string version;  // semantic version
  std::string name;     // never empty once read
  std::string author;
  std::vector<ModAuthorLink> author_links;  // names unique and non-empty
  std::string description;
  std::string license;
  std::string source_name;  // "Project page" when only the URL is given
  std::string source_url;
  std::string resolver = "declarative";  // or "builtin:" and a resolver id
  std::string prepare;                   // media preparer id
  std::string save_compatibility = "shared";  // or "isolated"
  ModChannel channel = ModChannel::stable;
  ModPackageOrigin origin = ModPackageOrigin::installed;
  std::filesystem::path directory;  // the folder of manifest.toml
  std::vector<ModTarget> targets;
  std::vector<ModRequirement> dependencies;
  std::vector<std::string> conflicts;
  std::vector<ModFeature> features;  // at least one once read
  std::vector<ModOption> options;
  std::vector<ModConstraint> constraints;
  std::vector<ModFeatureRequirement> requirements;
  std::vector<ModPatch> patches;
  std::vector<ModOverlay> overlays;
  std::vector<ModPlugin> plugins;
  std::vector<ModResource> resources;
  std::vector<ModDerivedDisc> derived_discs;  // only without [[feature]] tables
  bool operator==(const ModPackage&) const = default;
};

struct ModFeatureSelection {
  bool enabled = false;
  bool enabled_explicit = false;  // while false the feature's default_enabled decides
  std::map<std::string, std::string> values;     // option id -> value text
  std::map<std::string, std::string> resources;  // resource id -> chosen path
  bool operator==(const ModFeatureSelection&) const = default;
};

// The player's choice for one package.
struct ModSelection {
  bool enabled = false;  // switches a package without features (its "legacy" feature)
  std::string version;   // empty: the newest installed version
  std::map<std::string, std::string> values;  // options of the "legacy" feature
  std::map<std::string, ModFeatureSelection> features;
  bool operator==(const ModSelection&) const = default;
};

// What a media preparer receives; `package` is borrowed for the call.
struct ModPrepareContext {
  const ModPackage* package = nullptr;
  std::string feature;
  std::filesystem::path source_path;       // the game's disc image
  std::filesystem::path import_directory;  // per-user imports folder
  std::filesystem::path base_directory;    // the folder holding the mods root
  std::map<std::string, std::filesystem::path> inputs;
  // fraction or -1, message; false cancels the preparation.
  std::function<bool(float, const std::string&)> progress;
};

// What a built-in resolver receives besides the package and its selection;
// both maps are borrowed for the call.
struct ModBuiltinResolverContext {
  const std::map<std::string, const ModPackage*>* packages = nullptr;
  const std::map<std::string, ModSelection>* selections = nullptr;
  bool operator==(const ModBuiltinResolverContext&) const = default;
};

// The resolved plan for one game and disc image. A failed plan (ok false)
// has no fingerprint and empty plan lists, and its errors say why.
struct ModResolution {
  struct Write {
    struct Field {
      int64_t offset = 0;  // inside the guard
      std::vector<uint8_t> bytes;
      bool operator==(const Field&) const = default;
    };
    ModPatchTarget target = ModPatchTarget::main_exe;
    int64_t offset = 0;  // guest address for main_exe
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;  // empty for a sparse write
    std::vector<Field> fields;     // ascending offsets
    std::string package;
    std::string feature;
    bool operator==(const Write&) const = default;
  };
  struct Overlay {
    ModPatchTarget target = ModPatchTarget::disc_raw;
    int64_t offset = 0;
    std::vector<uint8_t> payload;
    std::string sha256;
    std::string expected_sha256;
    std::string package;
    std::string feature;
    bool operator==(const Overlay&) const = default;
  };
  struct DerivedDisc {
    std::string kind;
    std::filesystem::path patch;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string package;
    bool operator==(const DerivedDisc&) const = default;
  };
  struct Plugin {
    std::string id;
    std::string package;
    std::string feature;
    bool netplay_local_view = false;
    bool netplay_input = false;
    bool netplay_host_output = false;
    bool operator==(const Plugin&) const = default;
  };
  struct Resource {
    std::string package;
    std::string feature;
    std::string resource;
    std::filesystem::path path;
    std::string format;
    std::string sha256;
    // Verified donor media, shared between plans; null when not verified.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    bool operator==(const Resource&) const = default;
  };
  // A structured conflict report for the launcher.
  struct Diagnostic {
    std::string message;
    std::string location;  // "plugin:<id>", a described byte range, "requirement:…"
    std::string package;
    std::string feature;
    std::string other_package;
    std::string other_feature;
    bool operator==(const Diagnostic&) const = default;
  };
  // A feature switched on because an enabled feature requires it.
  struct ImplicitFeature {
    std::string package;
    std::string feature;
    std::string required_by_package;
    std::string required_by_feature;
    bool operator==(const ImplicitFeature&) const = default;
  };

  bool ok = false;
  std::string fingerprint;  // SHA-256 hex of the canonical plan text; empty unless ok
  std::vector<const ModPackage*> packages;  // plan order, borrowed from the catalogue
  std::vector<Write> writes;
  std::vector<Overlay> overlays;
  std::vector<DerivedDisc> derived_discs;  // at most one in a valid plan
  std::vector<Plugin> plugins;             // activation order
  std::vector<Resource> resources;
  std::vector<Diagnostic> diagnostics;
  std::vector<ImplicitFeature> implicit_features;
  std::map<std::string, ModSelection> selections;  // the effective selections
  std::vector<std::string> errors;                 // in the order found
  bool operator==(const ModResolution&) const = default;
};

// Package id -> version text -> package, both in byte order.
using ModCatalogue = std::map<std::string, std::map<std::string, ModPackage>>;
// (package id, feature id, resource id), compared element by element.
using ModResourceKey = std::tuple<std::string, std::string, std::string>;

}  // namespace KelvaneV4
