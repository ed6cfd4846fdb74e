// The parsed-manifest cache (mod_manifest_cache.h).
#include "mods/mod_manifest_cache.h"

#include <array>
#include <cstring>
#include <iterator>
#include <system_error>
#include <type_traits>

#include "mods/mod_files.h"
#include "platform/plat_file.h"
#include "runtime/devices/psx_hash.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

// Passed on as an address as well as text: probe_digest and layout_probe tell the two kinds of
// file apart by comparing the pointer with k_state_magic, so callers must hand over these arrays
// themselves and not a copy. There is no terminating zero; the eight characters are written and
// compared by length.
constexpr char k_manifest_magic[8] = {'K', 'V', 'M', 'N', 'F', 'C', 'H', '\n'};
constexpr char k_state_magic[8] = {'K', 'V', 'M', 'S', 'T', 'C', 'H', '\n'};
// Goes up when stored bytes change meaning in a way the layout digest cannot show, for instance
// when the values of an enumeration are renumbered, or when read_manifest would give another
// result for an unchanged manifest. The file stamps notice neither.
constexpr uint32_t k_format = 1;
// 84 bytes. The magic is at offset 0, the format at 8, the layout digest at 12, the payload length
// at 44, the payload digest at 52 and the payload at 84. decode_file holds the same offsets as
// literals counted from byte 8, so the two must change together.
constexpr size_t k_header = 8 + 4 + 32 + 8 + 32;  // magic, format, layout, length, digest

template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};
// Matches maps with the default ordering, which the ascending-key check in Codec relies on when it
// compares keys with `<`.
template <typename T>
struct is_map : std::false_type {};
template <typename K, typename V>
struct is_map<std::map<K, V>> : std::true_type {};
template <typename T>
struct is_pair : std::false_type {};
template <typename A, typename B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// The largest stored value of each enumeration; anything above is foreign.
constexpr int64_t enum_limit(ModChannel) { return 2; }
constexpr int64_t enum_limit(ModPackageOrigin) { return 1; }
constexpr int64_t enum_limit(ModPatchTarget) { return 2; }
constexpr int64_t enum_limit(ModValueEncoding) { return 3; }
constexpr int64_t enum_limit(ModOptionType) { return 2; }
constexpr int64_t enum_limit(ModConstraintKind) { return 1; }
constexpr int64_t enum_limit(ModConstraintDirection) { return 1; }
// A limit has to rise together with its enumeration: the writer does not check it, so a value of 6
// here would be encoded and the whole file then refused when read back.
constexpr int64_t enum_limit(ModIntegerPredicateOp) { return 5; }

