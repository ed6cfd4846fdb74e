// Opening a kind-2 pack: the root's rules, the recursive scan of
// "replacements" within its limits, the entry table with its indexes, then
// config.yaml (kind2_texture_pack_config.cpp). Runs on the caller's thread;
// no other thread sees the pack until it is handed out.
//
// Which of two files with the same canonical name wins depends only on
// their paths: the scan sorts what it collected before entering anything,
// comparing component by component in UTF-16 code units, the order the
// layout's packs were made with. Paths are bytes taken as UTF-8; a name
// that is not UTF-8 compares by its bytes.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "textures/kind2_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

Kind2PackLimits s_limits;

struct Candidate {
  std::u16string order;  // components in UTF-16, joined by 0
  std::string path;
};

// Appends the UTF-16 code units of a valid UTF-8 text; false (and nothing
// appended) when it is not UTF-8.
bool append_utf16(std::u16string& out, std::string_view text) {
  const size_t mark = out.size();
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = uint8_t(text[i]);
    uint32_t cp, len;
    if (b < 0x80) {
      out.push_back(char16_t(b));
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F, len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F, len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07, len = 4;
    } else {
      out.resize(mark);
      return false;
    }
    if (i + len > text.size()) {
      out.resize(mark);
      return false;
    }
    for (uint32_t k = 1; k < len; ++k) {
      const uint8_t c = uint8_t(text[i + k]);
      if ((c & 0xC0) != 0x80) {
        out.resize(mark);
        return false;
      }
      cp = cp << 6 | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.resize(mark);
      return false;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return true;
}

// The sort key of a path below "replacements". A 0 between components makes
// a plain comparison of keys the comparison component by component.
std::u16string order_of(std::string_view rel) {
  std::u16string key;
  key.reserve(rel.size());
  for (size_t start = 0;;) {
    size_t slash = rel.find('/', start);
    std::string_view part = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!append_utf16(key, part))
      for (char c : part) key.push_back(char16_t(uint8_t(c)));
    if (slash == std::string_view::npos) break;
    key.push_back(0);
    start = slash + 1;
  }
  return key;
}

bool has_replacement_prefix(std::string_view name) {
  return name.starts_with("texupload-") || name.starts_with("texpage-") || name.starts_with("vram-write-");
}

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return text;
}

std::string limit_text(const char* before, uint64_t limit, const char* after) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s%llu%s", before, static_cast<unsigned long long>(limit), after);
  return buf;
}

// Collects the candidate files below `dir`: folders that deny access are
// skipped, links to folders are not entered, links to files count.
bool scan(Kind2TexturePack& pack, const fs::path& dir, std::vector<Candidate>& found, std::string& message) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  const fs::recursive_directory_iterator end;
  if (ec) {
    message = "cannot scan replacement directory: " + ec.message();
    return false;
  }
  const size_t rel_start = dir.native().size() + 1;
  uint64_t visited = 0;
  while (it != end) {
    if (++visited > s_limits.visited) {
      message = "texture replacement directory scan limit exceeded";
      return false;
    }
    const fs::directory_entry& entry = *it;
    if (uint32_t(it.depth()) >= s_limits.depth) {
      kind2_note(pack, limit_text("replacement nesting exceeds ", s_limits.depth, " levels"));
      it.disable_recursion_pending();
    }
    const std::string& path = entry.path().native();
    std::string_view name = path;
    name.remove_prefix(name.rfind('/') + 1);
    std::error_code type_ec;
    if (has_replacement_prefix(name) && entry.is_regular_file(type_ec)) {
      if (!kind2_image_extension(name)) {
        kind2_note(pack, "unsupported replacement image format");
      } else if (found.size() >= s_limits.files) {
        message = limit_text("texture replacement file limit (", s_limits.files, ") exceeded");
        return false;
      } else {
        found.push_back({order_of(std::string_view(path).substr(rel_start)), path});
      }
    }
    it.increment(ec);
    if (ec) {
      message = "cannot scan replacement directory: " + ec.message();
      return false;
    }
  }
  return true;
}

// Packs made where file names ignore case may call the folder
// "Replacements": when the exact name is missing, a folder whose name
// differs only in case is taken (the first by byte order, when several).
fs::path replacement_folder(const fs::path& root) {
  fs::path exact = root / "replacements";
  std::error_code ec;
  if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found) return exact;
  std::string best;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (lowered(name) == "replacements" && it->is_directory(type_ec) && (best.empty() || name < best)) best = name;
  }
  return best.empty() ? exact : root / best;
}

