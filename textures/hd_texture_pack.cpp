// Opening a kind-1 pack: finding its images (flat in the root, or in the
// root's one "*-texture-replacements" folder), reading the Hashes.ini name
// table, indexing the images by key, and the pack's identity.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/plat_file.h"
#include "textures/hd_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

// Cuts the text to err_size - 1 bytes and ends it with a zero: with err_size 8, "out_pack is null"
// arrives as "out_pac". A null or zero-sized buffer is left alone, so callers may pass none.
void set_error(char* err, size_t err_size, std::string_view text) {
  if (!err || err_size == 0) return;
  const size_t n = std::min(text.size(), err_size - 1);
  std::memcpy(err, text.data(), n);
  err[n] = '\0';
}

// Takes bare digits, no "0x" or sign. Eight digits fill 32 bits exactly, so the shift never loses
// one, and out is written only when the whole text passed.
bool hex_part(std::string_view s, uint32_t& out) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
    else return false;
    v = v << 4 | d;
  }
  out = v;
  return true;
}

// "<hex>-<hex>", each 1 to 8 digits, exactly one '-'.
bool parse_key_text(std::string_view s, uint64_t& key) {
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos || s.find('-', dash + 1) != std::string_view::npos) return false;
  uint32_t texture = 0, palette = 0;
  if (!hex_part(s.substr(0, dash), texture) || !hex_part(s.substr(dash + 1), palette)) return false;
  // Leading zeros vanish here: "0000001a-2" and "1A-2" give the same key, which is how two files
  // in one folder can claim one entry.
  key = hd_entry_key(texture, palette);
  return true;
}

bool parse_png_filename(const fs::path& file, uint64_t& key) {
  std::string ext = file.extension().string();
  // tolower is undefined for negative values, hence the cast; folding the case lets "1a-2.PNG"
  // count as an image too.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" && parse_key_text(file.stem().string(), key);
}

// The result is a view into the caller's characters and lives only as long as they do; blank input
// gives an empty view.
std::string_view trim(std::string_view s) {
  const char* blanks = " \t\n\v\f\r";
  const size_t a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

// A missing or unreadable table, or one that is no regular file (a FIFO
// must not block the open), is empty. A table above its size limit is not
// read at all, and a name above its own limit is skipped: the names only
// label replacements, and no pack needs more. Either is said in `notes`.
std::unordered_map<uint64_t, std::string> parse_hashes_ini(const fs::path& path, std::string& notes) {
  std::unordered_map<uint64_t, std::string> table;
  void* data = nullptr;
  size_t len = 0;
  const int rc = plat_file_read_all(path.string().c_str(), &data, &len, kHashesIniMaxBytes, nullptr, 0);
  if (rc == -EFBIG) {
    // The size is asked for only to word the note; if that fails too, the note says 0 bytes.
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    char line[160];
    std::snprintf(line, sizeof line, ": %llu bytes, above the limit of %u MiB for Hashes.ini; no names are read",
                  ec ? 0ull : static_cast<unsigned long long>(size), unsigned(kHashesIniMaxBytes >> 20));
    notes += path.string() + line;
    return table;
  }
  if (rc != 0) return table;
  // Frees the buffer on every way out, also when the table runs out of memory. All views below
  // point into it, so a name must be copied before it goes into the table.
  const std::unique_ptr<void, void (*)(void*)> held(data, plat_file_free);
  std::string_view rest(static_cast<const char*>(data), len);
  uint64_t long_names = 0;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Moves on before any of the skips below, so each pass shortens the rest and the loop ends; a
    // last line without a newline is still read.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    // Splits at the first '=', so a name may itself contain one: "1a-2 = a=b" names the key "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    uint64_t key;
    if (!parse_key_text(trim(line.substr(0, eq)), key)) continue;
    const std::string_view value = trim(line.substr(eq + 1));
    if (value.empty()) continue;
    if (value.size() > kHashesIniMaxName) {
      ++long_names;
      continue;
    }
    // A key listed twice keeps its last usable name and counts once in the table's size.
    table[key] = std::string(value);
  }
  if (long_names) {
    char line[160];
    std::snprintf(line, sizeof line, ": %llu names longer than %u bytes skipped",
                  static_cast<unsigned long long>(long_names), unsigned(kHashesIniMaxName));
    notes += path.string() + line;
  }
  return table;
}