// The argument order of `all` is the byte order on disk, for both directions. The record is taken
// by non-const reference because the same function fills it when reading. A member missing from
// its list is not stored and comes back with its default value.
template <typename C>
void members(C& c, ModAuthorLink& v) { c.all(v.name, v.url); }
template <typename C>
void members(C& c, ModRequirement& v) { c.all(v.id, v.version); }
template <typename C>
void members(C& c, ModTarget& v) { c.all(v.game_id, v.exe_sha256, v.disc_sha256); }
template <typename C>
void members(C& c, ModChoice& v) { c.all(v.value, v.label); }
template <typename C>
void members(C& c, ModFeature& v) {
  c.all(v.id, v.name, v.author, v.description, v.group, v.channel, v.default_enabled, v.hidden, v.legacy);
}
template <typename C>
void members(C& c, ModOption& v) {
  c.all(v.feature, v.id, v.label, v.description, v.group, v.type, v.default_value, v.min, v.max, v.step, v.choices,
        v.disabled_by);
}
template <typename C>
void members(C& c, ModResource& v) {
  c.all(v.feature, v.id, v.label, v.description, v.file_patterns, v.file_description, v.format, v.required, v.size,
        v.sha256, v.shared_source, v.input_only, v.hidden, v.default_path);
}
template <typename C>
void members(C& c, ModConstraint& v) {
  c.all(v.feature, v.kind, v.direction, v.options, v.requires_feature, v.requires_option, v.requires_value);
}
template <typename C>
void members(C& c, ModFeatureRequirement& v) {
  c.all(v.feature, v.package, v.version, v.requires_feature, v.when);
}
template <typename C>
void members(C& c, ModPatchField& v) { c.all(v.offset, v.replace, v.option, v.encoding, v.addend); }
template <typename C>
void members(C& c, ModPatch& v) {
  c.all(v.feature, v.target, v.offset, v.expected, v.replace, v.replace_from_option, v.replace_from_encoding,
        v.replace_from_offset, v.replace_from_addend, v.omit_when_default, v.when_option, v.when_value, v.when,
        v.has_when_integer, v.when_integer_option, v.when_integer_op, v.when_integer_value, v.fields, v.order);
}
template <typename C>
void members(C& c, ModOverlay& v) {
  c.all(v.feature, v.target, v.offset, v.file, v.resource, v.resource_offset, v.sha256, v.expected_sha256, v.size,
        v.when, v.has_when_feature, v.when_feature_package, v.when_feature_feature, v.when_feature_enabled, v.order);
}
template <typename C>
void members(C& c, ModPlugin& v) {
  c.all(v.feature, v.id, v.when, v.order, v.netplay_local_view, v.netplay_input, v.netplay_host_output);
}
template <typename C>
void members(C& c, ModDerivedDisc& v) {
  c.all(v.kind, v.patch, v.patch_sha256, v.output_size, v.output_sha256, v.when_option, v.when_value, v.when);
}
template <typename C>
void members(C& c, ModPackage& v) {
  c.all(v.format_version, v.id, v.version, v.name, v.author, v.author_links, v.description, v.license, v.source_name,
        v.source_url, v.resolver, v.prepare, v.save_compatibility, v.channel, v.origin, v.directory, v.targets,
        v.dependencies, v.conflicts, v.features, v.options, v.constraints, v.requirements, v.patches, v.overlays,
        v.plugins, v.resources, v.derived_discs);
}
template <typename C>
void members(C& c, ModFileStamp& v) { c.all(v.canonical, v.size, v.mtime_ns, v.inode, v.device); }
// `inputs` is a vector of pairs, so it passes through the vector, pair, string and stamp branches
// of Codec in turn.
template <typename C>
void members(C& c, ModManifestCacheEntry& v) { c.all(v.manifest, v.inputs, v.package); }
template <typename C>
void members(C& c, ModFeatureSelection& v) { c.all(v.enabled, v.enabled_explicit, v.values, v.resources); }
template <typename C>
void members(C& c, ModSelection& v) { c.all(v.enabled, v.version, v.values, v.features); }
template <typename C>
void members(C& c, ModStateCacheEntry& v) { c.all(v.state, v.selections, v.sources); }

// One walk over a record's members serves both directions: `Codec<false>`
// appends them to `out`, `Codec<true>` reads them back and stops at the
// first thing out of place.
template <bool Reading>
struct Codec {
  std::string out;
  // `p` and `left` move together: `left` is the number of bytes from `p` to the end of the
  // payload.
  const uint8_t* p = nullptr;
  size_t left = 0;
  // Once false it stays false: num then returns 0 without touching `p`, counts become 0 and the
  // element loops end, so callers need to test it only after the whole walk.
  bool ok = true;

  // Numbers of any type take eight bytes, lowest first: 258 is written as 02 01 and six zeros, and
  // the reader rebuilds it from byte 7 down to byte 0. When reading, the argument is ignored.
  uint64_t num(uint64_t v = 0) {
    if constexpr (Reading) {
      if (!ok || left < 8) return ok = false, 0;
      v = 0;
      for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
      p += 8, left -= 8;
      return v;
    } else {
      for (int i = 0; i < 8; i++) out.push_back(char(v >> (8 * i)));
      return v;
    }
  }
  // An element count: each element takes at least one byte, so a count
  // above what is left is damage, and nothing is allocated for it.
  size_t count(size_t n) {
    const uint64_t v = num(n);
    // `left` no longer includes the count's own eight bytes here. With 10 bytes remaining after
    // it, a count of 10 passes and 11 is refused.
    if constexpr (Reading)
      if (v > left) return ok = false, 0;
    return size_t(v);
  }
  void bytes(std::string& s) {
    // When reading, count has already held `n` to at most `left`, which is what keeps the assign
    // and the advance of `p` inside the buffer.
    const size_t n = count(s.size());
    if constexpr (Reading) {
      if (!ok) return;
      s.assign(reinterpret_cast<const char*>(p), n);
      p += n, left -= n;
    } else {
      out += s;
    }
  }

