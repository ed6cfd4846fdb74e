// Value grammars of the configuration files: hexadecimal words, resolution
// words, pad-mode words, aspect ratios and the quality preset key lists. Pure
// functions; game.toml, the quality presets and settings.toml all read their
// words through here so that every file accepts the same spellings.
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "config/config_loader.h"

namespace KelvaneV4 {

static bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading blanks and one optional sign, as the C library's conversions take
// them; returns the index of the first digit position.
static size_t skip_space_and_sign(std::string_view text, bool& negative) {
  size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) i++;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    i++;
  }
  return i;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the way an unsigned base-16 conversion does, with the result taken as
// a 32-bit word: a magnitude above 0xFFFFFFFF is refused (it would only fit by
// wrapping) and a minus sign negates modulo 2^32.
uint32_t parse_hex(std::string_view text, std::string_view label) {
  bool negative;
  size_t i = skip_space_and_sign(text, negative);
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      hex_digit(text[i + 2]) >= 0)
    i += 2;
  uint64_t value = 0;
  size_t digits = 0;
  bool too_big = false;
  for (; i < text.size(); i++) {
    int d = hex_digit(text[i]);
    if (d < 0) break;
    digits++;
    if (!too_big) {
      value = value * 16 + static_cast<uint64_t>(d);
      if (value > 0xFFFFFFFFull) too_big = true;
    }
  }
  if (digits == 0 || too_big)
    throw std::runtime_error(fmt::format("config field '{}': expected hex string, got '{}' ({})", label, text, "stoul"));
  uint32_t v = static_cast<uint32_t>(value);
  return negative ? static_cast<uint32_t>(0u - v) : v;
}

static std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int pad_mode_from_string(std::string_view word, int fallback) {
  std::string w = ascii_lower(word);
  if (w == "hybrid")
    throw std::runtime_error(
        "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
        "Use \"analog\" or \"digital\" here.");
  if (w == "analog") return 1;
  if (w == "digital") return 2;
  return fallback;
}

int pad_mode_from_settings_string(std::string_view word, int fallback) {
  std::string w = ascii_lower(word);
  if (w == "hybrid" || w == "analog") return 1;
  if (w == "digital") return 2;
  return fallback;
}

const char* pad_mode_to_string(int mode) { return mode == 2 ? "digital" : "analog"; }

// One term of "W:H": optional leading blanks and sign, then digits to the end.
static bool parse_ratio_term(std::string_view part, int32_t& out) {
  bool negative;
  size_t i = skip_space_and_sign(part, negative);
  if (i == part.size()) return false;
  int64_t v = 0;
  for (; i < part.size(); i++) {
    char c = part[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > 1000000) return false;  // far outside 1..99 already
  }
  out = static_cast<int32_t>(negative ? -v : v);
  return true;
}

bool parse_aspect_ratio(std::string_view text, int32_t& num, int32_t& den) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  int32_t n = 0, d = 0;
  if (!parse_ratio_term(text.substr(0, colon), n) || !parse_ratio_term(text.substr(colon + 1), d)) return false;
  if (n < 1 || n > 99 || d < 1 || d > 99) return false;
  if (n * 3 < d * 4 || n * 9 > d * 32) return false;
  num = n;
  den = d;
  return true;
}

static const char* const k_quality_keys[] = {
    // player-editable
    "texture_filtering", "fmv_filter", "antialiasing", "dynamic_resolution", "dynamic_resolution_min",
    "frame_generation", "render_thread", "present_thread", "geometry_correction", "perspective_texturing",
    "frame_interpolation", "frame_interpolation_fps",
    // preset-only
    "supersample", "texture_lod", "anisotropic_filtering", "fmv_chroma_smoothing", "bloom", "dithering",
    "pgxp_depth_buffer", "pgxp_color_correction", "pgxp_seam"};
static const size_t k_quality_editable_count = 12;

static bool quality_key_in(std::string_view key, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (key == k_quality_keys[i]) return true;
  return false;
}

bool quality_key_supported(std::string_view key) {
  return quality_key_in(key, sizeof k_quality_keys / sizeof k_quality_keys[0]);
}
bool quality_key_player_editable(std::string_view key) { return quality_key_in(key, k_quality_editable_count); }

}  // namespace KelvaneV4

struct PsxIrPreset {
  const char* key;
  const char* label;
  int32_t value;
};
static const PsxIrPreset k_psx_ir_presets[] = {
    {"native", "Native", 1}, {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},      {"5k", "5K", 2880},    {"8k", "8K", 4320},       {"display", "Match display", -1},
};

const char* psx_ir_preset_key(int32_t value) {
  for (const PsxIrPreset& p : k_psx_ir_presets)
    if (p.value == value) return p.key;
  return nullptr;
}

bool psx_ir_parse(const char* text, int32_t* out) {
  if (!text || !*text) return false;
  for (const PsxIrPreset& p : k_psx_ir_presets) {
    size_t n = std::strlen(p.key);
    if (std::strlen(text) != n) continue;
    size_t i = 0;
    for (; i < n; i++) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != p.key[i]) break;
    }
    if (i == n) {
      *out = p.value;
      return true;
    }
  }
  int32_t v = 0;
  for (const char* s = text; *s; s++) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    if (v > 8640) return false;
  }
  if (v < 2) return false;
  *out = v;
  return true;
}