std::string utf8(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

// The status call follows symbolic links, so a link to a file passes; an error yields another type
// and so false, not an exception.
bool is_regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::status(p, ec).type() == fs::file_type::regular;
}
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::status(p, ec).type() == fs::file_type::directory;
}

// Lowers ASCII letters only, on its own copy. The size test keeps the subtraction from wrapping on
// short names.
bool ends_with_suffix(std::string name) {
  static constexpr std::string_view suffix = "-texture-replacements";
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The root's entries one level deep; a listing error ends the listing.
template <typename Visit>
void list_root(const fs::path& root, Visit&& visit) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (!visit(it->path())) return;
}

// Sorting makes the result independent of the map's order. Only keys count, ambiguous ones
// included: renaming an entry in Hashes.ini or changing an image's contents leaves the identity as
// it was.
uint32_t pack_identity(const HdTexturePack& pack) {
  std::vector<uint64_t> keys;
  keys.reserve(pack.entries.size());
  for (const auto& [key, entry] : pack.entries) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  uint32_t h = 0x811C9DC5u;
  for (uint64_t key : keys)
    for (int i = 0; i < 8; ++i) {
      h ^= uint8_t(key >> (8 * i));
      h *= 0x01000193u;
    }
  // 0 is what a null pack reports, so a hash that lands on 0 becomes 1.
  return h == 0 ? 1 : h;
}

int create(const char* root_arg, HdTexturePack** out_pack, char* err, size_t err_size) {
  if (!out_pack) {
    set_error(err, err_size, "out_pack is null");
    return 0;
  }
  *out_pack = nullptr;
  std::string root_text = root_arg ? root_arg : "";
  if (root_text.empty()) {
    const char* env = std::getenv("KELVANE_HD_TEXTURE_ROOT");
    root_text = env ? env : "";
  }
  if (root_text.empty()) {
    set_error(err, err_size, "HD asset root is unset (KELVANE_HD_TEXTURE_ROOT)");
    return 0;
  }
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(root_text), ec);
  if (ec || !is_folder(root)) {
    set_error(err, err_size, "HD asset root is not a directory");
    return 0;
  }
  root = root.lexically_normal();
  // A trailing slash leaves an empty filename: "/packs/a/" becomes "/packs/a". Otherwise
  // parent_path() below would give the folder itself instead of the one above it.
  if (root.has_parent_path() && root.filename().empty()) root = root.parent_path();

  bool flat = false;
  // One well-named image in the root settles for the flat layout, and the visitor then stops the
  // listing.
  list_root(root, [&](const fs::path& p) {
    uint64_t key;
    if (parse_png_filename(p.filename(), key) && is_regular_file_at(p)) flat = true;
    return !flat;
  });
  fs::path images, table;
  if (flat) {
    images = root;
    table = root / "Hashes.ini";
    // A flat root may be the replacement folder itself, with the table beside it one level up.
    // With no table there either, the pack opens without names.
    if (!is_regular_file_at(table)) table = root.parent_path() / "Hashes.ini";
  } else {
    table = root / "Hashes.ini";
    if (!is_regular_file_at(table)) {
      set_error(err, err_size, "no numeric PNGs or Hashes.ini + replacement directory found");
      return 0;
    }
    std::vector<fs::path> found;
    list_root(root, [&](const fs::path& p) {
      if (ends_with_suffix(utf8(p.filename())) && is_folder(p))
        found.push_back(p);
      return true;
    });
    if (found.size() != 1) {
      set_error(err, err_size, "pack root must contain exactly one *-texture-replacements directory");
      return 0;
    }
    images = found[0].lexically_normal();
  }

  auto pack = std::make_unique<HdTexturePack>();
  pack->root = utf8(root);
  pack->replacement_dir = utf8(images);
  const auto names = parse_hashes_ini(table, pack->notes);
  pack->hashes_ini_entries = names.size();

  std::vector<std::pair<fs::path, uint64_t>> files;
  // Unlike the root listing, an error here fails the open, as a partial list would give a pack
  // with missing entries and a different identity.
  fs::directory_iterator it(images, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    uint64_t key;
    const fs::path p = it->path();
    if (parse_png_filename(p.filename(), key) && is_regular_file_at(p)) files.emplace_back(p.lexically_normal(), key);
  }
  if (ec) {
    set_error(err, err_size, "failed to scan replacement directory");
    return 0;
  }
  if (files.empty()) {
    set_error(err, err_size, "replacement directory has no numeric PNGs");
    return 0;
  }
  // Directory order is unspecified; sorting by path fixes which file of a duplicated key comes
  // first and fills the entry.
  std::sort(files.begin(), files.end());
  for (const auto& [path, key] : files) {
    ++pack->png_files;
    auto [slot, fresh] = pack->entries.try_emplace(key);
    HdEntry& entry = slot->second;
    if (!fresh) {
      // Counts the key once, however many files share it: three files for one key give png_files
      // 3, ambiguous 1 and no replacement.
      if (!entry.ambiguous) ++pack->ambiguous;
      entry.ambiguous = true;
      continue;
    }
    entry.texture_hash = uint32_t(key >> 32);
    entry.palette_hash = uint32_t(key);
    entry.image_path = utf8(path);
    if (auto n = names.find(key); n != names.end()) entry.name = n->second;
    pack->texture_hashes.insert(entry.texture_hash);
  }
  // Needs the finished entry map. Ownership passes to the caller only after this, so any earlier
  // return or exception frees the pack.
  pack->identity = pack_identity(*pack);
  *out_pack = pack.release();
  return 1;
}

}  // namespace