  // The order of the branches matters: bool is also an integral type and must be caught before the
  // general integer case, or its check for 0 and 1 would be skipped. A type that matches no branch
  // is taken for a record and needs a `members` overload to compile.
  template <typename T>
  void operator()(T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      bytes(v);
    } else if constexpr (std::is_same_v<T, fs::path>) {
      std::string s = v.native();
      bytes(s);
      if constexpr (Reading) v = fs::path(std::move(s));
    } else if constexpr (std::is_same_v<T, bool>) {
      const uint64_t b = num(v);
      if constexpr (Reading) {
        if (b > 1) ok = false;
        v = b == 1;
      }
    } else if constexpr (std::is_enum_v<T>) {
      // Widened through a signed type, so a negative stored value is seen as negative and refused,
      // not taken for a huge one.
      const int64_t e = int64_t(num(uint64_t(int64_t(v))));
      if constexpr (Reading) {
        if (e < 0 || e > enum_limit(T{})) ok = false;
        // After a failure the zero value is stored, so an out-of-range number is not left in the
        // enumeration.
        v = T(ok ? e : 0);
      }
    } else if constexpr (std::is_integral_v<T>) {
      // Signed values are sign-extended: -1 is written as eight FF bytes, whatever the width of
      // the member.
      const uint64_t n = num(uint64_t(int64_t(v)));
      if constexpr (Reading) {
        v = T(int64_t(n));
        // Narrowing must lose nothing. For a 32-bit member a stored 4294967301 would narrow to 5,
        // which differs from what was read, so the file is refused.
        if (int64_t(v) != int64_t(n)) ok = false;
      }
    } else if constexpr (is_vector<T>::value) {
      const size_t n = count(v.size());
      if constexpr (Reading) {
        v.clear();
        // The vector grows one element at a time and stops at the first failure, so a large count
        // does not reserve memory ahead of the data that backs it.
        for (size_t i = 0; i < n && ok; i++) (*this)(v.emplace_back());
      } else {
        for (auto& e : v) (*this)(e);
      }
    } else if constexpr (is_map<T>::value) {
      const size_t n = count(v.size());
      if constexpr (Reading) {
        v.clear();
        for (size_t i = 0; i < n && ok; i++) {
          // Key and value are read into locals first because keys inside a map are const and
          // cannot be filled in place.
          typename T::key_type key{};
          typename T::mapped_type value{};
          (*this)(key);
          (*this)(value);
          // Keys in ascending order, each once, as the writer puts them:
          // one cache has one encoding.
          if (!ok || (!v.empty() && !(std::prev(v.end())->first < key))) return void(ok = false);
          // The check above proved the key greater than the last one, so the end is its right
          // place and no search is needed.
          v.emplace_hint(v.end(), std::move(key), std::move(value));
        }
      } else {
        for (auto& [key, value] : v) {
          // The key is copied because map keys are const, while the codec takes its argument by
          // non-const reference.
          auto k = key;
          (*this)(k);
          (*this)(value);
        }
      }
    } else if constexpr (is_pair<T>::value) {
      (*this)(v.first);
      (*this)(v.second);
    } else {
      members(*this, v);
    }
  }
  // The fold over the comma operator runs strictly left to right, which is what makes argument
  // order equal byte order.
  template <typename... T>
  void all(T&... v) {
    ((*this)(v), ...);
  }
};

