// A kind-2 pack's config.yaml: the pack author's options and the "Aliases"
// block that gives extra names to images under "replacements". Only the
// flat subset of YAML that such packs use is read, a line at a time; every
// line this reader cannot take becomes a note of the pack, never a failure.
// Runs while the pack is being opened, after its files are entered, so a
// file always wins over an alias of the same name.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/plat_file.h"
#include "textures/kind2_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

struct U16Option {
  const char* key;
  uint16_t Kind2TextureConfig::*field;
};
const U16Option k_u16_options[] = {
    {"MaxVRAMWriteSplits", &Kind2TextureConfig::max_vram_write_splits},
    {"MaxVRAMWriteCoalesceWidth", &Kind2TextureConfig::max_vram_write_coalesce_width},
    {"MaxVRAMWriteCoalesceHeight", &Kind2TextureConfig::max_vram_write_coalesce_height},
    {"DumpTextureWidthThreshold", &Kind2TextureConfig::dump_texture_width_threshold},
    {"DumpTextureHeightThreshold", &Kind2TextureConfig::dump_texture_height_threshold},
    {"DumpVRAMWriteWidthThreshold", &Kind2TextureConfig::dump_vram_write_width_threshold},
    {"DumpVRAMWriteHeightThreshold", &Kind2TextureConfig::dump_vram_write_height_threshold},
};

struct BoolOption {
  const char* key;
  bool Kind2TextureConfig::*field;
};
const BoolOption k_bool_options[] = {
    {"DumpTexturePages", &Kind2TextureConfig::dump_texture_pages},
    {"DumpFullTexturePages", &Kind2TextureConfig::dump_full_texture_pages},
    {"DumpTextureForceAlphaChannel", &Kind2TextureConfig::dump_texture_force_alpha_channel},
    {"DumpVRAMWriteForceAlphaChannel", &Kind2TextureConfig::dump_vram_write_force_alpha_channel},
    {"DumpC16Textures", &Kind2TextureConfig::dump_c16_textures},
    {"ReducePaletteRange", &Kind2TextureConfig::reduce_palette_range},
    {"ConvertCopiesToWrites", &Kind2TextureConfig::convert_copies_to_writes},
    {"ReplacementScaleLinearFilter", &Kind2TextureConfig::replacement_scale_linear_filter},
};

// Cache limits: a 32-bit count, clamped, then scaled (MiB to bytes).
struct LimitOption {
  const char* key;
  uint64_t Kind2TexturePack::*field;
  uint64_t cap;
  uint64_t unit;
};
const LimitOption k_limit_options[] = {
    {"MaxHashCacheEntries", &Kind2TexturePack::hash_cache_limit, 4096, 1},
    {"MaxHashCacheVRAMUsageMB", &Kind2TexturePack::snapshot_budget, 64, 1u << 20},
    {"MaxReplacementCacheVRAMUsage", &Kind2TexturePack::decode_budget, 64, 1u << 20},
};

// The value with A to Z lowered equals `word` (given in lower case).
bool lowered_equals(std::string_view value, std::string_view word) {
  if (value.size() != word.size()) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i] >= 'A' && value[i] <= 'Z' ? char(value[i] + 32) : value[i];
    if (c != word[i]) return false;
  }
  return true;
}

bool parse_bool(std::string_view value, bool& out) {
  for (const char* w : {"true", "1", "yes", "on"})
    if (lowered_equals(value, w)) return out = true, true;
  for (const char* w : {"false", "0", "no", "off"})
    if (lowered_equals(value, w)) return out = false, true;
  return false;
}

void note_with_key(Kind2TexturePack& pack, const char* what, std::string_view key) {
  std::string text(what);
  text += key;
  kind2_note(pack, text);
}