int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* err, size_t err_size) {
  set_error(err, err_size, "");
  // Keeps exceptions, such as a failed allocation, from reaching callers of this C-style
  // interface; they get 0, a null pack and the message instead.
  try {
    return create(root, out_pack, err, err_size);
  } catch (const std::exception& e) {
    if (out_pack) *out_pack = nullptr;
    set_error(err, err_size, e.what());
    return 0;
  }
}

void hd_texture_pack_destroy(HdTexturePack* pack) { delete pack; }

void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info) {
  if (!info) return;
  *info = HdTexturePackInfo{};
  if (!pack) return;
  // The strings are borrowed from the pack and must not be used after it is destroyed.
  info->root = pack->root.c_str();
  info->replacement_dir = pack->replacement_dir.c_str();
  info->png_files = pack->png_files;
  info->replacements = pack->entries.size() - pack->ambiguous;
  info->ambiguous = pack->ambiguous;
  info->hashes_ini_entries = pack->hashes_ini_entries;
  info->notes = pack->notes.c_str();
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack ? pack->identity : 0; }

int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                           HdTextureEntryInfo* out) {
  if (out) *out = HdTextureEntryInfo{};
  if (!pack) return -1;
  const auto it = pack->entries.find(hd_entry_key(texture_hash, palette_hash));
  if (it == pack->entries.end()) return 0;
  // An ambiguous key is refused rather than resolved to its first file, and out stays zeroed.
  if (it->second.ambiguous) return 2;
  if (out) *out = {it->second.texture_hash, it->second.palette_hash, it->second.image_path.c_str(),
                   it->second.name.c_str()};
  return 1;
}

// Answers for the texture under any palette, and ambiguous entries count too, so 1 does not
// promise that a lookup will succeed.
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash) {
  return pack && pack->texture_hashes.count(texture_hash) ? 1 : 0;
}