// A digest of the encoding of records with one of everything: a member
// added, removed or moved changes it, so a cache of another layout with the
// same format number is still refused.
std::array<uint8_t, 32> probe_digest(const char* magic) {
  // An empty container adds just its count to the encoding, so the containers are given one
  // element here to bring the element's layout into the digest. A new container member needs the
  // same.
  Codec<false> c;
  if (magic == k_state_magic) {
    ModStateCacheEntry e;
    ModSelection& sel = e.selections["s"];
    sel.values["v"] = "1";
    ModFeatureSelection& f = sel.features["f"];
    f.values["v"] = "1";
    f.resources["r"] = "p";
    e.sources["s"] = "p";
    c(e);
  } else {
    ModManifestCacheEntry e;
    e.inputs.emplace_back();
    ModPackage& p = e.package;
    p.author_links.emplace_back();
    p.targets.emplace_back();
    p.dependencies.emplace_back();
    p.conflicts.emplace_back();
    p.features.emplace_back();
    p.options.emplace_back().choices.emplace_back();
    p.constraints.emplace_back().options.emplace_back();
    p.requirements.emplace_back().when["w"] = "v";
    ModPatch& patch = p.patches.emplace_back();
    patch.fields.emplace_back();
    patch.when["w"] = "v";
    p.overlays.emplace_back().when["w"] = "v";
    p.plugins.emplace_back().when["w"] = "v";
    p.resources.emplace_back();
    p.derived_discs.emplace_back().when["w"] = "v";
    c(e);
  }
  std::array<uint8_t, 32> d{};
  psx_sha256_compute(c.out.data(), c.out.size(), d.data());
  return d;
}

const std::array<uint8_t, 32>& layout_probe(const char* magic) {
  // Both digests are computed at the first call and kept for the life of the process; the language
  // makes this initialisation thread-safe.
  static const std::array<uint8_t, 32> manifests = probe_digest(k_manifest_magic), state = probe_digest(k_state_magic);
  return magic == k_state_magic ? state : manifests;
}

template <typename T>
std::string encode_file(const char* magic, const T& value) {
  // The payload is encoded first because the header carries its length and digest.
  Codec<false> body;
  // Codec wants a non-const object even when writing, so the walk runs over a copy and the
  // caller's value stays const.
  T copy = value;
  body(copy);
  Codec<false> head;
  head.out.assign(magic, 8);
  // Four bytes written by hand, since num would write eight and shift the fields after it.
  for (int i = 0; i < 4; i++) head.out.push_back(char(k_format >> (8 * i)));
  head.out.append(reinterpret_cast<const char*>(layout_probe(magic).data()), 32);
  head.num(body.out.size());
  uint8_t digest[32];
  psx_sha256_compute(body.out.data(), body.out.size(), digest);
  head.out.append(reinterpret_cast<const char*>(digest), 32);
  return head.out + body.out;
}

template <typename T>
bool decode_file(const char* magic, const uint8_t* data, size_t size, T& out) {
  // `out` is emptied before any check and assigned only after the last one, so a refused file
  // leaves nothing half-read in it.
  out = T{};
  // The size test comes first: it keeps the header reads below within the buffer, and for an empty
  // buffer nothing is dereferenced.
  if (size < k_header || std::memcmp(data, magic, 8) != 0) return false;
  const uint8_t* q = data + 8;
  const uint32_t format = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  if (format != k_format || std::memcmp(q + 4, layout_probe(magic).data(), 32) != 0) return false;
  Codec<true> length;
  length.p = q + 36;
  length.left = 8;
  // The length must match exactly, so a truncated file and one with bytes appended both fail: a
  // 100-byte file has to declare 16.
  if (length.num() != size - k_header) return false;
  const uint8_t* body = data + k_header;
  uint8_t digest[32];
  psx_sha256_compute(body, size - k_header, digest);
  if (std::memcmp(digest, q + 44, 32) != 0) return false;
  Codec<true> c;
  c.p = body;
  c.left = size - k_header;
  T read;
  c(read);
  // Bytes left over after a complete walk count as damage too.
  if (!c.ok || c.left != 0) return false;
  out = std::move(read);
  return true;
}