// Lines of the file as the platform the packs are written on reads a text
// file: split at LF, a CR before it dropped, a last line without LF kept.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// An alias value names an image inside "replacements" and nothing else:
// relative, no drive, no "..", an image extension. Packs written where "\"
// separates folders use it, so it counts as a separator before the checks.
bool alias_path(std::string_view value, std::string& rel) {
  rel.assign(value);
  for (char& c : rel)
    if (c == '\\') c = '/';
  if (rel.empty() || rel.find('\0') != std::string::npos || rel[0] == '/') return false;
  bool letter = (rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z');
  if (rel.size() >= 2 && letter && rel[1] == ':') return false;
  for (size_t start = 0;;) {
    size_t slash = rel.find('/', start);
    if (std::string_view(rel).substr(start, slash == std::string::npos ? std::string::npos : slash - start) == "..")
      return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return kind2_image_extension(rel);
}

void read_alias(Kind2TexturePack& pack, std::string_view key, std::string_view value, Lines& lines) {
  Kind2TextureKey k;
  if (!kind2_parse_name_text(key, &k)) {
    kind2_note(pack, "invalid alias key");
    return;
  }
  if (value == "|" || value == "|-" || value == ">" || value == ">-") {
    // One continuation line, indented deeper than the alias itself.
    std::string_view next;
    if (!lines.next(next)) {
      kind2_note(pack, "unsupported alias block");
      return;
    }
    size_t first = next.find_first_not_of(" \t");
    if (first != std::string_view::npos && first <= 3) {
      kind2_note(pack, "unsupported alias block");
      return;
    }
    value = kind2_trim(next);
  }
  std::string rel;
  if (!alias_path(value, rel)) {
    kind2_note(pack, "unsupported alias path");
    return;
  }
  fs::path target = (pack.replacements_dir / rel).lexically_normal();
  std::error_code ec;
  if (fs::status(target, ec).type() != fs::file_type::regular) {
    kind2_note(pack, "alias target missing");
    return;
  }
  if (pack.stem_index.count(kind2_stem(k))) return;  // a file or an earlier alias has the name
  kind2_add_entry(pack, k, target.string());
}

// The whole file, when it is a regular file of at most the size limit.
bool read_file(const fs::path& path, std::string& text) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(plat_file_open_regular(path.c_str(), nullptr, 0), std::fclose);
  if (!f) return false;
  const uint64_t limit = kind2_pack_limits().config_bytes;
  char buf[65536];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    if (n) {
      if (text.size() + n > limit) return false;
      text.append(buf, n);
    }
    if (n < sizeof buf) return !std::ferror(f.get());
  }
}

}  // namespace

bool kind2_option(Kind2TexturePack& pack, std::string_view key, std::string_view value) {
  for (const U16Option& o : k_u16_options) {
    if (key != o.key) continue;
    uint16_t v;
    if (kind2_decimal_number(value, v))
      pack.config.*o.field = v;
    else
      note_with_key(pack, "invalid config.yaml integer: ", key);
    return true;
  }
  for (const BoolOption& o : k_bool_options) {
    if (key != o.key) continue;
    bool v;
    if (parse_bool(value, v))
      pack.config.*o.field = v;
    else
      note_with_key(pack, "invalid config.yaml boolean: ", key);
    return true;
  }
  for (const LimitOption& o : k_limit_options) {
    if (key != o.key) continue;
    uint32_t v;
    if (kind2_decimal_number(value, v))
      pack.*o.field = (v < o.cap ? v : o.cap) * o.unit;
    else
      note_with_key(pack, "invalid config.yaml cache limit: ", key);
    return true;
  }
  return false;
}

void kind2_read_config(Kind2TexturePack& pack) {
  const fs::path path = fs::path(pack.root) / "config.yaml";
  std::error_code ec;
  fs::file_type type = fs::status(path, ec).type();
  if (type == fs::file_type::not_found) return;
  // Too large, of a size that cannot be read, or no regular file (a FIFO
  // or device would block the open): none of it is read.
  std::string text;
  if (type == fs::file_type::none || !read_file(path, text)) {
    kind2_note(pack, "config.yaml exceeds 1 MiB");
    return;
  }

  const size_t max_line = kind2_pack_limits().config_line;
  Lines lines(text);
  std::string_view line;
  bool in_aliases = false;
  while (lines.next(line)) {
    std::string_view t = kind2_trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (line.size() > max_line) {
      kind2_note(pack, "oversized config.yaml line");
      continue;
    }
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) {
      kind2_note(pack, "unsupported config.yaml syntax");
      continue;
    }
    std::string_view key = kind2_unquote(t.substr(0, colon));
    std::string_view value = kind2_unquote(t.substr(colon + 1));
    if (line[0] == ' ' || line[0] == '\t') {
      if (in_aliases)
        read_alias(pack, key, value, lines);
      else
        note_with_key(pack, "unsupported nested config.yaml option: ", key);
      continue;
    }
    if (key == "Aliases") {
      in_aliases = true;
      continue;
    }
    in_aliases = false;
    if (!kind2_option(pack, key, value)) note_with_key(pack, "unsupported config.yaml option: ", key);
  }
}
