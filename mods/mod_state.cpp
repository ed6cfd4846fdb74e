// state.toml (mod_packages.h): the reader of both format versions and the
// writer of version 2. Everything the writer produces the reader takes back
// unchanged: keys and values are quoted, and a choice is never dropped only
// because its package is missing from this build.
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "config/config_toml.h"
#include "mods/mod_manifest_cache.h"
#include "mods/mod_packages.h"
#include "mods/mod_rules.h"
#include "platform/plat_file.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

// The selections of a player fit in far less; anything larger is no state
// file and is refused before parsing.
constexpr size_t k_max_state_bytes = 16u << 20;

// Thrown by the helpers below and caught in load_state as a std::exception, together with whatever
// the TOML library throws for a missing key or a wrong type; no reader function needs an error
// return of its own.
struct StateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Turns every result other than ok, an oversized file included, into a StateError carrying the
// reader's message, so callers only ever see a parsed document.
toml::value parse_state(const fs::path& path) {
  toml::value root;
  std::string why;
  const TomlRead result = toml_read_file(path, k_max_state_bytes, root, why);
  if (result != TomlRead::ok) throw StateError(toml_read_message(result, why));
  return root;
}

// Null means the key is absent. The pointer leads into `table`, so the parsed document must
// outlive it; as_table throws when the value is not a table.
const toml::value* find_key(const toml::value& table, const char* key) {
  const toml::table& t = table.as_table();
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

// A scalar as the text the selections keep; false for any other kind.
bool scalar_text(const toml::value& v, std::string& out) {
  // An integer 7 becomes "7" and a bare true becomes "true"; a float, date, array or table is
  // refused. Since the writer quotes every value, a bare scalar comes back as a string after the
  // next save.
  if (v.is_string()) out = v.as_string().str;
  else if (v.is_boolean()) out = v.as_boolean() ? "true" : "false";
  else if (v.is_integer()) out = std::to_string(v.as_integer());
  else return false;
  return true;
}

// An absent table leaves `out` as it is, while a single non-scalar value rejects the whole
// document with `message`.
void read_values(const toml::value& table, const char* key, std::map<std::string, std::string>& out,
                 const char* message) {
  const toml::value* values = find_key(table, key);
  if (!values) return;
  for (const auto& [k, v] : values->as_table()) {
    std::string text;
    if (!scalar_text(v, text)) throw StateError(message);
    out[k] = std::move(text);
  }
}

void read_document(const toml::value& doc, std::map<std::string, ModSelection>& selections,
                   std::map<std::string, fs::path>& sources) {
  const toml::integer version = toml::find<toml::integer>(doc, "format_version");
  // Both versions share the sources and package tables; only version 2 goes on to the feature
  // tables.
  if (version != 1 && version != 2) throw StateError("unsupported state format_version");
  if (const toml::value* s = find_key(doc, "sources"))
    for (const auto& [id, v] : s->as_table()) {
      if (!valid_id(id) || !v.is_string()) throw StateError("invalid shared source binding");
      sources[id] = fs::path(v.as_string().str);
    }
  if (const toml::value* packages = find_key(doc, "package"))
    for (const toml::value& t : packages->as_array()) {
      const std::string id = toml::find<std::string>(t, "id");
      if (!valid_id(id)) throw StateError("invalid state package id");
      ModSelection sel;
      const toml::value* enabled = find_key(t, "enabled");
      // A missing or non-boolean flag reads as off instead of failing, because the writer leaves
      // `enabled` out for packages that are switched per feature.
      sel.enabled = enabled && enabled->is_boolean() && enabled->as_boolean();
      const toml::value* pinned = find_key(t, "version");
      if (pinned && pinned->is_string()) sel.version = pinned->as_string().str;
      read_values(t, "values", sel.values, "state option values must be scalar");
      // Replaces the entire selection, features included, so this loop must finish before the
      // feature loop adds to it. With a repeated id the last entry wins.
      selections[id] = std::move(sel);
    }
  if (version != 2) return;
  if (const toml::value* features = find_key(doc, "feature"))
    for (const toml::value& t : features->as_array()) {
      const std::string package = toml::find<std::string>(t, "package_id");
      const std::string id = toml::find<std::string>(t, "id");
      if (!valid_id(package) || !valid_id(id)) throw StateError("invalid state feature identity");
      ModFeatureSelection fs;
      // Required here, unlike the package flag: find throws when the key is missing or not a
      // boolean.
      fs.enabled = toml::find<bool>(t, "enabled");
      // Being listed in the file makes the choice explicit, so state_text writes this value back
      // and does not consult the manifest's default.
      fs.enabled_explicit = true;
      read_values(t, "values", fs.values, "state feature option values must be scalar");
      if (const toml::value* resources = find_key(t, "resources"))
        for (const auto& [rid, v] : resources->as_table()) {
          if (!valid_id(rid)) throw StateError("invalid state feature resource id");
          if (!v.is_string()) throw StateError("state feature resource paths must be strings");
          fs.resources[rid] = v.as_string().str;
        }
      // The index creates the selection when no package entry named it, so a feature choice
      // survives without one.
      selections[package].features[id] = std::move(fs);
    }
}

bool is_legacy(const ModPackage& p) { return p.features.size() == 1 && p.features[0].legacy; }

// TOML attaches a header such as [package.values] to the latest [[package]] element, so this must
// be called right after that element's own keys. An empty map writes no header.
void write_map(std::string& out, const char* header, const std::map<std::string, std::string>& values) {
  if (values.empty()) return;
  out += header;
  for (const auto& [k, v] : values) out += quote_toml(k) + " = " + quote_toml(v) + "\n";
}

}  // namespace