bool save_bytes(const fs::path& file, const std::string& bytes) {
  std::error_code ec;
  // The error is dropped on purpose of the flow: the result depends on the write below alone, and
  // its message text is not passed on either.
  fs::create_directories(file.parent_path(), ec);
  char err[256];
  return plat_file_replace_atomic(file.c_str(), bytes.data(), bytes.size(), err, sizeof err) == 0;
}

// The files besides the manifest that the reader's verdict rests on.
std::vector<std::string> reader_inputs(const ModPackage& package) {
  std::vector<std::string> files;
  // An overlay without a file adds nothing. The paths are kept as the package spells them, and
  // mod_manifest_cache_find later stamps that same text.
  for (const ModOverlay& o : package.overlays)
    if (!o.file.empty()) files.push_back(o.file.native());
  for (const ModDerivedDisc& d : package.derived_discs) files.push_back(d.patch.native());
  return files;
}

}  // namespace

std::string mod_manifest_cache_encode(const ModManifestCache& cache) { return encode_file(k_manifest_magic, cache); }

bool mod_manifest_cache_decode(const uint8_t* data, size_t size, ModManifestCache& out) {
  return decode_file(k_manifest_magic, data, size, out);
}

std::string mod_state_cache_encode(const ModStateCacheEntry& entry) { return encode_file(k_state_magic, entry); }

bool mod_state_cache_decode(const uint8_t* data, size_t size, ModStateCacheEntry& out) {
  return decode_file(k_state_magic, data, size, out);
}

bool mod_manifest_cache_load(const fs::path& file, ModManifestCache& out) {
  out.clear();
  std::vector<uint8_t> bytes;
  if (!read_file(file, bytes, nullptr)) return false;
  return mod_manifest_cache_decode(bytes.data(), bytes.size(), out);
}

bool mod_manifest_cache_save(const fs::path& file, const ModManifestCache& cache) {
  return save_bytes(file, mod_manifest_cache_encode(cache));
}

// Nothing here compares the loaded `state` stamp with the file on disk; the caller has to do that
// before using the selections.
bool mod_state_cache_load(const fs::path& file, ModStateCacheEntry& out) {
  out = ModStateCacheEntry{};
  std::vector<uint8_t> bytes;
  if (!read_file(file, bytes, nullptr)) return false;
  return mod_state_cache_decode(bytes.data(), bytes.size(), out);
}

bool mod_state_cache_save(const fs::path& file, const ModStateCacheEntry& entry) {
  return save_bytes(file, mod_state_cache_encode(entry));
}

const ModPackage* mod_manifest_cache_find(const ModManifestCache& cache, const std::string& manifest) {
  // The result points into `cache` and lasts until that entry is erased or overwritten or the map
  // goes away. A stale entry gives null just like an absent one and stays in the map.
  auto it = cache.find(manifest);
  if (it == cache.end()) return nullptr;
  const ModManifestCacheEntry& e = it->second;
  ModFileStamp now;
  if (!mod_file_stamp(manifest, now) || now != e.manifest) return nullptr;
  for (const auto& [path, stamp] : e.inputs)
    if (!mod_file_stamp(path, now) || now != stamp) return nullptr;
  return &e.package;
}

bool mod_manifest_cache_entry(const std::string& manifest, const ModPackage& package, ModManifestCacheEntry& out) {
  // `package` must not be the one inside `out`, which is reset here. On false, `out` may already
  // hold some stamps but no package, so it must not be stored.
  out = ModManifestCacheEntry{};
  // The stamps are taken after the manifest was read. A file rewritten in between would carry the
  // new stamp beside the old contents, and the settled test turns it away for its recent
  // modification time.
  if (!mod_file_stamp(manifest, out.manifest) || !mod_file_stamp_settled(out.manifest)) return false;
  for (const std::string& path : reader_inputs(package)) {
    ModFileStamp s;
    if (!mod_file_stamp(path, s) || !mod_file_stamp_settled(s)) return false;
    out.inputs.emplace_back(path, std::move(s));
  }
  // Copied last, so a refusal does not pay for copying the package.
  out.package = package;
  return true;
}

}  // namespace KelvaneV4