// The open after the argument checks: root, scan, entries, config.yaml;
// false with the message.
bool open_pack(Kind2TexturePack& pack, const char* root_text, std::string& message) {
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(root_text), ec);
  if (ec) {
    message = "texture pack root is not a directory";
    return false;
  }
  root = root.lexically_normal();
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();  // a trailing "/"
  fs::file_status st = fs::status(root, ec);
  if (fs::exists(st) && !fs::is_directory(st)) {
    message = "texture pack root is not a directory";
    return false;
  }
  if (lowered(root.filename().string()) == "replacements") {
    pack.replacements_dir = root;
    root = root.parent_path();
  } else {
    pack.replacements_dir = replacement_folder(root);
  }
  pack.root = root.string();
  pack.dumps_dir = root / "dumps";

  std::vector<Candidate> found;
  fs::file_type type = fs::status(pack.replacements_dir, ec).type();
  if (type == fs::file_type::directory) {
    if (!scan(pack, pack.replacements_dir, found, message)) return false;
  } else if (type == fs::file_type::none) {
    message = "cannot inspect replacement directory: " + ec.message();
    return false;
  }  // missing or not a folder: a pack without files

  // Equal keys (a byte that is not UTF-8 beside the character it spells)
  // fall back to the bytes, so the order is total.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    int c = a.order.compare(b.order);
    return c != 0 ? c < 0 : a.path < b.path;
  });
  for (Candidate& c : found) {
    std::string_view name = c.path;
    name.remove_prefix(name.rfind('/') + 1);
    Kind2TextureKey key;
    if (kind2_parse_name_text(name, &key))
      kind2_add_entry(pack, key, std::move(c.path));
    else
      kind2_note(pack, "invalid or unsupported replacement filename");
  }
  kind2_read_config(pack);
  pack.worker.budget = pack.decode_budget;
  return true;
}

}  // namespace

const Kind2PackLimits& kind2_pack_limits() { return s_limits; }
void kind2_pack_set_limits(const Kind2PackLimits* limits) { s_limits = limits ? *limits : Kind2PackLimits{}; }

void kind2_note(Kind2TexturePack& pack, std::string_view text) {
  ++pack.ignored;
  if (pack.notes.size() >= s_limits.notes_text) return;
  if (!pack.notes.empty()) pack.notes += "; ";
  pack.notes += text;
}

void kind2_add_entry(Kind2TexturePack& pack, const Kind2TextureKey& key, std::string path) {
  std::string name = kind2_stem(key);
  if (name.empty()) return;  // not a valid key: nothing could ever match it
  auto known = pack.stem_index.find(name);
  if (known != pack.stem_index.end()) {
    Kind2TextureEntry& first = pack.entries[known->second];
    if (!first.ambiguous) {
      first.ambiguous = 1;
      ++pack.ambiguous;
    }
    return;
  }
  if (pack.entries.size() >= s_limits.entries)
    throw std::length_error(limit_text("texture replacement entry limit (", s_limits.entries, ") exceeded"));
  const uint32_t index = uint32_t(pack.entries.size());
  pack.stem_index.emplace(std::move(name), index);
  if (key.kind == KIND2_TEXPAGE) {
    auto [node, added] = pack.page_index[key.format].try_emplace(kind2_placement(key));
    if (added) {
      node->second.offset_x = key.offset_x;
      node->second.offset_y = key.offset_y;
      node->second.width = key.width;
      node->second.height = key.height;
    }
    node->second.by_hash[key.hash].push_back(index);
  } else {
    pack.upload_index[key.format][key.hash].push_back(index);
  }
  pack.entries.push_back({key, std::move(path), 0});
}

int kind2_pack_create(const char* root, Kind2TexturePack** out, char* err, size_t err_len) {
  auto fail = [&](const char* message) {
    if (err && err_len) std::snprintf(err, err_len, "%s", message);
    return 0;
  };
  if (!out || !root || !*root) return fail("texture pack root is unset");
  *out = nullptr;
  try {
    auto pack = std::make_unique<Kind2TexturePack>();
    std::string message;
    if (!open_pack(*pack, root, message)) return fail(message.c_str());
    *out = pack.release();
    return 1;
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("texture pack allocation failed");
  }
}

void kind2_pack_destroy(Kind2TexturePack* pack) {
  if (!pack) return;
  kind2_pack_flush_dumps(pack, nullptr, 0);
  delete pack;
}