// Yields a TOML basic string, used for keys as well as values: a"b becomes "a\"b". Tabs and bytes
// from 0x80 up pass through raw, which keeps UTF-8 text intact.
std::string quote_toml(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, UTF-8 bytes are negative and would pass the test for control
    // characters below 0x20.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((u < 0x20 && c != '\t') || u == 0x7F) {
      // TOML forbids these raw in a string: one would make the whole file
      // unreadable, and every selection with it.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// An absent file is a success with nothing selected. Otherwise the cached copy is used if its
// stamp matches the file's, and the file is parsed if not.
bool ModPackageManager::load_state(std::string* error) {
  selections.clear();
  sources.clear();
  const fs::path path = root / "state.toml";
  try {
    std::error_code ec;
    const bool present = fs::exists(path, ec);
    if (ec) throw StateError(ec.message());
    if (!present) return true;
    ModStateCacheEntry kept;
    if (!state_cache.empty() && mod_file_stamp(path, kept.state)) {
      // Copied first because the cache load is handed `kept`, and its stamp is compared with this
      // one afterwards.
      const ModFileStamp now = kept.state;
      if (mod_state_cache_load(state_cache, kept) && kept.state == now) {
        selections = std::move(kept.selections);
        sources = std::move(kept.sources);
        return true;
      }
      read_document(parse_state(path), selections, sources);
      // Kept only when the file did not change while it was read.
      ModFileStamp after;
      if (mod_file_stamp_settled(now) && mod_file_stamp(path, after) && after == now)
        mod_state_cache_save(state_cache, {now, selections, sources});
      return true;
    }
    // Reached when no cache is set or the file could not be stamped.
    read_document(parse_state(path), selections, sources);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = path.string() + ": " + e.what();
    return false;
  }
}

// Selections, sources and value tables are sorted maps, so equal state gives equal text, which
// save_state's byte comparison relies on. format_version must come first: after a table header it
// would belong to that table.
std::string ModPackageManager::state_text() const {
  std::string out = "format_version = 2\n";
  if (!sources.empty()) {
    out += "\n[sources]\n";
    for (const auto& [id, path] : sources) out += quote_toml(id) + " = " + quote_toml(path.string()) + "\n";
  }
  for (const auto& [id, sel] : selections) {
    out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
    if (!sel.version.empty()) out += "version = " + quote_toml(sel.version) + "\n";
    // A feature-style package is switched per feature; anything else keeps
    // its package-level choice, also while this build lacks the package.
    const ModPackage* picked = find_selected(catalogue, id, &sel);
    if (!picked || is_legacy(*picked)) {
      // Has to precede the values header, or it would be read as one of the option values.
      out += std::string("enabled = ") + (sel.enabled ? "true" : "false") + "\n";
      write_map(out, "[package.values]\n", sel.values);
    }
  }
  for (const auto& [id, sel] : selections) {
    const ModPackage* picked = find_selected(catalogue, id, &sel);
    for (const auto& [fid, fs] : sel.features) {
      bool enabled = fs.enabled;
      // Without an explicit choice the manifest's default is written; if the package or feature
      // cannot be found, the stored flag stands. Either way the next load treats the value as
      // explicit.
      if (!fs.enabled_explicit && picked)
        if (const ModFeature* f = find_feature(*picked, fid)) enabled = f->default_enabled;
      out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(fid) + "\nenabled = " +
             (enabled ? "true" : "false") + "\n";
      write_map(out, "[feature.values]\n", fs.values);
      write_map(out, "[feature.resources]\n", fs.resources);
    }
  }
  return out;
}

bool ModPackageManager::save_state(std::string* error) const {
  // Written only when it says something new: an unchanged file keeps its
  // time (and the parsed copy its cache).
  const std::string text = state_text();
  const fs::path file = root / "state.toml";
  std::error_code ec;
  if (fs::exists(file, ec)) {
    void* data = nullptr;
    size_t len = 0;
    // A file that cannot be read, or exceeds the 16 MiB the loader also accepts at most, is not an
    // error here; it simply gets rewritten.
    if (plat_file_read_all(file.c_str(), &data, &len, 16u << 20, nullptr, 0) == 0) {
      const bool same = len == text.size() && std::memcmp(data, text.data(), len) == 0;
      plat_file_free(data);
      if (same) return true;
    }
  }
  // An existing directory is no error, and success clears any code left by the exists call above.
  fs::create_directories(root, ec);
  if (ec) {
    if (error) *error = "cannot create mods directory: " + ec.message();
    return false;
  }
  char err[768] = "";
  if (plat_file_replace_atomic(file.c_str(), text.data(), text.size(), err, sizeof err) != 0) {
    if (error) *error = err;
    return false;
  }
  return true;
}

}  // namespace KelvaneV4
